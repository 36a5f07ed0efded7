// Outputs of whole frames pinned by hash: the whole-frame benchmark's burst and a few scenes
// through the exported run call, every output image hashed (FNV-1a, 64 bits). Rework of the
// kernels, their lanes and their threading must keep every byte; a change here is a change of
// behaviour and needs a reason of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "burst_builder.h"
#include "correction/correction_handle.h"
#include "correction/parameter_checks.h"
#include "correction_parameters.h"
#include "road_bench_burst.h"
#include "tof_scene.h"

using namespace NAMESPACE_CORR;
using qo_test::BurstShape;

namespace {

// Each byte is folded in before the multiply, so both its value and its position affect the
// result. An empty input runs no step and returns the starting constant 0xcbf29ce484222325, not 0.
uint64_t Fnv1a(const char* p, size_t n) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (size_t i = 0; i < n; ++i) {
        // Plain char may be signed: without the cast a byte 0x80 would widen to 0xffffffffffffff80
        // and flip the upper 56 bits too, so the pinned values would depend on the platform.
        h ^= static_cast<unsigned char>(p[i]);
        // The product wraps modulo 2^64, which is defined for unsigned types and is part of the
        // hash.
        h *= 0x100000001b3ULL;
    }
    return h;
}

// Gives Hash the size of a pixel. A type without a case yields 0, so Hash would read no bytes and
// return the same constant for any content: a new output type needs its case here before its hash
// means anything.
size_t BytesPerPixel(OUT_IMAGE_DATA_TYPE t) {
    switch (t) {
        case OIMG_DTYPE_UINT8:
        case OIMG_DTYPE_FLAG:
            return 1;
        case OIMG_DTYPE_UINT16:
        case OIMG_DTYPE_DEPTH16:
            return 2;
        case OIMG_DTYPE_FLOAT32:
            return 4;
        case OIMG_DTYPE_PC32F:
            return 12;
        case OIMG_DTYPE_DEPTH_POINT_CLOUD:
            return 16;
        case OIMG_DTYPE_RGB:
            return 3;
    }
    return 0;
}

// Hash of one output image, 0 when the frame left it without pixels.
uint64_t Hash(const CORR_OIMG& img) {
    if (img.pcBuffer == nullptr) return 0;
    // Starting with size_t makes the whole product 64-bit on 64-bit targets. Rows are taken as
    // packed without padding: 37 x 11 pixels of 2 bytes are 814 bytes read from pcBuffer.
    return Fnv1a(img.pcBuffer, size_t{img.usWidth} * img.usHeight * BytesPerPixel(img.eDataType));
}

// The field order is the order of the positional initialisers in every table entry, in both places
// that build the actual hashes, and in Show; reordering it means changing all of them together.
struct Hashes {
    uint64_t depth, amp, conf, flag, gray, bg, pc;
    bool operator==(const Hashes&) const = default;
};

// Prints the hashes as a braced initialiser in field order, ready to stand as a table entry.
std::string Show(const Hashes& h) {
    // The text needs 161 characters: seven values of 21, six separators of 2 and two braces, plus
    // the terminator. Another field adds 23.
    char s[256];
    std::snprintf(s, sizeof s, "{0x%016llxULL, 0x%016llxULL, 0x%016llxULL, 0x%016llxULL, 0x%016llxULL, 0x%016llxULL, 0x%016llxULL}",
                  (unsigned long long)h.depth, (unsigned long long)h.amp, (unsigned long long)h.conf,
                  (unsigned long long)h.flag, (unsigned long long)h.gray, (unsigned long long)h.bg,
                  (unsigned long long)h.pc);
    return s;
}

// Two frames of the benchmark camera: the second runs on buffers the first one left behind.
void ExpectTwoFrames(qo_test::DualFrequencyCamera& cam, const Hashes& want) {
    ASSERT_NE(cam.handle, nullptr);
    unsigned succ = 0, abn = 0;
    for (int frame = 0; frame < 2; ++frame) {
        qotcorrRunCorrection(cam.handle, &cam.in, &cam.out, &succ, &abn, 0);
        EXPECT_EQ(succ, 0u);
        // Gray and background are not hashed on this road; the constant zeros have to match the
        // zeros in the callers' expected values.
        const Hashes got{Hash(cam.depth), Hash(cam.amp), Hash(cam.conf), Hash(cam.flag), 0, 0, Hash(cam.pc)};
        EXPECT_EQ(got, want) << Show(got) << " frame " << frame;
    }
}

TEST(OutputHash, WholeFrameBenchmarkBurst) {
    qo_test::DualFrequencyCamera cam;
    ExpectTwoFrames(cam, {0x504d96b57dc62e65ULL, 0x6d4fd03483120125ULL, 0x24cda718d8961325ULL, 0x156ed4086987e325ULL,
                          0, 0, 0x029e2509553973c3ULL});
}

// The same burst under its calibration, so the corrections' own paths through the
// single-frequency pipeline and fusion are pinned too.
TEST(OutputHash, WholeFrameBenchmarkBurstCalibrated) {
    const std::vector<uint8_t> cali = qo_test::RoadBenchCalibration();
    // Declared before the camera that receives its address, so the bytes are destroyed after it.
    qo_test::DualFrequencyCamera cam(&cali);
    // Only depth and point cloud differ from the uncalibrated burst; amplitude, confidence and
    // flag keep the same hashes.
    ExpectTwoFrames(cam, {0xf404a6016833a9a5ULL, 0x6d4fd03483120125ULL, 0x24cda718d8961325ULL, 0x156ed4086987e325ULL,
                          0, 0, 0x97aac238f4c3ebcbULL});
}

// A scene with detail in every pixel: a tilted, curved wall with varying amplitude, a dark
// corner and a few pixels far beyond the first cycle (which the single-frequency cases'
// de-aliasing, on by default, moves by a cycle).
qo_test::TofScene Textured(std::vector<double> freqs) {
    qo_test::TofScene s;
    s.freqsMHz = std::move(freqs);
    s.distanceMM = [](int x, int y) {
        // About one pixel in 23 is an outlier: (0, 0) gives 0 and lies at 4100 mm, (2, 3) gives 14
        // + 9 = 23 and lies at 4126 mm. Its neighbour (1, 0) gives 7 and stays on the wall at
        // 661.3 mm.
        if ((x * 7 + y * 3) % 23 == 0) return 4100.0 + 13 * x;
        return 600.0 + 61.3 * x + 17.9 * y + 40 * std::sin(0.7 * x * y);
    };
    // The four corner pixels get 3; elsewhere the value runs from 300 to at most 1799, for example
    // 374 at (2, 0).
    s.amplitude = [](int x, int y) { return x < 2 && y < 2 ? 3.0 : 300.0 + (x * 37 + y * 101) % 1500; };
    s.gray = 1234;
    s.background = 321;
    return s;
}

// tweak changes the parameters before init, editRecord changes the scene's record before the burst
// is built; an empty function means no change. editRecord comes last with a default so that
// entries without one can omit it.
struct SceneCase {
    const char* name;
    CORR_USECASE_ID usecase;
    std::vector<double> freqs;
    BurstShape shape;
    std::function<void(qo_test::FixedParas&)> tweak;
    Hashes want;
    std::function<void(qo_test::EbdFields&)> editRecord = {};
};

TEST(OutputHash, Scenes) {
    // 37 columns and 407 pixels are odd, so a loop working in lanes of 2, 4, 8 or 16 always has a
    // remainder to handle.
    constexpr BurstShape kOdd{.width = 37, .height = 11, .placement = CORR_EBD_AFTER_IMG, .ebdBytes = 116};
    constexpr BurstShape kOddWide{.width = 74, .height = 11, .placement = CORR_EBD_AFTER_IMG, .ebdBytes = 116};
    constexpr BurstShape kQvga{.width = 320, .height = 240, .placement = CORR_EBD_AFTER_IMG, .ebdBytes = 116};
    const SceneCase cases[] = {
        {"single frequency", CORR_USECASE_ID_SF, {80}, kOdd, {}, {0x9a8049540ff7d913ULL, 0x0effa05e2f83561bULL, 0xeef40c8e4278442cULL, 0x3e99ba69090fa667ULL, 0xe8281c35648c1d7cULL, 0xe8281c35648c1d7cULL, 0x75401810dbf1d8f9ULL}},
        {"dual frequency", CORR_USECASE_ID_DF, {120, 80}, kOdd, {}, {0xb1f330e508d0d40dULL, 0xdbb1643381d422f8ULL, 0x3bef451f87b99cfcULL, 0x3e99ba69090fa667ULL, 0xe8281c35648c1d7cULL, 0xe8281c35648c1d7cULL, 0xb2a29434af226a21ULL}},
        {"dual frequency, 320 x 240", CORR_USECASE_ID_DF, {120, 80}, kQvga, {}, {0x9cd3b9f25a7c63a3ULL, 0x0055388be9816518ULL, 0x4fdbfcba64083ae9ULL, 0x80a69197c1fb9325ULL, 0xc691d388a866ab25ULL, 0xc691d388a866ab25ULL, 0x81950506dbb74907ULL}},
        {"dual frequency, depth16 and xyz", CORR_USECASE_ID_DF, {120, 80}, kOdd,
         [](qo_test::FixedParas& p) {
             // Compared with the plain dual-frequency case, only the depth and point cloud hashes
             // change.
             p.fix.eOutDepthType = DEPTH_TYPE_DEPTH16;
             p.fix.eOutDepthValueType = DEPTH_VALUE_XYZ;
             p.fix.eOutPointCloudType = PC_TYPE_DEPTH_POINT_CLOUD;
         },
         {0x250914d70a68bd0bULL, 0xdbb1643381d422f8ULL, 0x3bef451f87b99cfcULL, 0x3e99ba69090fa667ULL, 0xe8281c35648c1d7cULL, 0xe8281c35648c1d7cULL, 0x2b71a5605a904684ULL}},
        {"dual frequency, mirrored up-down and left-right", CORR_USECASE_ID_DF, {120, 80}, kOdd, {}, {0xb1f330e508d0d40dULL, 0xdbb1643381d422f8ULL, 0x8c752546044a9c10ULL, 0x9e5b7fdfa84a74d9ULL, 0xe8281c35648c1d7cULL, 0xe8281c35648c1d7cULL, 0xb2a29434af226a21ULL},
         [](qo_test::EbdFields& f) { f.v_mirror = f.h_mirror = 1; }},
        {"single frequency, mirrored left-right", CORR_USECASE_ID_SF, {80}, kOdd,
         [](qo_test::FixedParas& p) {
             // Without an embedded record the frequency and mirroring come from the fixed frame
             // parameters. The pointer refers to a member of the same paras object, which the loop
             // passes by reference and keeps until after release.
             p.fix.eIsHasEbd = CORR_NO_EBD;
             p.fix.uiEbdBytes = 0;
             p.fix.ucEnableFixFrmPara = 1;
             p.fix.pstFixFrmPara = &p.frame;
             p.frame.fModFreqMHZ[0] = 80.0f;
             p.frame.ePixelMirrorMode = CORR_PIXEL_MIRROR_LR;
         },
         {0x3e6af164ffcdce3bULL, 0xb68493e4ff459823ULL, 0x56eea8d7f0441520ULL, 0x3e99ba69090fa667ULL, 0xe8281c35648c1d7cULL, 0xe8281c35648c1d7cULL, 0xa89214e3606d08cbULL}},
        {"dual frequency, column binning", CORR_USECASE_ID_DF, {120, 80}, kOddWide,
         [](qo_test::FixedParas& p) {
             // Pairs of the 74 columns become 37 output columns, the same output size as the
             // unbinned cases.
             p.fix.ePixelBinningMode = CORR_PIXEL_BINNING_1x2;
             p.fix.usOutImgWidth = 37;
         },
         {0xc531704286a8ff29ULL, 0x61d66b31da75a005ULL, 0x7289d6dca3fa83aaULL, 0x3e99ba69090fa667ULL, 0xe8281c35648c1d7cULL, 0xe8281c35648c1d7cULL, 0xdb7e0a09f691a299ULL}},
        {"single frequency, binned and mirrored", CORR_USECASE_ID_SF, {80}, kOddWide,
         [](qo_test::FixedParas& p) {
             p.fix.ePixelBinningMode = CORR_PIXEL_BINNING_1x2;
             p.fix.usOutImgWidth = 37;
         },
         {0x99bc4d31e3d8df94ULL, 0x61635272d3c4e1d7ULL, 0xac4d6ca35b5d1abaULL, 0xb1da449b154439b5ULL, 0xe8281c35648c1d7cULL, 0xe8281c35648c1d7cULL, 0x7ce7848697be7014ULL}, [](qo_test::EbdFields& f) { f.v_mirror = 1; }},
        {"dual frequency, gray and background", CORR_USECASE_ID_DF_GRAY_BG, {120, 80}, kOdd,
         [](qo_test::FixedParas& p) { p.fix.ePixelGrayBgMode = CORR_PIXEL_GRAYBG_MODE_NORMAL; }, {0xb1f330e508d0d40dULL, 0xdbb1643381d422f8ULL, 0x3bef451f87b99cfcULL, 0x3e99ba69090fa667ULL, 0x9eb83aed6c59f1fdULL, 0x7790df14e8323bd3ULL, 0xb2a29434af226a21ULL}},
        {"gray, zero level above", CORR_USECASE_ID_GRAY, {}, kOdd,
         [](qo_test::FixedParas& p) {
             // Depth and amplitude share one expected hash here, as do confidence and flag.
             p.fix.ePixelGrayBgMode = CORR_PIXEL_GRAYBG_MODE_2048DOWN;
             p.fix.usPixelGrayBgZeroValue = 2048;
         },
         {0xf53609cd7c2c455dULL, 0xf53609cd7c2c455dULL, 0x3e99ba69090fa667ULL, 0x3e99ba69090fa667ULL, 0xfb848b73abcbeef2ULL, 0xe8281c35648c1d7cULL, 0x61797d92882dc535ULL}},
    };
    for (const SceneCase& c : cases) {
        SCOPED_TRACE(c.name);
        qo_test::FixedParas paras;
        qo_test::FitToBurst(paras.fix, c.usecase, 4, c.shape);
        paras.fix.pcInCaliParas = nullptr;
        // Runs after FitToBurst so that its settings win, and before init, which takes the
        // parameters.
        if (c.tweak) c.tweak(paras);
        unsigned succ = 0, abn = 0;
        void* h = qotcorrInit(&paras.fix, &succ, &abn, 0, 0);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(succ, 0u);
        CORR_DYNPARA dyn{};
        PRE_SetDefaultDynamicParas(&dyn);
        qotcorrSetDynamicConfig(h, &dyn, &succ, &abn, 0);
        EXPECT_EQ(succ, 0u);

        // Gray and background in caller buffers of the library's own size.
        const GLB_FIXVAR& vars = *static_cast<GLB_BUFFERS*>(h)->pstGlbFixVars;
        // Sized from the handle after init, not from the burst: a binned case has 74 columns in
        // but 37 x 11 = 407 pixels out.
        const size_t n = size_t{vars.usOutWidth} * vars.usOutHeight;
        // The fill gives pixels the frame does not write a known value, so the hash stays
        // repeatable.
        std::vector<uint16_t> grayPx(n, 0xBEEF), bgPx(n, 0xBEEF);
        CORR_OIMG pc{}, depth{}, amp{}, gray{}, bg{}, conf{}, flag{};
        for (CORR_OIMG* img : {&pc, &depth, &amp, &conf, &flag}) img->eBufferType = OIMG_BUFFER_INNER;
        gray.eBufferType = bg.eBufferType = OIMG_BUFFER_USER;
        gray.pcBuffer = reinterpret_cast<char*>(grayPx.data());
        bg.pcBuffer = reinterpret_cast<char*>(bgPx.data());
        CORR_OUTDATAS out{};
        out.pstOutPointCloud = &pc;
        out.pstOutDepth = &depth;
        out.pstOutAmp = &amp;
        out.pstOutGray = &gray;
        out.pstOutBg[0] = &bg;
        out.pstOutConfidence = &conf;
        out.pstOutFlag = &flag;

        qo_test::TofScene scene = Textured(c.freqs);
        // Has to be set before Build, which makes the burst from the scene.
        scene.editRecord = c.editRecord;
        qo_test::Burst burst = scene.Build(c.usecase, c.shape);
        qotcorrRunCorrection(h, burst.InDatas(), &out, &succ, &abn, 0);
        EXPECT_EQ(succ, 0u);
        // The caller's buffers are hashed over all n pixels of 2 bytes directly, whatever the
        // frame writes into the gray and bg descriptors.
        const Hashes got{Hash(depth), Hash(amp), Hash(conf), Hash(flag),
                         Fnv1a(reinterpret_cast<const char*>(grayPx.data()), 2 * n),
                         Fnv1a(reinterpret_cast<const char*>(bgPx.data()), 2 * n), Hash(pc)};
        // A mismatch does not stop the loop, so one run prints the new entry of every changed
        // case. The abnormal bits are only reported, not checked.
        EXPECT_EQ(got, c.want) << Show(got) << " abnormal bits " << abn;
        // Comes after hashing, because the inner buffers belong to the library.
        qotcorrRelease(&h, 0);
    }
}

}  // namespace
