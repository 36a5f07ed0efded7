// Fixed phase pattern noise module: the three table forms on the output grid and through the
// coordinate map, the rounding, the offset fold-in, the slot rules, the refusals of calibration
// that does not cover the output, and the whole correction.
#include "calibration_corrections/fppn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "calibration_corrections/offset.h"

namespace {

using namespace NAMESPACE_CORR;

// A module with tables for w x h in all four slots, a record in every slot (precision 1 mm,
// zoom 1, pixel mode 3), an identity map, an offset module with zero offsets, and the input
// record of frequency 0 at 1 mm per step.
struct Module {
    // The records point at this object's own status and the variables at its own map, and the
    // destructor releases both blocks, so a Module must not be copied or moved. A calibration size
    // of 0 means the same size as the output.
    Module(int width, int height, int caliWidth = 0, int caliHeight = 0) : w(width), h(height) {
        b = FPPN_AllocateFixGlbBuffers(1);
        FPPN_InitGlbVars(b);
        FPPN_AllocateDynGlbBuffers(b, 4, w * h);
        status.usCaliWidth = static_cast<unsigned short>(caliWidth > 0 ? caliWidth : w);
        status.usCaliHeight = static_cast<unsigned short>(caliHeight > 0 ? caliHeight : h);
        for (int s = 0; s < 4; ++s) {
            // EXPECT is used here because the ASSERT macros contain a return statement, which a
            // constructor does not allow.
            EXPECT_EQ(FPPN_AllocateDynGlbBuffers_CaliParasPointer(b, s), 1);
            CALIPARAS_FPPN_V3& r = *b->pstCaliParas[s];
            r.pstCaliSensorStatus = &status;
            r.ucCaliFileType = 1;
            // With precision, zoom and depth unit all 1, a table entry is the calibration value
            // itself plus 0.5, cut toward zero. Tests can then compare tables with image values
            // directly, as long as these are not negative.
            r.fErrPrecisionMM = 1.0f;
            r.ucIntZoomMultiple = 1;
            r.ucFitMode = 2;
            // No calibration file is read in these tests, so the flag that says a slot's
            // calibration was loaded is set by hand.
            b->pstGlbVars->bCaliParaLoadSucc[s] = 1;
        }
        // In this mode the builders read the calibration on the output grid. Tests that want the
        // path through the coordinate map switch to CALI_FULL_OFF_ONLY.
        vars().eCaliCorrPixelMode = CALI_CORR_FULL_OFF;
        vars().pstCoorMap = &map;
        Identity();
        ofs = OFS_AllocateFixGlbBuffers(4);
        OFS_InitGlbVars(ofs);
        in.pThisGlbBuffer = b;
        in.pGlbBuffer_OFS = ofs;
        in.usWidth = static_cast<uint16_t>(w);
        in.usHeight = static_cast<uint16_t>(h);
        in.fUnitOfDepth = 1.0f;
    }
    ~Module() {
        // The release function takes a void**, and a pointer to a typed pointer does not convert
        // to that, so each block goes through a plain void* first.
        void* p = b;
        FPPN_ReleaseGlbBuffers(&p);
        p = ofs;
        OFS_ReleaseGlbBuffers(&p);
    }
    FPPN_GLBVAR& vars() { return *b->pstGlbVars; }
    CALIPARAS_FPPN_V3& rec(int s = 0) { return *b->pstCaliParas[s]; }

    // Fills both lists to their full length, not only to w and h, so a test can raise the unit
    // length or the repeat count and still find defined entries.
    void Identity() {
        map.iRoiXMapUnitLen = w;
        map.iRoiYMapUnitLen = h;
        // The repeat count is the number of calibration pixels averaged along an axis for one
        // output pixel. At 1, each output pixel takes exactly one.
        map.iRoiXMapTimes = map.iRoiYMapTimes = 1;
        for (int x = 0; x < kRawWidth; ++x) map.iRoiXMapLUT[x] = x;
        for (int y = 0; y < kRawHeight; ++y) map.iRoiYMapLUT[y] = y;
    }

    // The shared image pair with the given elements (raw and smoothed), in every slot's record.
    template <class T>
    void Images(const std::vector<T>& raw, const std::vector<T>& smooth, FPPN_CALI_ERR_IMG_TYPE type) {
        const int bytes = static_cast<int>(raw.size() * sizeof(T));
        // On failure this ASSERT leaves Images only. The calling test goes on, with the failure
        // recorded.
        ASSERT_EQ(FPPN_AllocateDynGlbBuffers_CaliErrImg(b, 0, bytes), 1);
        std::memcpy(b->pCaliErrImageMM, raw.data(), bytes);
        std::memcpy(b->pCaliErrImageMMFilter, smooth.data(), bytes);
        // One image pair serves all four slots. Slots can therefore differ only in the scalar
        // fields of their records, which is how the slot test tells them apart.
        for (int s = 0; s < 4; ++s) {
            rec(s).eFPPNErrImgType = type;
            rec(s).pFPPNErrImgMM = b->pCaliErrImageMM;
            rec(s).pFPPNErrImgMMFilter = b->pCaliErrImageMMFilter;
        }
    }
    template <class T>
    void Images(const std::vector<T>& raw, FPPN_CALI_ERR_IMG_TYPE type) {
        // With the same data as raw and smoothed image, the companion table must come out equal to
        // the main one.
        Images(raw, raw, type);
    }

    // One once-init pass step of the frequency: once step, then the build when it succeeded.
    uint32_t Pass() {
        uint32_t succ = 0;
        // The returned bits can come from either step. When the once step reports a failure the
        // build is skipped, so the table then holds only what the once step left in it.
        FPPN_InitOnce(&in, &succ, nullptr);
        if (succ == 0) FPPN_PreCalculate(&in, &succ);
        return succ;
    }
    // Copies the w * h entries, so a result stays valid for comparison after a later build
    // overwrites the table. The slot must have a table, as a null pointer here would be read from.
    std::vector<int32_t> Table(int s = 0) const { return {b->piErrImageLSB32I[s], b->piErrImageLSB32I[s] + w * h}; }
    // The companion is the second table of a slot. It differs from the main one only when a
    // residual is added to a fitted surface, where it takes the smoothed residual in place of the
    // raw one.
    std::vector<int32_t> Companion(int s = 0) const {
        return {b->piErrImageLSB32I_Filter[s], b->piErrImageLSB32I_Filter[s] + w * h};
    }

    int w, h;
    CorrectFPPN_Global_Buffer_Pointer* b = nullptr;
    CorrectOffset_Global_Buffer_Pointer* ofs = nullptr;
    GLB_CALI_SENSOR_STATUS status{};
    COOR_MAP map{};
    FPPN_INPARAS in{};
};

// The surface in double precision, at 1-based coordinates.
double SurfaceAt(const float* p, int order, double X, double Y) {
    // The coefficients run constant, X, Y, X^2, XY, Y^2. With p = 1, 2, ... 6 at X = Y = 1 this
    // gives 21.
    double s = p[0] + p[1] * X + p[2] * Y + p[3] * X * X + p[4] * X * Y + p[5] * Y * Y;
    // The cubic terms are read at order 3 only. With p[6..9] = 7, 8, 9, 10 at X = Y = 1 they add
    // 34, which makes 55.
    if (order == 3) s += p[6] * X * X * X + p[7] * X * X * Y + p[8] * X * Y * Y + p[9] * Y * Y * Y;
    return s;
}

TEST(FppnImage, RoundsHalfUpTruncatingTowardZeroForEveryElementType) {
    struct Case {
        const char* what;
        FPPN_CALI_ERR_IMG_TYPE type;
        // Kept as float for every case and cast to the element type when the image is made, so a
        // value must fit that type.
        float value;
        float precision;
        int zoom;
        float unit;
        int32_t expected;
    };
    // An entry is value * precision / (zoom * unit) + 0.5, cut toward zero. For the zoomed int16
    // case, -1000 * 0.1 / (2 * 0.05) = -1000, and -999.5 is cut to -999. A zero zoom or unit gives
    // 0 instead of a division, and a result too large for the table is held at 2000000000.
    const Case cases[] = {
        {"int8 -3 at 0.5", FPPN_CALI_ERR_IMG_TYPE_CHAR, -3, 0.5f, 1, 1.0f, -1},   // -1.5 + 0.5
        {"int8 3 at 0.5", FPPN_CALI_ERR_IMG_TYPE_CHAR, 3, 0.5f, 1, 1.0f, 2},      // 1.5 + 0.5
        {"int16 zoomed", FPPN_CALI_ERR_IMG_TYPE_SHORT, -1000, 0.1f, 2, 0.05f, -999},
        {"float 2.5", FPPN_CALI_ERR_IMG_TYPE_FLOAT, 2.5f, 1.0f, 1, 1.0f, 3},
        {"float -1.7", FPPN_CALI_ERR_IMG_TYPE_FLOAT, -1.7f, 1.0f, 1, 1.0f, -1},
        {"zoom 0", FPPN_CALI_ERR_IMG_TYPE_SHORT, 500, 1.0f, 0, 1.0f, 0},
        {"unit 0", FPPN_CALI_ERR_IMG_TYPE_SHORT, 500, 1.0f, 1, 0.0f, 0},
        {"huge float", FPPN_CALI_ERR_IMG_TYPE_FLOAT, 1e30f, 1.0f, 1, 1.0f, 2000000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Module m(5, 3);
        const int n = 15;
        if (c.type == FPPN_CALI_ERR_IMG_TYPE_CHAR) m.Images(std::vector<int8_t>(n, static_cast<int8_t>(c.value)), c.type);
        if (c.type == FPPN_CALI_ERR_IMG_TYPE_SHORT) m.Images(std::vector<int16_t>(n, static_cast<int16_t>(c.value)), c.type);
        if (c.type == FPPN_CALI_ERR_IMG_TYPE_FLOAT) m.Images(std::vector<float>(n, c.value), c.type);
        // Only slot 0's record is changed. The input record starts zeroed, so its calibration slot
        // is 0 and the builder reads this one.
        m.rec().fErrPrecisionMM = c.precision;
        m.rec().ucIntZoomMultiple = static_cast<uint8_t>(c.zoom);
        m.in.fUnitOfDepth = c.unit;
        uint32_t succ = 0;
        // A zero zoom or unit is not reported as a failure: the builder still returns 1 with no
        // bits set, and only the zero table shows it.
        ASSERT_EQ(FPPN_CalcErrImage(&m.in, &succ), 1);
        EXPECT_EQ(succ, 0u);
        EXPECT_EQ(m.Table(), std::vector<int32_t>(n, c.expected));
        EXPECT_EQ(m.Companion(), m.Table());
    }
}

TEST(FppnSurface, OrderTwoAndThreeOnOneBasedCoordinates) {
    Module m(7, 4);
    m.rec().ucCaliFileType = 2;
    float p[10];
    // Ten different coefficients, so two terms swapped in the builder would change the table at
    // pixels where X and Y differ.
    for (int i = 0; i < 10; ++i) p[i] = static_cast<float>(i + 1);
    std::memcpy(m.rec().fFPPNFitParas, p, sizeof p);
    for (int order : {2, 3}) {
        SCOPED_TRACE(order);
        m.rec().ucFitMode = static_cast<uint8_t>(order);
        uint32_t succ = 0;
        ASSERT_EQ(FPPN_CalcErrImage_Fit(&m.in, &succ), 1);
        EXPECT_EQ(succ, 0u);
        const std::vector<int32_t> t = m.Table();
        EXPECT_EQ(t[0], order == 2 ? 21 : 55) << "X = Y = 1: the sum of the coefficients in use";
        // Coefficients and coordinates are whole numbers, so the surface is whole too. Rounding by
        // adding 0.5 and cutting gives the same entry as the plain cast here.
        for (int y = 0; y < m.h; ++y)
            for (int x = 0; x < m.w; ++x)
                ASSERT_EQ(t[y * m.w + x], static_cast<int32_t>(SurfaceAt(p, order, x + 1, y + 1))) << x << "," << y;
        EXPECT_EQ(m.Companion(), t);
    }
    // Order 2 ignores p6..p9 whatever they hold.
    m.rec().ucFitMode = 2;
    // The failure word is optional: with a null pointer the return value alone tells whether the
    // build succeeded.
    ASSERT_EQ(FPPN_CalcErrImage_Fit(&m.in, nullptr), 1);
    const std::vector<int32_t> before = m.Table();
    // A value this large would change every entry if even one of the four cubic terms were still
    // evaluated.
    for (int i = 6; i < 10; ++i) m.rec().fFPPNFitParas[i] = 1e6f;
    ASSERT_EQ(FPPN_CalcErrImage_Fit(&m.in, nullptr), 1);
    EXPECT_EQ(m.Table(), before);
}

TEST(FppnSurface, CubesOfTheLastPixelOfTheLargestImageAreExact) {
    // The last index, 640 * 480 - 1, is X = 640 and Y = 480 in 1-based coordinates, where the
    // cubes are largest.
    Module m(640, 480);
    m.rec().ucCaliFileType = 2;
    m.rec().ucFitMode = 3;
    // 1/1024 is a power of two and so exact in float. The other eight coefficients are not set
    // here, so the expected value relies on a fresh record holding zeros.
    m.rec().fFPPNFitParas[6] = 1.0f / 1024;  // X^3
    m.rec().fFPPNFitParas[9] = 1.0f / 1024;  // Y^3
    ASSERT_EQ(FPPN_CalcErrImage_Fit(&m.in, nullptr), 1);
    // 640^3 / 1024 = 256000 and 480^3 / 1024 = 108000, both without remainder, so the entry must
    // be exactly 364000.
    EXPECT_EQ(m.b->piErrImageLSB32I[0][640 * 480 - 1], 640 * 640 * 640 / 1024 + 480 * 480 * 480 / 1024);
}

TEST(FppnMapped, IdentityMapGivesTheGridTableInEveryForm) {
    // The fixed seed makes a failing combination repeat on the next run.
    std::mt19937 rng(7);
    // The range stays within int8, so the same numbers can be stored in all three element types
    // without wrapping.
    std::uniform_int_distribution<int> value(-120, 120);
    std::uniform_real_distribution<float> coef(-0.5f, 0.5f);
    // File type 1 is the plain image, 2 the fitted surface alone and 3 the surface plus a residual
    // image. Order 1 stands for no surface.
    for (int type : {1, 2, 3}) {
        for (int order : {1, 2, 3}) {
            for (int element : {0, 1, 2}) {
                // Type 2 takes nothing from the image, so it runs for orders 2 and 3 with one
                // element type. That leaves 9 + 2 + 9 = 20 combinations.
                if (type == 2 && (order == 1 || element > 0)) continue;  // no image to read
                SCOPED_TRACE(std::to_string(type) + " order " + std::to_string(order) + " element " +
                             std::to_string(element));
                Module m(9, 5);
                const int n = 45;
                std::vector<int> raw(n), smooth(n);
                for (int i = 0; i < n; ++i) raw[i] = value(rng), smooth[i] = value(rng);
                const auto e = static_cast<FPPN_CALI_ERR_IMG_TYPE>(element);
                // The argument's value is ignored. It only carries the element type into the
                // generic lambda.
                const auto images = [&](auto zero) {
                    using T = decltype(zero);
                    m.Images(std::vector<T>(raw.begin(), raw.end()), std::vector<T>(smooth.begin(), smooth.end()), e);
                };
                if (element == 0) images(int8_t{});
                if (element == 1) images(int16_t{});
                if (element == 2) images(float{});
                m.rec().ucCaliFileType = static_cast<uint8_t>(type);
                m.rec().ucFitMode = static_cast<uint8_t>(order);
                // The image values are scaled by 0.7 / (3 * 0.3), about 0.78, so most entries are
                // not whole and both paths must also agree in their rounding.
                m.rec().fErrPrecisionMM = 0.7f;
                m.rec().ucIntZoomMultiple = 3;
                for (float& p : m.rec().fFPPNFitParas) p = coef(rng);
                m.in.fUnitOfDepth = 0.3f;
                // The flag is cleared before the build so that finding it set afterwards proves a
                // build took place.
                m.vars().bHasErrImgCreated[0] = 0;
                FPPN_PreCalculate(&m.in, nullptr);
                ASSERT_EQ(m.vars().bHasErrImgCreated[0], 1);
                // Both tables are copied now because the second build writes into the same memory.
                const std::vector<int32_t> grid = m.Table(), gridCompanion = m.Companion();
                m.vars().eCaliCorrPixelMode = CALI_FULL_OFF_ONLY;
                // Without this reset the flag would still be 1 from the first build, and the
                // comparison could pass on a table that was never rebuilt.
                m.vars().bHasErrImgCreated[0] = 0;
                FPPN_PreCalculate(&m.in, nullptr);
                ASSERT_EQ(m.vars().bHasErrImgCreated[0], 1);
                EXPECT_EQ(m.Table(), grid);
                EXPECT_EQ(m.Companion(), gridCompanion);
                // Two tables left at zero would also be equal, so the result must hold something.
                EXPECT_NE(grid, std::vector<int32_t>(n, 0));
            }
        }
    }
}

TEST(FppnMapped, TwoByTwoMapAveragesFourCalibrationPixelsEachAtItsOwnCoordinates) {
    const int w = 5, h = 3, cw = 2 * w, ch = 2 * h;
    Module m(w, h, cw, ch);
    m.vars().eCaliCorrPixelMode = CALI_FULL_OFF_ONLY;
    m.map.iRoiXMapTimes = m.map.iRoiYMapTimes = 2;
    // The list holds the first source column of all w outputs, then the second source column of
    // all w outputs. For x = 3 and w = 5, entry 3 is 6 and entry 8 is 7.
    for (int x = 0; x < w; ++x) m.map.iRoiXMapLUT[x] = 2 * x, m.map.iRoiXMapLUT[x + w] = 2 * x + 1;
    for (int y = 0; y < h; ++y) m.map.iRoiYMapLUT[y] = 2 * y, m.map.iRoiYMapLUT[y + h] = 2 * y + 1;
    std::vector<int16_t> img(cw * ch);
    // Neighbouring values differ widely, so taking one pixel in place of the four gives a wrong
    // mean. The first block is 0, 37, 67 and 3: 107 / 4 = 26.75, which rounds to 27.
    for (int i = 0; i < cw * ch; ++i) img[i] = static_cast<int16_t>((i * 37) % 101);
    m.Images(img, FPPN_CALI_ERR_IMG_TYPE_SHORT);

    ASSERT_EQ(FPPN_CalcErrImage(&m.in, nullptr), 1);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int sum = img[2 * y * cw + 2 * x] + img[2 * y * cw + 2 * x + 1] + img[(2 * y + 1) * cw + 2 * x] +
                            img[(2 * y + 1) * cw + 2 * x + 1];
            ASSERT_EQ(m.Table()[y * w + x], static_cast<int32_t>(sum / 4.0 + 0.5)) << x << "," << y;
        }
    }
    // S = X: the mean of X over columns 2x + 1 and 2x + 2 is 2x + 1.5.
    m.rec().ucFitMode = 2;
    std::memset(m.rec().fFPPNFitParas, 0, sizeof m.rec().fFPPNFitParas);
    // The builder is called directly, so the record's file type, still 1, does not choose the
    // form.
    m.rec().fFPPNFitParas[1] = 1.0f;
    ASSERT_EQ(FPPN_CalcErrImage_Fit(&m.in, nullptr), 1);
    // Row 1 is read. The mean 2x + 1.5 plus 0.5 gives 2x + 2, while a surface evaluated only at
    // the first of the two columns would give 2x + 1.
    for (int x = 0; x < w; ++x) EXPECT_EQ(m.Table()[w + x], 2 * x + 2) << x;
}

TEST(FppnResidual, TableTakesTheRawResidualCompanionTheSmoothedAndNoFitMeansImageForm) {
    Module m(6, 4);
    std::vector<int8_t> raw(24), smooth(24);
    // Raw runs from -12 to 11 and smoothed from 0 to 46. They are equal nowhere, so each table
    // shows which image it was built from.
    for (int i = 0; i < 24; ++i) raw[i] = static_cast<int8_t>(i - 12), smooth[i] = static_cast<int8_t>(2 * i);
    m.Images(raw, smooth, FPPN_CALI_ERR_IMG_TYPE_CHAR);
    m.rec().ucCaliFileType = 3;
    m.rec().fFPPNFitParas[0] = 100.0f;
    m.rec().fFPPNFitParas[2] = 10.0f;  // 100 + 10 Y
    ASSERT_EQ(FPPN_CalcErrImage_FitAndHigh(&m.in, nullptr), 1);
    for (int p = 0; p < 24; ++p) {
        // p / 6 is the 0-based row and the surface wants a 1-based Y, so the first row stands at
        // 110. Pixel 0 is then 98 in the table and 110 in the companion.
        const int surface = 100 + 10 * (p / 6 + 1);
        ASSERT_EQ(m.Table()[p], surface + raw[p]) << p;
        ASSERT_EQ(m.Companion()[p], surface + smooth[p]) << p;
    }
    // Order 1 means there is no surface, and the build falls back to the image form.
    m.rec().ucFitMode = 1;
    ASSERT_EQ(FPPN_CalcErrImage_FitAndHigh(&m.in, nullptr), 1);
    // Without the surface, negative values show the rounding: -12 + 0.5 = -11.5 is cut to -11.
    for (int p = 0; p < 24; ++p) ASSERT_EQ(m.Table()[p], static_cast<int32_t>(raw[p] + 0.5f)) << p;
    // In the image form the companion is built from the raw image as well, although the smoothed
    // one holds other values.
    EXPECT_EQ(m.Companion(), m.Table());
}

TEST(FppnBuild, RefusesCalibrationThatDoesNotCoverTheOutput) {
    struct Case {
        const char* what;
        int fileType;
        // The bit that must be among those returned. Other bits may be set beside it.
        uint32_t bit;
    };
    const Case cases[] = {
        {"pixel mode 0", 1, FPPN_FAIL_INVALID_CALI_CORR_PIXEL_MODE},
        {"pixel mode 5", 2, FPPN_FAIL_INVALID_CALI_CORR_PIXEL_MODE},
        {"image short of the output", 1, FPPN_FAIL_INVALID_CALI_ERR_IMG},
        {"residual short of the output", 3, FPPN_FAIL_INVALID_CALI_ERR_IMG},
        {"calibration narrower than the output", 1, FPPN_FAIL_INVALID_CALI_ERR_IMG},
        {"no calibration geometry", 3, FPPN_FAIL_INVALID_CALIPARA_POINTER},
        {"map names a column past the calibration", 1, FPPN_FAIL_INVALID_CORR_MAP_POINTER},
        {"map counts past its list", 2, FPPN_FAIL_INVALID_CORR_MAP_POINTER},
        {"calibration grid larger than its image", 3, FPPN_FAIL_INVALID_CALI_ERR_IMG},
        {"no map", 2, FPPN_FAIL_INVALID_CORR_MAP_POINTER},
        {"no smoothed residual", 3, FPPN_FAIL_INVALID_CALI_ERRIMG_POINTER_8C},
        {"no table", 1, FPPN_FAIL_INVALID_CALI_ERRIMG_POINTER_16S},
    };
    for (const Case& c : cases) {
        // The set-up below is chosen by words in the case's text, so rewording a case can change
        // what it tests.
        const std::string what = c.what;
        SCOPED_TRACE(what);
        Module m(8, 4);
        // An output of 8 x 4 needs 32 pixels, so 31 is one too few.
        const bool shortImage = what.find("short") != std::string::npos;
        m.Images(std::vector<int16_t>(shortImage ? 31 : 32, 9), FPPN_CALI_ERR_IMG_TYPE_SHORT);
        m.rec().ucCaliFileType = static_cast<uint8_t>(c.fileType);
        if (what == "pixel mode 0") m.vars().eCaliCorrPixelMode = CALI_CORR_DISMATCH;
        if (what == "pixel mode 5") m.vars().eCaliCorrPixelMode = static_cast<CALI_CORR_PIXEL_MODE>(5);
        // Matches texts that start with "map" or contain "grid". The "no map" case does not match
        // and stays in the direct mode, where a missing map is refused too.
        if (what.rfind("map", 0) == 0 || what.find("grid") != std::string::npos)
            m.vars().eCaliCorrPixelMode = CALI_FULL_OFF_ONLY;
        // The calibration is 8 wide with columns 0 to 7, so 8 is the first column outside it.
        if (what == "map names a column past the calibration") m.map.iRoiXMapLUT[7] = 8;
        // Two repeats of 636 columns ask for 1272 list entries.
        if (what == "map counts past its list") m.map.iRoiXMapTimes = 2, m.map.iRoiXMapUnitLen = 636;
        // A grid of 8 x 5 claims 40 pixels while the image holds 32.
        if (what == "calibration grid larger than its image") m.status.usCaliHeight = 5;
        // 4 x 8 has the same 32 pixels as the output, so a check of the pixel count alone would
        // accept it. The width has to be compared as well.
        if (what == "calibration narrower than the output") m.status.usCaliWidth = 4, m.status.usCaliHeight = 8;
        if (what == "no calibration geometry") m.rec().pstCaliSensorStatus = nullptr;
        if (what == "no map") m.vars().pstCoorMap = nullptr;
        if (what == "no smoothed residual") m.rec().pFPPNErrImgMMFilter = nullptr;
        // Allocating for zero slots takes slot 0's table away.
        if (what == "no table") FPPN_AllocateDynGlbBuffers(m.b, 0, 32);
        // A nonzero offset makes a table that was cleared and given its offsets differ from one
        // that is merely zero.
        m.ofs->piOffsetErrLSB[0][3] = 5;
        EXPECT_EQ(m.Pass() & c.bit, c.bit);
        EXPECT_EQ(m.vars().bHasErrImgCreated[0], 0);
        // Without a table there is nothing to compare, and Table() would read through the null
        // pointer.
        if (m.b->piErrImageLSB32I[0] == nullptr) continue;
        std::vector<int32_t> offsetsOnly(32, 0);
        for (int y = 0; y < 4; ++y) offsetsOnly[y * 8 + 3] = 5;
        EXPECT_EQ(m.Table(), offsetsOnly) << "a refused build leaves only the column offsets";
    }
}

TEST(FppnBuild, OffsetsAreFoldedInOnceWhateverTheBuildsDo) {
    Module m(6, 3);
    std::vector<int16_t> img(18);
    for (int i = 0; i < 18; ++i) img[i] = static_cast<int16_t>(i * 3 + 1);
    m.Images(img, FPPN_CALI_ERR_IMG_TYPE_SHORT);
    for (int x = 0; x < 6; ++x) m.ofs->piOffsetErrLSB[0][x] = 100 * (x + 1);
    std::vector<int32_t> expected(18);
    // Pixel 7 is row 1, column 1: 22 from the image plus 200 from the column, 222 in all. A second
    // fold-in would make it 422.
    for (int p = 0; p < 18; ++p) expected[p] = img[p] + 100 * (p % 6 + 1);

    ASSERT_EQ(m.Pass(), 0u);
    EXPECT_EQ(m.Table(), expected);
    EXPECT_EQ(m.Companion(), expected);
    // Covers a pass that keeps the finished table, two rebuilds in a row and a kept table again.
    // Neither keeping nor rebuilding may add the offsets a second time.
    for (BBOOL changed : {0, 1, 1, 0}) {
        m.in.bThisWorkStatusChanged = changed;
        ASSERT_EQ(m.Pass(), 0u);
        ASSERT_EQ(m.Table(), expected) << "a pass with change " << int{changed};
    }

    // A build that fails on every pass (an unknown file type) is retried each time; the offsets
    // still count once.
    m.rec().ucCaliFileType = 0;
    m.in.bThisWorkStatusChanged = 1;
    for (int pass = 0; pass < 3; ++pass) {
        // An unknown file type sets no failure bit. Only the created flag, which stays 0, shows
        // that no table was built.
        ASSERT_EQ(m.Pass(), 0u);
        EXPECT_EQ(m.vars().bHasErrImgCreated[0], 0);
        // The image part of the earlier table must be gone as well, so a failed build may not
        // leave old values behind.
        for (int p = 0; p < 18; ++p) ASSERT_EQ(m.Table()[p], 100 * (p % 6 + 1)) << "pass " << pass << " pixel " << p;
    }

    // The fold switch off: the FPPN error alone.
    m.rec().ucCaliFileType = 1;
    // The changed flag is still 1 from above, so the next pass rebuilds the table and the offsets
    // folded in earlier go with it.
    m.ofs->pstGlbVars->bEnableCombineCorrectOfsFppn = 0;
    ASSERT_EQ(m.Pass(), 0u);
    EXPECT_EQ(m.Table(), std::vector<int32_t>(img.begin(), img.end()));
}

TEST(FppnSlots, CalibrationSlotPicksRecordAndTableAndFallsBackToZero) {
    Module m(4, 2);
    m.Images(std::vector<int16_t>(8, 4), FPPN_CALI_ERR_IMG_TYPE_SHORT);
    // The shared image holds 4 everywhere, so slot s must give 4 * (s + 1): 12 for slot 2 and 4
    // for slot 0.
    for (int s = 0; s < 4; ++s) m.rec(s).fErrPrecisionMM = static_cast<float>(s + 1);
    for (uint16_t id : {2, 7}) {
        SCOPED_TRACE(id);
        const int s = id < 4 ? id : 0;
        // The working frequency stays 0, so a table in slot 2 can only come from the calibration
        // slot number. Number 7 is beyond the four slots and falls back to slot 0.
        m.in.ucEBD2CaliFreqID = id;
        ASSERT_EQ(m.Pass(), 0u);
        EXPECT_EQ(m.vars().bHasErrImgCreated[s], 1);
        EXPECT_EQ(m.Table(s), std::vector<int32_t>(8, 4 * (s + 1)));
    }
    EXPECT_EQ(m.vars().bHasErrImgCreated[1], 0);
    EXPECT_EQ(FPPN_TableForPipeline(m.b, 2, 8), m.b->piErrImageLSB32I[2]);
    EXPECT_EQ(FPPN_TableForPipeline(m.b, 2, 9), nullptr) << "shorter than the frame";
    m.vars().bEnableCorrect = 0;
    EXPECT_EQ(FPPN_TableForPipeline(m.b, 2, 8), nullptr) << "switched off";

    // The per-frame check looks at the working frequency's slot.
    int32_t depth[8] = {};
    // The calibration slot is still 7 here, so the two numbers name different slots.
    m.in.ucFreqID = 1;
    m.vars().bCaliParaLoadSucc[1] = 1;
    m.vars().eCaliCorrPixelMode = CALI_CORR_DISMATCH;
    uint32_t succ = 0;
    FPPN_InitEachFrame(depth, &m.in, nullptr, &succ, nullptr);
    // The whole word is compared: the pixel mode must be the only complaint, and it is reported
    // although the correction is switched off.
    EXPECT_EQ(succ, static_cast<uint32_t>(FPPN_FAIL_INVALID_CALI_CORR_PIXEL_MODE));
}

// The pipeline is handed slot 0's table exactly while it holds an entry other than zero,
// through every way the table changes: allocation, builds of zero and nonzero calibration,
// column offsets folded in and taken out, a builder called alone, partial and whole zeroing.
TEST(FppnSlots, PipelineTableIsWithheldExactlyWhileItHoldsZeros) {
    constexpr int kW = 6, kH = 3, kN = kW * kH;
    Module m(kW, kH);
    std::vector<int16_t> img(kN, 0);
    // The expectation is worked out from the table's present contents, not from the step, so it
    // also holds where a step leaves the table in either state.
    const auto expectHandedIffNonzero = [&](const char* step) {
        const std::vector<int32_t> t = m.Table();
        const bool nonzero = std::any_of(t.begin(), t.end(), [](int32_t e) { return e != 0; });
        const int32_t* want = nonzero ? m.b->piErrImageLSB32I[0] : nullptr;
        EXPECT_EQ(FPPN_TableForPipeline(m.b, 0, kN), want) << step;
    };
    const auto build = [&](const char* step) {
        m.Images(img, FPPN_CALI_ERR_IMG_TYPE_SHORT);
        // Forces a rebuild. Without it the table of the previous step could be kept and the new
        // image ignored.
        m.in.bThisWorkStatusChanged = 1;
        ASSERT_EQ(m.Pass(), 0u) << step;
        expectHandedIffNonzero(step);
    };
    expectHandedIffNonzero("allocated");
    build("calibration of zeros");
    // The only nonzero value sits in the last entry, so a check for zeros that stops early would
    // miss it.
    img[kN - 1] = 3;
    build("one nonzero calibration pixel");
    img[kN - 1] = 0;
    m.ofs->piOffsetErrLSB[0][kW - 1] = 4;
    build("zeros plus a column offset");
    m.ofs->piOffsetErrLSB[0][kW - 1] = 0;
    build("zeros again");
    // -2 + 0.5 is cut to -1, which is not zero. A value of -1 would be cut to 0 and leave the
    // table empty.
    img[0] = -2;
    m.Images(img, FPPN_CALI_ERR_IMG_TYPE_SHORT);
    // Calling the builder directly goes round the once step and the pre-calculation, so whatever
    // records that the table has content must be kept up by the builder itself.
    ASSERT_EQ(FPPN_CalcErrImage(&m.in, nullptr), 1);
    expectHandedIffNonzero("builder called alone");
    FPPN_ZeroThisErrImageLSB32I(m.b, 0, kN);
    expectHandedIffNonzero("zeroed whole");
    img[kN - 1] = 5;
    build("last pixel nonzero");
    // Entries 0 to 16 are cleared and the last keeps its 5, so clearing a part must not mark the
    // whole table as zero.
    FPPN_ZeroThisErrImageLSB32I(m.b, 0, kN - 1);
    expectHandedIffNonzero("zeroed but the last pixel");
    FPPN_AllocateDynGlbBuffers(m.b, 4, kN);
    expectHandedIffNonzero("allocated again");
}

TEST(FppnCorrect, WholeCorrectionSubtractsTheTableAndReportsTheMonitorPoint) {
    Module m(5, 4);
    std::vector<int16_t> img(20);
    for (int i = 0; i < 20; ++i) img[i] = static_cast<int16_t>(i * i + 3);
    m.Images(img, FPPN_CALI_ERR_IMG_TYPE_SHORT);
    // The calibration comes from slot 1 while the working frequency stays 0.
    m.in.ucEBD2CaliFreqID = 1;
    m.in.bEnableMonitorPnt = 1;
    // Column 3 of row 2 in an image 5 wide is pixel 13, whose error is 13 * 13 + 3 = 172.
    m.in.iMonitorPntX = 3;
    m.in.iMonitorPntY = 2;
    std::vector<int32_t> depth(20, 5000);
    FPPN_DINFO info{};
    // A leftover value, so a record that is never written cannot pass for a result.
    info.iMonitor_FPPN_Err = 77;
    ASSERT_EQ(FPPN_CorrectFixedPhasePatternNoise(depth.data(), &m.in, &info), 0u);
    for (int p = 0; p < 20; ++p) ASSERT_EQ(depth[p], 5000 - img[p]) << p;
    EXPECT_EQ(info.iMonitor_FPPN_Err, img[13]);

    // This call subtracts the table from the depths a second time. Only the monitor record is
    // checked after it.
    m.in.iMonitorPntX = -1;
    m.in.iMonitorPntY = -1;
    ASSERT_EQ(FPPN_CorrectFixedPhasePatternNoise(depth.data(), &m.in, &info), 0u);
    EXPECT_EQ(info.iMonitor_FPPN_Err, 0) << "the record is cleared, an outside point leaves 0";
    m.vars().bEnableCorrect = 0;
    const std::vector<int32_t> before = depth;
    ASSERT_EQ(FPPN_CorrectFixedPhasePatternNoise(depth.data(), &m.in, &info), 0u);
    EXPECT_EQ(depth, before) << "switched off";

    struct Case {
        const char* what;
        uint32_t expected;
    };
    const Case cases[] = {
        {"no record", FPPN_FAIL_INVALID_CALIPARA_POINTER},
        {"one pixel above 640 x 480", FPPN_FAIL_INVALID_INSIZE},
        {"no image", FPPN_FAIL_INVALID_INIMG},
        {"unit 0", FPPN_FAIL_INVALID_INPARA_UNITOFDEPTH},
        {"frequency 4", FPPN_FAIL_INVALID_INPARA_FREQID},
    };
    for (const Case& c : cases) {
        const std::string what = c.what;
        // Each case gets a fresh module, so one case's bad setting cannot cause the next one's
        // failure.
        Module k(5, 4);
        if (what == "no record") {
            GLB_FreeAndNull(k.b->pstCaliParas[0]);
        }
        // The depth image holds only 20 pixels, so the size has to be refused before any pixel is
        // touched.
        if (what == "one pixel above 640 x 480") k.in.usWidth = 641, k.in.usHeight = 480;
        if (what == "unit 0") k.in.fUnitOfDepth = 0.0f;
        // Frequencies run from 0 to 3, so 4 is the first one outside.
        if (what == "frequency 4") k.in.ucFreqID = 4;
        EXPECT_EQ(FPPN_CorrectFixedPhasePatternNoise(what == "no image" ? nullptr : depth.data(), &k.in, nullptr),
                  c.expected)
            << what;
    }
    EXPECT_EQ(FPPN_CorrectFixedPhasePatternNoise(depth.data(), nullptr, nullptr),
              static_cast<uint32_t>(FPPN_FAIL_INVALID_INPARA));
}

}  // namespace
