// Per-frame init of the correction run: parse, re-arming decision and preprocessing.
#include "correction/input_burst.h"

#include <algorithm>
#include <cstring>

#include "base/cost_time.h"
#include "correction/coordinate_maps.h"
#include "correction/correction_driver.h"
#include "correction/debug_state.h"
#include "correction/frequency_binding.h"
#include "base/log_file.h"
#include "correction/parameter_checks.h"
#include "correction/modules/correction_module.h"

namespace NAMESPACE_CORR {

PRE_FRAME_REARM PRE_DetectWorkStatusChange(GLB_FIXVAR* v, bool bFirstFrame, int iMaxFreqBefore,
                                           unsigned int* puiAbnormalFlag) {
    PRE_FRAME_REARM r;
    if (v == nullptr) return r;
    // Geometry against the last frame.
    const GLB_WORK_SENSOR_STATUS& now = v->stWorkSensorStatus;
    const GLB_WORK_SENSOR_STATUS& last = v->stWorkSensorStatusLastFrame;
    bool changed = false;
    bool onlyRegion = false;
    const bool modesSame = now.ePixelBinningMode == last.ePixelBinningMode && now.ePixelMirrorMode == last.ePixelMirrorMode;
    if (v->usOutWidth != v->usOutWidthLastFrame || v->usOutHeight != v->usOutHeightLastFrame) {
        changed = true;
    } else if (now.usPixelRoiStartX == last.usPixelRoiStartX && now.usPixelRoiStartY == last.usPixelRoiStartY &&
               now.ucPixelLowResoStepX == last.ucPixelLowResoStepX && now.ucPixelLowResoStepY == last.ucPixelLowResoStepY) {
        changed = !modesSame;
    } else {
        changed = true;
        onlyRegion = modesSame;
    }
    v->bThisWorkStatusChanged = changed ? 1 : 0;
    v->bThisWorkStatusChangedOnlyRRXY = onlyRegion ? 1 : 0;

    // Maximum frequency: the embedded value wins over a differing calibration value (reported
    // once), and the frequency table is rebuilt whenever the value it was built from changes.
    const int C = v->iMaxFreqFromCali;
    const int E = v->iMaxFreqFromEBD;
    if (v->bMaxFreqLoadFromCaliParas == 1) {
        if (C >= 1 && E >= 1 && C != E) {
            v->bMaxFreqLoadFromCaliParas = 0;
            if (puiAbnormalFlag != nullptr) *puiAbnormalFlag |= CORR_ARITH_ABNORMAL_DIFFERENT_EBD_AND_CALI_MAX_FREQ;
            r.bRebuildFreqTable = true;
        }
    } else {
        r.bRebuildFreqTable = E >= 1 && (bFirstFrame || E != iMaxFreqBefore);
    }

    // A handle whose frame parameters wait for the first frame has built neither maps nor
    // module tables at init: its first frame always builds both. Any change of the work grid
    // (region, steps, binning or mirror, alone or together) re-lays the tables built for the old
    // one, as a handle initialised for the new grid would have them.
    const bool deferredFirst = v->bHasSetFixParasAtInit != 1 && bFirstFrame;
    r.bRebuildMaps = deferredFirst || changed;
    r.bRerunModules = r.bRebuildFreqTable || changed || deferredFirst;
    return r;
}

void PRE_InitEachFrame(GLB_BUFFERS* pstGlbBuffers, GLB_FIXVAR* v, const CORR_INDATAS* pstInDatas,
                       CORR_OUTDATAS* pstOutDatas, unsigned int* puiSuccFlag, unsigned int* puiAbnormalFlag,
                       unsigned char ucEnableLogFile, DBG_CTIME_RUN* cost) {
    if (pstGlbBuffers == nullptr || v == nullptr || pstInDatas == nullptr || pstOutDatas == nullptr ||
        puiSuccFlag == nullptr || puiAbnormalFlag == nullptr) {
        return;
    }
    const bool log = ucEnableLogFile == 1;
    for (const CorrModule* m : CORR_Modules()) {
        if (m->startFrame != nullptr) m->startFrame(*pstGlbBuffers);
    }
    ++v->uiArithFrmCnt;
    const bool firstFrame = v->bFirstFrameInitDone != 1;
    const int maxFreqBefore = v->iMaxFreqFromEBD;

    CostTimer step(cost != nullptr);
    PRE_ParseInputData(pstInDatas, v, puiSuccFlag, puiAbnormalFlag, ucEnableLogFile);
    if (cost != nullptr) cost->fCostTimeMS_ParseInputData = step.Lap();
    if (v->ucBgNum > 1) {
        // No background whose integration time matches the gray image: no background serves
        // it (never -1 as 255), and the gray image goes without one, as reported.
        const int bg = GLB_GetBgId(v);
        v->ucValidBgId = bg < 0 ? kNoValidBgId : static_cast<unsigned char>(bg);
        if (bg < 0) {
            *puiAbnormalFlag |= CORR_ARITH_ABNORMAL_INVALID_OUT_BG_POINTER;
            if (log) {
                qo::AppendLog(kRunLogFile,
                              "\n    CORR_ARITH_ABNORMAL_INVALID_OUT_BG_POINTER:\n"
                              "    ------ Abnormal: no background matches usGrayIntTimeUS = %d (usBgIntTimeUS = %d, %d)\n",
                              v->usGrayIntTimeUS, v->usBgIntTimeUS[0], v->usBgIntTimeUS[1]);
            }
        }
    }
    if (*puiSuccFlag != 0) {
        // The frequency table follows the embedded maximum frequency of frames that get past
        // their parse; a refused frame's value would hide a change from the next frame.
        v->iMaxFreqFromEBD = maxFreqBefore;
        if (log) qo::AppendLog(kRunLogFile, "\nInitEachFrame: Parse input data failure!\n");
        return;
    }
    v->bFirstFrameInitDone = 1;

    pstOutDatas->ucSetAEIntTimeFlag = 0;
    for (int f = 0; f < 4; ++f) pstOutDatas->usAEIntTimeUS[f] = v->usPhIntTimeUS[f];
    pstOutDatas->usAEIntTimeUS[4] = v->usGrayIntTimeUS;
    pstOutDatas->usAEIntTimeUS[5] = v->usBgIntTimeUS[0];
    pstOutDatas->usAEIntTimeUS[6] = v->usBgIntTimeUS[1];

    const PRE_FRAME_REARM rearm = PRE_DetectWorkStatusChange(v, firstFrame, maxFreqBefore, puiAbnormalFlag);
    if (v->bWorkStatusChangeUnseen == 1) v->bThisWorkStatusChanged = 1;
    const int E = v->iMaxFreqFromEBD;
    GLB_InitGlbFixVars_ModFreqs(v, E, rearm.bRebuildFreqTable ? 1 : 0);
    GLB_CalcThisUnitOfDepthMM(v);
    const T_DRIVER_TYPE driverBefore = v->eTDriverType;
    const PRE_FREQ_BINDING bound = PRE_BindWorkFreqsToCali(pstGlbBuffers, puiAbnormalFlag, ucEnableLogFile);
    for (unsigned slots = bound.uiFallbackSlots; slots != 0 && log; slots &= slots - 1) {
        qo::AppendLog(kRunLogFile, "\nInitEachFrame: ucEBD2CaliFreqID calculate failure!Check iMaxFreqFromEBD!\n");
    }
    // The driver temperature is decoded by the driver chip of slot 0's temperature record: a
    // binding that changed that chip decodes this frame's embedded data again.
    if (v->eTDriverType != driverBefore) PRE_ParseEbdsInfo_7340(v, 0);

    if (rearm.bRebuildMaps) {
        PRE_CalcAndSetCaliCorrPixelMode(pstGlbBuffers, v, nullptr);
        if (PRE_CalcAndSetOut2CaliCoorMap(pstGlbBuffers, v) != 1) *puiAbnormalFlag |= CORR_ARITH_ABNORMAL_INVALID_COOR_MAP;
        if (GLB_CalcOut2PhaseCoorMap(pstGlbBuffers, v) != 1) *puiAbnormalFlag |= CORR_ARITH_ABNORMAL_INVALID_COOR_MAP;
    }
    if (rearm.bRerunModules || bound.bReloaded) {
        const qo::AppendFile runLog(log ? kRunLogFile : nullptr);
        if (PRE_InitOnceAndPreCalcOfEachModule(pstGlbBuffers, E, runLog.get()) != 1) {
            *puiSuccFlag |= CORR_ARITH_FAIL_MODULE_INIT_PRECALC;
        }
    }
    // The maps and tables are armed for this frame's geometry, which becomes the next frame's
    // reference even when a table build failed and this frame stops: the next frame must not see
    // the same change again and re-run (and fail) the same pass. The frame steps that rebuild
    // their tables on a change still learn of it from the next frame that runs, until a frame
    // finishes (PRE_FinishEachFrame).
    v->usOutWidthLastFrame = v->usOutWidth;
    v->usOutHeightLastFrame = v->usOutHeight;
    v->stWorkSensorStatusLastFrame = v->stWorkSensorStatus;
    v->bWorkStatusChangeUnseen = v->bThisWorkStatusChanged;
    // A table that could not be built is not tried again until the geometry or a frequency
    // changes: every frame until then goes without that module's correction, and says so.
    CRR_ReportUnbuiltTables(pstGlbBuffers, puiAbnormalFlag, ucEnableLogFile);

    if (cost != nullptr) {
        cost->fCostTimeMS_PreCalculate = step.Lap();
        PRE_PreprocessData(v, 1, &cost->fCostTImeMS_DataSwapHighLowBits, &cost->fCostTimeMS_SubBgPhase,
                           &cost->bEnableCostTime_DataSwapHighLowBits, &cost->bEnableCostTime_SubBgPhase);
        cost->fCostTimeMS_PreprocessData = step.Lap();
    } else {
        PRE_PreprocessData(v, 0, nullptr, nullptr, nullptr, nullptr);
    }
    // The handle's own line is cleared; the caller's record only ever receives its address at
    // the end of the run (it may still hold the line of another or a released handle).
    if (GLB_OUTDATAS* own = pstGlbBuffers->pstGlbOutDatas; own != nullptr && own->pcOutParasLn != nullptr) {
        std::memset(own->pcOutParasLn, 0, kOutParasLnBytes);
    }
}

void PRE_FinishEachFrame(GLB_FIXVAR* pstGlbFixVars, unsigned int uiSuccFlag) {
    if (pstGlbFixVars != nullptr && uiSuccFlag == 0) pstGlbFixVars->bWorkStatusChangeUnseen = 0;
}

}  // namespace NAMESPACE_CORR
