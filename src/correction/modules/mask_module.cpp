// Mask of invalid pixels in the correction handle.
#include "calibration_corrections/mask.h"
#include "correction/calibration_payload_steps.h"
#include "correction/modules/correction_module.h"
#include "correction/modules/input_records.h"
#include "correction/modules/module_setters.h"

namespace NAMESPACE_CORR {
namespace {
using Block = CorrectMASK_Global_Buffer_Pointer;
constexpr auto kBlock = &GLB_BUFFERS::pGlbBuffer_MASK;

void* AllocateFix(const GLB_FIXVAR&) { return MASK_AllocateFixGlbBuffers(); }
void InitVars(GLB_BUFFERS& h) { MASK_InitGlbVars(static_cast<Block*>(h.*kBlock)); }

// Only the 3.1 layout carries a mask.
void LoadCali(GLB_BUFFERS& h, const CaliBlockView& view, GLB_FIXVAR& v) {
    // CaliLoadMask stores the address of this status in the block, so v must outlive that use.
    if (view.eVersion == CALI_PARAS_V3_1) CaliLoadMask(h.*kBlock, view, &v.stCaliSensorStatus);
}

unsigned int AllocateDyn(GLB_BUFFERS& h, std::FILE* /*fpCostTimeLog*/) {
    // The helper supplies the block and the output pixel count; the callback only restores the
    // block's type and allocates.
    return CORR_GrowOutImages(h, kBlock, [&](void* b, int outPixels) {
        MASK_AllocateDynGlbBuffers(static_cast<Block*>(b), outPixels);
    });
}

}  // namespace

// ---- Calibration payload

namespace {

// Failure bits handed to PayloadOffset, which reports into the module's flag word. The 0 entry
// contributes no bit.
constexpr CommonBits kBitsMASK{MASK_FAIL_INVALID_INCALIPARA, 0, MASK_FAIL_INVALID_CALI_MODID,
                               MASK_FAIL_INVALID_CALI_FIRSTBYTEID, MASK_FAIL_INVALID_CALI_VALIDFLAG};

}  // namespace

// Decodes one type byte and then either two row-limit lists or a packed bit image. The success
// flag is cleared first and set only at the very end, so every early return after that leaves the
// mask marked as not loaded.
void CaliLoadMask(void* pThisGlbBuffer, const CaliBlockView& v, GLB_CALI_SENSOR_STATUS* status) {
    auto* blk = static_cast<CorrectMASK_Global_Buffer_Pointer*>(pThisGlbBuffer);
    if (blk == nullptr || blk->pstGlbVars == nullptr) return;
    auto& vars = *blk->pstGlbVars;
    // A reference, so the bits set below go straight into the block. They are ORed in, and earlier
    // bits are not cleared here.
    uint32_t& flag = vars.uiCaliParaLoadSuccFlag;
    vars.bCaliParaLoadSucc = 0;
    const int64_t p = PayloadOffset(v, CaliModuleIndicesOf(v.eVersion, v.iFreqsNum).iMASK, 0, false, kBitsMASK, flag);
    // The order matters: a negative offset ends the load before anything is allocated, and
    // pstCaliParas is dereferenced only once its allocation has succeeded.
    if (p < 0 || !CaliAllocated(v, MASK_AllocateDynGlbBuffers_CaliParasPointer(blk))) return;
    MaskCaliParas& c = *blk->pstCaliParas;
    c.pstCaliSensorStatus = status;
    CaliBytes b = BytesOf(v);
    const uint8_t type = b.U8(p);
    // Stored before the check, so a rejected type stays readable in the record.
    c.eMaskCaliFileType = static_cast<MASK_CALI_FILE_TYPE>(type);
    if (type != MASK_CALI_FILE_TYPE_ROWS && type != MASK_CALI_FILE_TYPE_IMG) {
        flag |= MASK_FAIL_INVALID_CALI_FILETYPE;
        return;
    }
    const int H = v.usCaliHeight;
    if (type == MASK_CALI_FILE_TYPE_ROWS) {
        // First value and H - 1 signed steps, for the minima and then the maxima.
        if (H < 1 || !b.Fits(p + 1, 2ull * H + 2)) {
            flag |= MASK_FAIL_INVALID_CALI_FIRSTBYTEID;
            return;
        }
        if (!CaliAllocated(v, MASK_AllocateDynGlbBuffers_MaskValidCoorXLists(blk, H))) return;
        const auto rebuild = [&](uint64_t off, uint16_t* list) {
            list[0] = b.U16(off);
            for (int r = 1; r < H; ++r) {
                // The cast to int8_t gives the step its sign: a first value of 100 with step bytes
                // 0x02 and 0xFF yields 100, 102, 101.
                const auto step = static_cast<int8_t>(b.U8(off + 2 + static_cast<uint64_t>(r - 1)));
                list[r] = static_cast<uint16_t>(list[r - 1] + step);
            }
        };
        rebuild(p + 1, c.pusMaskValidCoorXMinList);
        // The maxima start H + 1 bytes after the minima: for H = 480 at p + 482, against p + 1.
        rebuild(p + 1 + 1 + static_cast<uint64_t>(H), c.pusMaskValidCoorXMaxList);
    } else {
        const uint64_t pixels = CaliPixels(v);
        // The range is tested before the count is narrowed to int for the allocation. Only whole
        // bytes are required: 100 pixels need 12 bytes, which cover pixels 0 to 95.
        if (pixels < 1 || pixels > kMaxImagePixels || !b.Fits(p + 1, pixels / 8)) {
            flag |= MASK_FAIL_INVALID_CALI_FIRSTBYTEID;
            return;
        }
        if (!CaliAllocated(v, MASK_AllocateDynGlbBuffers_CaliMaskImg(blk, static_cast<int>(pixels)))) return;
        uint8_t* img = c.pucCaliMaskImg;
        for (uint64_t i = 0; i < pixels / 8; ++i) {
            const uint8_t bits = b.U8(p + 1 + i);
            // The lowest bit is the leftmost of the eight pixels: 0x05 in byte i marks pixels 8i
            // and 8i + 2 as inside.
            for (int k = 0; k < 8; ++k) img[8 * i + k] = (bits >> k) & 1 ? kMaskInside : kMaskOutside;
        }
        // The payload carries no bits for the last W x H mod 8 pixels: they lie outside.
        for (uint64_t i = pixels / 8 * 8; i < pixels; ++i) img[i] = kMaskOutside;
    }
    // Reached only when the list or image has been filled completely.
    vars.bCaliParaLoadSucc = 1;
}

// Entry for callers holding the raw header and data: it wraps them in a view, so both ways in
// share one decoder.
void CPD3P1_LoadCaliParasFromIn_Mask(void* g, const char* pc, const CPD3P1_COMPARA* h, GLB_CALI_SENSOR_STATUS* st) {
    CaliLoadMask(g, CaliBlockViewOf(pc, h), st);
}

// ---- Input record and frame step

void CRR_SetCorrectInParasMASK(GLB_BUFFERS* pstGlbBuffers, MaskCorrectInputParas* pstInParas) {
    if (pstInParas == nullptr || !CRR_HasFixVars(pstGlbBuffers)) return;
    const GLB_FIXVAR& v = *pstGlbBuffers->pstGlbFixVars;
    // The block pointer is passed on as it is, null included; only the fixed variables are checked
    // here.
    pstInParas->pThisGlbBuffer = pstGlbBuffers->pGlbBuffer_MASK;
    pstInParas->iWidth = v.usOutWidth;
    pstInParas->iHeight = v.usOutHeight;
    pstInParas->bThisWorkStatusChanged = v.bThisWorkStatusChanged;
}

void CRR_RunCorrectMASK(GLB_BUFFERS* pstGlbBuffers, FLAG_PIXEL* pucFlag) {
    // The setter makes the same test and returns silently, so without this one the kernel would
    // run on a zeroed record.
    if (!CRR_HasFixVars(pstGlbBuffers)) return;
    MaskCorrectInputParas in{};
    CRR_SetCorrectInParasMASK(pstGlbBuffers, &in);
    MASK_CorrectMaskInvalidPixels(pucFlag, &in);
}

// Entries not named here take the defaults of CorrModule.
extern const CorrModule kCorrModuleMASK = {
    .block = kBlock,
    .name = "pGlbBuffer_MASK",
    .allocateFix = AllocateFix,
    .release = MASK_ReleaseGlbBuffers,
    .initVars = InitVars,
    .loadCali = LoadCali,
    .markNoCali = CORR_MarkNoCali<Block, kBlock, 0>,
    .allocateDyn = AllocateDyn,
    // The mask follows the calibration, not this switch: it is kept for the record only.
    .applyDynamic = CORR_ApplySwitch<Block, kBlock, &CORR_DYNPARA::ucEnableCorrMask>,
    .takePixelMode = CORR_TakePixelMode<Block, kBlock>,
    .takeCoorMap = CORR_TakeCoorMap<Block, kBlock>,
};

}  // namespace NAMESPACE_CORR
