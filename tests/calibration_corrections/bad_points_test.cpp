/*
 * Tests the bad-point correction, which turns calibration lists of points, rows and columns into a
 * class image of one byte per pixel, then replaces marked pixels by a median of good neighbours.
 * Most tests go through BPModule, which builds the block and input parameters that
 * BP_CreateBPFlagImg_V3 and BP_CorrectBadPoints work from. Loaded entries carry their class as
 * thousands added to a coordinate; the build writes classes to pucBPFlag and mapped coordinates to
 * separate working lists. The block keeps state between calls, so tests that correct several
 * frames call NewFrame() in between. Other tests cover status words, refused sizes and byte
 * counts.
 */
#include "calibration_corrections/bad_points.h"
#include "calibration_corrections/module_shape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace qc = NAMESPACE_CORR;

namespace {

// The whole 640 x 480 raw grid at step 1. The other fields stay zero, so the region starts at (0,
// 0) until a test moves it.
qc::GLB_WORK_SENSOR_STATUS FullGeometry() {
    qc::GLB_WORK_SENSOR_STATUS s{};
    s.usPixelRawResoWidth = 640;
    s.usPixelRawResoHeight = 480;
    s.ucPixelLowResoStepX = 1;
    s.ucPixelLowResoStepY = 1;
    return s;
}

// A bad-point block as the framework leaves it after initialisation, with lists of `listLen`
// entries that the test fills the way the calibration reader would.
struct BPModule {
    qc::CorrectBP_Global_Buffer_Pointer* block = nullptr;
    // The block holds only the address of this member, so a BPModule must not be copied or moved.
    // The destructor body releases the block before the member goes away.
    qc::GLB_CALI_SENSOR_STATUS cali{};
    qc::BPCorrectInputParas in{};
    int width, height;

    // The order of the allocations matters: BP_AllocateDynGlbBuffers_List returns 0 as long as the
    // calibration record does not exist.
    BPModule(int w, int h, int listLen = 16) : width(w), height(h) {
        block = qc::BP_AllocateFixGlbBuffers();
        qc::BP_InitGlbVars(block);
        EXPECT_EQ(qc::BP_AllocateDynGlbBuffers_CaliParasPointer(block), 1);
        EXPECT_EQ(qc::BP_AllocateDynGlbBuffers_List(block, listLen), 1);
        // One class byte per pixel. The capacity stays w * h when a test later enlarges
        // in.usWidth, which is what the oversize tests rely on.
        qc::BP_AllocateDynGlbBuffers(block, w * h);
        cali.ucCaliPixelLowResoStepX = 1;
        cali.ucCaliPixelLowResoStepY = 1;
        block->pstCaliParas->pstCaliSensorStatus = &cali;
        // Takes the place of a successful run of the calibration reader. With 0 here the
        // correction returns the bits stored in uiCaliParaLoadSuccFlag instead of repairing.
        vars().bCaliParaLoadSucc = 1;
        vars().eCaliCorrPixelMode = qc::CALI_CORR_RR_ONLY;
        in.pThisGlbBuffer = block;
        in.usWidth = static_cast<uint16_t>(w);
        in.usHeight = static_cast<uint16_t>(h);
        in.iImageType = 1;
        in.stSensorStatus = FullGeometry();
    }
    ~BPModule() {
        // The release function takes a void** and clears it, so it gets a copy of the pointer.
        // block itself keeps the old address, which nothing reads afterwards.
        void* p = block;
        qc::BP_ReleaseGlbBuffers(&p);
        EXPECT_EQ(p, nullptr);
    }
    qc::CorrectBP_Global_Variables& vars() { return *block->pstGlbVars; }
    qc::BPCaliParas_V3& calib() { return *block->pstCaliParas; }
    // The class travels in the row alone: AddPoint(3, 2, 5) stores {3, 2005}. Rows must stay below
    // 1000 or they spill into the class. Nothing checks the list length, so a test may add at most
    // listLen entries.
    void AddPoint(int x, int cls, int y) {
        calib().pcoor2sBPList[calib().uiValidBPCnt++] = {static_cast<int16_t>(x), static_cast<int16_t>(cls * 1000 + y)};
    }
    // A row or column entry has one number for both parts: AddRow(2, 5) stores 2005 and AddCol(1,
    // 4) stores 1004.
    void AddRow(int cls, int y) { calib().psBPRowsList[calib().uiValidBPRowsCnt++] = static_cast<int16_t>(cls * 1000 + y); }
    void AddCol(int cls, int x) { calib().psBPColsList[calib().uiValidBPColsCnt++] = static_cast<int16_t>(cls * 1000 + x); }
    uint8_t Flag(int x, int y) const { return block->pucBPFlag[y * width + x]; }
    // A new frame as the framework starts it.
    void NewFrame() { vars().bHasThisFrmInitOnce = 0; }
};

// Despite the name, these are pseudo-random values from 0 to 3999. The seed is the length and
// std::mt19937 has a fixed sequence, so the same n gives the same image on every run.
std::vector<uint16_t> Ramp(int n) {
    std::vector<uint16_t> v(n);
    std::mt19937 rng(n);
    for (uint16_t& p : v) p = static_cast<uint16_t>(rng() % 4000);
    return v;
}

// Reference: upper median of the values collected.
uint16_t UpperMedian(std::vector<uint16_t> v) {
    // Four values give index 2, the third smallest; three give index 1, the middle one. The vector
    // must not be empty, since index 0 would then lie past its end.
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

TEST(BadPointNeighbourMedian, TakesTheUpperMedianOfGoodPixelsInGrowingRings) {
    constexpr int W = 9, H = 9;
    // The corners are inclusive, so 9 columns end at 8.
    const RECT16S all{0, 0, W - 1, H - 1};
    const std::vector<uint16_t> base = Ramp(W * H);
    const auto at = [&](int x, int y) { return base[y * W + x]; };

    struct Case {
        const char* name;
        int x, y;
        int badHalf;  // square of this half-size around (x, y) flagged bad; -1: only (x, y)
        uint16_t expect;
    };
    std::vector<uint16_t> ring5, corner;
    // Keeps the pixels whose larger distance from (4, 4) is exactly 2, which is the 16-pixel
    // border of the 5x5 window. The 3x3 inside it is flagged bad in the case that uses this list.
    for (int yy = 2; yy <= 6; ++yy)
        for (int xx = 2; xx <= 6; ++xx)
            if (std::max(std::abs(xx - 4), std::abs(yy - 4)) == 2) ring5.push_back(at(xx, yy));
    corner = {at(1, 0), at(0, 1), at(1, 1)};
    std::vector<uint16_t> all8;
    for (int yy = 3; yy <= 5; ++yy)
        for (int xx = 3; xx <= 5; ++xx)
            if (xx != 4 || yy != 4) all8.push_back(at(xx, yy));

    // In the third case the bad square covers rows and columns 1 to 7, so good pixels remain on
    // the image border. The unchanged result shows that the search ends at the 7x7 ring and does
    // not go on to them.
    const Case cases[] = {
        {"3x3 all good: index 4 of 8", 4, 4, -1, UpperMedian(all8)},
        {"3x3 all bad: median of the 5x5 ring", 4, 4, 1, UpperMedian(ring5)},
        {"nothing good up to the 7x7 ring: unchanged", 4, 4, 3, at(4, 4)},
        {"corner with 3 good neighbours: the middle one", 0, 0, -1, UpperMedian(corner)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint16_t> img = base;
        std::vector<uint8_t> flag(W * H, 0);
        // A badHalf of -1 becomes 0, so the loops flag just the pixel itself. Their limits cut the
        // square at the image edge.
        const int h = std::max(c.badHalf, 0);
        for (int yy = std::max(c.y - h, 0); yy <= std::min(c.y + h, H - 1); ++yy)
            for (int xx = std::max(c.x - h, 0); xx <= std::min(c.x + h, W - 1); ++xx) flag[yy * W + xx] = 1;
        qc::BP_CorrectByNeigbor(img.data(), W, H, all, c.x, c.y, flag.data(), 1, 1);
        EXPECT_EQ(img[c.y * W + c.x], c.expect);
        for (int i = 0; i < W * H; ++i)
            if (i != c.y * W + c.x) {
                ASSERT_EQ(img[i], base[i]) << "only the pixel itself changes";
            }
    }
}

TEST(BadPointNeighbourMedian, RingClippedToOneRowCountsItTwice) {
    // One-row image, pixels 1..5 bad around x = 3: the 3x3 window has no good pixel, the 5x5 ring
    // clipped to the row holds columns 1 and 5 (bad) ... and for the 7x7 ring columns 0 and 6, each
    // collected twice (top and bottom of the window are the same row): {a, a, b, b} -> upper median b.
    const uint16_t img0[7] = {100, 9, 9, 9, 9, 9, 300};
    uint16_t img[7];
    std::copy(img0, img0 + 7, img);
    const uint8_t flag[7] = {0, 1, 1, 1, 1, 1, 0};
    qc::BP_CorrectByNeigbor(img, 7, 1, RECT16S{0, 0, 6, 0}, 3, 0, flag, 1, 1);
    // Sorted, the values are 100, 100, 300, 300, and index 2 is 300. The bad 9s take no part.
    EXPECT_EQ(img[3], 300);
}

TEST(BadPointFlagImage, ClassRulesListOrderAndWorkingLists) {
    BPModule m(12, 8);
    m.AddPoint(3, 2, 5);  // class 2 at (3, 5): later covered by row 5
    m.AddPoint(7, 1, 1);  // class 1 at (7, 1)
    m.AddPoint(9, 3, 6);  // class 3 at (9, 6)
    m.AddRow(2, 5);       // row 5, class 2
    m.AddCol(1, 4);       // column 4, class 1: wins on row 5
    m.AddRow(1, 9);       // outside the image: dropped
    // Old bytes in the class image must not survive the build: Flag(0, 0), which no entry covers,
    // has to come out as 0.
    std::fill(m.block->pucBPFlag, m.block->pucBPFlag + 96, 0xEE);
    uint32_t succ = 0;
    // Rows and columns are in separate lists, so the order of the Add calls does not settle the
    // overlap at (4, 5). Row 5 puts class 2 there and column 4 then replaces it with class 1.
    ASSERT_EQ(qc::BP_CreateBPFlagImg_V3(&m.in, &succ), 1);
    EXPECT_EQ(succ, 0u);
    EXPECT_EQ(m.Flag(7, 1), 1);
    EXPECT_EQ(m.Flag(9, 6), 3);
    EXPECT_EQ(m.Flag(3, 5), 2);
    EXPECT_EQ(m.Flag(0, 5), 2);
    EXPECT_EQ(m.Flag(4, 5), 1) << "the last list entry wins on overlap";
    EXPECT_EQ(m.Flag(4, 0), 1);
    EXPECT_EQ(m.Flag(0, 0), 0);
    // Working lists hold plain output coordinates; the loaded lists keep the class codes.
    const qc::BPCaliParas_V3& c = m.calib();
    ASSERT_EQ(c.uiWorkBPCnt, 3u);
    EXPECT_EQ(c.pcoor2sWorkBPList[0].sY, 5);
    ASSERT_EQ(c.uiWorkBPRowsCnt, 1u);
    EXPECT_EQ(c.psWorkBPRowsList[0], 5);
    // The dropped row 9 takes no slot in the working list, and the unused slot after the last
    // entry reads -1.
    EXPECT_EQ(c.psWorkBPRowsList[1], -1);
    EXPECT_EQ(c.psBPRowsList[0], 2005);
    EXPECT_EQ(c.psBPRowsList[1], 1009);
    ASSERT_EQ(c.uiWorkBPColsCnt, 1u);
    EXPECT_EQ(c.psWorkBPColsList[0], 4);
}

TEST(BadPointFlagImage, FullResolutionCalibrationMapsThroughStepsAndBinning) {
    struct Case {
        const char* name;
        CORR_PIXEL_BINNING_MODE binning;
        int workStepX, workStepY, workStartX, workStartY;
        // Position on the calibration grid, which BPModule sets to step 1. Its region start is 0,
        // so only the working geometry moves the point.
        int caliCol, caliRow;  // a point
        int outX, outY;        // -1: dropped
    };
    // With start row 1, row 6 must become 3, which agrees with halving both numbers first: 6 / 2 -
    // 1 / 2 = 3 - 0. Halving the difference 5 would give 2. In the last case the row step already
    // takes 6 to 3, and halving again for the binning would give 1.
    const Case cases[] = {
        {"step 2: column 7 is not exact", CORR_PIXEL_BINNING_OFF, 2, 1, 0, 0, 7, 3, -1, -1},
        {"step 2: column 8 becomes 4", CORR_PIXEL_BINNING_OFF, 2, 1, 0, 0, 8, 3, 4, 3},
        {"region start shifts", CORR_PIXEL_BINNING_OFF, 1, 1, 4, 2, 9, 6, 5, 4},
        {"left of the region: dropped", CORR_PIXEL_BINNING_OFF, 1, 1, 4, 2, 3, 6, -1, -1},
        {"1x2 halves columns", CORR_PIXEL_BINNING_1x2, 1, 1, 0, 0, 9, 6, 4, 6},
        {"2x1 halves rows", CORR_PIXEL_BINNING_2x1, 1, 1, 0, 0, 9, 7, 9, 3},
        {"2x1 with odd start row", CORR_PIXEL_BINNING_2x1, 1, 1, 0, 1, 9, 6, 9, 3},
        {"2x2 halves both", CORR_PIXEL_BINNING_2x2, 1, 1, 0, 0, 9, 7, 4, 3},
        {"2x1 with row step 2 keeps rows", CORR_PIXEL_BINNING_2x1, 1, 2, 0, 0, 9, 6, 9, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BPModule m(16, 12);
        // The tests that expect a step, binning or region start to move entries use this mode
        // instead of the one set by the constructor.
        m.vars().eCaliCorrPixelMode = qc::CALI_FULL_OFF_ONLY;
        m.in.stSensorStatus.ePixelBinningMode = c.binning;
        m.in.stSensorStatus.ucPixelLowResoStepX = static_cast<uint8_t>(c.workStepX);
        m.in.stSensorStatus.ucPixelLowResoStepY = static_cast<uint8_t>(c.workStepY);
        m.in.stSensorStatus.usPixelRoiStartX = static_cast<uint16_t>(c.workStartX);
        m.in.stSensorStatus.usPixelRoiStartY = static_cast<uint16_t>(c.workStartY);
        m.AddPoint(c.caliCol, 1, c.caliRow);
        uint32_t succ = 0;
        ASSERT_EQ(qc::BP_CreateBPFlagImg_V3(&m.in, &succ), 1);
        // The point has class 1, so counting ones over the whole image also finds a mark that
        // landed in the wrong place or was written twice.
        const int marked = static_cast<int>(std::count(m.block->pucBPFlag, m.block->pucBPFlag + 16 * 12, 1));
        if (c.outX < 0) {
            EXPECT_EQ(marked, 0);
            EXPECT_EQ(m.calib().uiWorkBPCnt, 0u);
        } else {
            EXPECT_EQ(marked, 1);
            EXPECT_EQ(m.Flag(c.outX, c.outY), 1);
            ASSERT_EQ(m.calib().uiWorkBPCnt, 1u);
            EXPECT_EQ(m.calib().pcoor2sWorkBPList[0].sX, c.outX);
            EXPECT_EQ(m.calib().pcoor2sWorkBPList[0].sY, c.outY);
        }
    }
}

// The class acts like a set of bits compared with iImageType: class 1 goes with type 1, class 2
// with type 2, and class 3, which has both bits, with either.
TEST(BadPointCorrection, RepairsOnlyTheClassesOfTheImageKind) {
    BPModule m(10, 10);
    m.AddPoint(2, 2, 2);  // gray only
    m.AddPoint(5, 1, 5);  // depth only
    m.AddPoint(7, 3, 7);  // both
    const std::vector<uint16_t> base = Ramp(100);
    for (int type : {1, 2}) {
        SCOPED_TRACE(type);
        std::vector<uint16_t> img = base;
        m.in.iImageType = type;
        EXPECT_EQ(qc::BP_CorrectBadPoints(img.data(), &m.in, nullptr), 0u);
        // A repair is visible only if the median differs from the old value. The fixed seed behind
        // Ramp(100) keeps that outcome the same on every run.
        const auto changed = [&](int x, int y) { return img[y * 10 + x] != base[y * 10 + x]; };
        EXPECT_EQ(changed(2, 2), type == 2);
        EXPECT_EQ(changed(5, 5), type == 1);
        EXPECT_TRUE(changed(7, 7));
        m.NewFrame();
    }
}

TEST(BadPointCorrection, RowRepairTakesGoodNeighboursByTheClassImage) {
    BPModule m(6, 5);
    m.AddRow(1, 2);
    std::vector<uint16_t> img(30);
    // Good pixels reach at most 405, so a pixel of row 2 left at 60000 stands out.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) img[y * 6 + x] = static_cast<uint16_t>(y == 2 ? 60000 : 100 * y + x);
    ASSERT_EQ(qc::BP_CorrectBadPoints(img.data(), &m.in, nullptr), 0u);
    // Reference with an independent walk: left to right, good neighbours by class image only.
    for (int x = 0; x < 6; ++x) {
        std::vector<uint16_t> v;
        for (int yy : {1, 3})
            for (int xx = std::max(x - 1, 0); xx <= std::min(x + 1, 5); ++xx) v.push_back(static_cast<uint16_t>(100 * yy + xx));
        // For x = 2 the values are 101, 102, 103, 301, 302, 303, and index 3 gives 301. At the
        // edge, x = 0 has only 100, 101, 300, 301, and index 2 gives 300.
        EXPECT_EQ(img[2 * 6 + x], UpperMedian(v)) << x;
    }
}

TEST(BadPointCorrection, GeometryChangeRebuildsFromTheLoadedLists) {
    BPModule m(16, 12);
    m.vars().eCaliCorrPixelMode = qc::CALI_FULL_OFF_ONLY;
    m.AddCol(1, 8);
    std::vector<uint16_t> img(16 * 12, 7);
    ASSERT_EQ(qc::BP_CorrectBadPoints(img.data(), &m.in, nullptr), 0u);
    EXPECT_EQ(m.Flag(8, 0), 1);
    // Next frame the region starts 4 columns further right.
    m.NewFrame();
    m.in.stSensorStatus.usPixelRoiStartX = 4;
    // Announces the new geometry, so that the class image from the first frame is built again
    // instead of being reused.
    m.in.bThisWorkStatusChanged = 1;
    ASSERT_EQ(qc::BP_CorrectBadPoints(img.data(), &m.in, nullptr), 0u);
    // Column 8 now belongs at 8 - 4 = 4, and its old mark must be gone, so the rebuild has to
    // clear the image first.
    EXPECT_EQ(m.Flag(8, 0), 0);
    EXPECT_EQ(m.Flag(4, 0), 1);
    // The loaded entry keeps its class code and full-grid column. Each rebuild can therefore start
    // from it, and shifts from successive geometry changes do not add up.
    EXPECT_EQ(m.calib().psBPColsList[0], 1008);
    EXPECT_EQ(m.calib().psWorkBPColsList[0], 4);
}

TEST(BadPointCorrection, StatusWords) {
    {
        uint16_t px = 0;
        // Without input parameters the answer is the plain value 2; the table below covers the
        // named status bits.
        EXPECT_EQ(qc::BP_CorrectBadPoints(&px, nullptr, nullptr), 2u);
    }
    struct Case {
        const char* name;
        // Runs on a module that is already valid, so each case breaks only what it is about.
        // Lambdas without captures convert to this plain function pointer.
        void (*setup)(BPModule&);
        // The image is passed apart from the module, so setup cannot make it null.
        bool nullImage;
        uint32_t expect;
    };
    // The words are compared whole, so an extra bit fails a case too. A null block reports two
    // bits, because the global variables are reached through it.
    const Case cases[] = {
        {"image null", [](BPModule&) {}, true, qc::BP_FAIL_INVALID_INIMG},
        {"image kind without class", [](BPModule& m) { m.in.iImageType = 0; }, false,
         qc::BP_FAIL_INVALID_INPARA_IMAGETYPE},
        {"pixel mode 0 with calibration", [](BPModule& m) { m.vars().eCaliCorrPixelMode = qc::CALI_CORR_DISMATCH; },
         false, qc::BP_FAIL_INVALID_CALI_CORR_PIXEL_MODE},
        {"size 0", [](BPModule& m) { m.in.usHeight = 0; }, false, qc::BP_FAIL_INVALID_INSIZE},
        {"size above 640 x 480", [](BPModule& m) { m.in.usWidth = 641; m.in.usHeight = 480; }, false,
         qc::BP_FAIL_INVALID_INSIZE},
        {"block null", [](BPModule& m) { m.in.pThisGlbBuffer = nullptr; }, false,
         qc::BP_FAIL_INVALID_GLB_BUFFER | qc::BP_FAIL_INVALID_GLB_VARS_POINTER},
        {"region start outside the raw grid", [](BPModule& m) { m.in.stSensorStatus.usPixelRoiStartX = 640; }, false,
         qc::BP_FAIL_INVALID_INPARA_SENSOR_STATUS},
        {"mirror mode 4", [](BPModule& m) { m.in.stSensorStatus.ePixelMirrorMode = static_cast<CORR_PIXEL_MIRROR_MODE>(4); },
         false, qc::BP_FAIL_INVALID_INPARA_SENSOR_STATUS},
        {"calibration not loaded",
         [](BPModule& m) {
             // A failed load shows in two fields: the mark that says so, and the reader's bits,
             // which the correction hands back unchanged.
             m.vars().bCaliParaLoadSucc = 0;
             m.vars().uiCaliParaLoadSuccFlag = qc::BP_FAIL_INVALID_INCALIPARA;
         },
         false, qc::BP_FAIL_INVALID_INCALIPARA},
        {"disabled", [](BPModule& m) { m.vars().bEnableCorrect = 0; }, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BPModule m(8, 6);
        // Class 1 matches the default image type 1, so a call that wrongly got through would have
        // a pixel to repair.
        m.AddPoint(3, 1, 3);
        c.setup(m);
        std::vector<uint16_t> img = Ramp(48);
        const std::vector<uint16_t> before = img;
        EXPECT_EQ(qc::BP_CorrectBadPoints(c.nullImage ? nullptr : img.data(), &m.in, nullptr), c.expect);
        // Every case here either fails or is disabled: nothing may be repaired.
        EXPECT_EQ(img, before);
    }
    // The limit applies to the product, 640 * 480 = 307200, and not to each side: a width of
    // 307200 is accepted with height 1.
    EXPECT_TRUE(qc::ModuleSizeValid(307200, 1));
    EXPECT_FALSE(qc::ModuleSizeValid(307201, 1));
    EXPECT_FALSE(qc::ModuleSizeValid(0, 480));
}

TEST(BadPointCorrection, UnloadedCalibrationFailsEveryFrameWithTheReaderBits) {
    BPModule m(8, 6);
    m.vars().bCaliParaLoadSucc = 0;
    m.vars().uiCaliParaLoadSuccFlag = qc::BP_FAIL_INVALID_INCALIPARA;
    std::vector<uint16_t> img(48, 1);
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_EQ(qc::BP_CorrectBadPoints(img.data(), &m.in, nullptr), qc::BP_FAIL_INVALID_INCALIPARA) << frame;
        m.NewFrame();
    }
    // BP_InitGlbVars sets this to 1. It is 0 after the loop, so the one-time step has been used
    // up, yet the later frames still had to report the failure.
    EXPECT_EQ(m.vars().bEnableInitOnce, 0);
}

TEST(BadPointCorrection, EmptyListsTouchNothing) {
    BPModule m(8, 6);
    // This pattern must survive the call: with nothing loaded, the class image is neither cleared
    // nor written, although bHasThisFlagCreated is still set.
    std::fill(m.block->pucBPFlag, m.block->pucBPFlag + 48, 0xAB);
    std::vector<uint16_t> img = Ramp(48);
    const std::vector<uint16_t> before = img;
    m.in.iImageType = 3;
    EXPECT_EQ(qc::BP_CorrectBadPoints(img.data(), &m.in, nullptr), 0u);
    EXPECT_EQ(img, before);
    EXPECT_EQ(m.vars().bHasThisFlagCreated, 1);
    EXPECT_TRUE(std::all_of(m.block->pucBPFlag, m.block->pucBPFlag + 48, [](uint8_t f) { return f == 0xAB; }));
}

TEST(BadPointCorrection, MalformedCalibrationStaysInBounds) {
    BPModule m(8, 6, 4);
    m.AddPoint(3, 1, 3);
    m.AddPoint(-5, 1, 2);   // negative column
    m.AddPoint(2, 1, 999);  // row far outside
    // Has to come after the AddPoint calls, which use this count as their index. The lists hold 4
    // entries, so the build must stop at the allocated length and not at the count.
    m.calib().uiValidBPCnt = 1000;  // count beyond the allocated list
    m.calib().uiValidBPColsCnt = 70000;
    std::vector<uint16_t> img = Ramp(48);
    m.in.iImageType = 3;
    const uint32_t succ = qc::BP_CorrectBadPoints(img.data(), &m.in, nullptr);
    // Entries that cannot be placed are dropped without a failure bit, and the valid point at (3,
    // 3) is still marked.
    EXPECT_EQ(succ, 0u);
    EXPECT_EQ(m.Flag(3, 3), 1);
    EXPECT_LE(m.calib().uiWorkBPCnt, 4u);
    // An image larger than the class image it was allocated for is refused, not overrun.
    m.NewFrame();
    // 16 x 6 needs 96 class bytes, but the block was allocated with 48.
    m.in.usWidth = 16;
    // Forces a new build in this frame, which is where the size is compared with the allocated
    // class image.
    m.vars().bHasThisFlagCreated = 0;
    std::vector<uint16_t> big(96, 5);
    // Masks the result because only this bit matters here; other bits may be set beside it.
    EXPECT_EQ(qc::BP_CorrectBadPoints(big.data(), &m.in, nullptr) & qc::BP_FAIL_INVALID_BPFLAG,
              qc::BP_FAIL_INVALID_BPFLAG);
    EXPECT_TRUE(std::all_of(big.begin(), big.end(), [](uint16_t p) { return p == 5; }));
}

TEST(BadPointFlagImage, SizeBeyondIntIsRefusedNotWrapped) {
    // 65535 x 65535 pixels do not fit an int: the size test must not wrap and let the build
    // write past the small class image.
    BPModule m(4, 1);
    // Column 6 lies inside the claimed width but beyond the 4 bytes of the class image, so it
    // would be written out of bounds if the size were accepted.
    m.AddPoint(6, 1, 0);
    // The product is 4294836225, which wraps to -131071 in a 32-bit int. A negative size would
    // pass a simple comparison with the capacity.
    m.in.usWidth = 65535;
    m.in.usHeight = 65535;
    uint32_t succ = 0;
    // Calls the build directly, because BP_CorrectBadPoints already turns away sizes above 640 x
    // 480 with a different bit.
    EXPECT_EQ(qc::BP_CreateBPFlagImg_V3(&m.in, &succ), 0);
    EXPECT_EQ(succ & qc::BP_FAIL_INVALID_BPFLAG, qc::BP_FAIL_INVALID_BPFLAG);
    EXPECT_EQ(m.calib().uiWorkBPCnt, 0u);
}

TEST(BadPointFlagImage, NegativeCalibrationCoordinatesAreDropped) {
    // A region start in the calibration could move a negative entry into the image.
    BPModule m(16, 12);
    m.vars().eCaliCorrPixelMode = qc::CALI_FULL_OFF_ONLY;
    // With a start of 10, column -5 would land on 5 and row -3 on 7, both inside the 16 x 12
    // image. The sign must therefore be tested before the start is added.
    m.cali.usCaliPixelRoiStartX = 10;
    m.cali.usCaliPixelRoiStartY = 10;
    m.calib().pcoor2sBPList[0] = {-5, 1};     // negative column
    // Integer division truncates toward zero: -1005 / 1000 is -1 and the remainder is -5, which a
    // start of 10 would move to row 5.
    m.calib().pcoor2sBPList[1] = {2, -1005};  // class -1, row -5
    m.calib().uiValidBPCnt = 2;
    m.calib().psBPRowsList[0] = -3;
    m.calib().uiValidBPRowsCnt = 1;
    uint32_t succ = 0;
    ASSERT_EQ(qc::BP_CreateBPFlagImg_V3(&m.in, &succ), 1);
    EXPECT_TRUE(std::all_of(m.block->pucBPFlag, m.block->pucBPFlag + 16 * 12, [](uint8_t f) { return f == 0; }));
    EXPECT_EQ(m.calib().uiWorkBPCnt, 0u);
    EXPECT_EQ(m.calib().uiWorkBPRowsCnt, 0u);
}

TEST(BadPointModule, DefaultsAndRelease) {
    qc::CorrectBP_Global_Buffer_Pointer* block = qc::BP_AllocateFixGlbBuffers();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->uiFixBufferBytes, sizeof(qc::CorrectBP_Global_Buffer_Pointer) + sizeof(qc::CorrectBP_Global_Variables));
    qc::BP_InitGlbVars(block);
    // A reference, not a copy, so the checks further down see the status bits that later
    // allocations store.
    const qc::CorrectBP_Global_Variables& v = *block->pstGlbVars;
    EXPECT_EQ(v.bEnableInitOnce, 1);
    EXPECT_EQ(v.bEnableCorrect, 1);
    EXPECT_EQ(v.ucCorrectNearRadius, 1);
    EXPECT_EQ(v.ucBPCorrectMethod, 0);
    EXPECT_EQ(v.eCaliCorrPixelMode, 0);
    // Lists need the calibration record first. A list of no entries is a whole list (null
    // lists, nothing failed); a negative length is refused.
    EXPECT_EQ(qc::BP_AllocateDynGlbBuffers_List(block, 4), 0);
    ASSERT_EQ(qc::BP_AllocateDynGlbBuffers_CaliParasPointer(block), 1);
    EXPECT_EQ(qc::BP_AllocateDynGlbBuffers_List(block, 0), 1);
    EXPECT_EQ(block->pstCaliParas->psBPRowsList, nullptr);
    EXPECT_EQ(v.uiCaliParaLoadSuccFlag, 0u);
    EXPECT_EQ(qc::BP_AllocateDynGlbBuffers_List(block, -1), 0);
    EXPECT_EQ(v.uiCaliParaLoadSuccFlag, qc::BP_FAIL_INVALID_CALI_BUFFER);
    EXPECT_EQ(qc::BP_AllocateDynGlbBuffers_List(block, 4), 1);
    // New entries start as -1, so an unused slot cannot be taken for row 0.
    EXPECT_EQ(block->pstCaliParas->psBPRowsList[3], -1);
    qc::BP_AllocateDynGlbBuffers(block, 0);
    EXPECT_EQ(block->pucBPFlag, nullptr);
    void* p = block;
    qc::BP_ReleaseGlbBuffers(&p);
    EXPECT_EQ(p, nullptr);
    qc::BP_ReleaseGlbBuffers(&p);  // safe on null
}

TEST(BadPointModule, ReallocationCountsOnlyTheBuffersHeld) {
    qc::CorrectBP_Global_Buffer_Pointer* block = qc::BP_AllocateFixGlbBuffers();
    ASSERT_NE(block, nullptr);
    qc::BP_InitGlbVars(block);
    ASSERT_EQ(qc::BP_AllocateDynGlbBuffers_CaliParasPointer(block), 1);
    // Taken after the calibration record is allocated, so the checks below measure only the lists
    // and the class image.
    const uint32_t record = block->uiDynBufferBytes;
    // Six lists (two of coordinates, four of 16-bit entries): 16 bytes per entry.
    ASSERT_EQ(qc::BP_AllocateDynGlbBuffers_List(block, 4), 1);
    EXPECT_EQ(block->uiDynBufferBytes, record + 4u * 16u);
    ASSERT_EQ(qc::BP_AllocateDynGlbBuffers_List(block, 10), 1);
    // The second request replaces the first: 10 * 16 = 160 bytes above the record. Without taking
    // off the earlier 64 bytes it would be 224.
    EXPECT_EQ(block->uiDynBufferBytes, record + 10u * 16u);
    EXPECT_EQ(qc::BP_AllocateDynGlbBuffers_List(block, 0), 1);  // replaced by an empty list
    EXPECT_EQ(block->uiDynBufferBytes, record);
    qc::BP_AllocateDynGlbBuffers(block, 100);
    qc::BP_AllocateDynGlbBuffers(block, 60);
    // The class image counts one byte per pixel, and the 100 bytes it replaces are taken off.
    EXPECT_EQ(block->uiDynBufferBytes, record + 60u);
    qc::BP_AllocateDynGlbBuffers(block, 0);
    EXPECT_EQ(block->uiDynBufferBytes, record);
    void* p = block;
    qc::BP_ReleaseGlbBuffers(&p);
    EXPECT_EQ(p, nullptr);
    qc::BP_ReleaseGlbBuffers(&p);  // safe on null
}

TEST(BadPointCorrection, TimingRecordIsZeroedAndFilledOnlyWhenAsked) {
    BPModule m(64, 48, 24);
    // Rows 0, 2, ... 46 make 24 entries, exactly the list length given above.
    for (int y = 0; y < 48; y += 2) m.AddRow(1, y);
    std::vector<uint16_t> img = Ramp(64 * 48);
    qc::BPDebugInfo info;
    // A float with all bits set is NaN, which equals nothing, so a field that the call does not
    // write fails the comparison with 0.
    std::memset(&info, 0xFF, sizeof info);
    EXPECT_EQ(qc::BP_CorrectBadPoints(img.data(), &m.in, &info), 0u);
    const float off[] = {info.fCostTimeMS_Total, info.fCostTimeMS_InitEach, info.fCostTimeMS_InitOnce,
                         info.fCostTimeMS_PreCalculate, info.fCostTimeMS_Correct, info.fCostTimeMS_BPDetectAuto};
    for (float t : off) EXPECT_EQ(t, 0.0f);
    m.NewFrame();
    m.in.bEnableCalcCostTime = 1;
    EXPECT_EQ(qc::BP_CorrectBadPoints(img.data(), &m.in, &info), 0u);
    const float on[] = {info.fCostTimeMS_InitEach, info.fCostTimeMS_InitOnce, info.fCostTimeMS_PreCalculate,
                        info.fCostTimeMS_Correct, info.fCostTimeMS_BPDetectAuto};
    // Each part is held against the total by itself, not as a sum. Zero is allowed, since a short
    // step may take less time than the clock can resolve.
    for (float t : on) {
        EXPECT_GE(t, 0.0f);
        EXPECT_LE(t, info.fCostTimeMS_Total + 0.002f);
    }
}
