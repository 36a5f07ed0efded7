// Fixed-pattern phase noise correction in the correction handle.
#include <cmath>

#include "calibration_corrections/fppn.h"
#include "correction/calibration_payload_steps.h"
#include "correction/modules/correction_module.h"
#include "base/log_file.h"
#include "imgproc/mean_filter.h"

namespace NAMESPACE_CORR {
namespace {
using Block = CorrectFPPN_Global_Buffer_Pointer;
// Registers fixed-pattern phase noise correction with the handle and reads its calibration
// payload. CaliLoadFPPN handles one frequency slot: it fills the slot's record, raises bits in
// uiCaliParaLoadSuccFlag on bad input and sets bCaliParaLoadSucc only once the load is usable. The
// error image is held once in the block and shared by the slots, with bHasLoadCaliErrImageMM
// telling whether it is there, while fit coefficients belong to the slot. ForgetSlot undoes a
// slot's load, MarkNoCali records that no calibration came, and the other hooks allocate,
// initialise or pass settings on.
constexpr auto kBlock = &GLB_BUFFERS::pGlbBuffer_FPPN;

void* AllocateFix(const GLB_FIXVAR& v) { return FPPN_AllocateFixGlbBuffers(v.ucModFreqsNum); }
void InitVars(GLB_BUFFERS& h) { FPPN_InitGlbVars(h.*kBlock); }

void LoadCaliSlot(GLB_BUFFERS& h, const CaliBlockView& view, GLB_FIXVAR& v, int s, int8_t id, const char* pcFPPN,
                  std::FILE* fpLog) {
    // The slot's record keeps the address of stCaliSensorStatus, not a copy, so v has to outlive
    // the record's use.
    CaliLoadFPPN(h.*kBlock, view, &v.stCaliSensorStatus, s, id, pcFPPN, fpLog);
}

// The slot's record values, load results and once step; `tables` forgets what the module built.
template <class Tables>
void ForgetSlotWith(GLB_BUFFERS& h, int s, Tables&& tables) {
    auto* b = CORR_BlockWithVars<Block>(h, kBlock);
    if (b == nullptr) return;
    auto& vars = *b->pstGlbVars;
    // The record is emptied in place and stays allocated; it is null for a slot that has had no
    // record allocated.
    if (auto* rec = b->pstCaliParas[s]; rec != nullptr) *rec = {};
    vars.bCaliParaLoadSucc[s] = 0;
    vars.uiCaliParaLoadSuccFlag[s] = 0;
    // Asks for the once step again, since what it built came from the values just dropped.
    vars.bEnableInitOnce[s] = 1;
    tables(*b, vars);
}

void ForgetSlot(GLB_BUFFERS& h, int s) {
    ForgetSlotWith(h, s, [s](auto& b, auto& vars) {
        // The created mark is dropped together with the contents of both tables, plain and
        // filtered, so no phase errors of the old calibration stay behind in this slot.
        vars.bHasErrImgCreated[s] = 0;
        FPPN_ZeroThisErrImageLSB32I(&b, s, b.iErrImageLen);
        FPPN_ZeroThisErrImageLSB32I_Filter(&b, s, b.iErrImageLen);
    });
}

void MarkNoCali(GLB_BUFFERS& h, int iSlots) {
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) {
        for (int s = 0; s < iSlots; ++s) {
            b->pstGlbVars->bCaliParaLoadSucc[s] = 0;
            // The bit is added to those already raised, unlike ForgetSlotWith, which sets the
            // whole word to 0.
            b->pstGlbVars->uiCaliParaLoadSuccFlag[s] |= FPPN_FAIL_INVALID_INCALIPARA;
        }
    }
}

unsigned int AllocateDyn(GLB_BUFFERS& h, std::FILE* /*fpCostTimeLog*/) {
    if (!(h.*kBlock != nullptr)) return 0;
    const int outPixels = static_cast<int>(h.pstGlbFixVars->usOutWidth) * h.pstGlbFixVars->usOutHeight;
    static_cast<void>(outPixels);
    return CORR_GrownDynBytes(h.*kBlock, [&] { FPPN_AllocateDynGlbBuffers(h.*kBlock, h.pstGlbFixVars->ucModFreqsNum, outPixels); });
}

void ApplyDynamic(GLB_BUFFERS& h, const CORR_DYNPARA& dyn) {
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) b->pstGlbVars->bEnableCorrect = dyn.ucEnableCorrFPPN;
}

void TakePixelMode(GLB_BUFFERS& h, CALI_CORR_PIXEL_MODE mode) {
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) b->pstGlbVars->eCaliCorrPixelMode = mode;
}

void TakeCoorMap(GLB_BUFFERS& h, COOR_MAP* map) {
    // Only the pointer is stored, so the map must stay alive while the block can still use it.
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) b->pstGlbVars->pstCoorMap = map;
}

}  // namespace

// ---- Calibration payload

namespace {

// The bits are matched by position, so their order must follow the members of CommonBits; swapping
// two would report the wrong cause.
constexpr CommonBits kBitsFPPN{FPPN_FAIL_INVALID_INCALIPARA, FPPN_FAIL_INVALID_CALI_FREQ,
                               FPPN_FAIL_INVALID_CALI_MODID, FPPN_FAIL_INVALID_CALI_FIRSTBYTEID,
                               FPPN_FAIL_INVALID_CALI_VALIDFLAG};

// 3 x 3 box mean over the whole image in place, by element type.
void SmoothFPPNImage(void* image, FPPN_CALI_ERR_IMG_TYPE type, int w, int h) {
    // The corners are inclusive: an image of 320 x 240 gives 0, 0, 319, 239.
    const RECT16S whole{0, 0, static_cast<int16_t>(w - 1), static_cast<int16_t>(h - 1)};
    switch (type) {
    case FPPN_CALI_ERR_IMG_TYPE_CHAR: IF_ImageMeanFilterINT(static_cast<signed char*>(image), w, h, whole, 3, 3); break;
    case FPPN_CALI_ERR_IMG_TYPE_SHORT: IF_ImageMeanFilterINT(static_cast<short*>(image), w, h, whole, 3, 3); break;
    case FPPN_CALI_ERR_IMG_TYPE_FLOAT: IF_ImageMeanFilterINT(static_cast<float*>(image), w, h, whole, 3, 3); break;
    }
}

// Codes 0 and 1 give 1 and 2 bytes, and all others give 4. Codes above 2 therefore have to be
// turned away before the size is used.
constexpr int ElementBytes(int type) { return type == 0 ? 1 : type == 1 ? 2 : 4; }

const char* const kFppnAbnormal = "\nCalibration file load abnormal of FPPN:\n";

}  // namespace

void CaliLoadFPPN(void* pThisGlbBuffer, const CaliBlockView& v, GLB_CALI_SENSOR_STATUS* status, int iFreqID,
                  signed char id, const char* pcInCaliParasFPPN, std::FILE* fpLog) {
    auto* blk = static_cast<CorrectFPPN_Global_Buffer_Pointer*>(pThisGlbBuffer);
    if (blk == nullptr || blk->pstGlbVars == nullptr) return;
    const int s = CaliSlot(iFreqID);
    auto& vars = *blk->pstGlbVars;
    uint32_t& flag = vars.uiCaliParaLoadSuccFlag[s];
    // Cleared before the first check, so each early return below leaves the slot marked as not
    // loaded.
    vars.bCaliParaLoadSucc[s] = 0;
    const int64_t p = PayloadOffset(v, CaliModuleIndicesOf(v.eVersion, v.iFreqsNum).iFPPN, id, true, kBitsFPPN, flag);
    if (p < 0 || FPPN_AllocateDynGlbBuffers_CaliParasPointer(blk, s) == 0) return;
    CaliParas_FPPN_V3& c = *blk->pstCaliParas[s];
    c.usCaliModFreqMHZ = v.pusCaliModFreqMHZ[id];
    c.pstCaliSensorStatus = status;
    CaliBytes b = BytesOf(v);
    const bool v3 = v.eVersion == CALI_PARAS_V3;
    const uint64_t F = static_cast<uint64_t>(v.iFreqsNum);
    // Version 3 has the type byte and a 4-byte precision ahead of the fits (1 + 4 = 5); the other
    // layout has the type byte and the image source byte (2).
    const uint64_t fits = p + (v3 ? 5 : 2);  // first fit block
    // A fit block is one mode byte and ten 4-byte floats, 41 bytes, and there is one per
    // frequency. With p = 100, F = 3 and version 3, the fits start at 105 and the tail at 105 +
    // 123 = 228.
    const uint64_t tail = fits + 41 * F;     // zoom of the image
    const uint8_t source = v3 ? 0 : b.U8(p + 1);
    c.ucCaliFileType = b.U8(p);
    if (!b.ok) {
        flag |= FPPN_FAIL_INVALID_CALI_FIRSTBYTEID;
        return;
    }
    if (c.ucCaliFileType < 1 || c.ucCaliFileType > 3) {
        flag |= FPPN_FAIL_INVALID_CALI_FILETYPE;
        return;
    }
    // An unknown source is only logged. Neither image branch below takes it, so the slot then
    // depends on its fit alone.
    if (!v3 && source > 1) {
        qo::StreamLog(fpLog, "%s", kFppnAbnormal);
        qo::StreamLog(fpLog, "------ ucFPPNErrImgType = %d(>1)\n", source);
    }
    c.fErrPrecisionMM = v3 ? b.F32(p + 1) : v.fErrPrecisionMM;
    if (!b.ok) {
        flag |= FPPN_FAIL_INVALID_CALI_FIRSTBYTEID;
        return;
    }
    // Written as a negated >= so that NaN is rejected too; a negative precision of enough
    // magnitude passes.
    if (!(std::fabs(c.fErrPrecisionMM) >= kMinMagnitude)) {
        flag |= FPPN_FAIL_INVALID_CALI_ERRPRECISION;
        return;
    }
    const uint64_t fit = fits + 41 * static_cast<uint64_t>(id);
    if (!b.Fits(fit, 41)) {
        flag |= FPPN_FAIL_INVALID_CALI_FIRSTBYTEID;
        return;
    }
    c.ucFitMode = b.U8(fit);
    ReadFloats(b, fit + 1, c.fFPPNFitParas, 10);
    const bool fitValid = c.ucFitMode == 2 || c.ucFitMode == 3;
    const bool withImage = c.ucCaliFileType == 1 || c.ucCaliFileType == 3;
    const uint64_t pixels = CaliPixels(v);

    if (v3) {
        // File type 1 is the image alone, so it needs no valid fit; types 2 and 3 do in version 3.
        if (c.ucCaliFileType != 1 && !fitValid) {
            flag |= FPPN_FAIL_INVALID_CALI_FITMODE;
            return;
        }
        if (!withImage) {
            vars.bCaliParaLoadSucc[s] = 1;
            return;
        }
        if (pixels == 0) {
            flag |= FPPN_FAIL_INVALID_CALI_ERR_IMG;
            return;
        }
        c.ucIntZoomMultiple = b.U8(tail);
        c.eFPPNErrImgType = FPPN_CALI_ERR_IMG_TYPE_CHAR;
        // The first slot to get here reads the image; later slots skip the read and just point at
        // the shared buffer.
        if (blk->bHasLoadCaliErrImageMM != 1) {
            // The pixel limit is tested before the count is narrowed to int for the allocation,
            // and Fits before the bytes are copied.
            if (pixels > kMaxImagePixels || !b.Fits(tail + 1, pixels)) {
                flag |= FPPN_FAIL_INVALID_CALI_FIRSTBYTEID;
                return;
            }
            if (FPPN_AllocateDynGlbBuffers_CaliErrImg(blk, s, static_cast<int>(pixels)) == 0) return;
            CopyImage(b, tail + 1, static_cast<uint8_t*>(blk->pCaliErrImageMM), pixels);
            blk->bHasLoadCaliErrImageMM = 1;
        }
        c.pFPPNErrImgMM = blk->pCaliErrImageMM;
        // Set last, after the image pointer is in the record.
        vars.bCaliParaLoadSucc[s] = 1;
        return;
    }

    bool loaded = false;
    bool badElementType = false;
    if (source == 0 && withImage) {
        c.ucIntZoomMultiple = b.U8(tail);
        const uint8_t elementType = b.U8(tail + 1);
        if (!b.ok) {
            flag |= FPPN_FAIL_INVALID_CALI_FIRSTBYTEID;
            return;
        }
        c.eFPPNErrImgType = static_cast<FPPN_CALI_ERR_IMG_TYPE>(elementType);
        badElementType = elementType > 2;
        // With the image already read, this slot only needs the buffer to exist, and the copy and
        // smoothing are not repeated.
        if (blk->bHasLoadCaliErrImageMM == 1) {
            loaded = blk->pCaliErrImageMM != nullptr;
        } else if (pixels > 0 && pixels <= kMaxImagePixels && !badElementType) {
            // A 320 x 240 image of type 1 takes 76800 * 2 = 153600 bytes. The allocator gets bytes
            // here, not pixels.
            const uint64_t bytes = pixels * ElementBytes(elementType);
            if (!b.Fits(tail + 2, bytes)) {
                flag |= FPPN_FAIL_INVALID_CALI_FIRSTBYTEID;
                return;
            }
            if (FPPN_AllocateDynGlbBuffers_CaliErrImg(blk, s, static_cast<int>(bytes)) == 0) return;
            CopyImage(b, tail + 2, static_cast<uint8_t*>(blk->pCaliErrImageMM), bytes);
            // The second buffer starts as a copy because the filter works in place; the first
            // keeps the unsmoothed values.
            CopyImage(b, tail + 2, static_cast<uint8_t*>(blk->pCaliErrImageMMFilter), bytes);
            SmoothFPPNImage(blk->pCaliErrImageMMFilter, c.eFPPNErrImgType, v.usCaliWidth, v.usCaliHeight);
            blk->bHasLoadCaliErrImageMM = 1;
            loaded = true;
        }
        if (loaded) {
            c.pFPPNErrImgMM = blk->pCaliErrImageMM;
            c.pFPPNErrImgMMFilter = blk->pCaliErrImageMMFilter;
        }
    } else if (source == 1 && withImage) {
        qo::StreamLog(fpLog, "%s", kFppnAbnormal);
        qo::StreamLog(fpLog, pcInCaliParasFPPN != nullptr
                                 ? "------ pcInCaliParasFPPN != NULL, but have not load ErrImage!\n"
                                 : "------ FPPN_ucFPPNErrImgType = 1, but pcInCaliParasFPPN = NULL\n");
    }

    if (loaded) {
        if (!fitValid && c.ucCaliFileType != 1) {
            qo::StreamLog(fpLog, "%s", kFppnAbnormal);
            qo::StreamLog(fpLog, "------ ucCaliFileType = %d\n", c.ucCaliFileType);
            qo::StreamLog(fpLog, "       but FitParas load failed!\n");
        }
        // Without a valid fit the slot is reduced to image only: a type 3 file with fit mode 0
        // ends as type 1 and still counts as loaded.
        if (!fitValid) c.ucCaliFileType = 1;
        vars.bCaliParaLoadSucc[s] = 1;
        return;
    }
    // Neither image nor fit is usable, so both bits are raised and the slot stays unloaded.
    if (!fitValid) {
        flag |= FPPN_FAIL_INVALID_CALI_FITMODE | FPPN_FAIL_INVALID_CALI_ERR_IMG;
        qo::StreamLog(fpLog, "%s", kFppnAbnormal);
        qo::StreamLog(fpLog, "------ both pcFPPNErrImg & FitParas load failed!\n");
        if (badElementType) qo::StreamLog(fpLog, "       invalid ucImgBitWidth = %d\n", c.eFPPNErrImgType);
        return;
    }
    if (c.ucCaliFileType != 2) {
        qo::StreamLog(fpLog, "%s", kFppnAbnormal);
        qo::StreamLog(fpLog, "------ ucCaliFileType = %d\n", c.ucCaliFileType);
        qo::StreamLog(fpLog, "       but pcFPPNErrImg load failed!\n");
        if (badElementType) qo::StreamLog(fpLog, "       invalid ucImgBitWidth = %d\n", c.eFPPNErrImgType);
    }
    // The fit alone carries the slot from here. A type 3 file whose image did not load is kept as
    // type 2, so the record doesn't promise an image it lacks.
    c.ucCaliFileType = 2;
    vars.bCaliParaLoadSucc[s] = 1;
}

void CPD3_LoadCaliParasFromIn_FPPN(void* g, const char* pc, const CPD3_COMPARA* h, GLB_CALI_SENSOR_STATUS* st, int s,
                                   signed char id) {
    // No separate FPPN block and no log file exist on this path, hence the two nulls.
    CaliLoadFPPN(g, CaliBlockViewOf(pc, h), st, s, id, nullptr, nullptr);
}

void CPD3P1_LoadCaliParasFromIn_FPPN(void* g, const char* pc, const char* pcFPPN, const CPD3P1_COMPARA* h,
                                     GLB_CALI_SENSOR_STATUS* st, int s, signed char id, std::FILE* fpLog) {
    // Inside CaliLoadFPPN, pcFPPN only selects which message is logged when the image is said to
    // come from its own block; no image is read through it there.
    CaliLoadFPPN(g, CaliBlockViewOf(pc, h), st, s, id, pcFPPN, fpLog);
}

extern const CorrModule kCorrModuleFPPN = {
.block = &GLB_BUFFERS::pGlbBuffer_FPPN,
.name = "pGlbBuffer_FPPN",
.wanted = CORR_Always,
.required = true,
.allocateFix = AllocateFix,
.release = FPPN_ReleaseGlbBuffers,
.initVars = InitVars,
.loadCali = nullptr,
.loadCaliSlot = LoadCaliSlot,
.forgetSlot = ForgetSlot,
.markNoCali = MarkNoCali,
.allocateDyn = AllocateDyn,
.applyDynamic = ApplyDynamic,
.takePixelMode = TakePixelMode,
.takeCoorMap = TakeCoorMap,
};

}  // namespace NAMESPACE_CORR
