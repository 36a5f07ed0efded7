// Registration to the colour camera in the correction handle.
#include "correction/calibration_payload_steps.h"
#include "correction/modules/correction_module.h"
#include "correction/modules/input_records.h"
#include "correction/modules/module_setters.h"
#include "correction/output_images.h"
#include "correction/road_trace.h"
#include "depth/registration.h"

namespace NAMESPACE_CORR {
namespace {
using Block = REG_GLB_BUFFERS;
constexpr auto kBlock = &GLB_BUFFERS::pGlbBuffer_REG;

void* AllocateFix(const GLB_FIXVAR&) { return REG_AllocateFixGlbBuffers(); }
void InitVars(GLB_BUFFERS& h) { REG_InitGlbVars(h.*kBlock); }

// The address of the status is handed on and kept in the calibration record, so the fixed
// variables must outlive that record.
void LoadCali(GLB_BUFFERS& h, const CaliBlockView& view, GLB_FIXVAR& v) {
    CaliLoadREG(h.*kBlock, view, &v.stCaliSensorStatus);
}

// The 16-bit sides are promoted to int before the product, for example 640 x 480 = 307200.
int OutPixels(const GLB_BUFFERS& h) { return h.pstGlbFixVars->usOutWidth * h.pstGlbFixVars->usOutHeight; }

unsigned int AllocateDyn(GLB_BUFFERS& h, std::FILE* /*fpCostTimeLog*/) {
    auto* b = CORR_BlockWithVars<Block>(h, kBlock);
    // While registration is off nothing is allocated here; ApplyDynamic does it when the switch
    // goes on.
    if (b == nullptr || b->pstGlbVars->bEnableRegistration != 1) return 0;
    return CORR_GrownDynBytes(b, [&] { REG_AllocateDynGlbBuffers(b, OutPixels(h)); });
}

// The map and colour frame are held only while on. The calibration record stays when they go,
// and its bytes stay counted, in the block and in the handle.
void ApplyDynamic(GLB_BUFFERS& h, const CORR_DYNPARA& dyn) {
    auto* b = CORR_BlockWithVars<Block>(h, kBlock);
    if (b == nullptr) return;
    REG_GLBVAR& m = *b->pstGlbVars;
    // Read before CORR_FollowSwitch, which receives the switch by reference and may change it.
    // Afterwards the old state could no longer be told.
    const bool wasOn = m.bEnableRegistration == 1;
    // Registration keeps no such mark, so a local that is thrown away fills the parameter.
    BBOOL noCreatedMark = 0;
    CORR_FollowSwitch(h, h.*kBlock, m.bEnableRegistration, dyn.ucEnableRegistration, m.bEnableInitOnce, noCreatedMark,
                      [&] { REG_AllocateDynGlbBuffers(b, OutPixels(h)); }, REG_ReleaseDynBuffers);
    // Only the step from on to off gets here. Without the wasOn test, each later call with the
    // switch off would add the record's size to the handle again. The block's count is set because
    // the record is all it still holds, while the handle's is added to because it also covers
    // other blocks.
    if (wasOn && m.bEnableRegistration != 1 && b->pstREGCaliParas != nullptr) {
        b->uiDynBufferBytes = sizeof(CALIPARAS_REG);
        h.uiDynBufferBytes += sizeof(CALIPARAS_REG);
    }
}

// Each frame reads through the handle's current output-to-calibration map.
void StartFrame(GLB_BUFFERS& h) {
    auto* b = CORR_BlockWithVars<Block>(h, kBlock);
    // The pointer is borrowed and set anew at each frame start, so a map replaced in the handle
    // does not leave the block with an old address.
    if (b != nullptr) b->pstGlbVars->pstCoorMap = h.pstThis2CalicCoorMap;
}

}  // namespace

// ---- Calibration payload

namespace {

constexpr CommonBits kBitsREG{REG_FAIL_INVALID_INCALIPARA, 0, REG_FAIL_INVALID_CALI_MODID,
                              REG_FAIL_INVALID_CALI_FIRSTBYTEID, REG_FAIL_INVALID_CALI_VALIDFLAG};

}  // namespace

// Reads the camera matrices from the payload into the block's calibration record. The success mark
// is cleared first and set only on the last line, so each early return leaves the calibration
// marked as not loaded.
void CaliLoadREG(void* pThisGlbBuffer, const CaliBlockView& v, GLB_CALI_SENSOR_STATUS* status) {
    auto* blk = static_cast<REG_GLB_BUFFERS*>(pThisGlbBuffer);
    if (blk == nullptr || blk->pstGlbVars == nullptr) return;
    auto& vars = *blk->pstGlbVars;
    uint32_t& flag = vars.uiCaliParaLoadSuccFlag;
    vars.bCaliParaLoadSucc = 0;
    // A negative offset means there is no payload to read.
    const int64_t p = PayloadOffset(v, CaliModuleIndicesOf(v.eVersion, v.iFreqsNum).iREG, 0, false, kBitsREG, flag);
    if (p < 0 || !CaliAllocated(v, REG_AllocateDynGlbBuffers_CaliParasPointer(blk))) return;
    CALIPARAS_REG& c = *blk->pstREGCaliParas;
    c.pstCaliSensorStatus = status;
    CaliBytes b = BytesOf(v);
    // The whole payload is checked against the block once, before the first read, so the fixed
    // offsets below need no checks of their own.
    if (!b.Fits(p, kRegCaliBytes)) {
        flag |= REG_FAIL_INVALID_CALI_FIRSTBYTEID;
        return;
    }
    // Nine 4-byte floats take 36 bytes, so the matrices start at 0, 36 and 72. The three
    // translation floats fill 108 to 119, and the camera-side byte follows at 120.
    ReadFloats(b, p, c.fTofIntrinsicMatrix, 9);
    ReadFloats(b, p + 36, c.fRgbIntrinsicMatrix, 9);
    ReadFloats(b, p + 72, c.fRotationMatrix, 9);
    ReadFloats(b, p + 108, c.fTranslationMatrix, 3);
    // Any non-zero byte becomes 1, so code comparing the mark with 1 works for every payload.
    c.bIsRgbCameraLeft = b.U8(p + 120) != 0 ? 1 : 0;
    vars.bCaliParaLoadSucc = 1;
}

void CPD3_LoadCaliParasFromIn_REG(void* g, const char* pc, const CPD3_COMPARA* h, GLB_CALI_SENSOR_STATUS* st) {
    CaliLoadREG(g, CaliBlockViewOf(pc, h), st);
}

void CPD3P1_LoadCaliParasFromIn_REG(void* g, const char* pc, const CPD3P1_COMPARA* h, GLB_CALI_SENSOR_STATUS* st) {
    CaliLoadREG(g, CaliBlockViewOf(pc, h), st);
}

// ---- Input record and frame step

void CRR_SetRegistrationInParasREG(GLB_BUFFERS* pstGlbBuffers, uint16_t* pusDepth, uint8_t* pucYuvImg,
                                   REGInputParas* pstInParas) {
    if (pstInParas == nullptr || !CRR_HasFixVars(pstGlbBuffers)) return;
    const GLB_FIXVAR& v = *pstGlbBuffers->pstGlbFixVars;
    // Depth and colour pointers are stored as given, and the depth may be null. The caller keeps
    // ownership and must hold both until the registration has run.
    pstInParas->pThisGlbBuffer = pstGlbBuffers->pGlbBuffer_REG;
    pstInParas->pusDepth = pusDepth;
    pstInParas->pucYuvImg = pucYuvImg;
    pstInParas->usWidth = v.usOutWidth;
    pstInParas->usHeight = v.usOutHeight;
    pstInParas->usRgbWidth = 640;  // the colour frame is always VGA
    pstInParas->usRgbHeight = 480;
    pstInParas->stSensorStatus = v.stWorkSensorStatus;
}

void MAINC_RunRegistration(GLB_BUFFERS* h, const CORR_INDATAS* in, CORR_OUTDATAS* out, unsigned int uiFrameSuccFlag) {
    if (out == nullptr) return;
    // Cleared before the other checks, so each later exit reads as no registered image for this
    // frame.
    out->ucRegRgbSuccFlag = 0;
    if (h == nullptr || h->pstGlbFixVars == nullptr || in == nullptr || in->pucInYuvImg == nullptr ||
        out->pstOutRegRgb == nullptr) {
        return;
    }
    const GLB_FIXVAR& v = *h->pstGlbFixVars;
    // Owns the millimetre depth until the function returns. The record below holds only the raw
    // pointer, so this must outlive the registration call. It stays null when the frame failed or
    // has no calibration, and the registration is still run.
    std::unique_ptr<uint16_t[]> depthMM;
    // A depth buffer left under type NULL was not written this frame and has no known size.
    if (out->pstOutDepth != nullptr && out->pstOutDepth->eBufferType != OIMG_BUFFER_NULL && v.ucModFreqsNum != 0 &&
        v.bLoadCaliParasSuccFlag == 1 && uiFrameSuccFlag == 0)
        depthMM = MAINC_GetOutDepthMMBuffer(out->pstOutDepth);
    REG_INPARAS regIn{};
    CRR_SetRegistrationInParasREG(h, depthMM.get(), in->pucInYuvImg, &regIn);
    // The result goes straight into the caller's image buffer, without a copy.
    REG_OUTPARAS regOut{reinterpret_cast<uint8_t*>(out->pstOutRegRgb->pcBuffer)};
    MAINC_TraceRoadStep("REG");
    if (REG_RunRegistration(&regIn, &regOut) == REG_SUCCESS) out->ucRegRgbSuccFlag = 1;
}

// No wanted test is listed, unlike for the point cloud: registration is switched at run time
// through ApplyDynamic, which needs the block and its variables to exist already.
extern const CorrModule kCorrModuleREG = {
    .block = kBlock,
    .name = "pGlbBuffer_REG",
    .allocateFix = AllocateFix,
    .release = REG_ReleaseGlbBuffers,
    .initVars = InitVars,
    .loadCali = LoadCali,
    .markNoCali = CORR_MarkNoCali<Block, kBlock, REG_FAIL_INVALID_INCALIPARA>,
    .allocateDyn = AllocateDyn,
    .applyDynamic = ApplyDynamic,
    .takePixelMode = CORR_TakePixelMode<Block, kBlock>,
    .startFrame = StartFrame,
};

}  // namespace NAMESPACE_CORR
