// Multi-frequency fusion in the correction handle (several frequencies only).
#include "correction/modules/correction_module.h"
#include "depth/multi_freq_fusion.h"

namespace NAMESPACE_CORR {
namespace {
using Block = MFF_GLB_BUFFERS;
constexpr auto kBlock = &GLB_BUFFERS::pGlbBuffer_MFF;

bool MultiFreq(const GLB_FIXVAR& v) { return v.ucModFreqsNum > 1; }
void* AllocateFix(const GLB_FIXVAR&) { return MFF_AllocateFixGlbBuffers(); }

void InitVars(GLB_BUFFERS& h) {
    if (MultiFreq(*h.pstGlbFixVars)) MFF_InitGlbVars(h.*kBlock);
}

unsigned int AllocateDyn(GLB_BUFFERS& h, std::FILE* /*fpCostTimeLog*/) {
    if (!MultiFreq(*h.pstGlbFixVars)) return 0;
    return CORR_GrowOutImages(h, kBlock, [&](void* b, int outPixels) { MFF_AllocateDynGlbBuffers(b, outPixels); });
}

// Fusion limits (no block: nothing).
void ApplyDynamic(GLB_BUFFERS& h, const CORR_DYNPARA& dyn) {
    MFF_SetPresetMaxDist(h.*kBlock, dyn.usPresetMaxDist);
    MFF_SetFusionErrorExpandMinTsh(h.*kBlock, dyn.fFusionErrorExpandMinTsh);
}

// Fusion record of the once step: the handle's frequencies, sorted order and output size; the
// depth, amplitude and flag images are the frame's and stay null here.
MFF_INPARAS FusionOnceRecord(const GLB_BUFFERS& h, int iMaxFreq) {
    const GLB_FIXVAR& v = *h.pstGlbFixVars;
    MFF_INPARAS in{};
    in.pThisGlbBuffer = h.pGlbBuffer_MFF;
    in.iWidth = v.usOutWidth;
    in.iHeight = v.usOutHeight;
    in.ucWorkFreqsNum = v.ucModFreqsNum;
    in.iMaxFreqMHz = iMaxFreq;
    for (int f = 0; f < 4; ++f) {
        in.fFreqsMHZ[f] = v.fModFreqsMHZ[f];
        in.fUnitOfDepthMM[f] = v.fThisUnitOfDepthMM[f];
    }
    in.ePixelMirrorMode = v.stWorkSensorStatus.ePixelMirrorMode;
    in.pfSortedModFreqsRealMHz = v.fSortedModFreqsRealMHz;
    in.piSortedModFreqsIDArray = v.iSortedModFreqsIDArray;
    in.ucFusionBaseFreqID = v.ucFusionBaseFreqID;
    return in;
}

// The fusion depth table, with several frequencies and a maximum frequency.
CorrPrepared Prepare(GLB_BUFFERS& h, int iMaxFreq, std::FILE* /*fpLog*/) {
    if (iMaxFreq <= 0 || !MultiFreq(*h.pstGlbFixVars)) return CorrPrepared::kDone;
    const MFF_INPARAS fusion = FusionOnceRecord(h, iMaxFreq);
    MFF_InitOnce_Depth(&fusion);
    return CorrPrepared::kDone;
}

}  // namespace

extern const CorrModule kCorrModuleMFF = {
    .block = kBlock,
    .name = "pGlbBuffer_MFF",
    .wanted = MultiFreq,
    .allocateFix = AllocateFix,
    .release = MFF_ReleaseGlbBuffers,
    .initVars = InitVars,
    .allocateDyn = AllocateDyn,
    .applyDynamic = ApplyDynamic,
    .prepare = Prepare,
};

}  // namespace NAMESPACE_CORR
