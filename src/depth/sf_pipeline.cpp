#include "depth/sf_pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/depth_utils.h"
#include "depth/depth_lanes.h"
#include "base/lanes.h"
#include "base/team_size.h"

namespace NAMESPACE_CORR {
namespace {

using depth_lanes::ScalarLane;
using depth_lanes::VectorLane;

struct Planes {
    const int16_t* ps31;
    const int16_t* ps42;
    int32_t* depth;
    uint16_t* amp;
    FLAG_PIXEL* flag;
    float unit;
    int n;
    int team;
};

Planes PlanesOf(const SP_INPARAS* in, const SP_OUTPARAS* out, const SP_FRMPARAS* frm) {
    // A unit that is not finite or absurdly large would make the wiggling index overflow;
    // it addresses entry 0 instead.
    const float unit = std::fabs(in->fUnitOfDepth) < 1e4f ? in->fUnitOfDepth : 0.0f;
    return {in->psPhaseDiff[0], in->psPhaseDiff[1], out->piOutDepth, out->pusOutAmp, out->pcOutFlag, unit,
            in->usOutWidth * in->usOutHeight, std::max(frm->iTeamSize, 1)};
}

// The per-pixel rule for L::kLanes consecutive output pixels p .. from their phase
// differences x and y: amplitude, phase, wiggling-table index, corrected depth, wrap.
template <class L, bool kBase>
inline void CorrectPixels(const Planes& pl, const SP_FRMPARAS& f, int p, typename L::I x, typename L::I y) {
    L::StoreAmp(pl.amp + p, x, y);
    const typename L::I phase = L::Phase(x, y, f.piAtan2LUT);
    const typename L::I index = L::WigIndex(phase, pl.unit, f.iLUTDistLSB_Start, f.iLUTErrLSBLen);
    const typename L::I wig = L::Gather(f.piLUTErrLSB, index);
    typename L::I d = L::Sub(phase, wig);
    d = L::Sub(d, L::Load(f.piFPPNErrImageLSB + p));
    d = L::Sub(d, L::Splat(f.iTOffsetLSB));
    d = L::Sub(d, L::Splat(f.iManualOffsetLSB));
    L::Store(pl.depth + p, d);
    if (L::AnyNegative(d)) CRR_LimitDepthValue_32I(pl.depth + p, L::kLanes, pl.flag + p);
    if constexpr (kBase) {
        L::Store(f.piBaseFreqDepthLSBBeforeWigCorr + p, phase);
        L::Store(f.piWigCorrErrImageLSB + p, wig);
    }
}

template <bool kMirror, bool kBinning, bool kBase>
void ScalarPixel(const Planes& pl, const SP_FRMPARAS& f, int p) {
    // Which variants mark the weak signal is historical; see the header.
    constexpr bool kMarkWeak = kMirror ? !(kBinning && kBase) : kBinning;
    const int in = kMirror ? f.piOut2PhaseCoorMap[p] : (kBinning ? 2 * p : p);
    const int32_t x = pl.ps31[in];
    const int32_t y = pl.ps42[in];
    CorrectPixels<ScalarLane, kBase>(pl, f, p, x, y);
    if constexpr (kMarkWeak) pl.flag[p].ucIsPhSubLow31 = std::abs(x) < f.iThPhSubLow31 ? 1 : 0;
}

// Binning blocks take 32 input elements for 16 output pixels, in four groups of four.
template <bool kBinning>
inline constexpr int kBlock = kBinning ? 16 : VectorLane::kLanes;

template <bool kBinning, bool kBase>
void VectorBlock(const Planes& pl, const SP_FRMPARAS& f, int from) {
    for (int p = from; p < from + kBlock<kBinning>; p += VectorLane::kLanes) {
        if constexpr (kBinning)
            CorrectPixels<VectorLane, kBase>(pl, f, p, VectorLane::LoadDiffEven(pl.ps31 + 2 * p),
                                             VectorLane::LoadDiffEven(pl.ps42 + 2 * p));
        else
            CorrectPixels<VectorLane, kBase>(pl, f, p, VectorLane::LoadDiff(pl.ps31 + p),
                                             VectorLane::LoadDiff(pl.ps42 + p));
    }
}

// Every whole block; returns the first pixel after them.
template <bool kBinning, bool kBase>
int VectorBlocks(const Planes& pl, const SP_FRMPARAS& f) {
    constexpr int kB = kBlock<kBinning>;
    qo::lanes::ForEach(pl.n / kB, pl.team, [&](int b) { VectorBlock<kBinning, kBase>(pl, f, b * kB); });
    return pl.n / kB * kB;
}

template <bool kMirror, bool kBinning, bool kBase>
void AllPixels(const Planes& pl, const SP_FRMPARAS& f) {
    // The mirror map scatters the reads, so the mirrored variants run one lane throughout.
    qo::lanes::ForBlocksThenTail<kBlock<kBinning>>(
        pl.n, pl.team, kMirror ? qo::lanes::LanePath::kScalarOnly : qo::lanes::LanePath::kVector,
        [&](int p) { VectorBlock<kBinning, kBase>(pl, f, p); },
        [&](int p) { ScalarPixel<kMirror, kBinning, kBase>(pl, f, p); });
}

}  // namespace

template <bool kBinning, bool kBase>
int SP_PipelineVector(const SP_INPARAS* pstInParas, const SP_OUTPARAS* pstOutParas, const SP_FRMPARAS* pstFrm) {
    return VectorBlocks<kBinning, kBase>(PlanesOf(pstInParas, pstOutParas, pstFrm), *pstFrm);
}

template <bool kMirror, bool kBinning, bool kBase>
void SP_PipelineVariant(const SP_INPARAS* pstInParas, const SP_OUTPARAS* pstOutParas, const SP_FRMPARAS* pstFrm) {
    AllPixels<kMirror, kBinning, kBase>(PlanesOf(pstInParas, pstOutParas, pstFrm), *pstFrm);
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
