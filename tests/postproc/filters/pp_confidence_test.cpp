// Confidence of the post-processing library: scales, ring, tables (including the cases whose
// arithmetic is not a number), per-pixel rules, hole repair, flag masks and missing tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "postproc/filters/dynamic_buffers.h"
#include "handle.h"
#include "postproc/filters/local_base.h"
#include "pixel_buffers.h"
#include "postproc/filters/pp_confidence.h"
#include "qo_postproc.h"

using namespace NAMESPACE_PP;

namespace {

struct Block {
    CC_GLB_BUFFERS* b = nullptr;
    Block() {
        b = static_cast<CC_GLB_BUFFERS*>(CC_AllocateFixGlbBuffers());
        CC_InitGlbVars(b);
        EXPECT_TRUE(CC_AllocateDynGlbBuffers(b));
    }
    ~Block() {
        void* p = b;
        CC_ReleaseGlbBuffers(&p);
    }
};

struct Frame {
    int w, h;
    std::vector<uint16_t> depth, amp;
    std::vector<FLAG_PIXEL> flag;
    std::vector<uint8_t> conf;
    Frame(int w_, int h_, uint16_t d) : w(w_), h(h_), depth(w_ * h_, d), amp(w_ * h_, 0), flag(w_ * h_), conf(w_ * h_, 7) {}
    CC_INPARAS In(void* block, bool withAmp, GLB_DYN_BUFFERS* shared = nullptr) {
        CC_INPARAS in{};
        in.pThisGlbBuffer = block;
        in.pGlbDynBuffers = shared;
        in.pusDepth = depth.data();
        in.pusAmp = withAmp ? amp.data() : nullptr;
        in.pucFlag = flag.data();
        in.iWidth = w;
        in.iHeight = h;
        return in;
    }
};

CC_OUTPARAS Out(uint8_t* conf) {
    CC_OUTPARAS out{};
    out.pucConfidence = conf;
    return out;
}

}  // namespace

TEST(PpConfidence, RoundingIsDefinedForEveryFloat) {
    struct Case {
        float v;
        int want;
    } cases[] = {{2.5f, 3},
                 {-2.5f, -3},
                 {0.49f, 0},
                 {std::numeric_limits<float>::quiet_NaN(), 0},
                 {1e10f, INT_MAX},
                 {-1e10f, INT_MIN},
                 {-std::numeric_limits<float>::infinity(), INT_MIN}};
    for (const Case& c : cases) EXPECT_EQ(CC_RoundToInt(c.v), c.want) << c.v;
}

TEST(PpConfidence, CoefficientTables) {
    std::vector<uint16_t> amp(kCcAmpLutLen), depth(kCcDepthLutLen);
    CC_CalcCoefLUT(100.0f, 1000.0f, kCcAmpLutLen, amp.data(), kCcDepthLutLen, depth.data());
    EXPECT_EQ(amp[0], 0);
    EXPECT_EQ(amp[61], 64);
    EXPECT_EQ(amp[100], 125);
    EXPECT_EQ(amp[499], 128);
    EXPECT_EQ(depth[0], 128);
    EXPECT_EQ(depth[1000], 102);
    EXPECT_EQ(depth[2100], 20);
    EXPECT_EQ(depth[65535], 20);
    // Scale 0: 0/0 for amplitude 0 (entry 0, the rest 128); every depth entry 20.
    CC_CalcCoefLUT(0.0f, 0.0f, kCcAmpLutLen, amp.data(), kCcDepthLutLen, depth.data());
    EXPECT_EQ(amp[0], 0);
    for (int i = 1; i < kCcAmpLutLen; ++i) ASSERT_EQ(amp[i], 128) << i;
    for (int d = 0; d < kCcDepthLutLen; ++d) ASSERT_EQ(depth[d], 20) << d;
    // A tiny depth scale drives the curve far below the int range: still 20.
    CC_CalcCoefLUT(1.0f, 1.0f, kCcAmpLutLen, amp.data(), kCcDepthLutLen, depth.data());
    EXPECT_EQ(depth[0], 128);
    EXPECT_EQ(depth[65535], 20);
}

// Every depth entry against the rule itself, over a table pre-filled with a value the rule never
// gives, for scales whose curve meets the floor of 20 early, late, never, or not as a number.
TEST(PpConfidence, WholeDepthTableFollowsTheRule) {
    const float scales[] = {0.5f, 1.0f, 37.3f, 1000.0f, 5000.0f, 31000.0f, 1e6f, 0.0f,
                            std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    std::vector<uint16_t> amp(kCcAmpLutLen), depth(kCcDepthLutLen);
    for (float D : scales) {
        std::fill(depth.begin(), depth.end(), uint16_t{7});
        CC_CalcCoefLUT(100.0f, D, kCcAmpLutLen, amp.data(), kCcDepthLutLen, depth.data());
        const float K = 25.599998f / (D * D);
        for (int d = 0; d < kCcDepthLutLen; ++d) {
            const int r = CC_RoundToInt(static_cast<float>(d) * (-K) * static_cast<float>(d) + 128.0f);
            ASSERT_EQ(depth[d], r > 20 ? std::min(r, 0xFFFF) : 20) << "scale " << D << " entry " << d;
        }
    }
}

// The amplitude histogram counts every fourth pixel whatever the length.
TEST(PpConfidence, AmplitudeHistogramCountsEveryFourthPixel) {
    std::mt19937 rng(3);
    for (int len : {1, 4, 5, 15, 16, 17, 33, 61, 64, 65, 1001}) {
        Block blk;
        Frame f(len, 1, 900);
        for (auto& a : f.amp) a = static_cast<uint16_t>(rng() % 3 == 0 ? 60000 : 400 + rng() % 150);
        CC_INPARAS in = f.In(blk.b, true);
        ASSERT_TRUE(CC_CalcCoefParas(blk.b, &in, len));
        std::vector<int32_t> want(kCcAmpLutLen, 0);
        for (int i = 0; i < len; i += 4) ++want[std::min<int>(f.amp[i], kCcAmpLutLen - 1)];
        ASSERT_EQ(std::vector<int32_t>(blk.b->piAmpHist, blk.b->piAmpHist + kCcAmpLutLen), want) << "length " << len;
    }
}

// The depth scale is the percentile of every fourth pixel's depth, whatever the length's parity
// of samples and wherever the depths lie.
TEST(PpConfidence, DepthScaleCountsEveryFourthPixel) {
    std::mt19937 rng(9);
    for (int len : {1, 3, 4, 5, 8, 9, 13, 61, 64, 65, 1001}) {
        Block blk;
        Frame f(len, 1, 0);
        for (auto& d : f.depth) d = static_cast<uint16_t>(rng() % 3 == 0 ? 65535 - rng() % 4 : rng() % 2000);
        CC_INPARAS in = f.In(blk.b, false);
        ASSERT_TRUE(CC_CalcCoefParas(blk.b, &in, len));
        std::vector<int32_t> hist(kCcDepthLutLen, 0);
        for (int i = 0; i < len; i += 4) ++hist[f.depth[i]];
        float skip = 0.0f, p = 0.0f;
        CC_CalcHistParas(static_cast<float>(blk.b->pstGlbVars->ucThRepairLowConfidence) / 255.0f, &skip, &p);
        const CC_GLBVAR& v = *blk.b->pstGlbVars;
        EXPECT_EQ(v.fDepthHistParasBuffer[v.iCoefBufferEndId],
                  CC_CalcDepthConfByHist(hist.data(), len, kCcDepthLutLen, skip, p))
            << "length " << len;
    }
}

// Each frame's depth scale comes from its own counts alone: a frame after one with nearer depths,
// and one with the largest depth, give the scale a fresh block gives them.
TEST(PpConfidence, DepthScaleIgnoresEarlierFrames) {
    constexpr int kLen = 64;
    const auto scaleOf = [](Block& blk, Frame& f) {
        CC_INPARAS in = f.In(blk.b, false);
        EXPECT_TRUE(CC_CalcCoefParas(blk.b, &in, kLen));
        const CC_GLBVAR& v = *blk.b->pstGlbVars;
        return v.fDepthHistParasBuffer[v.iCoefBufferEndId];
    };
    Frame nearer(kLen, 1, 200), farther(kLen, 1, 0), top(kLen, 1, 65535);
    for (int i = 0; i < kLen; ++i) farther.depth[i] = static_cast<uint16_t>(900 + 10 * i);
    Block run;
    for (Frame* f : {&nearer, &farther, &top, &nearer, &farther}) {
        Block fresh;
        EXPECT_EQ(scaleOf(run, *f), scaleOf(fresh, *f)) << "first depth " << f->depth[0];
    }
}

TEST(PpConfidence, PercentilesAndRing) {
    float s = 0, p = 0;
    CC_CalcHistParas(51.0f / 255.0f, &s, &p);
    EXPECT_FLOAT_EQ(s, 0.047f);
    EXPECT_FLOAT_EQ(p, 0.475f);
    CC_CalcHistParas(0.0f, &s, &p);
    EXPECT_FLOAT_EQ(s, 0.012f);
    EXPECT_FLOAT_EQ(p, 0.5f);

    CC_GLBVAR v{};
    CC_InitCoefBuffers(&v);
    float a = 0, d = 0;
    CC_UpdateConfBuffers(&v, 30.0f, 900.0f);
    CC_GetFilterConfs(&v, &a, &d);
    EXPECT_EQ(a, 30.0f) << "first frame: its own scales";
    EXPECT_EQ(d, 900.0f);
    for (int k = 1; k <= 11; ++k) CC_UpdateConfBuffers(&v, 10.0f * k, 0.0f);
    CC_GetFilterConfs(&v, &a, &d);
    EXPECT_EQ(a, 65.0f) << "mean of 20 .. 110, the last ten";
    EXPECT_EQ(d, 0.0f);
    EXPECT_EQ(v.iCoefBufferEndId, 1);

    // Amplitude walks down from the top bin, depth up from bin 0.
    std::vector<int32_t> hist(kCcAmpLutLen, 0);
    hist[10] = 5;
    hist[300] = 5;
    EXPECT_EQ(CC_CalcAmpConfByHist(hist.data(), 40, kCcAmpLutLen, 0.5f), 10.0f);
    EXPECT_EQ(CC_CalcAmpConfByHist(hist.data(), 400, kCcAmpLutLen, 0.5f), 250.0f) << "none exceeds";
    EXPECT_EQ(CC_CalcDepthConfByHist(hist.data(), 40, kCcAmpLutLen, 0.1f, 0.4f), 300.0f)
        << "5 samples do not exceed (0.4 + 0.1) x 10";
    EXPECT_EQ(CC_CalcDepthConfByHist(hist.data(), 40, kCcAmpLutLen, 0.0f, 0.4f), 10.0f);
}

// Without amplitude: 255, or between 40 and 201; a depth at or below the scale gives 255.
TEST(PpConfidence, DepthOnlyConfidence) {
    Block blk;
    Frame f(16, 8, 0);
    for (int i = 0; i < f.w * f.h; ++i) f.depth[i] = static_cast<uint16_t>(100 * (i % 32));
    CC_INPARAS in = f.In(blk.b, false);
    CC_OUTPARAS out = Out(f.conf.data());
    ASSERT_EQ(CC_CalculateConfidence(&in, &out, 0), 0u);
    float a = 0, d = 0;
    CC_GetFilterConfs(blk.b->pstGlbVars, &a, &d);
    EXPECT_EQ(a, 0.0f);
    EXPECT_GT(d, 0.0f);
    for (int i = 0; i < f.w * f.h; ++i) {
        const int c = f.conf[i];
        EXPECT_TRUE(c == 255 || (c >= 40 && c <= 201)) << c;
        if (f.depth[i] <= d) {
            EXPECT_EQ(c, 255);
        }
    }
}

// With amplitude: amplitude 0 gives 0 once the scale is positive; a large product gives 255.
TEST(PpConfidence, DepthAndAmplitudeConfidence) {
    Block blk;
    // Sampled pixels (every 4th) sit at 2000, so D = 2000 and A = 499 (half the samples are
    // at amplitude 800, bin 499). Depth 100 has coefficient 128: 128 x 125 >= 13107 gives 255;
    // depth 2000 has 102: 102 x 125 = 12750 gives 198.
    Frame f(8, 8, 100);
    for (int i = 0; i < 64; ++i) {
        f.amp[i] = static_cast<uint16_t>(i % 8 == 0 ? 0 : 800);
        if (i % 4 == 0) f.depth[i] = 2000;
    }
    CC_INPARAS in = f.In(blk.b, true);
    CC_OUTPARAS out = Out(f.conf.data());
    ASSERT_EQ(CC_CalculateConfidence(&in, &out, 0), 0u);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(f.conf[i], i % 8 == 0 ? 0 : i % 4 == 0 ? 198 : 255) << i;
}

// Fewer than 4 pixels: only pixel 0 is sampled and n = 0, so its own values are the scales.
TEST(PpConfidence, TinyImageSamplesPixelZero) {
    Block blk;
    Frame f(3, 1, 700);
    f.amp = {42, 9, 9};
    CC_INPARAS in = f.In(blk.b, true);
    CC_OUTPARAS out = Out(f.conf.data());
    ASSERT_EQ(CC_CalculateConfidence(&in, &out, 0), 0u);
    float a = 0, d = 0;
    CC_GetFilterConfs(blk.b->pstGlbVars, &a, &d);
    EXPECT_EQ(a, 42.0f);
    EXPECT_EQ(d, 700.0f);
}

// Bits 2, 5, 6 always zero the confidence; bit 4 only with the fly-pixel style on; bit 0 never.
TEST(PpConfidence, FlagMasks) {
    struct Case {
        uint8_t flag;
        BBOOL style;
        bool zeroed;
    } cases[] = {{0x04, 0, true}, {0x20, 0, true}, {0x40, 1, true}, {0x10, 0, false},
                 {0x10, 1, true}, {0x01, 1, false}, {0x8B, 1, false}};
    for (const Case& c : cases) {
        Block blk;
        Frame f(4, 4, 100);
        for (auto& x : f.flag) x.ucFlagValue = c.flag;
        CC_INPARAS in = f.In(blk.b, false);
        in.bEnableDeFlyPixelStyle = c.style;
        CC_OUTPARAS out = Out(f.conf.data());
        CC_CalculateConfidence(&in, &out, 0);
        EXPECT_EQ(f.conf[5] == 0, c.zeroed) << int(c.flag) << " style " << int(c.style);
    }
}

TEST(PpConfidence, VectorFlagZeroingEqualsScalarOnTailWidths) {
    std::mt19937 rng(3);
    for (int len : {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65}) {
        std::vector<FLAG_PIXEL> flag(len);
        std::vector<uint8_t> c(len + 16, 0xEE);
        for (auto& x : flag) x.ucFlagValue = static_cast<uint8_t>(rng());
        for (int i = 0; i < len; ++i) c[i] = static_cast<uint8_t>(rng());
        std::vector<uint8_t> ref = c;
        CC_ZeroFlaggedConfidence_Scalar(flag.data(), ref.data(), len, 0x74);
        for (int team : {1, 3}) {
            std::vector<uint8_t> got = c;
            CC_ZeroFlaggedConfidence(flag.data(), got.data(), len, 0x74, team);
            ASSERT_EQ(got, ref) << len;  // includes the sentinel tail
        }
    }
}

// Depth x amplitude confidence on tail lengths against the rule: products that wrap at 16 bits,
// amplitudes past the table, coefficients at and above the 80 % threshold; team sizes 1 and 3.
TEST(PpConfidence, DepthAmplitudeLanesEqualTheRuleOnTailWidths) {
    std::mt19937 rng(9);
    std::vector<uint16_t> depthLut(kCcDepthLutLen), ampLut(kCcAmpLutLen);
    for (auto& v : depthLut) v = static_cast<uint16_t>(rng() % 3 == 0 ? rng() : rng() % 200);
    for (auto& v : ampLut) v = static_cast<uint16_t>(rng() % 3 == 0 ? rng() : rng() % 200);
    // Scale 2^14 is the module's; the others bound the lanes' integer form (below 2^9 one lane).
    for (int shift : {8, 9, 14, 15}) {
        const int S = 1 << shift, threshold = static_cast<int>(S * 0.8);
        for (int len : qo_test::TailWidthsAnd({200})) {
            std::vector<uint16_t> depth(len), amp(len);
            for (auto& v : depth) v = static_cast<uint16_t>(rng());
            for (auto& v : amp) v = static_cast<uint16_t>(rng() % 700);
            std::vector<uint8_t> want(len + 16, 0xEE);
            for (int i = 0; i < len; ++i) {
                int c = static_cast<uint16_t>(depthLut[depth[i]] * ampLut[std::min<int>(amp[i], kCcAmpLutLen - 1)]);
                if (c >= threshold) c = S;
                want[i] = static_cast<uint8_t>(std::min(static_cast<int>(c * (255.0f / S) + 0.5f), 255));
            }
            for (int team : {1, 3}) {
                std::vector<uint8_t> got(len + 16, 0xEE);
                CC_CalcCoefByDepthAmp(depth.data(), amp.data(), got.data(), len, depthLut.data(), ampLut.data(), shift,
                                      team);
                ASSERT_EQ(got, want) << len << " shift " << shift << " team " << team;  // and the sentinel tail
            }
        }
    }
}

TEST(PpConfidence, SameConfidenceAtEveryTeamSize) {
    std::mt19937 rng(5);
    Frame base(37, 11, 0);
    for (int i = 0; i < 37 * 11; ++i) {
        base.depth[i] = static_cast<uint16_t>(rng() % 5000);
        base.amp[i] = static_cast<uint16_t>(rng() % 700);
        base.flag[i].ucFlagValue = static_cast<uint8_t>(rng() % 5 == 0 ? rng() : 0);
    }
    std::vector<uint8_t> ref;
    for (int team : {1, 2, 4}) {
        Block blk;
        Frame f = base;
        CC_INPARAS in = f.In(blk.b, true);
        CC_OUTPARAS out = Out(f.conf.data());
        CC_CalculateConfidence(&in, &out, 0, team);
        if (ref.empty()) ref = f.conf;
        EXPECT_EQ(f.conf, ref) << team;
    }
}

// Hole repair: a pixel with bit 0 takes the largest sound neighbour and the threshold as its
// confidence; one whose neighbours all have bit 0 or 6 keeps both.
TEST(PpConfidence, HoleRepair) {
    const int w = 6, h = 5;
    Block blk;
    CC_SetDynamicParas(blk.b, 1, 77);
    std::vector<uint16_t> exp(GLB_DynBufferBytes(w, h).pusExpandImgTemp / 2);
    std::vector<FLAG_PIXEL> expFlag(GLB_DynBufferBytes(w, h).pucExpandFlagTemp);
    std::vector<uint16_t> tmp(GLB_DynBufferBytes(w, h).pusTemp / 2 + 64);
    GLB_DYN_BUFFERS shared{};
    shared.pusExpandImgTemp = exp.data();
    shared.pucExpandFlagTemp = expFlag.data();
    shared.pusTemp = tmp.data();
    shared.stBytes = GLB_DynBufferBytes(w, h);
    shared.stBytes.pusTemp = tmp.size() * 2;
    const auto run = [&](BBOOL repair) {
        Block blk2;
        CC_SetDynamicParas(blk2.b, repair, 77);
        Frame f(w, h, 1000);
        f.depth[2 * w + 2] = 0;
        f.flag[2 * w + 2].ucFlagValue = 0x01;
        f.depth[2 * w + 3] = 1500;
        f.depth[4 * w + 5] = 900;
        f.flag[4 * w + 5].ucFlagValue = 0x01;
        for (int i : {3 * w + 4, 3 * w + 5, 4 * w + 4}) f.flag[i].ucFlagValue = 0x40;
        CC_INPARAS in = f.In(blk2.b, false, &shared);
        CC_OUTPARAS out = Out(f.conf.data());
        out.fCostTimeMS_FlyPointProcess = 3.0f;
        in.bEnableCalcCostTime = 1;
        CC_CalculateConfidence(&in, &out, 0);
        EXPECT_EQ(out.bEnableCostTime_RepairLowConfidDepth, repair);
        return f;
    };
    const Frame off = run(0), on = run(1);
    EXPECT_EQ(on.depth[2 * w + 2], 1500);
    EXPECT_EQ(on.conf[2 * w + 2], 77);
    EXPECT_EQ(off.depth[2 * w + 2], 0);
    EXPECT_EQ(on.depth[4 * w + 5], 900) << "no sound neighbour";
    EXPECT_EQ(on.conf[4 * w + 5], off.conf[4 * w + 5]);
    EXPECT_EQ(on.conf[3 * w + 4], 0) << "fly pixels still zeroed";
}

// Regression: the tables were used even when they or a histogram could not be allocated.
// Now the frame gets confidence 255 and the caller a status bit; the check is offered to the
// set-up of the frame road.
TEST(PpConfidence, MissingTablesGiveFullConfidenceAndAStatus) {
    for (int missing = 0; missing < 4; ++missing) {
        Block blk;
        uint16_t** luts[2] = {&blk.b->pusAmpCoefLUT, &blk.b->pusDepthCoefLUT};
        int32_t** hists[2] = {&blk.b->piAmpHist, &blk.b->piDepthHist};
        if (missing < 2) {
            PP_Free(*luts[missing]);
        } else {
            PP_Free(*hists[missing - 2]);
        }
        EXPECT_FALSE(CC_IsReady(blk.b));
        Frame f(5, 3, 400);
        CC_INPARAS in = f.In(blk.b, true);
        CC_OUTPARAS out = Out(f.conf.data());
        EXPECT_EQ(CC_CalculateConfidence(&in, &out, 0), static_cast<unsigned>(CC_FAIL_INVALID_GLB_TABLES));
        for (uint8_t c : f.conf) EXPECT_EQ(c, 255);
    }
    // Tables come zeroed from the allocation.
    Block blk;
    EXPECT_TRUE(CC_IsReady(blk.b));
    for (int i = 0; i < kCcAmpLutLen; ++i) ASSERT_EQ(blk.b->pusAmpCoefLUT[i], 0);
    for (int i = 0; i < kCcDepthLutLen; ++i) ASSERT_EQ(blk.b->piDepthHist[i], 0);
    PP_FailAllocationAfter(1);
    void* b = CC_AllocateFixGlbBuffers();
    PP_FailAllocationAfter(-1);
    EXPECT_EQ(b, nullptr) << "block without variables is given back";
}

TEST(PpConfidence, EntryStatusWords) {
    Block blk;
    Frame f(4, 4, 100);
    CC_INPARAS in = f.In(blk.b, false);
    CC_OUTPARAS out{};
    EXPECT_EQ(CC_CalculateConfidence(&in, &out, 0), 1u);
    out.pucConfidence = f.conf.data();
    in.pThisGlbBuffer = nullptr;
    EXPECT_EQ(CC_CalculateConfidence(&in, &out, 0), 2u);
    in.pThisGlbBuffer = blk.b;
    in.pusDepth = nullptr;
    EXPECT_EQ(CC_CalculateConfidence(&in, &out, 0), 0u);
    for (uint8_t c : f.conf) EXPECT_EQ(c, 7) << "nothing written";
    EXPECT_EQ(blk.b->pstGlbVars->bEnableInitOnce, 0) << "ring cleared once";
}

// The handle copies the hole-repair switch and threshold into the module at configuration.
TEST(PpConfidence, DynamicConfigurationReachesTheModule) {
    unsigned int init = 0;
    void* h = qotppInit(&init, 16, 8, 0, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(init, 0u);
    auto* cc = static_cast<CC_GLB_BUFFERS*>(static_cast<GLB_BUFFERS*>(h)->pGlbBuffer_CC);
    ASSERT_NE(cc, nullptr);
    EXPECT_EQ(cc->pstGlbVars->ucThRepairLowConfidence, 51);
    EXPECT_TRUE(CC_IsReady(cc));
    PP_DYNPARA p{};
    PRE_SetDefaultDynamicParas(&p);
    p.sXL = 0, p.sYT = 0, p.sXR = 15, p.sYB = 7;
    p.ucEnableDeHoles = 1;
    p.ucThRepairLowConfidence = 200;
    unsigned int succ = 0, abn = 0;
    qotppSetDynamicConfig(h, &p, 16, 8, &succ, &abn, 0);
    EXPECT_EQ(cc->pstGlbVars->bEnableRepairLowConfidence, 1);
    EXPECT_EQ(cc->pstGlbVars->ucThRepairLowConfidence, 200);
    qotppRelease(&h, 0);
}
