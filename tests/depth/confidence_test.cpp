#include "depth/confidence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "depth/confidence_detail.h"
#include "temp_log.h"
#include "pixel_buffers.h"

namespace {

using namespace NAMESPACE_CORR;
using qo::lanes::LanePath;

constexpr uint8_t kUntouched = 0x77;

// One confidence module with its planes; the confidence plane has a sentinel tail.
struct Frame {
    int width, height;
    std::vector<uint16_t> depth, amp;
    std::vector<FLAG_PIXEL> flag;
    std::vector<uint8_t> conf;
    CC_GLB_BUFFERS* blk;
    CC_INPARAS in{};
    CC_OUTPARAS out{};

    Frame(int w, int h, bool withTable = true)
        : width(w), height(h), depth(w * h, 1000), amp(w * h, 255), flag(w * h, FLAG_PIXEL{}),
          conf(w * h + 8, kUntouched) {
        blk = CC_AllocateFixGlbBuffers();
        CC_InitGlbVars(blk);
        if (withTable) CC_AllocateDynGlbBuffers(blk);
        in.pThisGlbBuffer = blk;
        in.pusDepth = depth.data();
        in.pusAmp = amp.data();
        in.pucFlag = flag.data();
        in.iWidth = w;
        in.iHeight = h;
        in.ucModFreqsNum = 2;
        in.fUnitOfDepthMM = 0.1f;
        out.pucConfidence = conf.data();
    }
    ~Frame() {
        void* p = blk;
        CC_ReleaseGlbBuffers(&p);
    }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    uint32_t Run(FILE* log = nullptr) { return CC_CalculateConfidence(&in, &out, log); }
    void ExpectTailIntact() const {
        for (size_t i = width * height; i < conf.size(); ++i) EXPECT_EQ(conf[i], kUntouched);
    }
};

TEST(CorrConfidence, AmplitudeTableRisesAsAGaussianOfTheReferenceAmplitude) {
    // Reference amplitude 0.6 x min(mean, 200) + 0.4 x min(max, 200) = 200: width 200.
    Frame f(8, 8);
    ASSERT_EQ(f.Run(), 0u);
    const int32_t* lut = f.blk->piAmpCoefLUT;
    const int32_t expected[] = {30, 121, 270, 472, 721, 1012, 1335, 1682, 2046, 2417};
    EXPECT_EQ(lut[0], 0);
    for (int i = 1; i <= 10; ++i) EXPECT_EQ(lut[i], expected[i - 1]) << i;
    EXPECT_EQ(lut[499], 6144);  // 1.5 x 4096, reached in single precision
    EXPECT_TRUE(std::is_sorted(lut, lut + kCcAmpLutLen));

    // Dark scene: reference amplitude 5, width held at 100, so the table rises faster.
    std::fill(f.amp.begin(), f.amp.end(), 5);
    ASSERT_EQ(f.Run(), 0u);
    EXPECT_EQ(lut[1], 61);  // trunc(6144 x (1 - exp(-1 / 100)))
    EXPECT_EQ(lut[10], 3883);
}

// A pixel of confidence 100 before the flag rules: not de-aliased (depth factor 307), table
// entry 7 = 1335 with width 200: 1335 x 307 >> 12 = 100.
TEST(CorrConfidence, FlagRulesLowerDoubtfulPixels) {
    struct Case {
        const char* what;
        uint8_t flag;
        uint8_t repairOutliers;
        uint8_t expected;
    } cases[] = {
        {"clean: 4c, at most 255", 0x00, 0, 255},
        {"weak signal", 0x01, 0, 200},
        {"fusion failure", 0x20, 0, 1},
        {"abnormal depth, level 3", 0x80, 0, 0},
        {"abnormal depth, level 1", 0x80, 1, 25},
        {"weak and abnormal, level 1", 0x81, 1, 12},
        {"masked", 0x04, 0, 0},
        {"fly pixel", 0x40, 0, 0},
        {"saturated only", 0x02, 0, 255},
    };
    for (const Case& c : cases) {
        Frame f(8, 8);  // mean amplitude stays above 200
        f.in.ucHasDeAliasing = 0;
        f.in.ucHasRepairOutliers = c.repairOutliers;
        f.amp[3] = 7;
        f.flag[3].ucFlagValue = c.flag;
        ASSERT_EQ(f.Run(), 0u);
        EXPECT_EQ(f.conf[3], c.expected) << c.what;
        EXPECT_EQ(f.conf[4], 255) << c.what;
        f.ExpectTailIntact();
    }
}

TEST(CorrConfidence, DepthLineAndAmplitudeForms) {
    struct Case {
        const char* what;
        uint8_t dealias, freqs;
        bool table, nullAmp;
        uint16_t depth, amp;
        uint8_t flag;
        uint8_t expected;
    } cases[] = {
        // De-aliased: factor 563 capped to 512 at every depth; table entry / 8 then x 4.
        {"de-aliased, amplitude 0", 1, 2, true, false, 65535, 0, 0, 0},
        {"de-aliased, amplitude 1", 1, 2, true, false, 65535, 1, 0, 12},   // 30 / 8 = 3
        {"de-aliased, amplitude 2", 1, 1, true, false, 29000, 2, 0, 60},   // 121 / 8 = 15
        {"de-aliased, amplitude 9", 1, 2, true, false, 0, 9, 0x20, 3},     // 255, then >> 8
        {"not de-aliased, amplitude 2", 0, 2, true, false, 50000, 2, 0, 36},  // 121 x 307 >> 12 = 9
        {"no amplitude: depth factor alone", 0, 2, true, true, 3000, 0, 0x20, 3},
        {"no amplitude, de-aliased", 1, 1, false, true, 3000, 0, 0x01, 255},
        // Line form (no table): amplitude 0 has no confidence.
        {"line form, amplitude 0", 1, 2, false, false, 3000, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Frame f(8, 8, c.table);
        f.in.ucHasDeAliasing = c.dealias;
        f.in.ucModFreqsNum = c.freqs;
        if (c.nullAmp) f.in.pusAmp = nullptr;
        f.depth[5] = c.depth;
        f.amp[5] = c.amp;
        f.flag[5].ucFlagValue = c.flag;
        ASSERT_EQ(f.Run(), 0u) << c.what;
        EXPECT_EQ(f.conf[5], c.expected) << c.what;
    }
}

TEST(CorrConfidence, LineFormFollowsTheAmplitudeStatistics) {
    // Without the table the amplitude factor is the line through (x1, 0.6) and (x2, 1.5) with
    // x1 = 0.9 mean + 0.1 max held to 20..60 and x2 = 0.2 mean + 0.8 max held to 80..150.
    Frame f(16, 4, false);
    f.in.ucHasDeAliasing = 0;
    for (int i = 0; i < 64; ++i) f.amp[i] = static_cast<uint16_t>(10 + 3 * i);  // mean 104.5, max 199
    ASSERT_EQ(f.Run(), 0u);
    const float x1 = 60.0f, x2 = std::min(0.2f * 104.5f + 0.8f * 199.0f, 150.0f);
    const float k = (1.5f - 0.6f) / (x2 - x1), b = 0.6f - k * x1;
    const int ik = static_cast<int>(k * 4096), ib = static_cast<int>(b * 4096);
    for (int i = 0; i < 64; ++i) {
        const int ac = std::min(f.amp[i] * ik + ib, 8192);
        const int c = std::clamp((307 * ac) >> 12, 0, 255);
        EXPECT_EQ(f.conf[i], std::min(4 * c, 255)) << "amplitude " << f.amp[i];
    }
}

TEST(CorrConfidence, VectorPathAndTeamSizeGiveTheOneLaneResult) {
    std::mt19937 rng(3);
    // The tail widths, and one whose three rows span several of the vector path's chunks.
    std::vector<int> widths(std::begin(qo_test::kTailWidths), std::end(qo_test::kTailWidths));
    widths.push_back(4099);
    for (int form = 0; form < 3; ++form) {
        for (int w : widths) {
            Frame a(w, 3, form == 0), b(w, 3, form == 0);
            for (int i = 0; i < w * 3; ++i) {
                a.depth[i] = b.depth[i] = static_cast<uint16_t>(rng());
                a.amp[i] = b.amp[i] = static_cast<uint16_t>(rng() % 700);
                // Every third run of eight pixels clean, the vector blocks' own case.
                const bool clean = (i / 8) % 3 == 1;
                a.flag[i].ucFlagValue = b.flag[i].ucFlagValue = clean ? 0 : static_cast<uint8_t>(rng() & 0xE5);
            }
            a.in.ucHasDeAliasing = b.in.ucHasDeAliasing = static_cast<uint8_t>(w & 1);
            // The cut runs in the same pass as the value on both paths.
            a.blk->pstGlbVars->bEnableRepairLowConfidence = b.blk->pstGlbVars->bEnableRepairLowConfidence =
                (w & 2) ? 1 : 0;
            if (form == 2) a.in.pusAmp = b.in.pusAmp = nullptr;
            cc_detail::CalcConfidence(&a.in, &a.out, 3, LanePath::kVector);
            cc_detail::CalcConfidence(&b.in, &b.out, 1, LanePath::kScalarOnly);
            for (int i = 0; i < w * 3; ++i) ASSERT_EQ(a.conf[i], b.conf[i]) << "form " << form << " width " << w;
            a.ExpectTailIntact();
        }
    }
}

TEST(CorrConfidence, LowConfidenceCutWhenSwitchedOn) {
    Frame f(8, 8);
    f.in.ucHasDeAliasing = 0;
    f.amp[0] = 7;  // 255 after the flag rules
    f.amp[1] = 7;
    f.flag[1].ucFlagValue = 0x01;  // 200
    f.amp[2] = 3;                  // 270 x 307 >> 12 = 20, x 4 = 80
    f.amp[3] = 2;                  // 9 x 4 = 36
    f.blk->pstGlbVars->bEnableRepairLowConfidence = 1;
    f.in.bEnableCalcCostTime = 1;
    ASSERT_EQ(f.Run(), 0u);
    EXPECT_EQ(f.conf[0], 255);
    EXPECT_EQ(f.conf[1], 200);
    EXPECT_EQ(f.conf[2], 80);
    EXPECT_EQ(f.conf[3], 0);  // below 51
    EXPECT_EQ(f.out.bEnableCostTime_RepairLowConfidDepth, 1);
    EXPECT_EQ(f.out.bEnableCostTime_ConfidTF, 0);
}

TEST(CorrConfidence, SpatialMeanWhenSwitchedOn) {
    // Without amplitude every clean pixel gets 255 before the mean; a fusion failure drops the
    // centre to 3, an abnormal depth the corner to 0. Zeros stay out of the means (and are
    // filled from their neighbours); fly pixels are zeroed after the mean.
    Frame f(5, 5);
    f.in.pusAmp = nullptr;
    f.flag[12].ucFlagValue = 0x20;  // centre
    f.flag[0].ucFlagValue = 0x80;   // corner
    f.flag[24].ucFlagValue = 0x40;  // other corner
    f.blk->pstGlbVars->bEnableConfiFilter_Spatial = 1;
    f.in.bEnableCalcCostTime = 1;
    ASSERT_EQ(f.Run(), 0u);
    EXPECT_EQ(f.conf[12], (8 * 255 + 3) / 9);
    EXPECT_EQ(f.conf[18], (8 * 255 + 3) / 9);
    EXPECT_EQ(f.conf[1], 255);
    EXPECT_EQ(f.conf[0], 255);
    EXPECT_EQ(f.conf[24], 0);
    EXPECT_EQ(f.out.bEnableCostTime_ConfidSF, 1);
    f.ExpectTailIntact();
}

TEST(CorrConfidence, FailuresAndSilentSkips) {
    {
        Frame f(4, 2);
        f.out.pucConfidence = nullptr;
        qo_test::TempLog log;
        EXPECT_EQ(f.Run(log.File()), static_cast<uint32_t>(CC_FAIL_INVALID_OUTCONFIDENCE_POINTER));
        EXPECT_EQ(log.Text(),
                  "\n------ CC_FAIL_INVALID_OUTCONFIDENCE_POINTER: "
                  "\xca\xe4\xb3\xf6\xd6\xc3\xd0\xc5\xb6\xc8\xcd\xbc\xd6\xb8\xd5\xeb\xce\xde\xd0\xa7\n");
    }
    {
        Frame f(4, 2);
        f.in.pThisGlbBuffer = nullptr;
        qo_test::TempLog log;
        EXPECT_EQ(f.Run(log.File()), static_cast<uint32_t>(CC_FAIL_INVALID_GLB_VARS_POINTER));
        EXPECT_EQ(log.Text(),
                  "\n------ CC_FAIL_INVALID_GLB_VARS_POINTER: "
                  "\xc8\xab\xbe\xd6\xb1\xe4\xc1\xbf\xbd\xe1\xb9\xb9\xcc\xe5\xd6\xb8\xd5\xeb\xce\xde\xd0\xa7\n"
                  "       Error: 'CC_GLBVAR* pstGlbVars' = NULL\n");
        EXPECT_EQ(f.conf[0], kUntouched);
    }
    // A missing flag or depth image, or an empty size: status 0, confidence left as it was.
    for (int which = 0; which < 3; ++which) {
        Frame f(4, 2);
        if (which == 0) f.in.pucFlag = nullptr;
        if (which == 1) f.in.pusDepth = nullptr;
        if (which == 2) f.in.iHeight = 0;
        EXPECT_EQ(f.Run(), 0u);
        EXPECT_EQ(f.conf[0], kUntouched) << which;
    }
}

TEST(CorrConfidence, CoefficientRingAndLifeCycle) {
    CC_GLB_BUFFERS* blk = CC_AllocateFixGlbBuffers();
    ASSERT_NE(blk, nullptr);
    EXPECT_EQ(blk->uiFixBufferBytes, sizeof(CC_GLB_BUFFERS) + sizeof(CC_GLBVAR));
    CC_InitGlbVars(blk);
    CC_GLBVAR& v = *blk->pstGlbVars;
    EXPECT_EQ(v.bEnableInitOnce, 1);
    EXPECT_EQ(v.ucThRepairLowConfidence, 51);
    EXPECT_EQ(v.iCoefFilterNum, 60);
    EXPECT_EQ(v.iCoefBufferEndId, -1);
    CC_AllocateDynGlbBuffers(blk);
    CC_AllocateDynGlbBuffers(blk);
    EXPECT_EQ(blk->uiDynBufferBytes, 2000u);

    // 61 pushes: the newest sits at index 60 mod 60 = 0; the count of valid entries stays 0,
    // so nothing is averaged.
    for (int i = 0; i <= 60; ++i) CC_UpdateCoefBuffers(&v, float(i), 1.0f, 2.0f, 3.0f);
    EXPECT_EQ(v.iCoefBufferEndId, 60);
    EXPECT_EQ(v.fDepthCoefBuffer_K[0], 60.0f);
    EXPECT_EQ(v.fDepthCoefBuffer_K[59], 59.0f);
    float k = -1;
    CC_GetFilterCoefs(&v, &k, nullptr, nullptr, nullptr, 60);
    EXPECT_EQ(k, -1.0f);
    v.iCoefBufferCnt = 3;  // the newest three: 60, 59, 58
    float b = 0, ak = 0;
    CC_GetFilterCoefs(&v, &k, &b, &ak, nullptr, 0);
    EXPECT_FLOAT_EQ(k, 59.0f);
    EXPECT_FLOAT_EQ(b, 1.0f);
    EXPECT_FLOAT_EQ(ak, 2.0f);

    void* p = blk;
    CC_ReleaseGlbBuffers(&p);
    EXPECT_EQ(p, nullptr);
    CC_ReleaseGlbBuffers(&p);
    CC_InitGlbVars(nullptr);
    CC_AllocateDynGlbBuffers(nullptr);
}

}  // namespace
