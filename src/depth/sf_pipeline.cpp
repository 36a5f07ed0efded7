#include "depth/sf_pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/depth_utils.h"
#include "depth/depth_lanes.h"
#include "depth/phase_diff.h"
#include "base/lanes.h"
#include "base/team_size.h"

namespace NAMESPACE_CORR {
namespace {

using depth_lanes::ScalarLane;

// VectorLane with the table phase, the amplitude and the sign test in fewer SSE2 steps: the
// same value in every lane for every pair of 16-bit phase differences (and so for every pair
// the pipeline reads), with no clamps and no emulated floor, minimum or 32-bit product.
struct VectorLane : depth_lanes::VectorLane {
    // CD_CalcDistByPhaseDiff_SIMD:
    //  - the folds move whole numbers of magnitude <= 2^16 (sums of two 16-bit magnitudes), so
    //    they run on the single-precision forms of x and y, exactly, and the quotient needs no
    //    conversion of its operands;
    //  - the half-turn fold negates x where y < 0; the quarter-turn fold that follows where
    //    that x is <= 0 leaves (|y|, |x|), otherwise (|x|, |y|). For y != 0 that x is <= 0
    //    exactly where the product xy is (its sign is exact: |xy| <= 2^30, and >= 1 unless 0);
    //  - lanes with y = 0 take the quarter fold too and are replaced afterwards; for them
    //    x >= y >= 0 after the folds, and a divisor of at least 1 keeps the index in 0 .. 4095,
    //    inside the table;
    //  - after the eighth-turn fold 0 <= y < x, so the quotient is >= 0 (its floor is its
    //    truncation) and below 4095 (no clamp); 4095 y (y <= 2^15) is formed in single
    //    precision from the exact y and rounded once, as the conversion of its integer form is.
    // The quarter- and eighth-turn folds as masks (all ones where taken) and the table index
    // after all three; the half-turn fold is y's sign.
    struct Folds {
        I quarter, eighth, yIsZero, index;
    };
    [[gnu::always_inline]] static Folds Fold(I x, I y) {
        using namespace cv;
        const v_float32x4 fx = v_cvt_f32(x), fy = v_cvt_f32(y);
        const v_float32x4 magnitude = v_reinterpret_as_f32(v_setall_s32(INT32_MAX));
        const v_float32x4 quarter = fx * fy <= v_setzero_f32();
        const v_float32x4 ax = fx & magnitude, ay = fy & magnitude;
        const v_float32x4 swap = (ax ^ ay) & quarter;
        const v_float32x4 qx = ax ^ swap, qy = ay ^ swap;
        const v_float32x4 eighth = qx <= qy;
        const v_float32x4 ex = qx + (qy & eighth);
        const v_float32x4 ey = qy - (qx & eighth);
        const v_float32x4 quot = ey * v_setall_f32(4095.0f) / v_max(ex, v_setall_f32(1.0f));
        return {v_reinterpret_as_s32(quarter), v_reinterpret_as_s32(eighth), y == v_setzero_s32(), v_trunc(quot)};
    }

    // k where v < 0, else 0, for 16-bit values v held sign-extended in their lanes: the high
    // half of such a lane is -1 or 0, and one multiply-add of the halves by (0, -k) gives -k
    // times it.
    [[gnu::always_inline]] static I IfNegative(I v, int16_t k) {
        using namespace cv;
        const v_int32x4 weights = v_setall_s32(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(-k)) << 16));
        return v_dotprod(v_reinterpret_as_s16(v), v_reinterpret_as_s16(weights));
    }

    [[gnu::always_inline]] static I Phase(I x, I y, const int32_t* lut) {
        using namespace cv;
        const Folds f = Fold(x, y);
        const v_int32x4 base =
            IfNegative(y, 15000) + (f.quarter & v_setall_s32(7500)) + (f.eighth & v_setall_s32(3750));
        const v_int32x4 phase = Gather(lut, f.index) + base;
        return v_select(f.yIsZero, IfNegative(x, 15000), phase);
    }

    // The entry of the corrected-phase table for the phase Phase gives (see SP_BuildWigCorrPhaseLUT).
    [[gnu::always_inline]] static I PhaseEntry(I x, I y) {
        using namespace cv;
        const Folds f = Fold(x, y);
        const v_int32x4 row =
            IfNegative(y, 4 * 4096) + (f.quarter & v_setall_s32(2 * 4096)) + (f.eighth & v_setall_s32(4096));
        return v_select(f.yIsZero, IfNegative(x, 4 * 4096) + v_setall_s32(4095), f.index + row);
    }

    // Indices >= 0: two 64-bit moves carry them out of the vector.
    [[gnu::always_inline]] static I Gather(const int32_t* tab, I idx) {
        const cv::v_uint64x2 pair = cv::v_reinterpret_as_u64(idx);
        const uint64_t lo = pair.get0(), hi = cv::v_extract_n<1>(pair);
        return I(tab[static_cast<uint32_t>(lo)], tab[lo >> 32], tab[static_cast<uint32_t>(hi)], tab[hi >> 32]);
    }

    // The amplitude before its store. floor(r + 1.5) is its truncation (r >= 0); r <= 2^15 sqrt 2
    // keeps the value below the 65535 cap and the halved value a positive 16-bit one, which the
    // signed pack keeps.
    [[gnu::always_inline]] static I Amp(I x, I y) {
        using namespace cv;
        const v_float32x4 fx = v_cvt_f32(x), fy = v_cvt_f32(y);
        return v_trunc(v_sqrt(fx * fx + fy * fy) + v_setall_f32(1.5f)) >> 1;
    }
    static void StoreAmp(uint16_t* p, I x, I y) { cv::v_pack_store(reinterpret_cast<short*>(p), Amp(x, y)); }
    // StoreAmp of the blocks (x0, y0) and (x1, y1) at p and p + 4, packed and stored together.
    static void StoreAmps(uint16_t* p, I x0, I y0, I x1, I y1) {
        cv::v_store(reinterpret_cast<short*>(p), cv::v_pack(Amp(x0, y0), Amp(x1, y1)));
    }

    static bool AnyNegative(I v) { return cv::v_check_any(v); }  // sign bits
};

// ScalarLane with the one-lane entry of the corrected-phase table: the folds of TablePhase, each
// eighth folded away a row of the table.
struct OneLane : ScalarLane {
    [[gnu::always_inline]] static I PhaseEntry(int32_t iX, int32_t iY) {
        if (iY == 0) return iX >= 0 ? 4095 : 4 * 4096 + 4095;
        const depth_lanes::EighthFold f = depth_lanes::FoldToFirstEighth(iX, iY);
        return 4096 * f.eighths + f.index;
    }
};

// How a pass subtracts the wiggling error: not at all (no table), by the wiggling index of each
// phase, or folded into the phase through the corrected-phase table.
enum class Wig { kNone, kIndex, kFolded };

// Binning blocks take 32 input elements for 16 output pixels, in four groups of four.
template <bool kBinning>
inline constexpr int kBlock = kBinning ? 16 : VectorLane::kLanes;

// Pixels a thread takes at a time: enough to keep the hoisted tables and constants in
// registers across many blocks, few enough that a 640-pixel row splits over a team and that
// the phases parked in a band stay in the first-level cache. Whole blocks of both sizes.
inline constexpr int kBandPixels = 512;
static_assert(kBandPixels % kBlock<true> == 0 && kBandPixels % kBlock<false> == 0);

// The constants of one pass, copied into each band so the compiler may keep them in
// registers: the output stores cannot alias a local copy.
template <bool kMirror, bool kBinning, bool kBase, Wig kWig, bool kFppn, bool kTerms>
struct Pass {
    const int16_t* ps31;
    const int16_t* ps42;
    int32_t* depth;
    uint16_t* amp;
    FLAG_PIXEL* flag;
    const int32_t* lut;
    const int32_t* wigTable;
    const int32_t* fppn;
    const int32_t* map;
    const int32_t* wigPhase;
    int32_t* wigImage;
    int32_t* before;
    float unit;
    int32_t wigStart;
    int32_t wigLen;
    int32_t offset;  // temperature plus manual offset, wrapped like the subtraction
    int32_t thWeak;
    const uint16_t* termA;  // with kTerms: x = A - B, y = C - D
    const uint16_t* termB;
    const uint16_t* termC;
    const uint16_t* termD;

    // The per-pixel rule for L::kLanes consecutive output pixels p .., in two steps: amplitude
    // and phase from the phase differences x and y (folded: the phase less its wiggling error),
    // then the phase's corrections (wiggling error, fixed pattern, offsets) and the wrap.
    // Without a table the error it would hold is zero and nothing is read for it.
    template <class L>
    typename L::I Measure(int p, typename L::I x, typename L::I y) const {
        L::StoreAmp(amp + p, x, y);
        return PhaseOf<L>(x, y);
    }
    template <class L>
    [[gnu::always_inline]] typename L::I PhaseOf(typename L::I x, typename L::I y) const {
        if constexpr (kWig == Wig::kFolded) return L::Gather(wigPhase, L::PhaseEntry(x, y));
        return L::Phase(x, y, lut);
    }

    template <class L>
    void Correct(int p, typename L::I phase) const {
        typename L::I d = phase;
        typename L::I wig = L::Splat(0);
        if constexpr (kWig == Wig::kIndex) {
            wig = L::Gather(wigTable, L::WigIndex(phase, unit, wigStart, wigLen));
            d = L::Sub(d, wig);
        }
        if constexpr (kFppn) d = L::Sub(d, L::Load(fppn + p));
        d = L::Sub(d, L::Splat(offset));
        L::Store(depth + p, d);
        if (L::AnyNegative(d)) CRR_LimitDepthValue_32I(depth + p, L::kLanes, flag + p);
        if constexpr (kBase) {
            L::Store(before + p, phase);
            L::Store(wigImage + p, wig);
        }
    }

    // The differences of the block at p: read from their plane, or formed from two terms (eight
    // elements from 2p under binning, whose even ones are the low halves of the 32-bit words).
    static VectorLane::I Diff(const int16_t* plane, const uint16_t* a, const uint16_t* b, int p) {
        using namespace cv;
        if constexpr (!kTerms) {
            return kBinning ? VectorLane::LoadDiffEven(plane + 2 * p) : VectorLane::LoadDiff(plane + p);
        } else if constexpr (kBinning) {
            const v_int32x4 w = v_reinterpret_as_s32(PDP_PhaseDiff(v_load(a + 2 * p), v_load(b + 2 * p)));
            return (w << 16) >> 16;
        } else {
            return v_expand_low(PDP_PhaseDiff(v_load_low(a + p), v_load_low(b + p)));
        }
    }
    VectorLane::I DiffX(int p) const { return Diff(ps31, termA, termB, p); }
    VectorLane::I DiffY(int p) const { return Diff(ps42, termC, termD, p); }

    // pair(p, x0, y0, x1, y1) for the blocks at p and p + 4 of [from, to) while eight pixels
    // remain, then single(p, x, y) for a last block of four. Plain rows are read eight pixels at
    // a time (two blocks from one load of each plane).
    template <class Pair, class Single>
    void ForDiffs(int from, int to, Pair&& pair, Single&& single) const {
        using namespace cv;
        int p = from;
        for (; p + 8 <= to; p += 8) {
            if constexpr (kBinning) {
                pair(p, DiffX(p), DiffY(p), DiffX(p + 4), DiffY(p + 4));
            } else {
                const v_int16x8 x = kTerms ? PDP_PhaseDiff(v_load(termA + p), v_load(termB + p)) : v_load(ps31 + p);
                const v_int16x8 y = kTerms ? PDP_PhaseDiff(v_load(termC + p), v_load(termD + p)) : v_load(ps42 + p);
                pair(p, v_expand_low(x), v_expand_low(y), v_expand_high(x), v_expand_high(y));
            }
        }
        for (; p < to; p += VectorLane::kLanes) single(p, DiffX(p), DiffY(p));
    }

    // Whole blocks of pixels [from, to). With a wiggling table every phase of the span comes
    // first, parked in an output plane, then every correction: two short chains of dependent
    // steps a block instead of one long one (phase, table, index, table), which lets the
    // processor work on more blocks at once.
    void Blocks(int from, int to) const {
        using L = VectorLane;
        if constexpr (kWig == Wig::kIndex) {
            int32_t* park = kBase ? before : depth;
            ForDiffs(
                from, to,
                [&](int p, L::I x0, L::I y0, L::I x1, L::I y1) {
                    L::StoreAmps(amp + p, x0, y0, x1, y1);
                    L::Store(park + p, PhaseOf<L>(x0, y0));
                    L::Store(park + p + 4, PhaseOf<L>(x1, y1));
                },
                [&](int p, L::I x, L::I y) { L::Store(park + p, Measure<L>(p, x, y)); });
            for (int p = from; p < to; p += L::kLanes) Correct<L>(p, L::Load(park + p));
        } else {
            ForDiffs(
                from, to,
                [&](int p, L::I x0, L::I y0, L::I x1, L::I y1) {
                    L::StoreAmps(amp + p, x0, y0, x1, y1);
                    Correct<L>(p, PhaseOf<L>(x0, y0));
                    Correct<L>(p + 4, PhaseOf<L>(x1, y1));
                },
                [&](int p, L::I x, L::I y) { Correct<L>(p, Measure<L>(p, x, y)); });
        }
    }

    void Pixel(int p) const {
        // Which variants mark the weak signal is historical; see the header.
        constexpr bool kMarkWeak = kMirror ? !(kBinning && kBase) : kBinning;
        const int in = kMirror ? map[p] : (kBinning ? 2 * p : p);
        const int32_t x = kTerms ? PDP_PhaseDiff(termA[in], termB[in]) : ps31[in];
        const int32_t y = kTerms ? PDP_PhaseDiff(termC[in], termD[in]) : ps42[in];
        Correct<OneLane>(p, Measure<OneLane>(p, x, y));
        if constexpr (kMarkWeak) flag[p].ucIsPhSubLow31 = std::abs(x) < thWeak ? 1 : 0;
    }
};

// A unit that is not finite or absurdly large would make the wiggling index overflow; it
// addresses entry 0 instead.
float UsableUnit(float unit) { return std::fabs(unit) < 1e4f ? unit : 0.0f; }

template <class P>
P PassOf(const SP_INPARAS* in, const SP_OUTPARAS* out, const SP_FRMPARAS* frm) {
    const float unit = UsableUnit(in->fUnitOfDepth);
    // One subtraction of their sum leaves what two would: the arithmetic wraps.
    const auto offset = static_cast<int32_t>(static_cast<uint32_t>(frm->iTOffsetLSB) +
                                             static_cast<uint32_t>(frm->iManualOffsetLSB));
    return {in->psPhaseDiff[0], in->psPhaseDiff[1], out->piOutDepth, out->pusOutAmp, out->pcOutFlag,
            frm->piAtan2LUT, frm->piLUTErrLSB, frm->piFPPNErrImageLSB, frm->piOut2PhaseCoorMap,
            frm->piWigCorrPhaseLUT, frm->piWigCorrErrImageLSB, frm->piBaseFreqDepthLSBBeforeWigCorr, unit, frm->iLUTDistLSB_Start,
            frm->iLUTErrLSBLen, offset, frm->iThPhSubLow31, in->pusDiffTerms[0], in->pusDiffTerms[1],
            in->pusDiffTerms[2], in->pusDiffTerms[3]};
}

// Pixels [0, count) in bands of kBandPixels over the team, each band as body(pass, from, to)
// on a copy of the pass local to the band.
template <class P, class Body>
void InBands(const P& pass, int count, int team, Body&& body) {
    const int bands = (count + kBandPixels - 1) / kBandPixels;
    qo::lanes::ForEach(
        bands, team,
        [&](int b) {
            const P local = pass;
            body(local, b * kBandPixels, std::min(count, (b + 1) * kBandPixels));
        },
        2);
}

// Every whole block (none when `vector` is false), then, when `tail` is set, every pixel from
// where the blocks stopped; returns that pixel.
template <bool kMirror, bool kBinning, bool kBase, Wig kWig, bool kFppn, bool kTerms>
int RunPass(const SP_INPARAS* in, const SP_OUTPARAS* out, const SP_FRMPARAS* frm, bool vector, bool tail) {
    using P = Pass<kMirror, kBinning, kBase, kWig, kFppn, kTerms>;
    constexpr int kB = kBlock<kBinning>;
    const P pass = PassOf<P>(in, out, frm);
    const int n = in->usOutWidth * in->usOutHeight;
    const int team = std::max(frm->iTeamSize, 1);
    const int from = vector ? n / kB * kB : 0;
    InBands(pass, from, team, [](const P& p, int a, int b) { p.Blocks(a, b); });
    if (tail)
        InBands(pass, n - from, team, [from](const P& p, int a, int b) {
            for (int i = from + a; i < from + b; ++i) p.Pixel(i);
        });
    return from;
}

using PassFn = int (*)(const SP_INPARAS*, const SP_OUTPARAS*, const SP_FRMPARAS*, bool, bool);

// The pass of a variant for the tables the frame carries and the source of its differences.
template <bool kMirror, bool kBinning, bool kBase, bool kTerms>
PassFn PassFor(const SP_FRMPARAS* frm) {
    const bool fppn = frm->piFPPNErrImageLSB != nullptr;
    if (frm->piLUTErrLSB == nullptr)
        return fppn ? RunPass<kMirror, kBinning, kBase, Wig::kNone, true, kTerms>
                    : RunPass<kMirror, kBinning, kBase, Wig::kNone, false, kTerms>;
    // The base-frequency outputs need the phase and its error apart.
    if constexpr (!kBase) {
        if (frm->piWigCorrPhaseLUT != nullptr)
            return fppn ? RunPass<kMirror, kBinning, kBase, Wig::kFolded, true, kTerms>
                        : RunPass<kMirror, kBinning, kBase, Wig::kFolded, false, kTerms>;
    }
    return fppn ? RunPass<kMirror, kBinning, kBase, Wig::kIndex, true, kTerms>
                : RunPass<kMirror, kBinning, kBase, Wig::kIndex, false, kTerms>;
}

template <bool kMirror, bool kBinning, bool kBase>
PassFn PassFor(const SP_INPARAS* in, const SP_FRMPARAS* frm) {
    // The base-frequency pass without its two image writes is the plain pass, except under
    // mirrored binning, whose base variant marks weak signals differently.
    if constexpr (kBase && !(kMirror && kBinning)) {
        if (frm->piLUTErrLSB == nullptr && frm->bBaseFreqImagesHeld == 1) return PassFor<kMirror, kBinning, false>(in, frm);
    }
    const bool terms = in->pusDiffTerms[0] != nullptr && in->pusDiffTerms[1] != nullptr &&
                       in->pusDiffTerms[2] != nullptr && in->pusDiffTerms[3] != nullptr;
    return terms ? PassFor<kMirror, kBinning, kBase, true>(frm) : PassFor<kMirror, kBinning, kBase, false>(frm);
}

}  // namespace

void SP_BuildWigCorrPhaseLUT(const SP_FRMPARAS* pstFrm, float fUnitOfDepth, int32_t* piOut) {
    using L = depth_lanes::VectorLane;
    const float unit = UsableUnit(fUnitOfDepth);
    const int32_t* lut = pstFrm->piAtan2LUT;
    const int32_t* wig = pstFrm->piLUTErrLSB;
    const int32_t start = pstFrm->iLUTDistLSB_Start, len = pstFrm->iLUTErrLSBLen;
    static_assert(kAtan2LutLen == 4096 && kWigCorrPhaseLUTLen == 8 * kAtan2LutLen);
    qo::lanes::ForEach(
        8, std::max(pstFrm->iTeamSize, 1),
        [&](int k) {
            int32_t* row = piOut + k * 4096;
            const L::I base = L::Splat(3750 * k);
            for (int i = 0; i < 4096; i += L::kLanes) {
                const L::I phase = L::Load(lut + i) + base;
                L::Store(row + i, L::Sub(phase, L::Gather(wig, L::WigIndex(phase, unit, start, len))));
            }
            const int32_t phase = 3750 * k;  // entry 4095: no arctangent index reaches it
            row[4095] = ScalarLane::Sub(phase, wig[ScalarLane::WigIndex(phase, unit, start, len)]);
        },
        2);
}

SP_PIXELTRACE SP_TracePixel(const SP_INPARAS* pstInParas, const SP_FRMPARAS* pstFrm, int p) {
    const SP_INPARAS& in = *pstInParas;
    const int at = pstFrm->piOut2PhaseCoorMap != nullptr  ? pstFrm->piOut2PhaseCoorMap[p]
                   : in.bSkipInvalidDigitalBinningCols == 1 ? 2 * p
                                                            : p;
    const uint16_t* const* t = in.pusDiffTerms;
    const bool terms = t[0] != nullptr && t[1] != nullptr && t[2] != nullptr && t[3] != nullptr;
    const int32_t x = terms ? PDP_PhaseDiff(t[0][at], t[1][at]) : in.psPhaseDiff[0][at];
    const int32_t y = terms ? PDP_PhaseDiff(t[2][at], t[3][at]) : in.psPhaseDiff[1][at];
    const int32_t phase = ScalarLane::Phase(x, y, pstFrm->piAtan2LUT);
    if (pstFrm->piLUTErrLSB == nullptr) return {phase, 0};
    const int32_t i = ScalarLane::WigIndex(phase, UsableUnit(in.fUnitOfDepth), pstFrm->iLUTDistLSB_Start,
                                           pstFrm->iLUTErrLSBLen);
    return {phase, pstFrm->piLUTErrLSB[i]};
}

template <bool kBinning, bool kBase>
int SP_PipelineVector(const SP_INPARAS* pstInParas, const SP_OUTPARAS* pstOutParas, const SP_FRMPARAS* pstFrm) {
    return PassFor<false, kBinning, kBase>(pstInParas, pstFrm)(pstInParas, pstOutParas, pstFrm, true, false);
}

template <bool kMirror, bool kBinning, bool kBase>
void SP_PipelineVariant(const SP_INPARAS* pstInParas, const SP_OUTPARAS* pstOutParas, const SP_FRMPARAS* pstFrm) {
    // The mirror map scatters the reads, so the mirrored variants run one lane throughout.
    PassFor<kMirror, kBinning, kBase>(pstInParas, pstFrm)(pstInParas, pstOutParas, pstFrm, !kMirror, true);
}

namespace {

using VariantFn = void (*)(const SP_INPARAS*, const SP_OUTPARAS*, const SP_FRMPARAS*);

// [mirror][binning][base frequency]
constexpr VariantFn kVariants[2][2][2] = {
    {{SP_Pipeline, SP_Pipeline_BaseFreq}, {SP_Pipeline_DBinning, SP_Pipeline_DBinning_BaseFreq}},
    {{SP_Pipeline_Mirror, SP_Pipeline_BaseFreq_Mirror},
     {SP_Pipeline_DBinning_Mirror, SP_Pipeline_DBinning_BaseFreq_Mirror}},
};

}  // namespace

void SP_RunPipelineVariant(const SP_INPARAS* pstInParas, const SP_OUTPARAS* pstOutParas, const SP_FRMPARAS* pstFrm) {
    const bool base = pstFrm->piWigCorrErrImageLSB != nullptr && pstFrm->piBaseFreqDepthLSBBeforeWigCorr != nullptr;
    kVariants[pstFrm->piOut2PhaseCoorMap != nullptr][pstInParas->bSkipInvalidDigitalBinningCols == 1][base](
        pstInParas, pstOutParas, pstFrm);
}

template int SP_PipelineVector<false, false>(const SP_INPARAS*, const SP_OUTPARAS*, const SP_FRMPARAS*);
template int SP_PipelineVector<false, true>(const SP_INPARAS*, const SP_OUTPARAS*, const SP_FRMPARAS*);
template int SP_PipelineVector<true, false>(const SP_INPARAS*, const SP_OUTPARAS*, const SP_FRMPARAS*);
template int SP_PipelineVector<true, true>(const SP_INPARAS*, const SP_OUTPARAS*, const SP_FRMPARAS*);
template void SP_PipelineVariant<false, false, false>(const SP_INPARAS*, const SP_OUTPARAS*, const SP_FRMPARAS*);
template void SP_PipelineVariant<true, false, false>(const SP_INPARAS*, const SP_OUTPARAS*, const SP_FRMPARAS*);
template void SP_PipelineVariant<false, true, false>(const SP_INPARAS*, const SP_OUTPARAS*, const SP_FRMPARAS*);
template void SP_PipelineVariant<true, true, false>(const SP_INPARAS*, const SP_OUTPARAS*, const SP_FRMPARAS*);
template void SP_PipelineVariant<false, false, true>(const SP_INPARAS*, const SP_OUTPARAS*, const SP_FRMPARAS*);
template void SP_PipelineVariant<true, false, true>(const SP_INPARAS*, const SP_OUTPARAS*, const SP_FRMPARAS*);
template void SP_PipelineVariant<false, true, true>(const SP_INPARAS*, const SP_OUTPARAS*, const SP_FRMPARAS*);
template void SP_PipelineVariant<true, true, true>(const SP_INPARAS*, const SP_OUTPARAS*, const SP_FRMPARAS*);

}  // namespace NAMESPACE_CORR
