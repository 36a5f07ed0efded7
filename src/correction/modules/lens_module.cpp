// Lens distortion correction in the correction handle.
#include <cmath>
#include <cstring>

#include "calibration_corrections/lens.h"
#include "correction/calibration_payload_steps.h"
#include "correction/debug_state.h"
#include "correction/modules/correction_module.h"
#include "correction/modules/input_records.h"
#include "correction/modules/module_setters.h"

namespace NAMESPACE_CORR {
namespace {
using Block = CorrectLEN_Global_Buffer_Pointer;
constexpr auto kBlock = &GLB_BUFFERS::pGlbBuffer_LEN;

void* AllocateFix(const GLB_FIXVAR&) { return LEN_AllocateFixGlbBuffers(); }
void InitVars(GLB_BUFFERS& h) { LEN_InitGlbVars(static_cast<Block*>(h.*kBlock)); }

void LoadCali(GLB_BUFFERS& h, const CaliBlockView& view, GLB_FIXVAR& v) {
    CaliLoadLEN(h.*kBlock, view, &v.stCaliSensorStatus);
}

unsigned int AllocateDyn(GLB_BUFFERS& h, std::FILE* /*fpCostTimeLog*/) {
    return CORR_GrowOutImages(h, kBlock, [&](void* b, int outPixels) {
        LEN_AllocateDynGlbBuffers(static_cast<Block*>(b), outPixels);
    });
}

void ApplyDynamic(GLB_BUFFERS& h, const CORR_DYNPARA& dyn) {
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) {
        b->pstGlbVars->bEnableCorrect = dyn.ucEnableCorrLen;
        b->pstGlbVars->bEnableFillUnvalidPixels = dyn.ucEnableLenFillInvalidPixels;
        b->pstGlbVars->bEnableCutUnvalidPixels = dyn.ucEnableLenCutInalidPixels;
    }
}

// The lens maps and the output intrinsics are ready before the first frame needs them.
CorrPrepared Prepare(GLB_BUFFERS& h, int /*iMaxFreq*/, std::FILE* /*fpLog*/) {
    if (h.*kBlock == nullptr) return CorrPrepared::kDone;
    LenCorrectInputParas in{};
    CRR_SetCorrectInParasLen(&h, &in, 0);
    uint32_t succ = 0;
    LEN_InitOnce(&in, &succ);
    if (succ == 0) LEN_PreCalculate(&in, &succ);
    return CorrPrepared::kDone;
}

// The module does its per-frame once step at most once in each frame.
void StartFrame(GLB_BUFFERS& h) {
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) b->pstGlbVars->bHasThisFrmInitOnce = 0;
}

}  // namespace

// ---- Calibration payload

namespace {

constexpr CommonBits kBitsLEN{LEN_FAIL_INVALID_INCALIPARA, 0, LEN_FAIL_INVALID_CALI_MODID,
                              LEN_FAIL_INVALID_CALI_FIRSTBYTEID, LEN_FAIL_INVALID_CALI_VALIDFLAG};

// Lens values the library can work with and hand on: fx, fy, cx, cy each at least 1e-6 in
// magnitude, as the block format asks, and beyond that sensible. The intrinsics leave the
// library as floats that callers turn into hundredths of a pixel in an int, so a focal length is
// positive and at most 2e7 pixels; the principal point (counted from 1) lies no farther than one
// sensor size outside the largest sensor; the zoom is positive; and nothing is infinite or NaN
// (a NaN coefficient or zoom would empty every image the lens resamples).
constexpr float kLensMaxFocalPixels = 2.0e7f;

bool LensValuesUsable(const CaliParas_LenV3& c) {
    for (float p : c.fLenParasOut) {
        if (!std::isfinite(p)) return false;
    }
    if (!std::isfinite(c.fZoomCoefOut) || !std::isfinite(c.fSkew) || !(c.fZoomCoefOut > 0.0f)) return false;
    const auto within = [](float p, float lo, float hi) { return p >= lo && p <= hi; };
    const auto centre = [&](float p, float size) { return within(p, -size, 2.0f * size) && std::fabs(p) >= kMinMagnitude; };
    return within(c.fLenParasOut[0], kMinMagnitude, kLensMaxFocalPixels) &&
           within(c.fLenParasOut[1], kMinMagnitude, kLensMaxFocalPixels) && centre(c.fLenParasOut[2], kRawWidth) &&
           centre(c.fLenParasOut[3], kRawHeight);
}

}  // namespace

void CaliLoadLEN(void* pThisGlbBuffer, const CaliBlockView& v, GLB_CALI_SENSOR_STATUS* status) {
    auto* blk = static_cast<CorrectLEN_Global_Buffer_Pointer*>(pThisGlbBuffer);
    if (blk == nullptr || blk->pstGlbVars == nullptr) return;
    auto& vars = *blk->pstGlbVars;
    uint32_t& flag = vars.uiCaliParaLoadSuccFlag;
    vars.bCaliParaLoadSucc = 0;
    const int index = CaliModuleIndicesOf(v.eVersion, v.iFreqsNum).iLEN;
    const int64_t p = PayloadOffset(v, index, 0, false, kBitsLEN, flag);
    if (p < 0 || !CaliAllocated(v, LEN_AllocateDynGlbBuffers_CaliParasPointer(blk))) return;
    CaliParas_LenV3& c = *blk->pstCaliParas;
    c.pstCaliSensorStatus = status;
    CaliBytes b = BytesOf(v);
    // Version 3 carries the skew only when the payload is at least 44 bytes long, its length
    // being the distance to the next entry's payload.
    bool withSkew = true;
    if (v.eVersion == CALI_PARAS_V3) {
        const uint64_t next = v.iModulesNum > index + 1 ? v.puiFirstByteId[index + 1] : 0;
        withSkew = next > static_cast<uint64_t>(p) && next - static_cast<uint64_t>(p) >= 44;
    }
    if (!b.Fits(p, withSkew ? 44 : 40)) {
        flag |= LEN_FAIL_INVALID_CALI_FIRSTBYTEID;
        return;
    }
    ReadFloats(b, p, c.fLenParasOut, 9);
    c.fZoomCoefOut = b.F32(p + 36);
    c.fSkew = withSkew ? b.F32(p + 40) : 0.0f;
    std::memcpy(c.fLenParas, c.fLenParasOut, sizeof(c.fLenParas));
    c.fZoomCoef = c.fZoomCoefOut;
    if (!LensValuesUsable(c)) {
        flag |= LEN_FAIL_INVALID_CALIPARA;
        return;
    }
    // The block's principal point counts pixels from 1, the library's pixels count from 0. The
    // output grid starts as the calibration grid, so the undistortion, the point cloud, XYZ depth
    // and the intrinsics a frame reports all use the one centre counted from 0.
    c.fLenParas[2] -= 1.0f;
    c.fLenParas[3] -= 1.0f;
    std::memcpy(c.fLenParasOut, c.fLenParas, sizeof(c.fLenParasOut));
    vars.bCaliParaLoadSucc = 1;
}

void CPD3_LoadCaliParasFromIn_LEN(void* g, const char* pc, const CPD3_COMPARA* h, GLB_CALI_SENSOR_STATUS* st) {
    CaliLoadLEN(g, CaliBlockViewOf(pc, h), st);
}

void CPD3P1_LoadCaliParasFromIn_LEN(void* g, const char* pc, const CPD3P1_COMPARA* h, GLB_CALI_SENSOR_STATUS* st) {
    CaliLoadLEN(g, CaliBlockViewOf(pc, h), st);
}

// ---- Input record and frame step

void CRR_SetCorrectInParasLen(GLB_BUFFERS* pstGlbBuffers, LenCorrectInputParas* pstInParas,
                              BBOOL bEnableCalcCostTime) {
    if (pstInParas == nullptr || !CRR_HasFixVars(pstGlbBuffers)) return;
    const GLB_FIXVAR& v = *pstGlbBuffers->pstGlbFixVars;
    const GLB_DYN_BUFFERS* d = pstGlbBuffers->pstGlbDynBuffers;
    pstInParas->pThisGlbBuffer = pstGlbBuffers->pGlbBuffer_LEN;
    pstInParas->pusLENTempImg = d != nullptr ? d->pusLENTempImg : nullptr;
    for (int k = 0; k < 2; ++k) {
        pstInParas->pfLENTempArrayOfCaliWidth[k] = d != nullptr ? d->pfLENTempArrayOfCaliWidth[k] : nullptr;
        pstInParas->pfLENTempArrayOfCaliHeight[k] = d != nullptr ? d->pfLENTempArrayOfCaliHeight[k] : nullptr;
    }
    pstInParas->usWidth = v.usOutWidth;
    pstInParas->usHeight = v.usOutHeight;
    pstInParas->stSensorStatus = v.stWorkSensorStatus;
    pstInParas->bThisWorkStatusChanged = v.bThisWorkStatusChanged;
    pstInParas->bEnableCalcCostTime = bEnableCalcCostTime;
}

const CaliParas_LenV3* CRR_CalibratedLens(const GLB_BUFFERS* g) {
    if (g == nullptr) return nullptr;
    const auto* b = static_cast<const CorrectLEN_Global_Buffer_Pointer*>(g->pGlbBuffer_LEN);
    if (b == nullptr || b->pstGlbVars == nullptr || b->pstCaliParas == nullptr || b->pstGlbVars->bCaliParaLoadSucc != 1)
        return nullptr;
    return b->pstCaliParas;
}

bool CRR_CalibratedOutLens(const GLB_BUFFERS* g, float (&pfLensParas)[5]) {
    const CaliParas_LenV3* cali = CRR_CalibratedLens(g);
    if (cali == nullptr) return false;
    for (int i = 0; i < 4; ++i) pfLensParas[i] = cali->fLenParasOut[i];
    pfLensParas[4] = cali->fZoomCoefOut;
    return true;
}

void CRR_RunCorrectLensFlag(GLB_BUFFERS* pstGlbBuffers, FLAG_PIXEL* pucFlag) {
    if (!CRR_HasFixVars(pstGlbBuffers)) return;
    LenCorrectInputParas in{};
    CRR_SetCorrectInParasLen(pstGlbBuffers, &in, 0);
    LEN_CorrectLenDistort_Flag(pucFlag, &in);
}

void CRR_RunCorrectLens(GLB_BUFFERS* pstGlbBuffers, uint16_t* pusImage, IMAGE_TYPE eImageType,
                        unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile, DBG_CTIME_RUN* cost) {
    if (!CRR_HasFixVars(pstGlbBuffers)) return;
    LenCorrectInputParas in{};
    CRR_SetCorrectInParasLen(pstGlbBuffers, &in, cost != nullptr ? 1 : 0);
    LenDebugInfo info{};
    if (LEN_CorrectLenDistort(pusImage, &in, &info) != 0)
        CRR_ReportModuleFailure(CORR_ARITH_ABNORMAL_CORRECT_LEN_FAIL, eImageType, puiAbnormalFlag, ucEnableLogFile);
    const int k = CRR_CostSlotOf(eImageType);
    if (cost == nullptr || k < 0) return;
    cost->bEnableCostTime_CorrLEN = 1;
    cost->fCostTimeMS_LEN_Total[k] = info.fCostTimeMS_Total;
    cost->fCostTimeMS_LEN_PreCalculate[k] = info.fCostTimeMS_PreCalculate;
    cost->fCostTimeMS_LEN_Correct[k] = info.fCostTimeMS_Correct;
}

extern const CorrModule kCorrModuleLEN = {
    .block = kBlock,
    .name = "pGlbBuffer_LEN",
    .allocateFix = AllocateFix,
    .release = LEN_ReleaseGlbBuffers,
    .initVars = InitVars,
    .loadCali = LoadCali,
    .markNoCali = CORR_MarkNoCali<Block, kBlock, LEN_FAIL_INVALID_INCALIPARA>,
    .allocateDyn = AllocateDyn,
    .applyDynamic = ApplyDynamic,
    .takePixelMode = CORR_TakePixelMode<Block, kBlock>,
    .takeCoorMap = CORR_TakeCoorMap<Block, kBlock>,
    .prepare = Prepare,
    .startFrame = StartFrame,
    .switchedOn = CORR_SwitchedOn<Block, kBlock>,
    .abnormalBit = CORR_ARITH_ABNORMAL_CORRECT_LEN_FAIL,
};

}  // namespace NAMESPACE_CORR
