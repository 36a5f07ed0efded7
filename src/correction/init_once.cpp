// Once-init of a correction handle: fixed variables, fixed buffers, module variables,
// calibration, frequency tables, work buffers, pixel mode, coordinate maps and the modules'
// once steps, in that order.
#include <algorithm>

#include "correction/calibration_reader.h"
#include "correction/coordinate_maps.h"
#include "correction/debug_state.h"
#include "correction/record_printers.h"
#include "correction/frame_layout.h"
#include "correction/frequency_binding.h"
#include "correction/input_burst.h"
#include "base/log_file.h"
#include "correction/parameter_checks.h"
#include "correction/modules/correction_module.h"
#include "base/cost_time.h"
#include "base/team_size.h"

namespace NAMESPACE_CORR {
namespace {

constexpr int kSimdUint16Step = 8;

void LogBufferBytes(std::FILE* fpLog, const GLB_BUFFERS& h) {
    qo::StreamLog(fpLog, "\nGlobal buffers has already allocated successfully! \n");
    qo::StreamLog(fpLog, "------ Fixed GlbBufferBytes:    %d Bytes (%.4f MB)\n", static_cast<int>(h.uiFixBufferBytes),
                  h.uiFixBufferBytes / 1024.0 / 1024.0);
    qo::StreamLog(fpLog, "------ Dynamic GlbBufferBytes:  %d Bytes (%.4f MB)\n", static_cast<int>(h.uiDynBufferBytes),
                  h.uiDynBufferBytes / 1024.0 / 1024.0);
}

}  // namespace

void PRE_AllocateFixedGlbBuffers(GLB_BUFFERS* pstGlbBuffers, unsigned int* puiInitSuccFlag, std::FILE* fpLog) {
    if (pstGlbBuffers == nullptr || pstGlbBuffers->pstGlbFixVars == nullptr) return;
    unsigned int bytes = 0;
    pstGlbBuffers->pstGlbOutDatas = GLB_AllocateGlbOutDatasPointer(&bytes, puiInitSuccFlag, fpLog);
    pstGlbBuffers->uiFixBufferBytes += bytes;
    if (pstGlbBuffers->pstGlbOutDatas == nullptr) return;
    pstGlbBuffers->uiFixBufferBytes += GLB_AllocateModuleFixBuffers(pstGlbBuffers, puiInitSuccFlag, fpLog);
}

void PRE_AllocateDynGlbBuffers(GLB_BUFFERS* pstGlbBuffers, unsigned int* puiInitSuccFlag, std::FILE* fpLog,
                               std::FILE* fpCostTimeLog) {
    if (pstGlbBuffers == nullptr || pstGlbBuffers->pstGlbFixVars == nullptr) return;
    GLB_BUFFERS& h = *pstGlbBuffers;
    h.uiDynBufferBytes += GLB_AllocateGlbOutDatas(h.pstGlbOutDatas, &h);
    unsigned int bytes = 0;
    h.pstGlbDynBuffers = GLB_AllocateGlbDynBuffersPointer(&bytes, puiInitSuccFlag, fpLog);
    h.uiDynBufferBytes += bytes;
    if (h.pstGlbDynBuffers == nullptr) return;
    h.uiDynBufferBytes += GLB_AllocateGlbDynBuffers(h.pstGlbDynBuffers, &h, puiInitSuccFlag, fpLog);
    h.uiDynBufferBytes += GLB_AllocateModuleDynBuffers(&h, puiInitSuccFlag, fpLog, fpCostTimeLog);
}

void PRE_SetEachModuleInitOnce(GLB_BUFFERS* pstGlbBuffers) {
    if (pstGlbBuffers == nullptr || pstGlbBuffers->pstGlbFixVars == nullptr) return;
    for (const CorrModule* m : CORR_Modules()) {
        if (m->initVars != nullptr) m->initVars(*pstGlbBuffers);
    }
}

void PRE_LoadCaliParas(GLB_BUFFERS* pstGlbBuffers, CORR_FIXPARA* pstFixParas, unsigned int* puiInitSuccFlag,
                       std::FILE* fpLog) {
    if (pstGlbBuffers == nullptr || pstGlbBuffers->pstGlbFixVars == nullptr || pstFixParas == nullptr) return;
    GLB_FIXVAR& v = *pstGlbBuffers->pstGlbFixVars;
    v.bLoadCaliParasSuccFlag = 0;
    const char* block = pstFixParas->pcInCaliParas;
    // The version text ends at byte 14: a block whose own length does not reach it has no version.
    if (block != nullptr && CaliBlockLength(block) >= kCaliVersionEnd) {
        v.eCaliParasVersion = GLB_GetCaliParasVersion(block);
        if (v.eCaliParasVersion == CALI_PARAS_V3) {
            v.bLoadCaliParasSuccFlag = CPD3_LoadCaliParasFromIn(block, pstGlbBuffers, &v, puiInitSuccFlag, fpLog);
        } else if (v.eCaliParasVersion == CALI_PARAS_V3_1) {
            v.bLoadCaliParasSuccFlag = CPD3P1_LoadCaliParasFromIn(block, pstFixParas->pcInCaliParasFPPN,
                                                                  pstFixParas->pcInCaliParasFPN, pstGlbBuffers, &v,
                                                                  puiInitSuccFlag, fpLog);
        }
    }
    DBG_PrintLog_CaliFileParameters(&v, fpLog);
    if (v.bLoadCaliParasSuccFlag == 1) return;
    PRE_MarkNoCaliParas(pstGlbBuffers);
}

void PRE_CalcAndSetCaliCorrPixelMode(GLB_BUFFERS* pstGlbBuffers, GLB_FIXVAR* pstGlbFixVars, std::FILE* fpLog) {
    if (pstGlbBuffers == nullptr || pstGlbFixVars == nullptr || pstGlbFixVars->bLoadCaliParasSuccFlag != 1) return;
    pstGlbFixVars->eCaliCorrPixelMode =
        GLB_IsCaliAndCorrPixelModeMatch(&pstGlbFixVars->stCaliSensorStatus, &pstGlbFixVars->stWorkSensorStatus,
                                        pstGlbFixVars->usOutWidth, pstGlbFixVars->usOutHeight);
    for (const CorrModule* m : CORR_Modules()) {
        if (m->takePixelMode != nullptr) m->takePixelMode(*pstGlbBuffers, pstGlbFixVars->eCaliCorrPixelMode);
    }
    qo::StreamLog(fpLog, "------ eCaliCorrPixelMode:        %d\n", pstGlbFixVars->eCaliCorrPixelMode);
}

BBOOL PRE_CalcAndSetOut2CaliCoorMap(GLB_BUFFERS* pstGlbBuffers, GLB_FIXVAR* pstGlbFixVars) {
    if (pstGlbBuffers == nullptr || pstGlbFixVars == nullptr || pstGlbFixVars->bLoadCaliParasSuccFlag != 1) return 0;
    const BBOOL built = GLB_CalcOut2CaliCoorMap(pstGlbBuffers, pstGlbFixVars, pstGlbBuffers->pstThis2CalicCoorMap);
    if (built == 0) return built;
    // Registration takes the map with every frame instead.
    for (const CorrModule* m : CORR_Modules()) {
        if (m->takeCoorMap == nullptr) continue;
        m->takeCoorMap(*pstGlbBuffers, *pstGlbFixVars, pstGlbBuffers->pstThis2CalicCoorMap);
    }
    return built;
}

BBOOL PRE_InitOnceAndPreCalcOfEachModule(GLB_BUFFERS* pstGlbBuffers, int iMaxFreq, std::FILE* fpLog) {
    if (pstGlbBuffers == nullptr || pstGlbBuffers->pstGlbFixVars == nullptr ||
        pstGlbBuffers->pstGlbDynBuffers == nullptr) {
        return 0;
    }
    // Each module's once step and table builds, in the order the tables need each other.
    bool tablesBuilt = true;
    for (const CorrModule* m : CORR_ModulesInPrepareOrder()) {
        const CorrPrepared prepared = m->prepare(*pstGlbBuffers, iMaxFreq, fpLog);
        if (prepared == CorrPrepared::kStop) return 0;
        tablesBuilt = tablesBuilt && prepared == CorrPrepared::kDone;
    }
    return tablesBuilt ? 1 : 0;
}

PRE_INITONCE_STATUS PRE_InitOnce(GLB_BUFFERS* pstGlbBuffers, CORR_FIXPARA* pstFixParas, unsigned int* puiInitSuccFlag,
                                 unsigned int* puiInitAbnormalFlag, std::FILE* fpLog, std::FILE* fpCostTimeLog) {
    if (pstGlbBuffers == nullptr || pstFixParas == nullptr) return PRE_INITONCE_SKIPPED;
    GLB_BUFFERS& h = *pstGlbBuffers;
    // The steps' bits are gathered here, so the decision below does not depend on what the
    // caller's words held before.
    unsigned int fail = 0, abnormal = 0;
    const auto report = [&] {
        if (puiInitSuccFlag != nullptr) *puiInitSuccFlag |= fail;
        if (puiInitAbnormalFlag != nullptr) *puiInitAbnormalFlag |= abnormal;
    };

    qo::StreamLog(fpLog, "\nCurrent platform support SIMD, SIMD_UINT16_STEP is %d \n", kSimdUint16Step);
    qo::StreamLog(fpLog, "\nCurrent thread count is %d \n", qo::TeamSize());

    // With the cost-time log each step is timed into the init record (kept here until the
    // records exist); without it no clock is read.
    CostTimer step(fpCostTimeLog != nullptr);
    DBG_CTIME_INIT times{};

    unsigned int bytes = 0;
    h.pstGlbFixVars = GLB_AllocateGlbFixVarsAndInit(&bytes, &fail, fpLog);
    h.uiFixBufferBytes += bytes;
    if (h.pstGlbFixVars == nullptr) {
        report();
        return PRE_INITONCE_NO_FIXVARS;
    }
    GLB_FIXVAR& v = *h.pstGlbFixVars;
    times.fCostTimeMS_InitOnce_AllocateFixBuffers = step.Lap();
    GLB_SetGlbFixVars(&v, pstFixParas, &fail, fpLog);
    times.fCostTimeMS_InitOnce_SetGlbFixVars = step.Lap();

    PRE_AllocateFixedGlbBuffers(&h, &fail, fpLog);
    times.fCostTimeMS_InitOnce_AllocateFixBuffers += step.Lap();
    if (fail != 0) {
        // A failed fixed buffer or an unknown work mode: nothing of the handle survives.
        GLB_CleanUpGlbBuffersPointer(&h);
        GLB_Free(&h);
        report();
        return PRE_INITONCE_HANDLE_RELEASED;
    }

    PRE_SetEachModuleInitOnce(&h);
    // Per-frame cost accounting is on for the handle's life once the once-init has its log.
    DBG_GLBVAR* dbg = DBG_GetGlbVars(&h);
    if (dbg != nullptr) dbg->bEnableCalcCostTime = fpCostTimeLog != nullptr ? 1 : 0;
    times.fCostTimeMS_InitOnce_SetModuleArithInit = step.Lap();
    PRE_LoadCaliParas(&h, pstFixParas, &fail, fpLog);
    PRE_KeepCaliParasForFrameFreqs(&h, pstFixParas->pcInCaliParas, &fail, fpLog);
    if (v.bMaxFreqLoadFromCaliParas == 1 && v.iMaxFreqFromCali > 0) {
        GLB_InitGlbFixVars_ModFreqs(&v, v.iMaxFreqFromCali, 1);
    }
    GLB_InitGlbFixVars_Result(&v, pstFixParas);

    // Bind the work frequencies to calibration frequencies (the reader loaded the records of
    // the frequencies known now); a slot left unbound falls back to its own index.
    PRE_SaveThisFreqsInCali(&v);
    const PRE_FREQ_BINDING bound = PRE_BindWorkFreqsToCali(&h, nullptr, 0);
    for (unsigned slots = bound.uiFallbackSlots; slots != 0; slots &= slots - 1) {
        qo::StreamLog(fpLog, "\nInitEachFrame: ucEBD2CaliFreqID calculate failure! Check iMaxFreqFromCali!\n");
    }

    times.fCostTimeMS_InitOnce_LoadCaliParas = step.Lap();
    PRE_AllocateDynGlbBuffers(&h, &fail, fpLog, fpCostTimeLog);
    times.fCostTimeMS_InitOnce_AllocateDynBuffers = step.Lap();

    // With frame parameters given at init the maps and module tables are built now; otherwise
    // the first frame builds them.
    if (v.bHasSetFixParasAtInit == 1) {
        PRE_CalcAndSetCaliCorrPixelMode(&h, &v, fpLog);
        if (PRE_CalcAndSetOut2CaliCoorMap(&h, &v) == 0) {
            abnormal |= CORR_INIT_ABNORMAL_INVALID_COOR_MAP;
            qo::StreamLog(fpLog, "\n    CORR_INIT_ABNORMAL_INVALID_COOR_MAP:\n");
            qo::StreamLog(fpLog, "    ------ fail to calculate pstThis2CalicCoorMap\n");
        }
        // An unmirrored geometry needs no phase map, and is reported like a failed build.
        if (GLB_CalcOut2PhaseCoorMap(&h, &v) == 0) {
            abnormal |= CORR_INIT_ABNORMAL_INVALID_COOR_MAP;
            qo::StreamLog(fpLog, "    ------ fail to calculate piOut2PhaseCoorMap\n");
        }
        if (PRE_InitOnceAndPreCalcOfEachModule(&h, v.iMaxFreqFromCali, fpLog) == 0) {
            abnormal |= CORR_INIT_FAIL_MODULE_INIT_PRECALC;
        }
    }
    times.fCostTimeMS_InitOnce_InitModuleArithAndPreCalc = step.Lap();
    if (DBG_GLBVAR_DYN* records = DBG_GetGlbVarsDyn(&h); records != nullptr) records->stCostTimeInit = times;
    LogBufferBytes(fpLog, h);
    report();
    return PRE_INITONCE_DONE;
}

}  // namespace NAMESPACE_CORR
