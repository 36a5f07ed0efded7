// Lens shading correction in the correction handle.
#include "calibration_corrections/lens_shading.h"
#include "correction/calibration_payload_steps.h"
#include "correction/modules/correction_module.h"
#include "correction/modules/input_records.h"
#include "correction/modules/module_setters.h"

namespace NAMESPACE_CORR {
namespace {
using Block = CorrectLUMA_Global_Buffer_Pointer;
// Corrects lens shading in the gray image, using one fitted float per block of pixels, and offers
// this to the correction handle as a table of callbacks. CaliLoadLUMA checks the geometry and a
// three-byte header, derives the number of blocks from them and only then copies the floats into
// the module's block. It sets the loaded mark last, after that copy. For a frame,
// CRR_RunCorrectLUMA fills an input record from the handle's fixed variables and passes it to the
// correction through the step shared with the fixed-pattern module.
constexpr auto kBlock = &GLB_BUFFERS::pGlbBuffer_LUMA;

void* AllocateFix(const GLB_FIXVAR&) { return LUMA_AllocateFixGlbBuffers(); }
void InitVars(GLB_BUFFERS& h) { LUMA_InitGlbVars(static_cast<Block*>(h.*kBlock)); }

// Only the 3.1 layout carries lens shading.
void LoadCali(GLB_BUFFERS& h, const CaliBlockView& view, GLB_FIXVAR& v) {
    // For other versions the loader is not called at all, so the loaded mark and the failure bits
    // keep their earlier values.
    if (view.eVersion == CALI_PARAS_V3_1) CaliLoadLUMA(h.*kBlock, view, &v.stCaliSensorStatus);
}

unsigned int AllocateDyn(GLB_BUFFERS& h, std::FILE* /*fpCostTimeLog*/) {
    return CORR_GrowOutImages(h, kBlock, [&](void* b, int outPixels) {
        LUMA_AllocateDynGlbBuffers(static_cast<Block*>(b), outPixels);
    });
}

}  // namespace

// ---- Calibration payload

namespace {

constexpr CommonBits kBitsLUMA{LUMA_FAIL_INVALID_INCALIPARA, 0, LUMA_FAIL_INVALID_CALI_MODID,
                               LUMA_FAIL_INVALID_CALI_FIRSTBYTEID, LUMA_FAIL_INVALID_CALI_VALIDFLAG};

}  // namespace

void CaliLoadLUMA(void* pThisGlbBuffer, const CaliBlockView& v, GLB_CALI_SENSOR_STATUS* status) {
    auto* blk = static_cast<CorrectLUMA_Global_Buffer_Pointer*>(pThisGlbBuffer);
    if (blk == nullptr || blk->pstGlbVars == nullptr) return;
    auto& vars = *blk->pstGlbVars;
    uint32_t& flag = vars.uiCaliParaLoadSuccFlag;
    // Cleared first, so that a load that stops at one of the checks below cannot leave the mark of
    // an earlier success standing.
    vars.bCaliParaLoadSucc = 0;
    const int64_t p = PayloadOffset(v, CaliModuleIndicesOf(v.eVersion, v.iFreqsNum).iLUMA, 0, false, kBitsLUMA, flag);
    if (p < 0 || !CaliAllocated(v, LUMA_AllocateDynGlbBuffers_CaliParasPointer(blk))) return;
    CaliParas_GrayLuma& c = *blk->pstCaliParas;
    c.pstCaliSensorStatus = status;
    // The block count further down is computed from the calibration width and height, so the
    // geometry has to be accepted before the header is used.
    if (!GeometryValid(v, flag, LUMA_FAIL_INVALID_CALI_RESO, LUMA_FAIL_INVALID_CALI_RAW_RESO,
                       LUMA_FAIL_INVALID_CALI_START_RAW_XY)) {
        return;
    }
    CaliBytes b = BytesOf(v);
    const uint8_t type = b.U8(p);
    c.ucCaliFileType = type;
    if (type >= 4) {
        flag |= LUMA_FAIL_INVALID_CALI_FILETYPE;
        return;
    }
    c.ucBlockXpixel = b.U8(p + 1);
    c.ucBlockYpixel = b.U8(p + 2);
    // Tested once for the header reads and ahead of the block sizes, so a header that is cut short
    // is reported as a bad offset and its sizes are not judged.
    if (!b.ok) {
        flag |= LUMA_FAIL_INVALID_CALI_FIRSTBYTEID;
        return;
    }
    // A block size of 0 leaves the block grid undefined.
    if (c.ucBlockXpixel == 0 || c.ucBlockYpixel == 0) {
        // Both sizes are tested, so a header with two zeros reports both bits. The return below
        // also keeps the divisions that follow from dividing by zero.
        if (c.ucBlockXpixel == 0) flag |= LUMA_FAIL_INVALID_CALI_BLOCK_X;
        if (c.ucBlockYpixel == 0) flag |= LUMA_FAIL_INVALID_CALI_BLOCK_Y;
        c.ucCaliFileType = LUMA_CALI_ERR_TYPE_UNKNOWN;
        return;
    }
    // Integer division drops incomplete blocks: 320 by 240 with blocks of 16 by 16 gives 20 * 15 =
    // 300, and a width of 330 still gives 20 across. A block larger than the image gives 0.
    const int n = (v.usCaliWidth / c.ucBlockXpixel) * (v.usCaliHeight / c.ucBlockYpixel);
    if (type == LUMA_CALI_ERR_TYPE_BLOCK && n > 0) {
        // The floats follow the three header bytes at four bytes each, so 300 blocks need 1200
        // bytes from p + 3 on.
        if (!b.Fits(p + 3, 4ull * static_cast<uint64_t>(n))) {
            flag |= LUMA_FAIL_INVALID_CALI_FIRSTBYTEID;
            return;
        }
        if (CaliAllocated(v, LUMA_AllocateDynGlbBuffers_CaliPara(blk, n))) {
            ReadFloats(b, p + 3, c.fLumaFitParas, n);
            vars.bCaliParaLoadSucc = 1;
            return;
        }
    }
    // Reached for a type below 4 other than the block type, for a block count of 0 and after a
    // failed allocation. The type is reset so that the block does not announce parameters it does
    // not hold.
    c.ucCaliFileType = LUMA_CALI_ERR_TYPE_UNKNOWN;
    flag |= LUMA_FAIL_INVALID_CALI_LUMA_PARAS;
}

// Calls the loader directly, without the version test that the handle's LoadCali makes.
void CPD3P1_LoadCaliParasFromIn_LUMA(void* g, const char* pc, const CPD3P1_COMPARA* h, GLB_CALI_SENSOR_STATUS* st) {
    CaliLoadLUMA(g, CaliBlockViewOf(pc, h), st);
}

// ---- Input record and frame step

void CRR_SetCorrectInParasLUMA(GLB_BUFFERS* pstGlbBuffers, LumaCorrectInputParas* pstInParas,
                               BBOOL bEnableCalcCostTime) {
    // The shared setter reads the fixed variables unchecked, hence the test. If it fails, the
    // record is left untouched.
    if (pstInParas == nullptr || !CRR_HasFixVars(pstGlbBuffers)) return;
    CRR_SetGrayModuleRecord(pstGlbBuffers, pstInParas, pstGlbBuffers->pGlbBuffer_LUMA, bEnableCalcCostTime);
}

// Returns 1 only if LUMA_CorrectLensShadingNoise returned 0; without fixed variables it returns 0
// and the correction is not run. A null cost switches off the timing request, and the member
// pointers passed here then go unused.
BBOOL CRR_RunCorrectLUMA(GLB_BUFFERS* pstGlbBuffers, uint16_t* pusGray, unsigned int* puiAbnormalFlag,
                         unsigned char ucEnableLogFile, DBG_CTIME_RUN* cost) {
    return CRR_RunGrayStep<LumaCorrectInputParas>(
        pstGlbBuffers, pusGray, CORR_ARITH_ABNORMAL_CORRECT_LUMA_FAIL, puiAbnormalFlag, ucEnableLogFile, cost,
        CRR_SetCorrectInParasLUMA, LUMA_CorrectLensShadingNoise,
        &DBG_CTIME_RUN::bEnableCostTime_CorrLUMA, &DBG_CTIME_RUN::fCostTimeMS_LUMA_Total,
        &DBG_CTIME_RUN::fCostTimeMS_LUMA_InitOnce, &DBG_CTIME_RUN::fCostTimeMS_LUMA_PreCalculate,
        &DBG_CTIME_RUN::fCostTimeMS_LUMA_Correct);
}

// loadCali is the local wrapper and not CaliLoadLUMA itself, which keeps the version test between
// the handle and the loader.
extern const CorrModule kCorrModuleLUMA = {
    .block = kBlock,
    .name = "pGlbBuffer_LUMA",
    .required = false,
    .allocateFix = AllocateFix,
    .release = LUMA_ReleaseGlbBuffers,
    .initVars = InitVars,
    .loadCali = LoadCali,
    .markNoCali = CORR_MarkNoCali<Block, kBlock, LUMA_FAIL_INVALID_INCALIPARA>,
    .allocateDyn = AllocateDyn,
    .applyDynamic = CORR_ApplySwitch<Block, kBlock, &CORR_DYNPARA::ucEnableCorrLUMA>,
    .takePixelMode = CORR_TakePixelMode<Block, kBlock>,
    .takeCoorMap = CORR_TakeCoorMap<Block, kBlock>,
    .switchedOn = CORR_SwitchedOn<Block, kBlock>,
    .abnormalBit = CORR_ARITH_ABNORMAL_CORRECT_LUMA_FAIL,
};

}  // namespace NAMESPACE_CORR
