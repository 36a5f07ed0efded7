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
#include "correction/module_drivers.h"
#include "correction/parameter_checks.h"
#include "correction/modules/correction_module.h"
#include "calibration_corrections/bad_points.h"
#include "calibration_corrections/fppn.h"
#include "calibration_corrections/offset.h"
#include "calibration_corrections/phase_fppn.h"
#include "calibration_corrections/wiggling.h"
#include "correction/correction_driver.h"
#include "depth/calc_depth.h"
#include "depth/multi_freq_fusion.h"
#include "depth/point_cloud.h"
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

// Point-cloud record of the once step, without images, with the intrinsics the frame road uses
// (the lens calibration's, or the nominal lens without one); the scratch ray tables are the point
// cloud's own, of the output size.
CPC_INPARAS PointCloudOnceRecord(const GLB_BUFFERS& h, PointCloudRayTables& rays) {
    const GLB_FIXVAR& v = *h.pstGlbFixVars;
    CPC_INPARAS in{};
    in.pThisGlbBuffer = h.pGlbBuffer_CPC;
    in.pfDX_Div_FX_OfWidth = rays.dxDivFx;
    in.pfDX2_Div_FX2_OfWidth = rays.dx2DivFx2;
    in.pfDY_Div_FY_OfHeight = rays.dyDivFy;
    in.pfDY2_Div_FY2_OfHeight = rays.dy2DivFy2;
    in.iWidth = v.usOutWidth;
    in.iHeight = v.usOutHeight;
    in.fUnitOfDepthMM = v.fUnitOfOutDepth;
    MAINC_SetLensParasCPC(&in, &h);
    const GLB_WORK_SENSOR_STATUS& w = v.stWorkSensorStatus;
    in.ePixelBinningMode = w.ePixelBinningMode;
    in.usPixelRoiStartX = w.usPixelRoiStartX;
    in.usPixelRoiStartY = w.usPixelRoiStartY;
    in.ucPixelLowResoStepX = w.ucPixelLowResoStepX == 0 ? 1 : w.ucPixelLowResoStepX;
    in.ucPixelLowResoStepY = w.ucPixelLowResoStepY == 0 ? 1 : w.ucPixelLowResoStepY;
    in.bThisWorkStatusChanged = v.bThisWorkStatusChanged;
    in.eOutPCDataType = v.eOutPointCloudType;
    return in;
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

void PRE_LoadCaliParas(GLB_BUFFERS* pstGlbBuffers, CORR_FIXPARA* pstFixParas, std::FILE* fpLog) {
    if (pstGlbBuffers == nullptr || pstGlbBuffers->pstGlbFixVars == nullptr || pstFixParas == nullptr) return;
    GLB_FIXVAR& v = *pstGlbBuffers->pstGlbFixVars;
    v.bLoadCaliParasSuccFlag = 0;
    const char* block = pstFixParas->pcInCaliParas;
    // The version text ends at byte 14: a block whose own length does not reach it has no version.
    if (block != nullptr && CaliBlockLength(block) >= kCaliVersionEnd) {
        v.eCaliParasVersion = GLB_GetCaliParasVersion(block);
        if (v.eCaliParasVersion == CALI_PARAS_V3) {
            v.bLoadCaliParasSuccFlag = CPD3_LoadCaliParasFromIn(block, pstGlbBuffers, &v, fpLog);
        } else if (v.eCaliParasVersion == CALI_PARAS_V3_1) {
            v.bLoadCaliParasSuccFlag = CPD3P1_LoadCaliParasFromIn(block, pstFixParas->pcInCaliParasFPPN,
                                                                  pstFixParas->pcInCaliParasFPN, pstGlbBuffers, &v,
                                                                  fpLog);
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
        if (m->takeCoorMap != nullptr) m->takeCoorMap(*pstGlbBuffers, pstGlbBuffers->pstThis2CalicCoorMap);
    }
    return built;
}

BBOOL PRE_InitOnceAndPreCalcOfEachModule(GLB_BUFFERS* pstGlbBuffers, int iMaxFreq, std::FILE* fpLog) {
    if (pstGlbBuffers == nullptr || pstGlbBuffers->pstGlbFixVars == nullptr ||
        pstGlbBuffers->pstGlbDynBuffers == nullptr) {
        return 0;
    }
    unsigned int cdStatus = 0;
    CD_InitOnce(pstGlbBuffers->pGlbBuffer_CD, &cdStatus, fpLog);
    if (cdStatus != 0) return 0;
    // The modules run their once steps and table pre-calculations here, in this order: depth
    // calculation (its failure fails the pass); with a maximum frequency and frequencies, per
    // frequency WIG, then OFS, then FPPN, then the fusion depth table with several frequencies;
    // BP, LEN, MASK, FPN, LUMA; PHASE_FPPN with two phases; CPC when a point cloud is needed.
    // A module's own failure only skips its pre-calculation.
    GLB_BUFFERS& h = *pstGlbBuffers;
    const GLB_FIXVAR& v = *h.pstGlbFixVars;
    // A table build that reports a bit (a calibration out of the table's limits, a missing map)
    // fails the pass; a once step's bits (no calibration for the slot) only skip the build.
    bool tablesBuilt = true;
    // A failed build says which module's table, of which frequency, and why: the module's bits.
    const auto built = [&](const char* name, int f, uint32_t bits) {
        if (bits != 0) qo::StreamLog(fpLog, "\n    %s table of frequency %d not built: %s bits 0x%x\n", name, f, name, bits);
        tablesBuilt = tablesBuilt && bits == 0;
    };
    const int freqs = std::min<int>(v.ucModFreqsNum, 4);
    if (iMaxFreq > 0 && freqs > 0) {
        // Per frequency: fill the record, once step, and the build when the once step left no bit.
        const auto eachFrequency = [&](const char* name, auto record, auto fill, auto once, auto build) {
            for (int f = 0; f < freqs; ++f) {
                auto in = record;
                fill(&in, static_cast<uint8_t>(f));
                uint32_t succ = 0, abnormal = 0;
                once(&in, &succ, &abnormal);
                if (succ != 0) continue;
                build(&in, &succ);
                built(name, f, succ);
            }
        };
        eachFrequency("WIG", WIG_INPARAS{},
                      [&](WIG_INPARAS* in, uint8_t f) { CRR_SetCorrectInParasWig(&h, in, f, 0, 0, -1); },
                      WIG_InitOnce, WIG_PreCalculate);
        eachFrequency("OFS", OFS_INPARAS{},
                      [&](OFS_INPARAS* in, uint8_t f) { CRR_SetCorrectInParasOFS(&h, in, f, 0, 0, -1, -1); },
                      OFS_InitOnce, OFS_PreCalculate);
        // The FPPN builds fold the column offsets just built into their tables.
        eachFrequency("FPPN", FPPN_INPARAS{},
                      [&](FPPN_INPARAS* in, uint8_t f) { CRR_SetCorrectInParasFPPN(&h, in, f, 0, 0, -1, -1); },
                      FPPN_InitOnce, FPPN_PreCalculate);
    }
    if (iMaxFreq > 0 && v.ucModFreqsNum > 1) {
        const MFF_INPARAS fusion = FusionOnceRecord(h, iMaxFreq);
        MFF_InitOnce_Depth(&fusion);
    }
    if (h.pGlbBuffer_BP != nullptr) {
        // The once step and the pre-calculation do not read the image class.
        BPCorrectInputParas in{};
        CRR_SetCorrectInParasBP(&in, h.pGlbBuffer_BP, v.usOutWidth, v.usOutHeight, v.stWorkSensorStatus,
                                v.bThisWorkStatusChanged, 0, 0);
        uint32_t succ = 0, abnormal = 0;
        BP_InitOnce(&in, &succ, &abnormal);
        if (succ == 0) BP_PreCalculate(&in, &succ);
    }
    if (h.pGlbBuffer_LEN != nullptr) {
        // The lens maps and the output intrinsics are ready before the first frame needs them.
        LenCorrectInputParas in{};
        CRR_SetCorrectInParasLen(pstGlbBuffers, &in, 0);
        uint32_t succ = 0;
        LEN_InitOnce(&in, &succ);
        if (succ == 0) LEN_PreCalculate(&in, &succ);
    }
    if (v.ucDepthPhaseNum == 2 && h.pGlbBuffer_PhaseFPPN != nullptr) {
        // The two-phase reference, read by the phase differences of every frame.
        PHASE_FPPN_INPARAS in{};
        CRR_SetCorrectInParasPhaseFPPN(&h, &in, 0);
        uint32_t succ = 0, abnormal = 0;
        PHASE_FPPN_InitOnce(&in, &succ, &abnormal);
        if (succ == 0) {
            PHASE_FPPN_PreCalculate(&in, &succ);
            built("PHASE_FPPN", 0, succ);
        }
    }
    if (v.ucEnableCalcPointCloud == 1) {
        PointCloudRayTables rays = MAINC_PointCloudRays(h);
        const CPC_INPARAS cloud = PointCloudOnceRecord(h, rays);
        unsigned int status = 0;
        CPC_InitOnce(&cloud, &status, fpLog);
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
    PRE_LoadCaliParas(&h, pstFixParas, fpLog);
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
