// Auto exposure in the correction handle.
#include "calibration_corrections/bad_points.h"
#include "correction/modules/correction_module.h"
#include "correction/modules/input_records.h"
#include "correction/modules/module_setters.h"
#include "correction/road_trace.h"
#include "depth/auto_exposure.h"

namespace NAMESPACE_CORR {
namespace {
using Block = AE_GLB_BUFFERS;
// Has to be a constant expression, since it is also a template argument of CORR_SwitchedOn in the
// module table below.
constexpr auto kBlock = &GLB_BUFFERS::pGlbBuffer_AE;

void* AllocateFix(const GLB_FIXVAR&) { return AE_AllocateFixGlbBuffers(); }
void InitVars(GLB_BUFFERS& h) { AE_InitGlbVars(h.*kBlock); }

// The phase-mean image borrows the first amplitude work image.
unsigned int AllocateDyn(GLB_BUFFERS& h, std::FILE* /*fpCostTimeLog*/) {
    if (h.*kBlock == nullptr) return 0;
    const int outPixels = static_cast<int>(h.pstGlbFixVars->usOutWidth) * h.pstGlbFixVars->usOutHeight;
    uint16_t* lent = h.pstGlbDynBuffers != nullptr ? h.pstGlbDynBuffers->pusAmps[0] : nullptr;
    return CORR_GrownDynBytes(h.*kBlock, [&] { AE_AllocateDynGlbBuffers(h.*kBlock, outPixels, lent); });
}

// Copies the caller's settings into the block's variables. bEnableCorrect written here is what
// AEOn tests before each frame step, so a change takes effect at the next step.
void ApplyDynamic(GLB_BUFFERS& h, const CORR_DYNPARA& dyn) {
    auto* b = CORR_BlockWithVars<Block>(h, kBlock);
    if (b == nullptr) return;
    AE_GLBVAR& m = *b->pstGlbVars;
    m.bEnableCorrect = dyn.ucEnableAE;
    m.rsAERoiRect = RECT16S{static_cast<int16_t>(dyn.usAERoiXMin), static_cast<int16_t>(dyn.usAERoiYMin),
                            static_cast<int16_t>(dyn.usAERoiXMax), static_cast<int16_t>(dyn.usAERoiYMax)};
    m.usOverExposurePhaseThres = dyn.usAEOverExposureThres;
    m.usOptimalAmpl = dyn.usAEOptAmpThres;
    m.usContrastThres = dyn.usAEContrast;
}

}  // namespace

// ---- Input record and frame step

namespace {

// Frame index of the highest modulation frequency; the first of equal ones.
int HighestFreq(const GLB_FIXVAR& v) {
    int best = 0;
    // Entry 0 is the starting best, so a count of 0 or 1 returns 0. The cap of 4 bounds the search
    // whatever the count says. With 20, 100, 100 the strict comparison keeps index 1.
    for (int f = 1; f < std::min<int>(v.ucModFreqsNum, 4); ++f)
        if (v.fModFreqsRealMHZ[f] > v.fModFreqsRealMHZ[best]) best = f;
    return best;
}

// Returns null for a missing handle as well as for a missing block, so callers need a single test.
AE_GLBVAR* AEVars(const GLB_BUFFERS* h) {
    const auto* block = h != nullptr ? static_cast<const AE_GLB_BUFFERS*>(h->pGlbBuffer_AE) : nullptr;
    return block != nullptr ? block->pstGlbVars : nullptr;
}

// A true result also guarantees that h and pstGlbFixVars are not null; both run functions
// dereference them on that basis.
bool AEOn(const GLB_BUFFERS* h) {
    const AE_GLBVAR* v = AEVars(h);
    return v != nullptr && v->bEnableCorrect == 1 && h->pstGlbFixVars != nullptr;
}

// The phase mean of auto exposure takes the amplitude's bad-pixel repair (class 1, no cost time);
// its status is not consulted.
// The phase mean of auto exposure takes the amplitude's bad-pixel repair (class 1, no cost time);
// its status is not consulted.
void RepairAEPhaseMean(void* pCtx, uint16_t* pusImage, const AE_INPARAS_PHASE* in) {
    // pCtx is the handle's pGlbBuffer_BP, stored as pRepairCtx by MAIN_SetInParasAE_Phase; the
    // cast is valid only for that pairing of callback and context.
    auto* bp = static_cast<CorrectBP_Global_Buffer_Pointer*>(pCtx);
    // Without a bad-pixel block, or with that correction switched off, the image is left as it is.
    if (bp == nullptr || bp->pstGlbVars == nullptr || bp->pstGlbVars->bEnableCorrect != 1) return;
    constexpr int kBadPixelClassAmp = 1;
    BP_INPARAS bpIn{bp, in->usWidth, in->usHeight, kBadPixelClassAmp, in->stSensorStatus,
                    in->bThisWorkStatusChanged, 0};
    BPDebugInfo info{};
    BP_CorrectBadPoints(pusImage, &bpIn, &info);
}

}  // namespace

// Fills the gray record from the fixed variables. On a null argument it returns before touching
// the record, so the caller should hand in an initialised one.
void MAIN_SetInParasAE_Gray(AE_INPARAS_GRAY* in, GLB_BUFFERS* h, uint16_t* pusGray, uint16_t* pusAmp,
                            FLAG_PIXEL* pucFlag) {
    if (in == nullptr || h == nullptr || h->pstGlbFixVars == nullptr) return;
    const GLB_FIXVAR& v = *h->pstGlbFixVars;
    *in = AE_INPARAS_GRAY{};
    in->pThisGlbBuffer = h->pGlbBuffer_AE;
    in->pusGray = pusGray;
    in->pusAmp = pusAmp;
    in->pstFlag = pucFlag;
    in->usWidth = v.usOutWidth;
    in->usHeight = v.usOutHeight;
    in->stSensorStatus = v.stWorkSensorStatus;
    in->eGrayValueMode = v.eOutGrayValueMode;
    in->usCurrExposureTimeUS_Gray = v.usGrayIntTimeUS;
}

// Fills the phase record, including the repair callback and its context. The record only borrows
// the images and blocks, so they must outlive the call that uses it.
void MAIN_SetInParasAE_Phase(AE_INPARAS_PHASE* in, GLB_BUFFERS* h, uint16_t* pusAmp, FLAG_PIXEL* pucFlag) {
    if (in == nullptr || h == nullptr || h->pstGlbFixVars == nullptr) return;
    const GLB_FIXVAR& v = *h->pstGlbFixVars;
    *in = AE_INPARAS_PHASE{};
    in->pThisGlbBuffer = h->pGlbBuffer_AE;
    in->pfnRepairBadPixels = RepairAEPhaseMean;
    in->pRepairCtx = h->pGlbBuffer_BP;
    // The phases are read over the output size: an output larger than the input has none.
    const int first = v.cIn1stPhaseId[HighestFreq(v)];
    // Compares pixel counts, not width and height separately, in long. Output 640 by 480 (307200)
    // against input 320 by 240 (76800) does not fit, and all four phase pointers become null.
    const bool fits = long{v.usOutWidth} * v.usOutHeight <= long{v.usInWidth} * v.usInHeight;
    // Takes four consecutive sub-frames starting at first. With first 4 and 7 input sub-frames,
    // ids 4, 5 and 6 are used and the fourth pointer is null.
    for (int k = 0; k < 4; ++k) {
        const int id = first + k;
        // The range tests come before CRR_SubFrame, so it is not called with a negative id or one
        // past the input sub-frames.
        in->pusPhases[k] = first >= 0 && fits && id < v.ucInSubFrmsNum ? CRR_SubFrame(v, id) : nullptr;
    }
    in->pusAmp = pusAmp;
    in->pstFlag = pucFlag;
    in->usWidth = v.usOutWidth;
    in->usHeight = v.usOutHeight;
    in->stSensorStatus = v.stWorkSensorStatus;
    in->bThisWorkStatusChanged = v.bThisWorkStatusChanged;
    // The current time is taken from entry 0, even when the phases come from another frequency.
    in->usCurrExposureTimeUS_Phase = v.usPhIntTimeUS[0];
}

// Runs the gray exposure step and writes its result to out. It does nothing unless auto exposure
// is on and the input has gray.
void MAINC_RunAEOfGray(GLB_BUFFERS* h, uint16_t* pusGray, uint16_t* pusAmp, FLAG_PIXEL* pucFlag, CORR_OUTDATAS* out) {
    if (!AEOn(h) || out == nullptr || pusGray == nullptr || h->pstGlbFixVars->ucIsHasGray != 1) return;
    const GLB_FIXVAR& v = *h->pstGlbFixVars;
    AE_INPARAS_GRAY in{};
    MAIN_SetInParasAE_Gray(&in, h, pusGray, pusAmp, pucFlag);
    BBOOL update = 0;
    // Starts at the current integration time, so next holds a defined value even if the call does
    // not write it.
    uint16_t next = v.usGrayIntTimeUS;
    MAINC_TraceRoadStep("AEGray");
    // A nonzero status leaves out untouched.
    if (AE_AutoExposureTimeOfGray(&in, &update, &next) != 0) return;
    // ORed in, so a flag raised by the phase step on the same output is not cleared when gray
    // needs no update.
    out->ucSetAEIntTimeFlag |= update;
    if (update != 1) return;
    // Slots 0 to 3 belong to the modulation frequencies, and gray uses slot 4. Slot 5 gets the
    // same time only when ucBgNum is nonzero.
    out->usAEIntTimeUS[4] = next;
    if (v.ucBgNum != 0) out->usAEIntTimeUS[5] = next;
}

// Counterpart of the gray step for the phase exposure; it runs only when a depth output is
// requested and an amplitude image exists.
void MAINC_RunAEOfDepthAmp(GLB_BUFFERS* h, uint16_t* pusAmp, FLAG_PIXEL* pucFlag, CORR_OUTDATAS* out) {
    if (!AEOn(h) || out == nullptr || out->pstOutDepth == nullptr || pusAmp == nullptr) return;
    const GLB_FIXVAR& v = *h->pstGlbFixVars;
    AE_INPARAS_PHASE in{};
    MAIN_SetInParasAE_Phase(&in, h, pusAmp, pucFlag);
    BBOOL update = 0;
    uint16_t next = v.usPhIntTimeUS[0];
    MAINC_TraceRoadStep("AEPhase");
    if (AE_AutoExposureTimeOfPhase(&in, &update, &next) != 0) return;
    out->ucSetAEIntTimeFlag |= update;
    if (update != 1) return;
    // One new time serves all frequencies. With two frequencies slots 0 and 1 are written and 2
    // and 3 keep their values; the cap of 4 protects the gray slot.
    for (int f = 0; f < std::min<int>(v.ucModFreqsNum, 4); ++f) out->usAEIntTimeUS[f] = next;
}

// Table through which the module's functions are reached; AllocateFix supplies the block that the
// later functions expect to find in the handle.
extern const CorrModule kCorrModuleAE = {
    .block = kBlock,
    .name = "pGlbBuffer_AE",
    .allocateFix = AllocateFix,
    .release = AE_ReleaseGlbBuffers,
    .initVars = InitVars,
    .allocateDyn = AllocateDyn,
    .applyDynamic = ApplyDynamic,
    .switchedOn = CORR_SwitchedOn<Block, kBlock>,
};

}  // namespace NAMESPACE_CORR
