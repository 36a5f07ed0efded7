#include "depth/sf_pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "correction/global_state.h"
#include "correction/input_burst.h"
#include "correction/log_file.h"
#include "corrections/depth_utils.h"
#include "depth/calc_depth.h"
#include "depth/depth_lanes.h"
#include "imgproc/lanes.h"
#include "imgproc/team_size.h"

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

bool RecordsUsable(const SP_INPARAS* in, const SP_OUTPARAS* out) {
    if (in == nullptr || in->pstGlbBuffers == nullptr || in->psPhaseDiff[0] == nullptr ||
        in->psPhaseDiff[1] == nullptr || out == nullptr || out->piOutDepth == nullptr || out->pusOutAmp == nullptr ||
        out->pcOutFlag == nullptr || in->ucFreqID > 3 || in->pstGlbBuffers->pstGlbFixVars == nullptr)
        return false;
    // The phase differences must hold every element the plain and binning variants read.
    const int64_t n = int64_t{in->usOutWidth} * in->usOutHeight;
    const int64_t inLen = int64_t{in->usInWidth} * in->usInHeight;
    return n <= INT32_MAX / 2 && inLen >= (in->bSkipInvalidDigitalBinningCols == 1 ? 2 * n : n);
}

}  // namespace

void SP_RunThisFreqPipeline(SP_INPARAS* pstInParas, SP_OUTPARAS* pstOutParas, uint32_t* puiSuccFlag,
                            uint32_t* /*puiAbnormalFlag*/, uint8_t ucEnableLogFile) {
    if (!RecordsUsable(pstInParas, pstOutParas)) return;
    const GLB_BUFFERS* handle = pstInParas->pstGlbBuffers;
    const GLB_FIXVAR* fix = handle->pstGlbFixVars;
    const GLB_DYN_BUFFERS* dyn = handle->pstGlbDynBuffers;
    const int f = pstInParas->ucFreqID;

    SP_FRMPARAS frm{};
    frm.iTeamSize = qo::TeamSize();
    const CORR_PIXEL_MIRROR_MODE mirror = fix->stWorkSensorStatus.ePixelMirrorMode;
    if ((mirror == CORR_PIXEL_MIRROR_UD || mirror == CORR_PIXEL_MIRROR_LR || mirror == CORR_PIXEL_MIRROR_UDLR) &&
        dyn != nullptr)
        frm.piOut2PhaseCoorMap = dyn->piOut2PhaseCoorMap;

    const auto* cd = static_cast<const CD_GLB_BUFFERS*>(handle->pGlbBuffer_CD);
    if (cd == nullptr || cd->pstGlbVars == nullptr || cd->pstGlbVars->bHasAtan2LutCreated != 1 ||
        cd->piAtan2LUT_DistLSB == nullptr) {
        if (puiSuccFlag != nullptr) *puiSuccFlag |= CORR_ARITH_FAIL_CALC_DEPTH;
        // "depth calculation failed"
        if (ucEnableLogFile == 1)
            qo::AppendLog(kRunLogFile,
                          "\n    CORR_ARITH_FAIL_CALC_DEPTH (of frequency %dth): \xC9\xEE\xB6\xC8\xBC\xC6\xCB\xE3\xCA\xA7\xB0\xDC\n"
                          "    ------ set input or output parameters failure!\n",
                          f);
        return;
    }
    frm.piAtan2LUT = cd->piAtan2LUT_DistLSB;
    frm.iThPhSubLow31 = cd->pstGlbVars->ucThPhSubLow31;

    // The temperature, wiggling and fixed-pattern phase modules have no blocks in this build:
    // no drift offset, and the shared zero tables stand in for their errors, as for a switched-off
    // correction. Without a wiggling module there is no base-frequency pass either.
    frm.iTOffsetLSB = 0;
    if (dyn == nullptr || dyn->piZeroWigLUT == nullptr || dyn->piZeroImg == nullptr) {
        if (puiSuccFlag != nullptr) *puiSuccFlag |= CORR_ARITH_FAIL_ALLOCATE;
        return;
    }
    frm.piLUTErrLSB = dyn->piZeroWigLUT;
    frm.iLUTErrLSBLen = 10;
    frm.iLUTDistLSB_Start = 0;
    frm.piFPPNErrImageLSB = dyn->piZeroImg;

    // Manual offset in this frequency's steps. The millimetres are kept per calibration slot; an
    // unbound slot (255) reads slot 0, like every per-slot table.
    const int slot = fix->ucEBD2CaliFreqID[f] < 4 ? fix->ucEBD2CaliFreqID[f] : 0;
    const float unit = fix->fThisUnitOfDepthMM[f];
    if (fix->bEnableManualOffsetCorr == 1 && fix->sManualOffsetCorretionMM[slot] != 0) {
        const float steps = static_cast<float>(fix->sManualOffsetCorretionMM[slot]) / unit + 0.5f;
        if (std::fabs(steps) < 1e9f) frm.iManualOffsetLSB = static_cast<int32_t>(steps);  // no unit: no offset
    }

    const bool base = frm.piWigCorrErrImageLSB != nullptr && frm.piBaseFreqDepthLSBBeforeWigCorr != nullptr;
    kVariants[frm.piOut2PhaseCoorMap != nullptr][pstInParas->bSkipInvalidDigitalBinningCols == 1][base](
        pstInParas, pstOutParas, &frm);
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
