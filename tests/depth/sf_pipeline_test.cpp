#include "depth/sf_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "depth/calc_depth.h"
#include "depth/depth_lanes.h"
#include "depth/phase_diff.h"
#include "pixel_buffers.h"

namespace {

using namespace NAMESPACE_CORR;

using Variant = void (*)(const SP_INPARAS*, const SP_OUTPARAS*, const SP_FRMPARAS*);

struct VariantInfo {
    const char* name;
    Variant fn;
    bool mirror, binning, base;
};

const VariantInfo kVariants[] = {
    {"Plain", SP_Pipeline, false, false, false},
    {"Mirror", SP_Pipeline_Mirror, true, false, false},
    {"DBinning", SP_Pipeline_DBinning, false, true, false},
    {"DBinning_Mirror", SP_Pipeline_DBinning_Mirror, true, true, false},
    {"BaseFreq", SP_Pipeline_BaseFreq, false, false, true},
    {"BaseFreq_Mirror", SP_Pipeline_BaseFreq_Mirror, true, false, true},
    {"DBinning_BaseFreq", SP_Pipeline_DBinning_BaseFreq, false, true, true},
    {"DBinning_BaseFreq_Mirror", SP_Pipeline_DBinning_BaseFreq_Mirror, true, true, true},
};

std::vector<int32_t> Table() {
    std::vector<int32_t> t(kAtan2LutLen);
    CD_CalcAtan2LUT_DistLSB(t.data());
    return t;
}

// Planes and tables of one frequency of n output pixels; the phase differences hold 2n
// elements so every variant can read them.
struct Rig {
    explicit Rig(int n, bool binning = false)
        : n(n), x(2 * n), y(2 * n), depth(n, kSentinel), amp(n, 0xBEEF), flag(n), fppn(n), wigImg(n, kSentinel),
          before(n, kSentinel), map(n), lut(Table()), wig(10, 0) {
        in.psPhaseDiff[0] = x.data();
        in.psPhaseDiff[1] = y.data();
        in.usOutWidth = static_cast<uint16_t>(n);
        in.usOutHeight = 1;
        in.usInWidth = static_cast<uint16_t>(binning ? 2 * n : n);
        in.usInHeight = 1;
        in.bSkipInvalidDigitalBinningCols = binning ? 1 : 0;
        in.fUnitOfDepth = 0.5f;
        out.piOutDepth = depth.data();
        out.pusOutAmp = amp.data();
        out.pcOutFlag = flag.data();
        // A mirror map that reverses the pixels (and names even elements under binning).
        for (int p = 0; p < n; ++p) map[p] = (binning ? 2 : 1) * (n - 1 - p);
        Bind();
    }
    void Bind() {
        frm.piAtan2LUT = lut.data();
        frm.iThPhSubLow31 = 10;
        frm.piLUTErrLSB = wig.data();
        frm.iLUTErrLSBLen = static_cast<int32_t>(wig.size());
        frm.piWigCorrErrImageLSB = wigImg.data();
        frm.piBaseFreqDepthLSBBeforeWigCorr = before.data();
        frm.piFPPNErrImageLSB = fppn.data();
        frm.piOut2PhaseCoorMap = map.data();
        frm.iTeamSize = 1;
    }
    Rig(const Rig&) = delete;  // the records point into the planes
    Rig& operator=(const Rig&) = delete;
    // Input element of output pixel p in a variant.
    int Elem(const VariantInfo& v, int p) const { return v.mirror ? map[p] : (v.binning ? 2 * p : p); }

    static constexpr int32_t kSentinel = -123456;
    int n;
    std::vector<int16_t> x, y;
    std::vector<int32_t> depth;
    std::vector<uint16_t> amp;
    std::vector<FLAG_PIXEL> flag;
    std::vector<int32_t> fppn, wigImg, before, map, lut, wig;
    SP_INPARAS in{};
    SP_OUTPARAS out{};
    SP_FRMPARAS frm{};
};

// Reference of one pixel from a given phase: corrected depth before the wrap.
int64_t Corrected(const Rig& r, int p, int32_t phase) {
    int i = static_cast<int>(static_cast<float>(phase) * r.in.fUnitOfDepth + 0.5f) - r.frm.iLUTDistLSB_Start;
    i = std::clamp(i, 0, r.frm.iLUTErrLSBLen - 1);
    return int64_t{phase} - r.wig[i] - r.fppn[p] - r.frm.iTOffsetLSB - r.frm.iManualOffsetLSB;
}

TEST(SFreqPipeline, NegativeDepthWrapsByWholeCycles) {
    struct Case {
        int32_t fppn;
        int32_t depth;
        uint8_t flagAdded;
    };
    // x = 1, y = 0 gives phase 0, so the depth is -fppn.
    const Case cases[] = {{1, 29999, 0x08},       {30000, 30000, 0x10}, {30001, 29999, 0x10},
                          {60001, 29999, 0x18},   {0, 0, 0x00},         {-5, 5, 0x00}};
    // n = 8 runs them through the vector kernel, n = 1 through the scalar loop.
    for (int n : {8, 1}) {
        for (const Case& c : cases) {
            Rig r(n);
            std::fill(r.x.begin(), r.x.end(), 1000);
            std::fill(r.fppn.begin(), r.fppn.end(), c.fppn);
            for (auto& f : r.flag) f.ucFlagValue = 0x02;  // unrelated bits survive
            SP_Pipeline(&r.in, &r.out, &r.frm);
            for (int p = 0; p < n; ++p) {
                EXPECT_EQ(r.depth[p], c.depth) << n << " " << c.fppn;
                EXPECT_EQ(r.flag[p].ucFlagValue, 0x02 | c.flagAdded) << n << " " << c.fppn;
            }
        }
    }
}

TEST(SFreqPipeline, OffsetsAndWigglingTableEnds) {
    // Phase 7500 (x = 0, y > 0) at 0.5 mm per step is raw distance 3750 mm.
    struct Case {
        int32_t start;     // millimetre of entry 0
        int32_t expected;  // depth
    };
    // Table {100, 200, 300}: 3750 - start is the index; below 0 takes entry 0, beyond the end
    // the last entry.
    const Case cases[] = {{3749, 7500 - 200 - 7 - 11 - 13}, {5000, 7500 - 100 - 7 - 11 - 13},
                          {0, 7500 - 300 - 7 - 11 - 13}};
    for (int n : {4, 3}) {
        for (const Case& c : cases) {
            Rig r(n);
            std::fill(r.y.begin(), r.y.end(), 500);
            r.wig = {100, 200, 300};
            r.Bind();
            r.frm.iLUTDistLSB_Start = c.start;
            std::fill(r.fppn.begin(), r.fppn.end(), 7);
            r.frm.iTOffsetLSB = 11;
            r.frm.iManualOffsetLSB = 13;
            SP_Pipeline_BaseFreq(&r.in, &r.out, &r.frm);
            for (int p = 0; p < n; ++p) {
                EXPECT_EQ(r.depth[p], c.expected) << n << " " << c.start;
                EXPECT_EQ(r.before[p], 7500);
                EXPECT_EQ(r.wigImg[p], 7500 - 7 - 11 - 13 - c.expected);
                EXPECT_EQ(r.amp[p], 250);
            }
        }
    }
}

// The vector kernels do exactly their prefix: N = 10 plain gives 8, N = 40 binning gives 32,
// and nothing past it is touched.
TEST(SFreqPipeline, VectorPrefixSplit) {
    struct Case {
        int n;
        bool binning;
        int prefix;
    };
    const Case cases[] = {{10, false, 8}, {3, false, 0}, {40, true, 32}, {15, true, 0}, {47, true, 32}};
    for (const Case& c : cases) {
        for (bool base : {false, true}) {
            Rig r(c.n, c.binning);
            std::fill(r.x.begin(), r.x.end(), 300);
            std::fill(r.y.begin(), r.y.end(), 400);
            const auto kernel = c.binning ? (base ? SP_Pipeline_DBinning_BaseFreq_SIMD : SP_Pipeline_DBinning_SIMD)
                                          : (base ? SP_Pipeline_BaseFreq_SIMD : SP_Pipeline_SIMD);
            EXPECT_EQ(kernel(&r.in, &r.out, &r.frm), c.prefix);
            for (int p = 0; p < c.n; ++p) {
                const bool done = p < c.prefix;
                EXPECT_EQ(r.amp[p] == 0xBEEF, !done) << c.n << " " << p;
                EXPECT_EQ(r.depth[p] == Rig::kSentinel, !done) << c.n << " " << p;
                EXPECT_EQ(r.before[p] == Rig::kSentinel, !(done && base)) << c.n << " " << p;
            }
        }
    }
}

// Under binning, output pixel p reads element 2p in both parts: the odd elements hold values
// that would show if they were read. N = 40: pixels 32..39 come from elements 64, 66, .., 78.
TEST(SFreqPipeline, BinningReadsEvenElementsOnly) {
    for (int n : {40, 21}) {
        Rig r(n, true);
        const auto t = Table();
        for (int e = 0; e < 2 * n; ++e) {
            r.x[e] = static_cast<int16_t>(e % 2 ? -30000 : 100 + 37 * e);
            r.y[e] = static_cast<int16_t>(e % 2 ? 30000 : 50 * e - 900);
        }
        SP_Pipeline_DBinning(&r.in, &r.out, &r.frm);
        for (int p = 0; p < n; ++p) {
            const int32_t phase = CD_CalcDistByPhaseDiff(r.x[2 * p], r.y[2 * p], t.data());
            EXPECT_LE(std::abs(r.depth[p] - phase), 2) << n << " " << p;
            EXPECT_LE(std::abs(r.amp[p] - CD_CalcAmplitude(r.x[2 * p], r.y[2 * p])), 1) << n << " " << p;
        }
    }
}

// Which pixels each variant marks with the weak-signal bit (set when |x| < 10, cleared
// otherwise): N = 37 has a vector prefix of 36 (plain) or 32 (binning).
TEST(SFreqPipeline, WeakSignalFlagMatrix) {
    const int n = 37;
    for (const VariantInfo& v : kVariants) {
        const int prefix = v.mirror ? 0 : (v.binning ? 32 : 36);
        const bool marks = v.mirror ? !(v.binning && v.base) : v.binning;
        for (int weak = 0; weak <= 1; ++weak) {
            Rig r(n, v.binning);
            std::fill(r.x.begin(), r.x.end(), weak ? -9 : 10);
            std::fill(r.y.begin(), r.y.end(), 700);
            const uint8_t before = weak ? 0x00 : 0x01;
            for (auto& f : r.flag) f.ucFlagValue = before;
            v.fn(&r.in, &r.out, &r.frm);
            for (int p = 0; p < n; ++p) {
                const bool touched = marks && p >= prefix;
                const uint8_t expected = touched ? (weak ? 0x01 : 0x00) : before;
                ASSERT_EQ(r.flag[p].ucFlagValue, expected) << v.name << " weak=" << weak << " p=" << p;
            }
        }
    }
}

void FillRandom(Rig& r, std::mt19937& rng) {
    std::uniform_int_distribution<int> diff(-4000, 4000), fppn(-300, 0);
    for (auto& v : r.x) v = static_cast<int16_t>(diff(rng));
    for (auto& v : r.y) v = static_cast<int16_t>(diff(rng));
    for (int i = 0; i < 5; ++i) r.x[std::uniform_int_distribution<int>(0, 2 * r.n - 1)(rng)] = 0;
    // Non-positive corrections keep the depth away from the wrap, so a one-step phase
    // difference between the lanes cannot change the cycle count.
    for (auto& v : r.fppn) v = fppn(rng);
    r.wig.resize(20001);
    for (size_t i = 0; i < r.wig.size(); ++i) r.wig[i] = -static_cast<int32_t>(i / 8);  // smooth
    r.Bind();
    r.frm.iLUTDistLSB_Start = -5000;
    r.frm.iTOffsetLSB = -3;
    r.frm.iManualOffsetLSB = -4;
}

// Every variant against an independent per-pixel reference on random planes, for widths around
// the vector block sizes; the vector prefix may differ by one table step (and so by one step
// of the smooth wiggling table) and by one in the amplitude.
TEST(SFreqPipeline, VariantsMatchPerPixelReference) {
    std::mt19937 rng(11);
    const auto t = Table();
    for (const VariantInfo& v : kVariants) {
        for (int n : qo_test::kTailWidths) {
            Rig r(n, v.binning);
            FillRandom(r, rng);
            v.fn(&r.in, &r.out, &r.frm);
            const int prefix = v.mirror ? 0 : (v.binning ? n & ~15 : n & ~3);
            for (int p = 0; p < n; ++p) {
                const int e = r.Elem(v, p);
                const int32_t phase = CD_CalcDistByPhaseDiff(r.x[e], r.y[e], t.data());
                const int64_t expected = Corrected(r, p, phase);
                const int tol = p < prefix ? 3 : 0;
                ASSERT_LE(std::llabs(r.depth[p] - expected), tol) << v.name << " n=" << n << " p=" << p;
                ASSERT_LE(std::abs(r.amp[p] - CD_CalcAmplitude(r.x[e], r.y[e])), p < prefix ? 1 : 0)
                    << v.name << " n=" << n << " p=" << p;
                if (v.base) {
                    ASSERT_LE(std::abs(r.before[p] - phase), p < prefix ? 2 : 0) << v.name << " p=" << p;
                    ASSERT_EQ(r.depth[p], r.before[p] - r.wigImg[p] - r.fppn[p] + 3 + 4) << v.name << " p=" << p;
                } else {
                    ASSERT_EQ(r.before[p], Rig::kSentinel);
                    ASSERT_EQ(r.wigImg[p], Rig::kSentinel);
                }
            }
        }
    }
}

// Planes, tables and offsets of `from` into `to`, a rig of the same size.
void CopyInputs(const Rig& from, Rig& to) {
    to.x = from.x;
    to.y = from.y;
    to.fppn = from.fppn;
    to.wig = from.wig;
    to.Bind();
    to.frm.iLUTDistLSB_Start = from.frm.iLUTDistLSB_Start;
    to.frm.iTOffsetLSB = from.frm.iTOffsetLSB;
    to.frm.iManualOffsetLSB = from.frm.iManualOffsetLSB;
}

// Every output plane of two rigs of the same size, flags included.
void ExpectSameOutputs(const Rig& a, const Rig& b) {
    ASSERT_EQ(a.depth, b.depth);
    ASSERT_EQ(a.amp, b.amp);
    ASSERT_EQ(a.before, b.before);
    ASSERT_EQ(a.wigImg, b.wigImg);
    for (int p = 0; p < a.n; ++p) ASSERT_EQ(a.flag[p].ucFlagValue, b.flag[p].ucFlagValue) << p;
}

// The pipeline's vector blocks give the library's vector phase and amplitude rules bit for bit:
// every 16-bit x against edge and random values of y, and the other way round, then pairs drawn
// over the whole square.
TEST(SFreqPipeline, VectorBlocksFollowTheSharedVectorRules) {
    constexpr int kAll = 65536;
    std::vector<int> some = {-32768, -32767, -16384, -4095, -2, -1, 0, 1, 2, 4095, 16384, 32766, 32767};
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> any(-32768, 32767);
    for (int i = 0; i < 16; ++i) some.push_back(any(rng));
    const auto t = Table();
    Rig r(kAll);
    r.in.usOutWidth = r.in.usInWidth = 256;  // the pixel count does not fit one row's width
    r.in.usOutHeight = r.in.usInHeight = 256;
    r.frm.piLUTErrLSB = r.frm.piFPPNErrImageLSB = nullptr;
    const auto check = [&] {
        ASSERT_EQ(SP_Pipeline_SIMD(&r.in, &r.out, &r.frm), kAll);
        for (int p = 0; p < kAll; p += 4) {
            const auto x = cv::v_load_expand(&r.x[p]), y = cv::v_load_expand(&r.y[p]);
            int32_t phase[4];
            cv::v_store(phase, CD_CalcDistByPhaseDiff_SIMD(x, y, t.data()));
            uint16_t amp[4];
            depth_lanes::VectorLane::StoreAmp(amp, x, y);
            for (int k = 0; k < 4; ++k) {
                ASSERT_EQ(r.depth[p + k], phase[k]) << "x=" << r.x[p + k] << " y=" << r.y[p + k];
                ASSERT_EQ(r.amp[p + k], amp[k]) << "x=" << r.x[p + k] << " y=" << r.y[p + k];
            }
        }
    };
    for (int across = 0; across < 2; ++across) {
        for (int v : some) {
            for (int i = 0; i < kAll; ++i) {
                r.x[i] = static_cast<int16_t>(across ? v : i - 32768);
                r.y[i] = static_cast<int16_t>(across ? i - 32768 : v);
            }
            check();
        }
    }
    for (int round = 0; round < 16; ++round) {
        for (int i = 0; i < kAll; ++i) {
            r.x[i] = static_cast<int16_t>(any(rng));
            r.y[i] = static_cast<int16_t>(any(rng));
        }
        check();
    }
}

// A frame without a wiggling table or fixed-pattern image (null) gives exactly what all-zero
// ones give, in every variant and on both lanes; positive offsets make some depths wrap.
TEST(SFreqPipeline, AbsentTablesActAsZeroTables) {
    std::mt19937 rng(23);
    for (const VariantInfo& v : kVariants) {
        for (int n : qo_test::TailWidthsAnd({1001})) {
            for (int absent = 1; absent <= 3; ++absent) {  // bit 0: wiggling, bit 1: fixed pattern
                Rig zero(n, v.binning), none(n, v.binning);
                FillRandom(zero, rng);
                zero.frm.iTOffsetLSB = 700;
                zero.frm.iManualOffsetLSB = 90;
                if (absent & 1) std::fill(zero.wig.begin(), zero.wig.end(), 0);
                if (absent & 2) std::fill(zero.fppn.begin(), zero.fppn.end(), 0);
                CopyInputs(zero, none);
                if (absent & 1) none.frm.piLUTErrLSB = nullptr;
                if (absent & 2) none.frm.piFPPNErrImageLSB = nullptr;
                v.fn(&zero.in, &zero.out, &zero.frm);
                v.fn(&none.in, &none.out, &none.frm);
                SCOPED_TRACE(testing::Message() << v.name << " n=" << n << " absent=" << absent);
                ASSERT_NO_FATAL_FAILURE(ExpectSameOutputs(none, zero));
            }
        }
    }
}

// Differences formed from four phase planes give what the planes of the phase-difference step
// give, in every variant, for widths around the block sizes, with phases over the whole 16-bit
// range (so some differences saturate) and at one and three threads. The term planes hold just
// the elements the variant may read, so a read past them shows under the address sanitizer.
TEST(SFreqPipeline, DifferencesFromTermsMatchTheirPlanes) {
    std::mt19937 rng(31);
    std::uniform_int_distribution<int> wide(0, 65535), sensor(0, 4095);
    for (const VariantInfo& v : kVariants) {
        for (int n : qo_test::TailWidthsAnd({1001})) {
            for (int team : {1, 3}) {
                Rig planes(n, v.binning), terms(n, v.binning);
                FillRandom(planes, rng);
                const int len = v.binning ? 2 * n : n;
                std::vector<std::vector<uint16_t>> t(4, std::vector<uint16_t>(len));
                for (auto& plane : t)
                    for (auto& e : plane) e = static_cast<uint16_t>(rng() % 2 ? wide(rng) : sensor(rng));
                PDP_CalcPhaseDiffPair(t[0].data(), t[1].data(), t[2].data(), t[3].data(), planes.x.data(),
                                      planes.y.data(), len, 1);
                CopyInputs(planes, terms);
                std::fill(terms.x.begin(), terms.x.end(), int16_t{0x2345});  // never read
                std::fill(terms.y.begin(), terms.y.end(), int16_t{-0x2345});
                for (int k = 0; k < 4; ++k) terms.in.pusDiffTerms[k] = t[k].data();
                terms.frm.iTeamSize = team;
                v.fn(&planes.in, &planes.out, &planes.frm);
                v.fn(&terms.in, &terms.out, &terms.frm);
                SCOPED_TRACE(testing::Message() << v.name << " n=" << n << " team=" << team);
                ASSERT_NO_FATAL_FAILURE(ExpectSameOutputs(terms, planes));
            }
        }
    }
}

// The monitored pixel alone: its phase differences read where the variant reads them (from the
// planes or from the four terms), the one-lane table phase and the wiggling error the pass
// subtracts; on every pixel the pass itself computed one lane at a time, they give its depth.
TEST(SFreqPipeline, TracedPixelFollowsTheVariantsReadsAndItsOneLaneRule) {
    std::mt19937 rng(41);
    const auto t = Table();
    constexpr int n = 21;
    for (const VariantInfo& v : kVariants) {
        for (bool terms : {false, true}) {
            SCOPED_TRACE(testing::Message() << v.name << (terms ? " from terms" : " from planes"));
            Rig r(n, v.binning);
            FillRandom(r, rng);
            if (!v.mirror) r.frm.piOut2PhaseCoorMap = nullptr;
            const int len = v.binning ? 2 * n : n;
            std::vector<std::vector<uint16_t>> planes(4, std::vector<uint16_t>(len));
            if (terms) {
                for (auto& plane : planes)
                    for (auto& e : plane) e = static_cast<uint16_t>(rng() % 4096);
                PDP_CalcPhaseDiffPair(planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data(),
                                      r.x.data(), r.y.data(), len, 1);
                for (int k = 0; k < 4; ++k) r.in.pusDiffTerms[k] = planes[k].data();
            }
            const std::vector<int16_t> x = r.x, y = r.y;
            if (terms) {  // the terms are read, never the planes
                std::fill(r.x.begin(), r.x.end(), int16_t{0x2345});
                std::fill(r.y.begin(), r.y.end(), int16_t{-0x2345});
            }
            v.fn(&r.in, &r.out, &r.frm);
            const int prefix = v.mirror ? 0 : (v.binning ? n & ~15 : n & ~3);
            for (int p = 0; p < n; ++p) {
                const int e = r.Elem(v, p);
                const int32_t phase = CD_CalcDistByPhaseDiff(x[e], y[e], t.data());
                const SP_PIXELTRACE traced = SP_TracePixel(&r.in, &r.frm, p);
                ASSERT_EQ(traced.iPhaseLSB, phase) << p;
                ASSERT_EQ(Corrected(r, p, phase), phase - traced.iWigErrLSB - r.fppn[p] + 3 + 4) << p;
                if (p >= prefix) {
                    ASSERT_EQ(r.depth[p], traced.iPhaseLSB - traced.iWigErrLSB - r.fppn[p] + 3 + 4) << p;
                }
            }
            r.frm.piLUTErrLSB = nullptr;  // no table: nothing subtracted
            EXPECT_EQ(SP_TracePixel(&r.in, &r.frm, n - 1).iWigErrLSB, 0);
        }
    }
}

TEST(SFreqPipeline, SameResultsAtOneAndSeveralThreads) {
    std::mt19937 rng(5);
    for (const VariantInfo& v : kVariants) {
        Rig a(1001, v.binning);
        FillRandom(a, rng);
        Rig b(1001, v.binning);
        CopyInputs(a, b);
        a.frm.iTeamSize = 1;
        b.frm.iTeamSize = 3;
        v.fn(&a.in, &a.out, &a.frm);
        v.fn(&b.in, &b.out, &b.frm);
        EXPECT_EQ(a.depth, b.depth) << v.name;
        EXPECT_EQ(a.amp, b.amp) << v.name;
        EXPECT_EQ(a.before, b.before) << v.name;
        EXPECT_EQ(a.wigImg, b.wigImg) << v.name;
        for (int p = 0; p < a.n; ++p) ASSERT_EQ(a.flag[p].ucFlagValue, b.flag[p].ucFlagValue) << v.name;
    }
}

// Phase differences reaching every entry of the corrected-phase table, the phase each gives
// and the entry: every eighth of a turn k and arctangent index i, built back through the folds
// from the pair (8190, 2i) (whose integer and single-precision quotients are both i exactly),
// then y = 0 with x of both signs.
struct PhaseEntryCase {
    int16_t x, y;
    int32_t phase;
};
std::vector<PhaseEntryCase> EveryPhaseEntry(const std::vector<int32_t>& lut) {
    std::vector<PhaseEntryCase> cases;
    for (int k = 0; k < 8; ++k) {
        for (int i = 0; i < 4095; ++i) {
            int x = i == 0 ? 16380 : 8190, y = i == 0 ? 2 : 2 * i;
            if (k & 1) std::tie(x, y) = std::pair((x - y) / 2, (x + y) / 2);
            if (k & 2) std::tie(x, y) = std::pair(-y, x);
            if (k & 4) std::tie(x, y) = std::pair(-x, -y);
            cases.push_back({static_cast<int16_t>(x), static_cast<int16_t>(y), 3750 * k + lut[i]});
        }
    }
    for (const int x : {1, 1000, 32767, 0, -1, -32768}) cases.push_back({static_cast<int16_t>(x), 0, x >= 0 ? 0 : 15000});
    return cases;
}

// The corrected-phase table against the wiggling index per pixel, over every entry, on a
// wiggling table that both ends of the index clamp to and whose extreme errors wrap: the same
// planes from every variant without base-frequency outputs (vector blocks and one-lane pixels,
// 32766 pixels, not a multiple of 8) on teams of 1, 2 and 4.
TEST(SFreqPipeline, CorrectedPhaseTableGivesThePerPixelWigglingIndex) {
    const auto lut = Table();
    const std::vector<PhaseEntryCase> cases = EveryPhaseEntry(lut);
    const int n = static_cast<int>(cases.size());
    ASSERT_NE(n % 8, 0);
    for (const PhaseEntryCase& c : cases) {
        ASSERT_EQ(CD_CalcDistByPhaseDiff(c.x, c.y, lut.data()), c.phase) << c.x << " " << c.y;
        int32_t vec[4];
        cv::v_store(vec, CD_CalcDistByPhaseDiff_SIMD(cv::v_setall_s32(c.x), cv::v_setall_s32(c.y), lut.data()));
        ASSERT_EQ(vec[0], c.phase) << c.x << " " << c.y;
    }
    std::mt19937 rng(41);
    std::vector<int32_t> wig(5000);
    for (auto& e : wig) e = std::uniform_int_distribution<int32_t>(-2000, 2000)(rng);
    wig.front() = INT32_MIN;
    wig.back() = INT32_MAX;
    for (const VariantInfo& v : kVariants) {
        if (v.base) continue;
        Rig index(n, v.binning);
        for (int p = 0; p < n; ++p) {
            index.x[index.Elem(v, p)] = cases[p].x;
            index.y[index.Elem(v, p)] = cases[p].y;
        }
        for (auto& e : index.fppn) e = std::uniform_int_distribution<int32_t>(-300, 300)(rng);
        index.wig = wig;
        index.Bind();
        index.frm.iLUTDistLSB_Start = 100;  // phases below 200 clamp to entry 0, above 10199 to the last
        index.frm.iTOffsetLSB = 31;
        index.frm.iManualOffsetLSB = -7;
        v.fn(&index.in, &index.out, &index.frm);
        for (const int team : {1, 2, 4}) {
            Rig folded(n, v.binning);
            CopyInputs(index, folded);
            folded.frm.iTeamSize = team;
            std::vector<int32_t> table(kWigCorrPhaseLUTLen, Rig::kSentinel);
            SP_BuildWigCorrPhaseLUT(&folded.frm, folded.in.fUnitOfDepth, table.data());
            folded.frm.piWigCorrPhaseLUT = table.data();
            v.fn(&folded.in, &folded.out, &folded.frm);
            SCOPED_TRACE(testing::Message() << v.name << " team=" << team);
            ASSERT_NO_FATAL_FAILURE(ExpectSameOutputs(index, folded));
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The frame step on a hand-built handle.

#include "correction/correction_handle.h"
#include "correction/sf_frame_step.h"
#include "calibration_corrections/wiggling.h"

namespace {

struct Handle {
    explicit Handle(int n) : zeroImg(n, 0), zeroWig(10, 0), map(n), wigPhase(kWigCorrPhaseLUTLen) {
        fix.fThisUnitOfDepthMM[0] = fix.fThisUnitOfDepthMM[1] = fix.fThisUnitOfDepthMM[2] = 0.5f;
        fix.fThisUnitOfDepthMM[3] = 2.0f;
        dyn.piZeroImg = zeroImg.data();
        dyn.piZeroWigLUT = zeroWig.data();
        dyn.piWigCorrPhaseLUT = wigPhase.data();
        dyn.piOut2PhaseCoorMap = map.data();
        for (int p = 0; p < n; ++p) map[p] = n - 1 - p;
        cd = CD_AllocateFixGlbBuffers();
        cd->pstGlbVars->bEnableInitOnce = 1;
        uint32_t st = 0;
        CD_InitOnce(cd, &st, nullptr);
        glb.pstGlbFixVars = &fix;
        glb.pstGlbDynBuffers = &dyn;
        glb.pGlbBuffer_CD = cd;
    }
    ~Handle() { CD_ReleaseGlbBuffers(&glb.pGlbBuffer_CD); }
    GLB_FIXVAR fix{};
    GLB_DYN_BUFFERS dyn{};
    GLB_BUFFERS glb{};
    std::vector<int32_t> zeroImg, zeroWig, map, wigPhase;
    CD_GLB_BUFFERS* cd;
};

// x = 1000, y = 0 everywhere except pixel 0 (x = 0, y = 1000: phase 7500), so reading order shows.
void ForFrame(Rig& r, Handle& h, uint8_t f) {
    std::fill(r.x.begin(), r.x.end(), 1000);
    r.x[0] = 0;
    r.y[0] = 1000;
    r.in.pstGlbBuffers = &h.glb;
    r.in.ucFreqID = f;
}

TEST(SFreqPipelineFrame, InvalidRecordsChangeNothing) {
    Handle h(6);
    for (int broken = 0; broken < 4; ++broken) {
        Rig r(6);
        ForFrame(r, h, 0);
        if (broken == 0) r.in.ucFreqID = 4;
        if (broken == 1) r.in.psPhaseDiff[1] = nullptr;
        if (broken == 2) r.out.pcOutFlag = nullptr;
        if (broken == 3) r.in.usInWidth = 5;  // fewer elements than pixels
        uint32_t st = 0;
        SP_RunThisFreqPipeline(&r.in, &r.out, &st, nullptr, 0);
        EXPECT_EQ(st, 0u) << broken;
        EXPECT_EQ(r.depth, std::vector<int32_t>(6, Rig::kSentinel)) << broken;
    }
}

TEST(SFreqPipelineFrame, MissingTableOrZeroBuffersSetTheirBits) {
    Handle h(4);
    Rig r(4);
    ForFrame(r, h, 2);
    std::remove("vedazi_vuduzezuzezur_run_log.txt");
    h.cd->pstGlbVars->bHasAtan2LutCreated = 0;
    uint32_t st = 0;
    SP_RunThisFreqPipeline(&r.in, &r.out, &st, nullptr, 1);
    EXPECT_EQ(st, static_cast<uint32_t>(CORR_ARITH_FAIL_CALC_DEPTH));
    std::FILE* log = std::fopen("vedazi_vuduzezuzezur_run_log.txt", "rb");
    ASSERT_NE(log, nullptr);
    char text[256] = {};
    text[std::fread(text, 1, sizeof text - 1, log)] = 0;
    std::fclose(log);
    std::remove("vedazi_vuduzezuzezur_run_log.txt");
    EXPECT_STREQ(text,
                 "\n    CORR_ARITH_FAIL_CALC_DEPTH (of frequency 2th): \xC9\xEE\xB6\xC8\xBC\xC6\xCB\xE3\xCA\xA7\xB0\xDC\n"
                 "    ------ set input or output parameters failure!\n");

    h.cd->pstGlbVars->bHasAtan2LutCreated = 1;
    h.dyn.piZeroImg = nullptr;
    st = 0;
    SP_RunThisFreqPipeline(&r.in, &r.out, &st, nullptr, 0);
    EXPECT_EQ(st, static_cast<uint32_t>(CORR_ARITH_FAIL_ALLOCATE));
    EXPECT_EQ(r.depth, std::vector<int32_t>(4, Rig::kSentinel));
}

// The manual offset is taken from the frequency's calibration slot (slot 0 when unbound) and
// converted with the unit of the frame frequency, not the unit at the slot's index.
TEST(SFreqPipelineFrame, ManualOffsetUsesThisFrequencysUnit) {
    struct Case {
        uint8_t f, slot;
        int32_t offsetSteps;
    };
    // mm per slot: {10, 0, 0, 100}; unit 0.5 for frequencies 0..2, 2.0 for frequency 3.
    const Case cases[] = {{1, 3, 200}, {3, 3, 50}, {1, 255, 20}, {0, 0, 20}, {2, 1, 0}};
    for (const Case& c : cases) {
        Handle h(4);
        h.fix.bEnableManualOffsetCorr = 1;
        h.fix.sManualOffsetCorretionMM[0] = 10;
        h.fix.sManualOffsetCorretionMM[3] = 100;
        h.fix.ucEBD2CaliFreqID[c.f] = c.slot;
        Rig r(4);
        ForFrame(r, h, c.f);
        uint32_t st = 0;
        SP_RunThisFreqPipeline(&r.in, &r.out, &st, nullptr, 0);
        EXPECT_EQ(st, 0u);
        EXPECT_EQ(r.depth[0], 7500 - c.offsetSteps) << int(c.f) << " " << int(c.slot);
        EXPECT_EQ(r.depth[1], c.offsetSteps == 0 ? 0 : 30000 - c.offsetSteps) << int(c.f);
    }
}

TEST(SFreqPipelineFrame, MirrorAndBinningSelectTheirVariants) {
    const int n = 6;
    for (int mirror = 0; mirror <= 1; ++mirror) {
        for (int hasMap = 0; hasMap <= 1; ++hasMap) {
            Handle h(n);
            h.fix.stWorkSensorStatus.ePixelMirrorMode = mirror ? CORR_PIXEL_MIRROR_LR : CORR_PIXEL_MIRROR_OFF;
            if (!hasMap) h.dyn.piOut2PhaseCoorMap = nullptr;
            Rig r(n);
            ForFrame(r, h, 0);
            for (auto& fl : r.flag) fl.ucFlagValue = 0;
            SP_RunThisFreqPipeline(&r.in, &r.out, nullptr, nullptr, 0);
            const bool mirrored = mirror && hasMap;
            EXPECT_EQ(r.depth[0], mirrored ? 0 : 7500);
            EXPECT_EQ(r.depth[n - 1], mirrored ? 7500 : 0);
            EXPECT_EQ(r.flag[n - 1].ucIsPhSubLow31, mirrored ? 1 : 0);  // |x| = 0 < 10 from pixel 0
        }
    }
    Handle h(n);
    Rig r(n, true);
    ForFrame(r, h, 0);
    r.x[0] = 1000;
    r.y[0] = 0;
    r.x[2] = 0;  // output pixel 1 under binning
    r.y[2] = 1000;
    SP_RunThisFreqPipeline(&r.in, &r.out, nullptr, nullptr, 0);
    EXPECT_EQ(r.depth[1], 7500);
    EXPECT_EQ(r.depth[2], 0);
}

// The wiggling table of the frame's slot is subtracted whenever any entry is nonzero, however far
// into the table that entry lies; an all-zero table gives what no table gives, and the base
// frequency still gets its raw phases and a zero error image.
TEST(SFreqPipelineFrame, WigglingTableSubtractedUnlessAllZero) {
    const int n = 6, len = 200;
    for (const int nonzeroAt : {-1, 0, 63, 64, len - 1}) {
        for (const bool base : {false, true}) {
            Handle h(n);
            std::vector<int32_t> table(len, 0), errImg(n, Rig::kSentinel), before(n, Rig::kSentinel);
            if (nonzeroAt >= 0) table[nonzeroAt] = 7;
            WIG_GLBVAR vars{};
            vars.bEnableCorrect = 1;
            WIG_GLB_BUFFERS wig{};
            wig.pstGlbVars = &vars;
            wig.piLUTErrLSB[0] = table.data();
            wig.iStep1mmLUTLen[0] = len;
            wig.piWigCorrErrImageLSB[0] = errImg.data();
            wig.piBaseFreqDepthLSBBeforeWigCorr = before.data();
            h.glb.pGlbBuffer_WIG = &wig;
            h.fix.ucFusionBaseFreqID = base ? 0 : 1;
            Rig r(n);
            ForFrame(r, h, 0);
            uint32_t st = 0;
            SP_RunThisFreqPipeline(&r.in, &r.out, &st, nullptr, 0);
            ASSERT_EQ(st, 0u);
            // Pixel 0 (phase 7500, 3750 mm at unit 0.5) reads the last entry, the others (phase 0)
            // entry 0.
            const int32_t last = table[len - 1], first = table[0];
            EXPECT_EQ(r.depth[0], 7500 - last) << nonzeroAt;
            for (int p = 1; p < n; ++p) EXPECT_EQ(r.depth[p], first == 0 ? 0 : 30000 - first) << nonzeroAt << " " << p;
            if (base) {
                EXPECT_EQ(before[0], 7500) << nonzeroAt;
                EXPECT_EQ(errImg[0], last) << nonzeroAt;
                EXPECT_EQ(errImg[1], first) << nonzeroAt;
            } else {
                EXPECT_EQ(errImg, std::vector<int32_t>(n, Rig::kSentinel)) << nonzeroAt;
            }
        }
    }
}

}  // namespace

namespace {

// Without a wiggling table the base frequency's images are left alone once they hold zero
// errors, and every frame of a sequence (table, none, none, table, none, none) gives the pass outputs and,
// after fusion, the second wiggling correction that images written each frame would give.
TEST(SFreqPipelineFrame, BaseFrequencyImagesAreLeftOnlyWhileNothingReadsThem) {
    const int n = 6, len = 200;
    struct Wig {
        std::vector<int32_t> table = std::vector<int32_t>(len, 0), errImg = std::vector<int32_t>(n, Rig::kSentinel),
                             before = std::vector<int32_t>(n, Rig::kSentinel);
        WIG_GLBVAR vars{};
        WIG_GLB_BUFFERS block{};
        Wig() {
            vars.bEnableCorrect = 1;
            block.pstGlbVars = &vars;
            block.piLUTErrLSB[0] = table.data();
            block.iStep1mmLUTLen[0] = len;
            block.piWigCorrErrImageLSB[0] = errImg.data();
            block.piBaseFreqDepthLSBBeforeWigCorr = before.data();
        }
    };
    // kept: the images persist across frames; fresh: written anew each frame (mark never set).
    Wig kept, fresh;
    const int32_t cycles[n] = {1, 0, 2, 1, 1, 3};
    for (const bool withTable : {true, false, false, true, false, false}) {
        SCOPED_TRACE(withTable);
        const bool heldBefore = kept.block.bWigCorrErrImageZero[0] == 1;
        std::vector<int32_t> depth[2], fused[2];
        for (int k = 0; k < 2; ++k) {
            Wig& w = k == 0 ? kept : fresh;
            w.table[len - 1] = withTable ? 7 : 0;
            w.table[3] = withTable ? -4 : 0;
            if (k == 1) w.block.bWigCorrErrImageZero[0] = 0;
            Handle h(n);
            h.glb.pGlbBuffer_WIG = &w.block;
            h.fix.ucFusionBaseFreqID = 0;
            Rig r(n);
            ForFrame(r, h, 0);
            uint32_t st = 0;
            SP_RunThisFreqPipeline(&r.in, &r.out, &st, nullptr, 0);
            ASSERT_EQ(st, 0u);
            depth[k] = r.depth;
            fused[k] = std::vector<int32_t>(n, 20000);
            WIG_SecondCorrect(fused[k].data(), cycles, n, 1, 0, 0, 0.25f, 0.5f, &w.block);
        }
        EXPECT_EQ(depth[0], depth[1]);
        EXPECT_EQ(fused[0], fused[1]);
        EXPECT_EQ(kept.errImg, fresh.errImg);
        EXPECT_EQ(kept.before != fresh.before, !withTable && heldBefore)
            << "the raw phases are left exactly when the error image held zeros and no table can read them";
        std::fill(kept.before.begin(), kept.before.end(), Rig::kSentinel);
    }
}

}  // namespace
