#include "correction/correction_driver.h"

#include "base/cost_time.h"
#include "correction/debug_state.h"

#include <algorithm>
#include <cmath>

#include "correction/input_burst.h"
#include "base/log_file.h"
#include "correction/preprocess_pixels.h"
#include "calibration_corrections/fppn.h"
#include "calibration_corrections/offset.h"
#include "calibration_corrections/temperature.h"
#include "calibration_corrections/wiggling.h"
#include "depth/multi_freq_fusion.h"
#include "depth/phase_diff.h"
#include "base/simd128.h"
#include "base/lanes.h"

namespace NAMESPACE_CORR {
namespace {

// Modulation frequency in whole MHz (truncated); values a u16 cannot hold are clamped.
uint16_t TruncMHz(float f) {
    if (!(f > 0.0f)) return 0;
    if (f >= 65535.0f) return 65535;
    return static_cast<uint16_t>(f);
}

// Frequency slot for the per-frequency setters: 4 or more falls back to 0.
int SlotOf(uint8_t ucFreqID) { return ucFreqID < 4 ? ucFreqID : 0; }

bool HasFixVars(const GLB_BUFFERS* g) { return g != nullptr && g->pstGlbFixVars != nullptr; }

CorrectBP_Global_Buffer_Pointer* BPBlock(const GLB_BUFFERS* g) {
    return static_cast<CorrectBP_Global_Buffer_Pointer*>(g->pGlbBuffer_BP);
}

bool BPEnabled(const GLB_BUFFERS* g) {
    const CorrectBP_Global_Buffer_Pointer* b = BPBlock(g);
    return b != nullptr && b->pstGlbVars != nullptr && b->pstGlbVars->bEnableCorrect == 1;
}

// A module block of type Block at `block` with variables whose bEnableCorrect is exactly 1.
template <class Block>
bool ModuleEnabled(const void* block) {
    const auto* b = static_cast<const Block*>(block);
    return b != nullptr && b->pstGlbVars != nullptr && b->pstGlbVars->bEnableCorrect == 1;
}
bool LensEnabled(const GLB_BUFFERS* g) { return ModuleEnabled<CorrectLEN_Global_Buffer_Pointer>(g->pGlbBuffer_LEN); }

// A per-slot table module that is on, holds a loaded calibration for `slot`, and has no table
// built from it (`built` names the module's table-built flags).
template <class Block, class Vars>
bool TableMissing(const void* block, int slot, BBOOL (Vars::*built)[4]) {
    if (!ModuleEnabled<Block>(block)) return false;
    const Vars& v = *static_cast<const Block*>(block)->pstGlbVars;
    return v.bCaliParaLoadSucc[slot] == 1 && (v.*built)[slot] != 1;
}

// Run-log texts per module bit: the enumerator name, whether the line names the image kind, and
// the explanation (GBK bytes).
struct FailureText {
    unsigned int bit;
    const char* name;
    bool perKind;
    const char* why;
};
constexpr FailureText kFailureTexts[] = {
    {CORR_ARITH_ABNORMAL_CORRECT_BP_FAIL, "CORR_ARITH_ABNORMAL_CORRECT_BP_FAIL", true,
     "\xbb\xb5\xb5\xe3\xd0\xa3\xd5\xfd\xca\xa7\xb0\xdc"},  // bad points
    {CORR_ARITH_ABNORMAL_CORRECT_LEN_FAIL, "CORR_ARITH_ABNORMAL_CORRECT_LEN_FAIL", true,
     "\xbe\xb5\xcd\xb7\xd0\xa3\xd5\xfd\xca\xa7\xb0\xdc"},  // lens
    {CORR_ARITH_ABNORMAL_CORRECT_T_FAIL, "CORR_ARITH_ABNORMAL_CORRECT_T_FAIL", false,
     "\xce\xc2\xb6\xc8\xd0\xa3\xd5\xfd\xca\xa7\xb0\xdc"},  // temperature
    {CORR_ARITH_ABNORMAL_CORRECT_FPPN_FAIL, "CORR_ARITH_ABNORMAL_CORRECT_FPPN_FAIL", false,
     "FPPN\xd0\xa3\xd5\xfd\xca\xa7\xb0\xdc"},
    {CORR_ARITH_ABNORMAL_CORRECT_OFS_FAIL, "CORR_ARITH_ABNORMAL_CORRECT_OFS_FAIL", false,
     "OFS\xd0\xa3\xd5\xfd\xca\xa7\xb0\xdc"},
    {CORR_ARITH_ABNORMAL_CORRECT_WIG_FAIL, "CORR_ARITH_ABNORMAL_CORRECT_WIG_FAIL", false,
     "Wiggling\xd0\xa3\xd5\xfd\xca\xa7\xb0\xdc"},
    {CORR_ARITH_ABNORMAL_CORRECT_FPN_FAIL, "CORR_ARITH_ABNORMAL_CORRECT_FPN_FAIL (GRAY)", false,
     "FPN\xd0\xa3\xd5\xfd\xca\xa7\xb0\xdc"},
    {CORR_ARITH_ABNORMAL_CORRECT_LUMA_FAIL, "CORR_ARITH_ABNORMAL_CORRECT_LUMA_FAIL (GRAY)", false,
     "LUMA\xd0\xa3\xd5\xfd\xca\xa7\xb0\xdc"},
};

const char* KindSuffix(IMAGE_TYPE e) {
    switch (e) {
        case IMAGE_TYPE_DEPTH: return " (DEPTH)";
        case IMAGE_TYPE_AMP: return " (AMP)";
        case IMAGE_TYPE_GRAY: return " (GRAY)";
        case IMAGE_TYPE_BG: return " (BG)";
        default: return "";
    }
}

// max(a - b, 0) on unsigned 16-bit values is the saturating subtraction in both forms.
struct SubSatScalar {
    static constexpr int kLanes = 1;
    uint16_t* dst;
    const uint16_t* minuend;
    const uint16_t* subtrahend;
    void operator()(int i) const {
        dst[i] = static_cast<uint16_t>(std::max(static_cast<int>(minuend[i]) - static_cast<int>(subtrahend[i]), 0));
    }
};
struct SubSatVector {
    static constexpr int kLanes = 8;
    uint16_t* dst;
    const uint16_t* minuend;
    const uint16_t* subtrahend;
    void operator()(int i) const { cv::v_store(dst + i, cv::v_load(minuend + i) - cv::v_load(subtrahend + i)); }
};


// The note of a gray or background correction called without its handle or image.
void LogCorrNote(const char* what, const char* imageName, const GLB_BUFFERS* g, const uint16_t* image,
                 unsigned char ucEnableLogFile) {
    if (ucEnableLogFile == 0) return;
    qo::AppendLog(kRunLogFile, "\nAbnormal: %s Correction failure!\n", what);
    if (g == nullptr) qo::AppendLog(kRunLogFile, "------ the input pstGlbBuffers == NULL !\n");
    if (image == nullptr) qo::AppendLog(kRunLogFile, "------ the input %s == NULL !\n", imageName);
}

}  // namespace

const CaliParas_LenV3* CRR_CalibratedLens(const GLB_BUFFERS* g) {
    if (g == nullptr) return nullptr;
    const auto* b = static_cast<const CorrectLEN_Global_Buffer_Pointer*>(g->pGlbBuffer_LEN);
    if (b == nullptr || b->pstGlbVars == nullptr || b->pstCaliParas == nullptr || b->pstGlbVars->bCaliParaLoadSucc != 1)
        return nullptr;
    return b->pstCaliParas;
}

int CRR_BadPixelClassOf(IMAGE_TYPE eImageType) {
    switch (eImageType) {
        case IMAGE_TYPE_DEPTH:
        case IMAGE_TYPE_AMP: return 1;
        case IMAGE_TYPE_GRAY:
        case IMAGE_TYPE_BG: return 2;
        default: return 0;
    }
}

void CRR_ReportModuleFailure(unsigned int uiModuleBit, IMAGE_TYPE eImageType, unsigned int* puiAbnormalFlag,
                             unsigned char ucEnableLogFile) {
    if (puiAbnormalFlag != nullptr) *puiAbnormalFlag |= uiModuleBit;
    if (ucEnableLogFile != 1) return;
    for (const FailureText& t : kFailureTexts) {
        if (t.bit != uiModuleBit) continue;
        qo::AppendLog(kRunLogFile, "\n    %s%s: %s\n", t.name, t.perKind ? KindSuffix(eImageType) : "", t.why);
        return;
    }
}

void CRR_ReportUnbuiltTables(const GLB_BUFFERS* pstGlbBuffers, unsigned int* puiAbnormalFlag,
                             unsigned char ucEnableLogFile) {
    if (!HasFixVars(pstGlbBuffers)) return;
    const GLB_BUFFERS& h = *pstGlbBuffers;
    const GLB_FIXVAR& v = *h.pstGlbFixVars;
    unsigned int bits = 0;
    for (int f = 0; f < std::min<int>(v.ucModFreqsNum, 4); ++f) {
        const int slot = SlotOf(v.ucEBD2CaliFreqID[f]);
        if (TableMissing<CorrectWIG_Global_Buffer_Pointer>(h.pGlbBuffer_WIG, slot, &CorrectWIG_Global_Variables::bHasLUTCreated))
            bits |= CORR_ARITH_ABNORMAL_CORRECT_WIG_FAIL;
        if (TableMissing<CorrectOffset_Global_Buffer_Pointer>(h.pGlbBuffer_OFS, slot,
                                                              &CorrectOffset_Global_Variables::bHasOffsetErrCreated))
            bits |= CORR_ARITH_ABNORMAL_CORRECT_OFS_FAIL;
        if (TableMissing<CorrectFPPN_Global_Buffer_Pointer>(h.pGlbBuffer_FPPN, slot,
                                                            &CorrectFPPN_Global_Variables::bHasErrImgCreated))
            bits |= CORR_ARITH_ABNORMAL_CORRECT_FPPN_FAIL;
    }
    for (unsigned int bit : {CORR_ARITH_ABNORMAL_CORRECT_WIG_FAIL, CORR_ARITH_ABNORMAL_CORRECT_OFS_FAIL,
                             CORR_ARITH_ABNORMAL_CORRECT_FPPN_FAIL}) {
        if ((bits & bit) != 0) CRR_ReportModuleFailure(bit, IMAGE_TYPE_DEPTH, puiAbnormalFlag, ucEnableLogFile);
    }
}

// ---- Setters ------------------------------------------------------------------------------------

void CRR_SetCorrectInParasBP(BPCorrectInputParas* pstInParas, void* pGlbBuffer_BP, uint16_t usWidth,
                             uint16_t usHeight, GLB_WORK_SENSOR_STATUS stSensorStatus,
                             BBOOL bThisWorkStatusChanged, int iImageType, BBOOL bEnableCalcCostTime) {
    if (pstInParas == nullptr) return;
    pstInParas->pThisGlbBuffer = pGlbBuffer_BP;
    pstInParas->usWidth = usWidth;
    pstInParas->usHeight = usHeight;
    pstInParas->stSensorStatus = stSensorStatus;
    pstInParas->bThisWorkStatusChanged = bThisWorkStatusChanged;
    pstInParas->iImageType = iImageType;
    pstInParas->bEnableCalcCostTime = bEnableCalcCostTime;
}

void CRR_SetCorrectInParasMASK(GLB_BUFFERS* pstGlbBuffers, MaskCorrectInputParas* pstInParas) {
    if (pstInParas == nullptr || !HasFixVars(pstGlbBuffers)) return;
    const GLB_FIXVAR& v = *pstGlbBuffers->pstGlbFixVars;
    pstInParas->pThisGlbBuffer = pstGlbBuffers->pGlbBuffer_MASK;
    pstInParas->iWidth = v.usOutWidth;
    pstInParas->iHeight = v.usOutHeight;
    pstInParas->bThisWorkStatusChanged = v.bThisWorkStatusChanged;
}

void CRR_SetCorrectInParasLen(GLB_BUFFERS* pstGlbBuffers, LenCorrectInputParas* pstInParas,
                              BBOOL bEnableCalcCostTime) {
    if (pstInParas == nullptr || !HasFixVars(pstGlbBuffers)) return;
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

namespace {
// Fields every per-frequency record shares: output size and the frequency's unit, id and MHz.
template <class Rec>
void SetFrequencyFields(const GLB_FIXVAR& v, Rec* r, int f) {
    r->usWidth = v.usOutWidth;
    r->usHeight = v.usOutHeight;
    r->fUnitOfDepth = v.fThisUnitOfDepthMM[f];
    r->ucFreqID = static_cast<uint8_t>(f);
    r->usModFreqMHZ = TruncMHz(v.fModFreqsMHZ[f]);
}

// FPN and LUMA records have the same fields.
template <class Rec>
void SetGrayModuleRecord(GLB_BUFFERS* g, Rec* r, void* block, BBOOL bEnableCalcCostTime) {
    const GLB_FIXVAR& v = *g->pstGlbFixVars;
    r->pThisGlbBuffer = block;
    r->usWidth = v.usOutWidth;
    r->usHeight = v.usOutHeight;
    r->bThisWorkStatusChanged = v.bThisWorkStatusChanged;
    r->ePixelGrayBgMode = v.ePixelGrayBgMode;
    r->bEnableCalcCostTime = bEnableCalcCostTime;
}
}  // namespace

void CRR_SetCorrectInParasFPN(GLB_BUFFERS* pstGlbBuffers, FPNCorrectInputParas* pstInParas,
                              BBOOL bEnableCalcCostTime) {
    if (pstInParas == nullptr || !HasFixVars(pstGlbBuffers)) return;
    SetGrayModuleRecord(pstGlbBuffers, pstInParas, pstGlbBuffers->pGlbBuffer_FPN, bEnableCalcCostTime);
}

void CRR_SetCorrectInParasLUMA(GLB_BUFFERS* pstGlbBuffers, LumaCorrectInputParas* pstInParas,
                               BBOOL bEnableCalcCostTime) {
    if (pstInParas == nullptr || !HasFixVars(pstGlbBuffers)) return;
    SetGrayModuleRecord(pstGlbBuffers, pstInParas, pstGlbBuffers->pGlbBuffer_LUMA, bEnableCalcCostTime);
}

void CRR_SetCorrectInParasPhaseFPPN(GLB_BUFFERS* pstGlbBuffers, PhaseFPPNCorrectInputParas* pstInParas,
                                    BBOOL bEnableCalcCostTime) {
    if (pstInParas == nullptr || !HasFixVars(pstGlbBuffers)) return;
    const GLB_FIXVAR& v = *pstGlbBuffers->pstGlbFixVars;
    pstInParas->pThisGlbBuffer = pstGlbBuffers->pGlbBuffer_PhaseFPPN;
    pstInParas->usWidth = v.usOutWidth;
    pstInParas->usHeight = v.usOutHeight;
    pstInParas->bThisWorkStatusChanged = v.bThisWorkStatusChanged;
    pstInParas->ucFreaPhaseNum = v.ucDepthPhaseNum;
    pstInParas->bEnableCalcCostTime = bEnableCalcCostTime;
}

void CRR_SetCorrectInParasT(GLB_BUFFERS* pstGlbBuffers, TCorrectInputParas* pstInParas, uint8_t ucFreqID,
                            BBOOL bEnableCalcCostTime, BBOOL bEnableMonitorPnt) {
    if (pstInParas == nullptr || !HasFixVars(pstGlbBuffers)) return;
    const GLB_FIXVAR& v = *pstGlbBuffers->pstGlbFixVars;
    const int f = SlotOf(ucFreqID);
    pstInParas->pThisGlbBuffer = pstGlbBuffers->pGlbBuffer_T;
    SetFrequencyFields(v, pstInParas, f);
    pstInParas->fTSensorDEG = v.fTSensorDEG[f];
    pstInParas->fTDriverDEG = v.fTDriverDEG[f];
    pstInParas->bEnableCalcCostTime = bEnableCalcCostTime;
    pstInParas->bEnableMonitorPnt = bEnableMonitorPnt;
}

void CRR_SetCorrectInParasFPPN(GLB_BUFFERS* pstGlbBuffers, FPPNCorrectInputParas* pstInParas, uint8_t ucFreqID,
                               BBOOL bEnableCalcCostTime, BBOOL bEnableMonitorPnt, int iMonitorPntX,
                               int iMonitorPntY) {
    if (pstInParas == nullptr || !HasFixVars(pstGlbBuffers)) return;
    const GLB_FIXVAR& v = *pstGlbBuffers->pstGlbFixVars;
    const GLB_DYN_BUFFERS* d = pstGlbBuffers->pstGlbDynBuffers;
    const auto* pdp = static_cast<const PDP_GLB_BUFFERS*>(pstGlbBuffers->pGlbBuffer_PDP);
    const int f = SlotOf(ucFreqID);
    pstInParas->pThisGlbBuffer = pstGlbBuffers->pGlbBuffer_FPPN;
    pstInParas->pGlbBuffer_OFS = pstGlbBuffers->pGlbBuffer_OFS;
    pstInParas->piFPPNX2LUTOfCaliWidth = d != nullptr ? d->piFPPNX2LUTOfCaliWidth[f] : nullptr;
    pstInParas->piFPPNX3LUTOfCaliWidth = d != nullptr ? d->piFPPNX3LUTOfCaliWidth[f] : nullptr;
    pstInParas->piFPPNY2LUTOfCaliHeight = d != nullptr ? d->piFPPNY2LUTOfCaliHeight[f] : nullptr;
    pstInParas->piFPPNY3LUTOfCaliHeight = d != nullptr ? d->piFPPNY3LUTOfCaliHeight[f] : nullptr;
    SetFrequencyFields(v, pstInParas, f);
    pstInParas->ucEBD2CaliFreqID = v.ucEBD2CaliFreqID[f];
    // The phase-difference module's mean switch travels as the de-aliasing switch; 0 without it.
    pstInParas->bEnableDeAli =
        pdp != nullptr && pdp->pstGlbVars != nullptr ? pdp->pstGlbVars->bEnablePhaseProcess : 0;
    pstInParas->bThisWorkStatusChanged = v.bThisWorkStatusChanged;
    pstInParas->bEnableCalcCostTime = bEnableCalcCostTime;
    pstInParas->bEnableMonitorPnt = bEnableMonitorPnt;
    pstInParas->iMonitorPntX = iMonitorPntX;
    pstInParas->iMonitorPntY = iMonitorPntY;
}

void CRR_SetCorrectInParasWig(GLB_BUFFERS* pstGlbBuffers, WigglingCorrectInputParas* pstInParas, uint8_t ucFreqID,
                              BBOOL bEnableCalcCostTime, BBOOL bEnableMonitorPnt, int iMonitorPnt) {
    if (pstInParas == nullptr || !HasFixVars(pstGlbBuffers)) return;
    const GLB_FIXVAR& v = *pstGlbBuffers->pstGlbFixVars;
    const int f = SlotOf(ucFreqID);
    pstInParas->pThisGlbBuffer = pstGlbBuffers->pGlbBuffer_WIG;
    SetFrequencyFields(v, pstInParas, f);
    pstInParas->ucEBD2CaliFreqID = v.ucEBD2CaliFreqID[f];
    pstInParas->ucFusionBaseFreqID = v.ucFusionBaseFreqID;
    pstInParas->bEnableCalcCostTime = bEnableCalcCostTime;
    pstInParas->bEnableMonitorPnt = bEnableMonitorPnt;
    pstInParas->iMonitorPnt = iMonitorPnt;
}

void CRR_SetCorrectInParasOFS(GLB_BUFFERS* pstGlbBuffers, OffsetCorrectInputParas* pstInParas, uint8_t ucFreqID,
                              BBOOL bEnableCalcCostTime, BBOOL bEnableMonitorPnt, int iMonitorPntX,
                              int iMonitorPntY) {
    if (pstInParas == nullptr || !HasFixVars(pstGlbBuffers)) return;
    const GLB_FIXVAR& v = *pstGlbBuffers->pstGlbFixVars;
    const int f = SlotOf(ucFreqID);
    pstInParas->pThisGlbBuffer = pstGlbBuffers->pGlbBuffer_OFS;
    // The offset module works its column sums out in its own storage: no other module's table is
    // lent to it as scratch.
    pstInParas->pfOFSTempErrSumOfCaliWidth = nullptr;
    pstInParas->pfOFSTempErrOfCaliWidth = nullptr;
    SetFrequencyFields(v, pstInParas, f);
    pstInParas->ucEBD2CaliFreqID = v.ucEBD2CaliFreqID[f];
    pstInParas->bThisWorkStatusChanged = v.bThisWorkStatusChanged;
    pstInParas->bEnableCalcCostTime = bEnableCalcCostTime;
    pstInParas->bEnableMonitorPnt = bEnableMonitorPnt;
    pstInParas->iMonitorPntX = iMonitorPntX;
    pstInParas->iMonitorPntY = iMonitorPntY;
}

void CRR_SetCorrectInParasWB(GLB_BUFFERS* pstGlbBuffers, WBCorrectInputParas* pstInParas) {
    if (pstInParas == nullptr || !HasFixVars(pstGlbBuffers)) return;
    pstInParas->pThisGlbBuffer = pstGlbBuffers->pGlbBuffer_WB;
    pstInParas->usWidth = pstGlbBuffers->pstGlbFixVars->usOutWidth;
    pstInParas->usHeight = pstGlbBuffers->pstGlbFixVars->usOutHeight;
}

void CRR_SetRegistrationInParasREG(GLB_BUFFERS* pstGlbBuffers, uint16_t* pusDepth, uint8_t* pucYuvImg,
                                   REGInputParas* pstInParas) {
    if (pstInParas == nullptr || !HasFixVars(pstGlbBuffers)) return;
    const GLB_FIXVAR& v = *pstGlbBuffers->pstGlbFixVars;
    pstInParas->pThisGlbBuffer = pstGlbBuffers->pGlbBuffer_REG;
    pstInParas->pusDepth = pusDepth;
    pstInParas->pucYuvImg = pucYuvImg;
    pstInParas->usWidth = v.usOutWidth;
    pstInParas->usHeight = v.usOutHeight;
    pstInParas->usRgbWidth = 640;  // the colour frame is always VGA
    pstInParas->usRgbHeight = 480;
    pstInParas->stSensorStatus = v.stWorkSensorStatus;
}

// ---- Module steps ---------------------------------------------------------------------------

namespace {

// A gray module's timing record into the frame's cost fields (the module marked timed).
void CopyModuleTimes(const ModuleCostTimes& info, BBOOL& bTimed, float& fTotal, float& fInitOnce, float& fPreCalculate,
                     float& fCorrect) {
    bTimed = 1;
    fTotal = info.fCostTimeMS_Total;
    fInitOnce = info.fCostTimeMS_InitOnce;
    fPreCalculate = info.fCostTimeMS_PreCalculate;
    fCorrect = info.fCostTimeMS_Correct;
}

// Cost-time slot of an image kind: depth 0, amplitude 1, gray 2, background 3; -1 for others.
int CostSlotOf(IMAGE_TYPE eImageType) {
    switch (eImageType) {
        case IMAGE_TYPE_DEPTH: return 0;
        case IMAGE_TYPE_AMP: return 1;
        case IMAGE_TYPE_GRAY: return 2;
        case IMAGE_TYPE_BG: return 3;
        default: return -1;
    }
}

}  // namespace

void CRR_RunCorrectBP(GLB_BUFFERS* pstGlbBuffers, uint16_t* pusImage, IMAGE_TYPE eImageType,
                      unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile, BBOOL /*bAfterFusion*/,
                      DBG_CTIME_RUN* cost) {
    if (!HasFixVars(pstGlbBuffers)) return;
    const GLB_FIXVAR& v = *pstGlbBuffers->pstGlbFixVars;
    BPCorrectInputParas in{};
    CRR_SetCorrectInParasBP(&in, pstGlbBuffers->pGlbBuffer_BP, v.usOutWidth, v.usOutHeight, v.stWorkSensorStatus,
                            v.bThisWorkStatusChanged, CRR_BadPixelClassOf(eImageType), cost != nullptr ? 1 : 0);
    BPDebugInfo info{};
    if (BP_CorrectBadPoints(pusImage, &in, &info) != 0)
        CRR_ReportModuleFailure(CORR_ARITH_ABNORMAL_CORRECT_BP_FAIL, eImageType, puiAbnormalFlag, ucEnableLogFile);
    const int k = CostSlotOf(eImageType);
    if (cost == nullptr || k < 0) return;
    cost->bEnableCostTime_CorrBP = 1;
    cost->fCostTimeMS_BP_Total[k] = info.fCostTimeMS_Total;
    cost->fCostTimeMS_BP_PreCalculate[k] = info.fCostTimeMS_PreCalculate;
    cost->fCostTimeMS_BP_Correct[k] = info.fCostTimeMS_Correct;
    cost->fCostTimeMS_BP_BPDetectAuto[k] = info.fCostTimeMS_BPDetectAuto;
}

void CRR_CorrectGray(GLB_BUFFERS* pstGlbBuffers, uint16_t* pusGray, const uint16_t* pusBg,
                     unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile, BBOOL* pbCorrGraySucc,
                     DBG_CTIME_RUN* cost) {
    BBOOL ignored = 0;
    BBOOL& succ = pbCorrGraySucc != nullptr ? *pbCorrGraySucc : ignored;
    if (pstGlbBuffers == nullptr || pusGray == nullptr) {
        LogCorrNote("Gray", "pusGray", pstGlbBuffers, pusGray, ucEnableLogFile);
        return;
    }
    if (pstGlbBuffers->pstGlbFixVars == nullptr) return;
    GLB_FIXVAR& v = *pstGlbBuffers->pstGlbFixVars;
    succ = 0;
    const int len = v.usOutWidth * v.usOutHeight;

    if (ModuleEnabled<CorrectFPN_Global_Buffer_Pointer>(pstGlbBuffers->pGlbBuffer_FPN)) {
        FPNCorrectInputParas in{};
        CRR_SetCorrectInParasFPN(pstGlbBuffers, &in, cost != nullptr ? 1 : 0);
        FPNDebugInfo info{};
        if (FPN_CorrectFixedPatternNoise(pusGray, &in, &v.eOutGrayValueMode, &info) != 0) {
            CRR_ReportModuleFailure(CORR_ARITH_ABNORMAL_CORRECT_FPN_FAIL, IMAGE_TYPE_GRAY, puiAbnormalFlag, ucEnableLogFile);
        } else {
            succ = 1;
        }
        if (cost != nullptr) {
            CopyModuleTimes(info, cost->bEnableCostTime_CorrFPN, cost->fCostTimeMS_FPN_Total,
                            cost->fCostTimeMS_FPN_InitOnce, cost->fCostTimeMS_FPN_PreCalculate,
                            cost->fCostTimeMS_FPN_Correct);
        }
    }

    // The background is subtracted only when no earlier step corrected the gray image.
    if (succ == 0 && pusBg != nullptr && !PRE_IsImgAllZeros(pusBg, len)) {
        CRR_CorrectGray_SubBg(pusGray, pusBg, len, v.ePixelGrayBgMode);
        succ = 1;
        v.eOutGrayValueMode = CORR_PIXEL_GRAYBG_MODE_NORMAL;
    }

    if (ModuleEnabled<CorrectLUMA_Global_Buffer_Pointer>(pstGlbBuffers->pGlbBuffer_LUMA)) {
        LumaCorrectInputParas in{};
        CRR_SetCorrectInParasLUMA(pstGlbBuffers, &in, cost != nullptr ? 1 : 0);
        LumaDebugInfo info{};
        if (LUMA_CorrectLensShadingNoise(pusGray, &in, &v.eOutGrayValueMode, &info) != 0) {
            CRR_ReportModuleFailure(CORR_ARITH_ABNORMAL_CORRECT_LUMA_FAIL, IMAGE_TYPE_GRAY, puiAbnormalFlag, ucEnableLogFile);
        } else {
            succ = 1;
        }
        if (cost != nullptr) {
            CopyModuleTimes(info, cost->bEnableCostTime_CorrLUMA, cost->fCostTimeMS_LUMA_Total,
                            cost->fCostTimeMS_LUMA_InitOnce, cost->fCostTimeMS_LUMA_PreCalculate,
                            cost->fCostTimeMS_LUMA_Correct);
        }
    }

    if (BPEnabled(pstGlbBuffers))
        CRR_RunCorrectBP(pstGlbBuffers, pusGray, IMAGE_TYPE_GRAY, puiAbnormalFlag, ucEnableLogFile, 0, cost);
    if (LensEnabled(pstGlbBuffers))
        CRR_RunCorrectLens(pstGlbBuffers, pusGray, IMAGE_TYPE_GRAY, puiAbnormalFlag, ucEnableLogFile, cost);
    if (cost != nullptr) cost->bEnableCostTime_CorrGray = 1;
}

void CRR_RunCorrectLens(GLB_BUFFERS* pstGlbBuffers, uint16_t* pusImage, IMAGE_TYPE eImageType,
                        unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile, DBG_CTIME_RUN* cost) {
    if (!HasFixVars(pstGlbBuffers)) return;
    LenCorrectInputParas in{};
    CRR_SetCorrectInParasLen(pstGlbBuffers, &in, cost != nullptr ? 1 : 0);
    LenDebugInfo info{};
    if (LEN_CorrectLenDistort(pusImage, &in, &info) != 0)
        CRR_ReportModuleFailure(CORR_ARITH_ABNORMAL_CORRECT_LEN_FAIL, eImageType, puiAbnormalFlag, ucEnableLogFile);
    const int k = CostSlotOf(eImageType);
    if (cost == nullptr || k < 0) return;
    cost->bEnableCostTime_CorrLEN = 1;
    cost->fCostTimeMS_LEN_Total[k] = info.fCostTimeMS_Total;
    cost->fCostTimeMS_LEN_PreCalculate[k] = info.fCostTimeMS_PreCalculate;
    cost->fCostTimeMS_LEN_Correct[k] = info.fCostTimeMS_Correct;
}

void CRR_RunCorrectMASK(GLB_BUFFERS* pstGlbBuffers, FLAG_PIXEL* pucFlag) {
    if (!HasFixVars(pstGlbBuffers)) return;
    MaskCorrectInputParas in{};
    CRR_SetCorrectInParasMASK(pstGlbBuffers, &in);
    MASK_CorrectMaskInvalidPixels(pucFlag, &in);
}

void CRR_CorrectFlag(GLB_BUFFERS* pstGlbBuffers, FLAG_PIXEL* pucFlag, DBG_CTIME_RUN* cost) {
    if (!HasFixVars(pstGlbBuffers) || pucFlag == nullptr) return;
    CostTimer span(cost != nullptr);
    CRR_RunCorrectMASK(pstGlbBuffers, pucFlag);
    if (cost != nullptr) {
        cost->bEnableCostTime_CorrFlag = 1;
        cost->fCostTimeMS_MASK_Correct = span.Lap();
    }
    if (!LensEnabled(pstGlbBuffers)) return;
    LenCorrectInputParas in{};
    CRR_SetCorrectInParasLen(pstGlbBuffers, &in, 0);
    LEN_CorrectLenDistort_Flag(pucFlag, &in);
    if (cost != nullptr) cost->fCostTimeMS_LEN_Total[4] = span.Lap();
}

void CRR_CorrectBg(GLB_BUFFERS* pstGlbBuffers, uint16_t* pusBg, unsigned int* puiAbnormalFlag,
                   unsigned char ucEnableLogFile) {
    if (pstGlbBuffers == nullptr || pusBg == nullptr) {
        LogCorrNote("Bg", "pusBg", pstGlbBuffers, pusBg, ucEnableLogFile);
        return;
    }
    if (HasFixVars(pstGlbBuffers) && LensEnabled(pstGlbBuffers))
        CRR_RunCorrectLens(pstGlbBuffers, pusBg, IMAGE_TYPE_BG, puiAbnormalFlag, ucEnableLogFile);
}

void CRR_CorrectAmplitude(GLB_BUFFERS* pstGlbBuffers, uint16_t* pusAmp, unsigned int* puiAbnormalFlag,
                          unsigned char ucEnableLogFile, DBG_CTIME_RUN* cost) {
    if (pstGlbBuffers == nullptr || pusAmp == nullptr) return;
    if (BPEnabled(pstGlbBuffers))
        CRR_RunCorrectBP(pstGlbBuffers, pusAmp, IMAGE_TYPE_AMP, puiAbnormalFlag, ucEnableLogFile, 0, cost);
    if (LensEnabled(pstGlbBuffers))
        CRR_RunCorrectLens(pstGlbBuffers, pusAmp, IMAGE_TYPE_AMP, puiAbnormalFlag, ucEnableLogFile, cost);
}

void CRR_CorrectDepthAfterFusion_BPLens(GLB_BUFFERS* pstGlbBuffers, uint16_t* pusDepth,
                                        unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile,
                                        int iMonitorPntX, int iMonitorPntY, DBG_MONIPNTINFO* pstMonitorPntInfo,
                                        DBG_CTIME_RUN* cost) {
    if (pstGlbBuffers == nullptr || pusDepth == nullptr) return;
    if (BPEnabled(pstGlbBuffers))
        CRR_RunCorrectBP(pstGlbBuffers, pusDepth, IMAGE_TYPE_DEPTH, puiAbnormalFlag, ucEnableLogFile, 1, cost);
    if (!LensEnabled(pstGlbBuffers)) return;
    CRR_RunCorrectLens(pstGlbBuffers, pusDepth, IMAGE_TYPE_DEPTH, puiAbnormalFlag, ucEnableLogFile, cost);
    if (pstMonitorPntInfo == nullptr || !HasFixVars(pstGlbBuffers)) return;
    const GLB_FIXVAR& v = *pstGlbBuffers->pstGlbFixVars;
    const auto i = static_cast<uint32_t>(v.usOutWidth * iMonitorPntY + iMonitorPntX);
    if (i >= static_cast<uint32_t>(v.usOutWidth * v.usOutHeight)) return;
    pstMonitorPntInfo->iMonitor_DepthLSB_LEN = pusDepth[i];
    pstMonitorPntInfo->fMonitor_DepthMM_LEN = static_cast<float>(pusDepth[i]) * v.fUnitOfOutDepth;
}

namespace {

// One per-frequency module step: the module's record of the frequency, its whole correction with
// a zeroed timing record, and on a non-zero word the module's bit and run-log line.
template <class In, class Info, class Fill, class Correct>
void RunDepthStep(GLB_BUFFERS* h, int32_t* piDepth, unsigned int uiModuleBit, unsigned int* puiAbnormalFlag,
                  unsigned char ucEnableLogFile, Fill fill, Correct correct) {
    if (!HasFixVars(h)) return;
    In in{};
    fill(&in);
    Info info{};
    if (correct(piDepth, &in, &info) != 0)
        CRR_ReportModuleFailure(uiModuleBit, IMAGE_TYPE_DEPTH, puiAbnormalFlag, ucEnableLogFile);
}

}  // namespace

void CRR_RunCorrectT(GLB_BUFFERS* pstGlbBuffers, int32_t* piDepth, uint8_t ucFreqID, unsigned int* puiAbnormalFlag,
                     unsigned char ucEnableLogFile) {
    RunDepthStep<T_INPARAS, T_DINFO>(
        pstGlbBuffers, piDepth, CORR_ARITH_ABNORMAL_CORRECT_T_FAIL, puiAbnormalFlag, ucEnableLogFile,
        [&](T_INPARAS* in) { CRR_SetCorrectInParasT(pstGlbBuffers, in, ucFreqID, 0, 0); }, T_CorrectTemperatureShift);
}

void CRR_RunCorrectWig(GLB_BUFFERS* pstGlbBuffers, int32_t* piDepth, uint8_t ucFreqID, unsigned int* puiAbnormalFlag,
                       unsigned char ucEnableLogFile) {
    RunDepthStep<WIG_INPARAS, WIG_DINFO>(
        pstGlbBuffers, piDepth, CORR_ARITH_ABNORMAL_CORRECT_WIG_FAIL, puiAbnormalFlag, ucEnableLogFile,
        [&](WIG_INPARAS* in) { CRR_SetCorrectInParasWig(pstGlbBuffers, in, ucFreqID, 0, 0, -1); },
        WIG_CorrectWigglingError);
}

void CRR_RunCorrectOFS(GLB_BUFFERS* pstGlbBuffers, int32_t* piDepth, uint8_t ucFreqID, unsigned int* puiAbnormalFlag,
                       unsigned char ucEnableLogFile) {
    RunDepthStep<OFS_INPARAS, OFS_DINFO>(
        pstGlbBuffers, piDepth, CORR_ARITH_ABNORMAL_CORRECT_OFS_FAIL, puiAbnormalFlag, ucEnableLogFile,
        [&](OFS_INPARAS* in) { CRR_SetCorrectInParasOFS(pstGlbBuffers, in, ucFreqID, 0, 0, -1, -1); },
        OFS_CorrectGlobalOffset);
}

void CRR_RunCorrectFPPN(GLB_BUFFERS* pstGlbBuffers, int32_t* piDepth, uint8_t ucFreqID, unsigned int* puiAbnormalFlag,
                        unsigned char ucEnableLogFile) {
    RunDepthStep<FPPN_INPARAS, FPPN_DINFO>(
        pstGlbBuffers, piDepth, CORR_ARITH_ABNORMAL_CORRECT_FPPN_FAIL, puiAbnormalFlag, ucEnableLogFile,
        [&](FPPN_INPARAS* in) { CRR_SetCorrectInParasFPPN(pstGlbBuffers, in, ucFreqID, 0, 0, -1, -1); },
        FPPN_CorrectFixedPhasePatternNoise);
}

void CRR_CorrectDepthThisFreq(GLB_BUFFERS* pstGlbBuffers, int* piDepth, uint8_t ucFreqID,
                              unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile) {
    if (!HasFixVars(pstGlbBuffers) || piDepth == nullptr) return;
    GLB_BUFFERS* h = pstGlbBuffers;
    if (ModuleEnabled<CorrectWIG_Global_Buffer_Pointer>(h->pGlbBuffer_WIG))
        CRR_RunCorrectWig(h, piDepth, ucFreqID, puiAbnormalFlag, ucEnableLogFile);
    const bool fppn = ModuleEnabled<CorrectFPPN_Global_Buffer_Pointer>(h->pGlbBuffer_FPPN);
    // With the fold switch on, the FPPN table carries the column offsets: a separate offset step
    // would take them off twice.
    const auto* ofs = static_cast<const CorrectOffset_Global_Buffer_Pointer*>(h->pGlbBuffer_OFS);
    const bool folded = fppn && ofs != nullptr && ofs->pstGlbVars != nullptr &&
                        ofs->pstGlbVars->bEnableCombineCorrectOfsFppn != 0;
    if (ModuleEnabled<CorrectOffset_Global_Buffer_Pointer>(h->pGlbBuffer_OFS) && !folded)
        CRR_RunCorrectOFS(h, piDepth, ucFreqID, puiAbnormalFlag, ucEnableLogFile);
    if (fppn) CRR_RunCorrectFPPN(h, piDepth, ucFreqID, puiAbnormalFlag, ucEnableLogFile);
    if (ModuleEnabled<TCorrect_Global_Buffer_Pointer>(h->pGlbBuffer_T))
        CRR_RunCorrectT(h, piDepth, ucFreqID, puiAbnormalFlag, ucEnableLogFile);
    const GLB_FIXVAR& v = *pstGlbBuffers->pstGlbFixVars;
    if (v.bEnableManualOffsetCorr != 1) return;
    const int f = SlotOf(ucFreqID);
    // The offset is kept per calibration slot; an unbound slot (255) falls back to the frame's
    // slot. Millimetres become steps with this frequency's own unit of depth: the depth image is in
    // this frequency's steps whatever calibration slot it is bound to.
    const int c = v.ucEBD2CaliFreqID[f] < 4 ? v.ucEBD2CaliFreqID[f] : f;
    const short offset = v.sManualOffsetCorretionMM[c];
    if (offset != 0) CRR_CorrectDepth_ManualOffset(piDepth, v.usOutWidth * v.usOutHeight, offset, v.fThisUnitOfDepthMM[f]);
}

void CRR_CorrectDepthAfterFusion_SecWig(GLB_BUFFERS* pstGlbBuffers, int32_t* piDepth, int iFusionBaseFreqIdx,
                                        BBOOL bIsMultiDepthFusionSucc, int iMonitorPnt,
                                        DBG_MONIPNTINFO* pstMonitorPntInfo) {
    if (!HasFixVars(pstGlbBuffers) || !ModuleEnabled<CorrectWIG_Global_Buffer_Pointer>(pstGlbBuffers->pGlbBuffer_WIG))
        return;
    auto* wig = static_cast<CorrectWIG_Global_Buffer_Pointer*>(pstGlbBuffers->pGlbBuffer_WIG);
    if (iFusionBaseFreqIdx < 0 || iFusionBaseFreqIdx > 3 || wig->pstGlbVars->bCaliParaLoadSucc[iFusionBaseFreqIdx] != 1 ||
        bIsMultiDepthFusionSucc != 1)
        return;
    const GLB_FIXVAR& v = *pstGlbBuffers->pstGlbFixVars;
    const auto* mff = static_cast<const MFF_GLB_BUFFERS*>(pstGlbBuffers->pGlbBuffer_MFF);
    const int32_t* cycles = mff != nullptr ? mff->piBaseFreqExpandTimesImg : nullptr;
    // The cycle-count image must cover the output; a smaller one is not read.
    if (mff != nullptr && mff->iExpandTimesImgLen < v.usOutWidth * v.usOutHeight) cycles = nullptr;
    WIG_SecondCorrect(piDepth, cycles, v.usOutWidth, v.usOutHeight, iFusionBaseFreqIdx,
                      v.ucEBD2CaliFreqID[iFusionBaseFreqIdx], v.fUnitOfOutDepth, v.fThisUnitOfDepthMM[iFusionBaseFreqIdx],
                      wig);
    if (pstMonitorPntInfo == nullptr || piDepth == nullptr ||
        static_cast<uint32_t>(iMonitorPnt) >= static_cast<uint32_t>(v.usOutWidth * v.usOutHeight))
        return;
    pstMonitorPntInfo->iMonitor_DepthLSB_WIGSEC = piDepth[iMonitorPnt];
    pstMonitorPntInfo->fMonitor_DepthMM_WIGSEC = static_cast<float>(piDepth[iMonitorPnt]) * v.fUnitOfOutDepth;
}

void CRR_CorrectGray_SubBg(uint16_t* pusGray, const uint16_t* pusBg, int iLen, CORR_PIXEL_GRAYBG_MODE ePixelGrayBgMode) {
    if (pusGray == nullptr || pusBg == nullptr || iLen < 1) return;
    // In the 2048-down coding a brighter pixel has the smaller code, so the order flips.
    const bool down = ePixelGrayBgMode == CORR_PIXEL_GRAYBG_MODE_2048DOWN;
    const uint16_t* minuend = down ? pusBg : pusGray;
    const uint16_t* subtrahend = down ? pusGray : pusBg;
    const int i = qo::lanes::Sweep(0, iLen, SubSatVector{pusGray, minuend, subtrahend});
    qo::lanes::Sweep(i, iLen, SubSatScalar{pusGray, minuend, subtrahend});
}

}  // namespace NAMESPACE_CORR
