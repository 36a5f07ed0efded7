/*
 * Checks how output image descriptors are prepared and filled, by calling the library on small
 * stack records and comparing words, pixels and log text with expected values. A Handle ties the
 * library's records together, Desc and DepthDesc build the caller's descriptors, and the tests
 * pass these by pointer and read back what a call changed. In the first half, two result words are
 * followed: one for failures, one for conditions that are reported while the call still succeeds.
 * Many calls work in place, so words and pixels are reset wherever an earlier result could be
 * mistaken for a new one.
 */
#include "correction/output_images.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "correction/input_burst.h"
#include "temp_workdir.h"

using namespace NAMESPACE_CORR;

namespace {

// The sides differ, so swapped width and height fail the size checks, and the product 15 is no
// multiple of 2, 4 or 8, which leaves a remainder for a loop that takes several pixels at once.
constexpr unsigned short kW = 5;
constexpr unsigned short kH = 3;
constexpr int kN = kW * kH;

// A handle with fixed variables and the library's own depth image, all on the stack.
struct Handle {
    // The three records point at each other inside one object, so a copied Handle would still
    // point into its source. Build it in place, as the tests do.
    GLB_BUFFERS h{};
    GLB_FIXVAR v{};
    GLB_OUTDATAS own{};
    // 0x5555 differs from the cleared value 0 and from the caller's 0x7777, so a library image
    // that was handed out without being cleared is noticed.
    std::vector<uint16_t> ownDepth = std::vector<uint16_t>(kN, 0x5555);
    // The fill character shows later which bytes of the parameter line were written.
    std::vector<char> line = std::vector<char>(kOutParasLnBytes, 'x');
    Handle() {
        h.pGlbBufferAddress = &h;
        h.pstGlbFixVars = &v;
        h.pstGlbOutDatas = &own;
        own.pusOutDepth = ownDepth.data();
        own.pcOutParasLn = line.data();
        v.usOutWidth = kW;
        v.usOutHeight = kH;
        v.bInitSuccFlag = 1;
    }
};

// A descriptor of the given type and buffer, other fields zero.
CORR_OIMG Desc(OUT_IMAGE_BUFFER_TYPE type, void* buffer) {
    CORR_OIMG img{};
    img.eBufferType = type;
    img.pcBuffer = static_cast<char*>(buffer);
    return img;
}

// A caller's 16-bit depth image of the output size, as the reconciliation leaves it.
CORR_OIMG DepthDesc(uint16_t* pixels) {
    CORR_OIMG img = Desc(OIMG_BUFFER_USER, pixels);
    img.eName = OIMG_NAME_DEPTH;
    img.eDataType = OIMG_DTYPE_UINT16;
    img.usWidth = kW;
    img.usHeight = kH;
    return img;
}

// Names the pointer a descriptor must hold after the call: null, the caller's pixels or the
// library's depth image.
enum class Buf { None, User, Own };

// One row of the matrix: what goes into the call, then the words, type and pointer it must leave
// behind.
struct ReconcileCase {
    const char* name;
    OUT_IMAGE_BUFFER_TYPE declared;  // at init
    // Held as int because 7 is not one of the enumerators; it is cast just before the call.
    int given;                       // this frame (may be unknown)
    bool userBuffer;
    bool ownExists;
    // Decides which word reports an image that can't be provided. A USER image without buffer
    // gives abnormal 0x8 when this is 0, but succ 0x100 and no abnormal bit when it is 1.
    BBOOL fail;
    unsigned succ;
    // Bits add up. Bit 0x4 stands in the rows where the given type differs from the declared one,
    // so INNER given for a declared USER without the fail switch yields 0x4 | 0x20, while 7
    // declared and given yields 0x80 alone.
    unsigned abnormal;
    int finalType;
    Buf finalBuffer;
};

// Runs one descriptor per row through the reconciliation of the type declared at init with the
// type given for the frame. A declared INNER wins back its image when the caller says USER but
// brings no buffer: the row ends as INNER with the library's pointer and abnormal 0x4 | 0x8. If
// the library has no image either, the type becomes NULL.
TEST(OutputImages, ReconciliationMatrix) {
    const ReconcileCase cases[] = {
        {"user=user with buffer", OIMG_BUFFER_USER, OIMG_BUFFER_USER, true, true, 1, 0, 0, OIMG_BUFFER_USER, Buf::User},
        {"user=user no buffer", OIMG_BUFFER_USER, OIMG_BUFFER_USER, false, true, 0, 0, 0x8, OIMG_BUFFER_USER, Buf::None},
        {"user=user no buffer, fail", OIMG_BUFFER_USER, OIMG_BUFFER_USER, false, true, 1, 0x100, 0, OIMG_BUFFER_USER,
         Buf::None},
        {"inner=inner", OIMG_BUFFER_INNER, OIMG_BUFFER_INNER, true, true, 1, 0, 0, OIMG_BUFFER_INNER, Buf::Own},
        {"inner=inner no own", OIMG_BUFFER_INNER, OIMG_BUFFER_INNER, false, false, 0, 0, 0x10, OIMG_BUFFER_NULL,
         Buf::None},
        {"inner=inner no own, fail", OIMG_BUFFER_INNER, OIMG_BUFFER_INNER, false, false, 1, 0x100, 0, OIMG_BUFFER_NULL,
         Buf::None},
        {"null=null keeps caller buffer unwritten", OIMG_BUFFER_NULL, OIMG_BUFFER_NULL, true, true, 1, 0, 0, OIMG_BUFFER_NULL,
         Buf::User},
        {"declared user, given inner", OIMG_BUFFER_USER, OIMG_BUFFER_INNER, false, true, 0, 0, 0x4 | 0x20,
         OIMG_BUFFER_NULL, Buf::None},
        // Taken back from INNER: the pointer goes with the type, whoever's image it was.
        {"declared user, given inner with a buffer, fail", OIMG_BUFFER_USER, OIMG_BUFFER_INNER, true, true, 1, 0x100,
         0x4, OIMG_BUFFER_NULL, Buf::None},
        {"declared null, given inner with a buffer", OIMG_BUFFER_NULL, OIMG_BUFFER_INNER, true, true, 0, 0, 0x4 | 0x20,
         OIMG_BUFFER_NULL, Buf::None},
        {"declared inner, given user without buffer", OIMG_BUFFER_INNER, OIMG_BUFFER_USER, false, true, 1, 0, 0x4 | 0x8,
         OIMG_BUFFER_INNER, Buf::Own},
        {"declared inner, given user, no own", OIMG_BUFFER_INNER, OIMG_BUFFER_USER, false, false, 0, 0,
         0x4 | 0x8 | 0x100, OIMG_BUFFER_NULL, Buf::None},
        {"declared inner, given user, no own, fail", OIMG_BUFFER_INNER, OIMG_BUFFER_USER, false, false, 1, 0x100,
         0x4 | 0x8, OIMG_BUFFER_NULL, Buf::None},
        {"declared inner, given user with buffer", OIMG_BUFFER_INNER, OIMG_BUFFER_USER, true, true, 1, 0, 0x4,
         OIMG_BUFFER_USER, Buf::User},
        {"declared null, given user without buffer", OIMG_BUFFER_NULL, OIMG_BUFFER_USER, false, true, 0, 0, 0x4 | 0x8,
         OIMG_BUFFER_USER, Buf::None},
        {"declared null, given user without buffer, fail", OIMG_BUFFER_NULL, OIMG_BUFFER_USER, false, true, 1, 0x100,
         0x4 | 0x8, OIMG_BUFFER_USER, Buf::None},
        {"declared user, given null", OIMG_BUFFER_USER, OIMG_BUFFER_NULL, false, true, 1, 0, 0x4 | 0x40,
         OIMG_BUFFER_NULL, Buf::None},
        {"given unknown 7", OIMG_BUFFER_USER, 7, true, true, 1, 0, 0x4 | 0x80, OIMG_BUFFER_NULL, Buf::User},
        {"declared and given unknown 7", static_cast<OUT_IMAGE_BUFFER_TYPE>(7), 7, false, true, 0, 0, 0x80,
         OIMG_BUFFER_NULL, Buf::None},
    };
    for (const ReconcileCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, because a row may null the library's pointer or have its pixels
        // cleared.
        Handle hd;
        if (!c.ownExists) hd.own.pusOutDepth = nullptr;
        std::vector<uint16_t> user(kN + 1, 0x7777);  // one sentinel past the image
        CORR_OIMG img{};
        img.eBufferType = static_cast<OUT_IMAGE_BUFFER_TYPE>(c.given);
        // The pointer is set independently of the type, so rows can pair INNER or NULL with a
        // caller's buffer and check what becomes of it.
        img.pcBuffer = c.userBuffer ? reinterpret_cast<char*>(user.data()) : nullptr;
        unsigned succ = 0, abn = 0;
        const unsigned char ok = MAINC_SetOutImageBuffer(&img, c.declared, OIMG_NAME_DEPTH, OIMG_DTYPE_UINT16, &hd.own,
                                                         kW, kH, c.fail, &succ, &abn, 0);
        EXPECT_EQ(succ, c.succ);
        EXPECT_EQ(abn, c.abnormal);
        // The return value mirrors the failure word alone; abnormal bits do not turn it into 0.
        EXPECT_EQ(ok, c.succ == 0 ? 1 : 0);
        EXPECT_EQ(static_cast<int>(img.eBufferType), c.finalType);
        // The library's pixels are taken from the vector, not from hd.own, whose pointer is null
        // in the rows without a library image.
        const char* expected = c.finalBuffer == Buf::User  ? reinterpret_cast<char*>(user.data())
                               : c.finalBuffer == Buf::Own ? reinterpret_cast<char*>(hd.ownDepth.data())
                                                           : nullptr;
        EXPECT_EQ(img.pcBuffer, expected);
        // Name, data type and size start as zero in img and must be filled in even by the rows
        // that fail.
        EXPECT_EQ(img.eName, OIMG_NAME_DEPTH);
        EXPECT_EQ(img.eDataType, OIMG_DTYPE_UINT16);
        EXPECT_EQ(img.usWidth, kW);
        EXPECT_EQ(img.usHeight, kH);
        // A buffer the descriptor holds afterwards is cleared, exactly W x H pixels, unless it is
        // left under type NULL: then nobody knows its size or owner, and it is never written.
        if (img.pcBuffer != nullptr) {
            const auto* px = reinterpret_cast<const uint16_t*>(img.pcBuffer);
            const uint16_t expectedPx = img.eBufferType == OIMG_BUFFER_NULL ? 0x7777 : 0;
            for (int i = 0; i < kN; ++i) ASSERT_EQ(px[i], expectedPx) << i;
        }
        // When the caller's pointer was dropped or replaced, its pixels must not have been touched
        // on the way: clearing may only happen after the final buffer is chosen.
        if (c.finalBuffer != Buf::User) {
            for (int i = 0; i < kN; ++i) ASSERT_EQ(user[i], 0x7777) << i;
        }
        EXPECT_EQ(user[kN], 0x7777);
    }
}

// Follows the log text of a null descriptor and of an unknown type. The last argument is 1 here,
// which is what the logging calls have in common; the matrix passes 0.
TEST(OutputImages, NullDescriptorAndUnknownTypeLog) {
    qo_test::TempWorkDir dir;
    Handle hd;
    unsigned succ = 0, abn = 0;
    // A null descriptor returns 0 although both words stay zero, so a caller who looks only at the
    // words does not notice it.
    EXPECT_EQ(MAINC_SetOutImageBuffer(nullptr, OIMG_BUFFER_USER, OIMG_NAME_AMP, OIMG_DTYPE_UINT16, &hd.own, kW, kH, 1,
                                      &succ, &abn, 1),
              0);
    EXPECT_EQ(succ | abn, 0u);
    CORR_OIMG img{};
    img.eBufferType = static_cast<OUT_IMAGE_BUFFER_TYPE>(7);
    MAINC_SetOutImageBuffer(&img, OIMG_BUFFER_USER, OIMG_NAME_AMP, OIMG_DTYPE_UINT16, &hd.own, kW, kH, 0, &succ, &abn,
                            1);
    // Read once after both calls, so the second call has to add to the log rather than replace
    // what the first one wrote.
    const std::string log = dir.Read(kRunLogFile);
    EXPECT_NE(log.find("'CORR_OIMG* pstOutImg' = NULL of AMNIC_07()"), std::string::npos);
    EXPECT_NE(log.find("'eBufferType' set as 7 (an unknown value)"), std::string::npos);
    EXPECT_NE(log.find("but in CORR_OUTDATAS set as: UNKNOWN (7)"), std::string::npos);
}

// The number of bytes cleared is pixels times the size of the data type. The library's record is
// passed as null, which a USER image with its own buffer must tolerate.
TEST(OutputImages, ClearsBytesOfEachDataType) {
    const struct {
        OUT_IMAGE_DATA_TYPE type;
        int bytes;
    } cases[] = {{OIMG_DTYPE_UINT8, 1},   {OIMG_DTYPE_FLAG, 1},  {OIMG_DTYPE_UINT16, 2},
                 {OIMG_DTYPE_DEPTH16, 2}, {OIMG_DTYPE_FLOAT32, 4}, {OIMG_DTYPE_PC32F, 12},
                 {OIMG_DTYPE_DEPTH_POINT_CLOUD, 16}, {OIMG_DTYPE_RGB, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // 241 bytes: the largest type clears 15 x 16 = 240, so at least one marker byte remains
        // behind the image for each type.
        std::vector<unsigned char> buf(kN * 16 + 1, 0xAB);
        CORR_OIMG img = Desc(OIMG_BUFFER_USER, buf.data());
        unsigned succ = 0, abn = 0;
        MAINC_SetOutImageBuffer(&img, OIMG_BUFFER_USER, OIMG_NAME_POINTCLOUD, c.type, nullptr, kW, kH, 0, &succ, &abn,
                                0);
        // For OIMG_DTYPE_PC32F this is 15 x 12 = 180, leaving 61 marker bytes. OIMG_DTYPE_RGB has
        // 0 here, so its buffer must stay entirely as it was.
        const std::size_t cleared = static_cast<std::size_t>(kN) * c.bytes;
        for (std::size_t i = 0; i < buf.size(); ++i) ASSERT_EQ(buf[i], i < cleared ? 0 : 0xAB) << i;
    }
}

// The fail switch of each image comes from the work mode: the gray and background modes need their
// own images, the two frequency modes need depth. The same missing buffer is therefore a failure
// in one mode and merely an abnormal condition in another.
TEST(OutputImages, InitOutputImagesFailSwitchFollowsWorkMode) {
    struct Case {
        ARITH_WORK_MODE mode;
        unsigned depthSucc, graySucc, bgSucc;
    } cases[] = {{WORK_MODE_GRAY, 0, 0x100, 0},
                 {WORK_MODE_BG, 0, 0, 0x100},
                 {WORK_MODE_GRAY_BG, 0, 0x100, 0x100},
                 {WORK_MODE_SFREQ, 0x100, 0, 0},
                 {WORK_MODE_DFREQ, 0x100, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // One USER image without buffer at a time: a failure only for the images the mode needs.
        for (int which = 0; which < 3; ++which) {
            Handle hd;
            hd.v.eArithWorkMode = c.mode;
            hd.v.ucBgNum = 1;
            // Declared as USER to agree with the descriptors below; a difference would add bit 0x4
            // and spoil the exact comparison of the abnormal word.
            hd.v.eOutBufferType_Depth = hd.v.eOutBufferType_Gray = hd.v.eOutBufferType_Bg = OIMG_BUFFER_USER;
            std::vector<uint16_t> d(kN), g(kN), b(kN);
            CORR_OIMG depth = Desc(OIMG_BUFFER_USER, d.data());
            CORR_OIMG gray = Desc(OIMG_BUFFER_USER, g.data());
            CORR_OIMG bg = Desc(OIMG_BUFFER_USER, b.data());
            CORR_OIMG* imgs[] = {&depth, &gray, &bg};
            imgs[which]->pcBuffer = nullptr;
            CORR_OUTDATAS out{};
            out.pstOutDepth = &depth;
            out.pstOutGray = &gray;
            out.pstOutBg[0] = &bg;
            unsigned succ = 0, abn = 0;
            MAINC_InitOutputImages(&hd.h, &out, &succ, &abn, 0);
            // In the order of imgs, so one index picks the broken image and its expected word.
            const unsigned expected[] = {c.depthSucc, c.graySucc, c.bgSucc};
            EXPECT_EQ(succ, expected[which]) << which;
            // The finding lands in exactly one word. In WORK_MODE_GRAY a missing depth buffer
            // gives succ 0 and abnormal 0x8, a missing gray buffer gives succ 0x100 and abnormal
            // 0.
            EXPECT_EQ(abn, expected[which] == 0 ? 0x8u : 0u) << which;
        }
    }
}

// Null records first, each with its own bit, then a handle that has lost its library images but
// still has a caller's amplitude image to prepare.
TEST(OutputImages, InitOutputImagesRecordChecks) {
    Handle hd;
    CORR_OUTDATAS out{};
    unsigned succ = 0, abn = 0;
    MAINC_InitOutputImages(nullptr, &out, &succ, &abn, 0);
    EXPECT_EQ(succ, 0x1u);
    // Cleared by hand so that the bit of the previous call can't be taken for one of the next.
    succ = 0;
    MAINC_InitOutputImages(&hd.h, nullptr, &succ, &abn, 0);
    EXPECT_EQ(succ, 0x80u);

    // Without the library's own images: 0x100, and the caller's buffers are still reconciled;
    // a background entry below ucBgNum that is missing is reported, not skipped.
    succ = 0;
    hd.h.pstGlbOutDatas = nullptr;
    hd.v.eArithWorkMode = WORK_MODE_SFREQ;
    hd.v.ucBgNum = 1;
    hd.v.eOutBufferType_Amp = OIMG_BUFFER_USER;
    // Filled with 9, so the zero found afterwards proves that the buffer was cleared despite the
    // 0x100 failure.
    std::vector<uint16_t> a(kN, 9);
    CORR_OIMG amp = Desc(OIMG_BUFFER_USER, a.data());
    out.pstOutAmp = &amp;
    qo_test::TempWorkDir dir;
    MAINC_InitOutputImages(&hd.h, &out, &succ, &abn, 1);
    EXPECT_EQ(succ, 0x100u);
    EXPECT_EQ(amp.eName, OIMG_NAME_AMP);
    EXPECT_EQ(a[0], 0);
    const std::string log = dir.Read(kRunLogFile);
    EXPECT_NE(log.find("pstOutAmp initialized successfully!"), std::string::npos);
    EXPECT_NE(log.find("pstOutBg initialized failure!"), std::string::npos);
}

// Three ways for an image to be unusable: no descriptor, type NULL, or USER without a buffer. With
// the fail switch all three fail alike. Without it the first two count as not asked for and stay
// silent, and only the missing USER buffer sets an abnormal bit, 0x200 for gray and 0x400 for
// background.
TEST(OutputImages, UnusableGrayAndBackground) {
    std::vector<uint16_t> px(kN);
    // Carries valid pixels, so it is the type alone that makes this image unusable.
    CORR_OIMG nullType = Desc(OIMG_BUFFER_NULL, px.data());
    CORR_OIMG noBuffer = Desc(OIMG_BUFFER_USER, nullptr);
    const struct {
        CORR_OIMG* img;
        BBOOL fail;
        unsigned graySucc, grayAbn, bgSucc, bgAbn;
    } cases[] = {
        {nullptr, 1, 0x1000, 0, 0x2000, 0},   {&nullType, 1, 0x1000, 0, 0x2000, 0},
        {&noBuffer, 1, 0x1000, 0, 0x2000, 0}, {nullptr, 0, 0, 0, 0, 0},
        {&nullType, 0, 0, 0, 0, 0},           {&noBuffer, 0, 0, 0x200, 0, 0x400},
    };
    for (const auto& c : cases) {
        unsigned succ = 0, abn = 0;
        MAINC_AbormalProcOfOutGray(c.img, c.fail, &succ, &abn, 0);
        EXPECT_EQ(succ, c.graySucc);
        EXPECT_EQ(abn, c.grayAbn);
        succ = abn = 0;
        MAINC_AbormalProcOfOutBg(c.img, c.fail, &succ, &abn, 0);
        EXPECT_EQ(succ, c.bgSucc);
        EXPECT_EQ(abn, c.bgAbn);
    }
}

// Depth times unit is truncated and capped at 8191 for the low 13 bits; the top three bits hold
// confidence / 32 + 1, wrapping from 8 to 0. So 1000 x 0.25 = 250 with confidence 200 gives code 7
// and 0xE0FA, while 255 gives code 0. Without usable confidence the code is 0 too.
TEST(OutputImages, Depth16Packing) {
    const struct {
        uint16_t depth;
        int confidence;  // -1: no confidence image
        BBOOL confOk;
        uint16_t packed;
    } cases[] = {
        {40000, -1, 1, 8191},         {1000, 200, 1, 0xE0FA},       {1000, 255, 1, 250},
        {1000, 0, 1, 0x2000 | 250},   {1000, 200, 0, 250},          {32767, 31, 1, 0x2000 | 8191},
        {32764, 32, 1, 0x4000 | 8191}, {3, 224, 1, 0},              {0, 100, 1, 0x8000},
    };
    for (const auto& c : cases) {
        uint16_t px = c.depth;
        // The 0 for a missing confidence is a mere filler: the call below passes null in that
        // case.
        const uint8_t conf = static_cast<uint8_t>(c.confidence < 0 ? 0 : c.confidence);
        MAINC_Depth_US16_To_DEPTH16(&px, c.confidence < 0 ? nullptr : &conf, 0.25f, 1, c.confOk);
        EXPECT_EQ(px, c.packed) << c.depth << " " << c.confidence;
    }
    // A pixel count of 0 must leave the value as it is.
    uint16_t untouched = 1000;
    MAINC_Depth_US16_To_DEPTH16(&untouched, nullptr, 0.25f, 0, 1);
    EXPECT_EQ(untouched, 1000);
}

// Z is the third float of a point in both formats, only the stride differs. Negative and NaN
// values become 0, too large ones 65535, and 1.4 / 0.5 = 2.8 is cut to 2.
TEST(OutputImages, XyzFromPointCloudZ) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float zs[] = {1000.0f, 1.4f, -5.0f, nan, 1e9f, 0.0f};
    const uint16_t expected[] = {2000, 2, 0, 0, 65535, 0};  // unit 0.5 mm: Z x 2, truncated
    for (POINTCLOUD_DATA_TYPE type : {PC_TYPE_PC32F, PC_TYPE_DEPTH_POINT_CLOUD}) {
        const int stride = type == PC_TYPE_PC32F ? 3 : 4;
        // Were X, Y or the fourth float read instead of Z, 77 would turn into 154, which no
        // expected value matches.
        std::vector<float> pc(6 * stride, 77.0f);
        for (int i = 0; i < 6; ++i) pc[i * stride + 2] = zs[i];
        std::vector<uint16_t> depth(7, 1234);
        ASSERT_EQ(MAINC_Depth_XYR_To_XYZ(depth.data(), reinterpret_cast<char*>(pc.data()), type, 6, 0.5f), 1);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(depth[i], expected[i]) << type << " " << i;
        EXPECT_EQ(depth[6], 1234);
    }
    // Unknown format, null cloud and zero count are each refused with 0, and the depth value keeps
    // its 7.
    std::vector<float> pc(12, 1.0f);
    uint16_t d = 7;
    EXPECT_EQ(MAINC_Depth_XYR_To_XYZ(&d, reinterpret_cast<char*>(pc.data()), static_cast<POINTCLOUD_DATA_TYPE>(2), 1, 1.0f), 0);
    EXPECT_EQ(MAINC_Depth_XYR_To_XYZ(&d, nullptr, PC_TYPE_PC32F, 1, 1.0f), 0);
    EXPECT_EQ(MAINC_Depth_XYR_To_XYZ(&d, reinterpret_cast<char*>(pc.data()), PC_TYPE_PC32F, 0, 1.0f), 0);
    EXPECT_EQ(d, 7);
}

// The focal length is 528 divided by step and binning of its axis: step 3 with 1x2 binning gives
// 528 / 6 = 88 in x and leaves y at 528. In the row with steps 0 and 2 the zero also disables the
// y step, so both stay 528. Image size enters only the centre, which is half of each side.
TEST(OutputImages, LensFallbackByStepsAndBinning) {
    const struct {
        unsigned char stepX, stepY;
        CORR_PIXEL_BINNING_MODE binning;
        unsigned short w, h;
        float fx, fy;
    } cases[] = {
        {2, 2, CORR_PIXEL_BINNING_2x2, 320, 240, 132, 132}, {1, 1, CORR_PIXEL_BINNING_OFF, 640, 480, 528, 528},
        {0, 2, CORR_PIXEL_BINNING_OFF, 640, 240, 528, 528}, {3, 1, CORR_PIXEL_BINNING_1x2, 64, 48, 88, 528},
        {1, 1, CORR_PIXEL_BINNING_2x1, 64, 48, 528, 264},   {1, 2, CORR_PIXEL_BINNING_4x4, 160, 120, 132, 66},
    };
    for (const auto& c : cases) {
        Handle hd;
        hd.v.stWorkSensorStatus.ucPixelLowResoStepX = c.stepX;
        hd.v.stWorkSensorStatus.ucPixelLowResoStepY = c.stepY;
        hd.v.stWorkSensorStatus.ePixelBinningMode = c.binning;
        CORR_OIMG depth{};
        depth.usWidth = c.w;
        depth.usHeight = c.h;
        MAINC_UpdateOutDepthLensParas(&depth, &hd.h);
        const float* p = depth.stInfo.stDepthInfo.fLensParas;
        EXPECT_FLOAT_EQ(p[0], c.fx);
        EXPECT_FLOAT_EQ(p[1], c.fy);
        EXPECT_FLOAT_EQ(p[2], c.w * 0.5f);
        EXPECT_FLOAT_EQ(p[3], c.h * 0.5f);
        EXPECT_FLOAT_EQ(p[4], 1.0f);
    }
}

// One descriptor passes through four calls, so their order matters: the XYZ call overwrites the
// pixels that the first call had to leave alone, and each later call needs freshly filled depth.
TEST(OutputImages, UpdateOutDepthInformation) {
    Handle hd;
    hd.v.fUnitOfOutDepth = 0.5f;
    hd.v.ucModFreqsNum = 2;
    hd.v.fModFreqsRealMHZ[0] = 100.5f;
    hd.v.fModFreqsRealMHZ[1] = 80.0f;
    hd.v.fModFreqsRealMHZ[2] = 60.0f;  // beyond the frequency count
    hd.v.eOutDepthValueType = DEPTH_VALUE_XYZ;
    hd.v.eOutPointCloudType = PC_TYPE_PC32F;
    std::vector<uint16_t> d(kN, 400);
    std::vector<float> pc(kN * 3, 50.0f);
    std::vector<uint8_t> conf(kN, 255);
    CORR_OIMG depth = DepthDesc(d.data());
    // A reference into the descriptor, so the checks see the result of the latest call.
    const _DEPTH_INFO& info = depth.stInfo.stDepthInfo;

    // XYZ asked for but the point cloud failed: radial depth, untouched.
    MAINC_UpdateOutDepth(&depth, &hd.h, reinterpret_cast<char*>(pc.data()), 0, conf.data(), 1);
    EXPECT_EQ(info.eOutDepthValueType, DEPTH_VALUE_XYR);
    EXPECT_EQ(d[0], 400);
    EXPECT_FLOAT_EQ(info.fUnitOfDepth, 0.5f);
    EXPECT_FLOAT_EQ(info.fModFreqMHZ[0], 100.5f);
    EXPECT_FLOAT_EQ(info.fModFreqMHZ[1], 80.0f);
    EXPECT_FLOAT_EQ(info.fModFreqMHZ[2], 0.0f);
    EXPECT_FLOAT_EQ(info.fLensParas[2], kW * 0.5f);

    // With the point cloud: Z / unit.
    MAINC_UpdateOutDepth(&depth, &hd.h, reinterpret_cast<char*>(pc.data()), 1, conf.data(), 1);
    EXPECT_EQ(info.eOutDepthValueType, DEPTH_VALUE_XYZ);
    // Z of 50 divided by the unit 0.5 gives 100 in place of the former 400.
    EXPECT_EQ(d[kN - 1], 100);

    // DEPTH16 descriptor: packed to millimetres with full confidence, unit 1 mm.
    hd.v.eOutDepthValueType = DEPTH_VALUE_XYR;
    depth.eDataType = OIMG_DTYPE_DEPTH16;
    std::fill(d.begin(), d.end(), 3000);
    MAINC_UpdateOutDepth(&depth, &hd.h, nullptr, 0, conf.data(), 1);
    // 3000 x 0.5 = 1500, and confidence 255 packs as code 0, so the top bits add nothing.
    EXPECT_EQ(d[3], 1500);
    EXPECT_FLOAT_EQ(info.fUnitOfDepth, 1.0f);
    // ... but not without a confidence image.
    std::fill(d.begin(), d.end(), 3000);
    MAINC_UpdateOutDepth(&depth, &hd.h, nullptr, 0, nullptr, 1);
    EXPECT_EQ(d[3], 3000);
    // Unit and pixels have to change together: the unconverted 3000 keeps unit 0.5 and still means
    // 1500 mm.
    EXPECT_FLOAT_EQ(info.fUnitOfDepth, 0.5f);

    CORR_OIMG confidence{};
    MAINC_UpdataOutConfidence(&confidence);
    // The factor is 1 / 255, mapping the largest 8-bit confidence to 1.
    EXPECT_FLOAT_EQ(confidence.stInfo.fConfidenceInt2Float, 0.003921569f);
    MAINC_UpdataOutConfidence(nullptr);
}

// The reported length is 116 although only the first two characters are written: bytes 2 and 115
// keep their fill. On a null line or handle the length is set to 0, which the starting value 7
// makes visible.
TEST(OutputImages, ParameterLine) {
    Handle hd;
    unsigned short bytes = 7;
    char* line = MAINC_WriteOutParasLn(&hd.h, &bytes);
    ASSERT_EQ(line, hd.line.data());
    EXPECT_EQ(bytes, 116);
    EXPECT_EQ(std::string(line, 2), "CO");
    EXPECT_EQ(hd.line[2], 'x');
    EXPECT_EQ(hd.line[115], 'x');

    hd.own.pcOutParasLn = nullptr;
    bytes = 7;
    EXPECT_EQ(MAINC_WriteOutParasLn(&hd.h, &bytes), nullptr);
    EXPECT_EQ(bytes, 0);
    bytes = 7;
    EXPECT_EQ(MAINC_WriteOutParasLn(nullptr, &bytes), nullptr);
    EXPECT_EQ(bytes, 0);
    EXPECT_EQ(MAINC_WriteOutParasLn(&hd.h, nullptr), nullptr);
}

// Lengths lie around multiples of 4 and 8 and include ones shorter than the team of 3, so
// remainders and idle threads are covered. The results must not depend on the team size.
TEST(OutputImages, MillimetresAtOneAndSeveralThreads) {
    for (int len : {1, 3, 4, 7, 8, 9, 17, 33}) {
        std::vector<uint16_t> in(len);
        std::vector<uint16_t> packed(len);
        for (int i = 0; i < len; ++i) {
            // The steps reach the cap at i = 7, where 28694 x 2.5 exceeds 65535; for longer inputs
            // the cast wraps the value around.
            in[i] = static_cast<uint16_t>(i * 4099 + 1);
            // Sets the top three bits in each value, so a conversion that fails to mask them off
            // is caught.
            packed[i] = static_cast<uint16_t>(0xE000 | (i * 977));
        }
        for (int team : {1, 3}) {
            SCOPED_TRACE(testing::Message() << len << " values, team " << team);
            std::vector<uint16_t> mm(len + 1, 0xBEEF);
            detail::DepthUS16ToMM(in.data(), mm.data(), len, 2.5f, team);
            for (int i = 0; i < len; ++i) {
                // Rounds half up: 24595 x 2.5 = 61487.5 becomes 61488. Packing to DEPTH16
                // truncates instead, so the two conversions are not interchangeable.
                const double ref = std::floor(in[i] * 2.5 + 0.5);
                EXPECT_EQ(mm[i], ref > 65535 ? 65535 : ref) << i;
            }
            EXPECT_EQ(mm[len], 0xBEEF);
            // Refilled so that values left by the first conversion can't pass for the second.
            std::fill(mm.begin(), mm.end(), 0xBEEF);
            detail::DepthDEPTH16ToMM(reinterpret_cast<const DEPTH16*>(packed.data()), mm.data(), len, team);
            for (int i = 0; i < len; ++i) EXPECT_EQ(mm[i], packed[i] & 0x1FFF) << i;
            EXPECT_EQ(mm[len], 0xBEEF);
        }
    }
    uint16_t half = 1;  // 0.5 rounds up
    uint16_t out = 0;
    MAINC_Depth_US16_To_MM(&half, &out, 1, 0.5f);
    EXPECT_EQ(out, 1);
}

// UINT16 depth is scaled by its unit, 1000 x 0.25 = 250. DEPTH16 is already in millimetres and
// only loses its top bits, so 1234 comes back unscaled although the unit is still 0.25.
TEST(OutputImages, DepthInMillimetresForRegistration) {
    std::vector<uint16_t> d(kN, 1000);
    CORR_OIMG depth = DepthDesc(d.data());
    depth.stInfo.stDepthInfo.fUnitOfDepth = 0.25f;
    auto mm = MAINC_GetOutDepthMMBuffer(&depth);
    ASSERT_NE(mm, nullptr);
    EXPECT_EQ(mm[kN - 1], 250);
    depth.eDataType = OIMG_DTYPE_DEPTH16;
    std::fill(d.begin(), d.end(), 0xE000 | 1234);
    mm = MAINC_GetOutDepthMMBuffer(&depth);
    ASSERT_NE(mm, nullptr);
    EXPECT_EQ(mm[0], 1234);
    depth.eDataType = OIMG_DTYPE_FLOAT32;
    EXPECT_EQ(MAINC_GetOutDepthMMBuffer(&depth), nullptr);
    depth.eDataType = OIMG_DTYPE_UINT16;
    // The data type is valid again, so the width of 641 is what gets refused. That has to happen
    // before any pixel is read, since d holds just 15.
    depth.usWidth = 641;
    depth.usHeight = 480;
    EXPECT_EQ(MAINC_GetOutDepthMMBuffer(&depth), nullptr);
}

}  // namespace
