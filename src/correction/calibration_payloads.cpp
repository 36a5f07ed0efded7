#include "correction/calibration_payloads.h"

#include <cmath>
#include <cstring>

#include "correction/calibration_bytes.h"
#include "base/log_file.h"
#include "calibration_corrections/bad_points.h"
#include "calibration_corrections/calibration_block.h"
#include "calibration_corrections/fppn.h"
#include "calibration_corrections/gray_fpn.h"
#include "calibration_corrections/lens.h"
#include "calibration_corrections/lens_shading.h"
#include "calibration_corrections/mask.h"
#include "calibration_corrections/offset.h"
#include "calibration_corrections/phase_fppn.h"
#include "calibration_corrections/temperature.h"
#include "calibration_corrections/wiggling.h"
#include "depth/registration.h"
#include "imgproc/mean_filter.h"

namespace NAMESPACE_CORR {
namespace {

constexpr float kMinMagnitude = 1e-6f;

// Failure bits of the common steps, per module.
struct CommonBits {
    uint32_t inCali, freq, modId, firstByte, valid;
};

constexpr CommonBits kBitsBP{BP_FAIL_INVALID_INCALIPARA, 0, BP_FAIL_INVALID_CALI_MODID,
                             BP_FAIL_INVALID_CALI_FIRSTBYTEID, BP_FAIL_INVALID_CALI_VALIDFLAG};
constexpr CommonBits kBitsMASK{MASK_FAIL_INVALID_INCALIPARA, 0, MASK_FAIL_INVALID_CALI_MODID,
                               MASK_FAIL_INVALID_CALI_FIRSTBYTEID, MASK_FAIL_INVALID_CALI_VALIDFLAG};
constexpr CommonBits kBitsLEN{LEN_FAIL_INVALID_INCALIPARA, 0, LEN_FAIL_INVALID_CALI_MODID,
                              LEN_FAIL_INVALID_CALI_FIRSTBYTEID, LEN_FAIL_INVALID_CALI_VALIDFLAG};
constexpr CommonBits kBitsT{T_FAIL_INVALID_INCALIPARA, T_FAIL_INVALID_CALI_FREQ, T_FAIL_INVALID_CALI_MODID,
                            T_FAIL_INVALID_CALI_FIRSTBYTEID, T_FAIL_INVALID_CALI_VALIDFLAG};
constexpr CommonBits kBitsOFS{OFS_FAIL_INVALID_INCALIPARA, OFS_FAIL_INVALID_CALI_FREQ, OFS_FAIL_INVALID_CALI_MODID,
                              OFS_FAIL_INVALID_CALI_FIRSTBYTEID, OFS_FAIL_INVALID_CALI_VALIDFLAG};
constexpr CommonBits kBitsFPPN{FPPN_FAIL_INVALID_INCALIPARA, FPPN_FAIL_INVALID_CALI_FREQ,
                               FPPN_FAIL_INVALID_CALI_MODID, FPPN_FAIL_INVALID_CALI_FIRSTBYTEID,
                               FPPN_FAIL_INVALID_CALI_VALIDFLAG};
constexpr CommonBits kBitsWIG{WIG_FAIL_INVALID_INCALIPARA, WIG_FAIL_INVALID_CALI_FREQ, WIG_FAIL_INVALID_CALI_MODID,
                              WIG_FAIL_INVALID_CALI_FIRSTBYTEID, WIG_FAIL_INVALID_CALI_VALIDFLAG};
constexpr CommonBits kBitsFPN{FPN_FAIL_INVALID_INCALIPARA, 0, FPN_FAIL_INVALID_CALI_MODID,
                              FPN_FAIL_INVALID_CALI_FIRSTBYTEID, FPN_FAIL_INVALID_CALI_VALIDFLAG};
constexpr CommonBits kBitsLUMA{LUMA_FAIL_INVALID_INCALIPARA, 0, LUMA_FAIL_INVALID_CALI_MODID,
                               LUMA_FAIL_INVALID_CALI_FIRSTBYTEID, LUMA_FAIL_INVALID_CALI_VALIDFLAG};
constexpr CommonBits kBitsPhaseFPPN{PHASE_FPPN_FAIL_INVALID_INCALIPARA, 0, PHASE_FPPN_FAIL_INVALID_CALI_MODID,
                                    PHASE_FPPN_FAIL_INVALID_CALI_FIRSTBYTEID,
                                    PHASE_FPPN_FAIL_INVALID_CALI_VALIDFLAG};
constexpr CommonBits kBitsREG{REG_FAIL_INVALID_INCALIPARA, 0, REG_FAIL_INVALID_CALI_MODID,
                              REG_FAIL_INVALID_CALI_FIRSTBYTEID, REG_FAIL_INVALID_CALI_VALIDFLAG};

// The steps every loader takes before its payload: block and header present, the slot bound
// (per-slot modules, caliId >= -1), the entry inside the table, starting inside the block and
// flagged valid. Returns the payload's offset, or -1 after ORing the failing bit into `flag`.
int64_t PayloadOffset(const CaliBlockView& v, int index, int caliId, bool perSlot, const CommonBits& bits,
                      uint32_t& flag) {
    if (v.pucBlock == nullptr || v.uiTotalBytesLen == 0 || v.iFreqsNum == 0 || v.iModulesNum == 0) {
        flag |= bits.inCali;
        return -1;
    }
    if (perSlot && caliId < 0) {
        flag |= bits.freq;
        return -1;
    }
    const int F = v.iFreqsNum;
    if (F < 1 || F > kCaliMaxFreqs || (perSlot && caliId >= F) || index < 0 || v.iModulesNum <= index) {
        flag |= bits.modId;
        return -1;
    }
    if (v.puiFirstByteId[index] >= v.uiTotalBytesLen) {
        flag |= bits.firstByte;
        return -1;
    }
    if (v.pucValidFlag[index] == 0) {
        flag |= bits.valid;
        return -1;
    }
    return v.puiFirstByteId[index];
}

CaliBytes BytesOf(const CaliBlockView& v) {
    CaliBytes b;
    b.data = v.pucBlock;
    b.len = v.uiTotalBytesLen;
    return b;
}

uint64_t CaliPixels(const CaliBlockView& v) { return static_cast<uint64_t>(v.usCaliWidth) * v.usCaliHeight; }

bool GeometryValid(const CaliBlockView& v, uint32_t& flag, uint32_t reso, uint32_t raw, uint32_t start) {
    if (v.usCaliWidth < 1 || v.usCaliWidth > kRawWidth || v.usCaliHeight < 1 || v.usCaliHeight > kRawHeight) {
        flag |= reso;
        return false;
    }
    if (v.usRawWidth < 1 || v.usRawWidth > kRawWidth || v.usRawHeight < 1 || v.usRawHeight > kRawHeight) {
        flag |= raw;
        return false;
    }
    if (v.usStartX >= v.usRawWidth || v.usStartY >= v.usRawHeight) {
        flag |= start;
        return false;
    }
    return true;
}

void ReadFloats(CaliBytes& b, uint64_t off, float* dst, int n) {
    for (int i = 0; i < n; ++i) dst[i] = b.F32(off + 4u * static_cast<uint64_t>(i));
}

// Bad-point list walk: entries (a, b) of two i16. a >= 0 a point (column a, row code b), -2 a
// row b, -3 a column b; the list ends at the first entry that breaks a rule.
constexpr uint32_t kBPMaxPoints = 4096;
constexpr uint32_t kBPMaxRows = 240;
constexpr uint32_t kBPMaxCols = 320;

void WalkBadPoints(CaliBytes& b, uint64_t off, int n, uint16_t width, BPCaliParas_V3& c) {
    for (int i = 0; i < n; ++i) {
        const int16_t a = b.I16(off + 4u * static_cast<uint64_t>(i));
        const int16_t v = b.I16(off + 4u * static_cast<uint64_t>(i) + 2);
        if (v < 0) return;
        if (a >= 0) {
            if (a >= width || c.uiValidBPCnt >= kBPMaxPoints || c.uiValidBPCnt >= c.uiListLen) return;
            c.pcoor2sBPList[c.uiValidBPCnt++] = {a, v};
        } else if (a == -2) {
            if (c.uiValidBPRowsCnt >= kBPMaxRows || c.uiValidBPRowsCnt >= c.uiListLen) return;
            c.psBPRowsList[c.uiValidBPRowsCnt++] = v;
        } else if (a == -3) {
            if (c.uiValidBPColsCnt >= kBPMaxCols || c.uiValidBPColsCnt >= c.uiListLen) return;
            c.psBPColsList[c.uiValidBPColsCnt++] = v;
        } else {
            return;
        }
    }
}

template <class T>
void CopyImage(CaliBytes& b, uint64_t off, T* dst, uint64_t count) {
    std::memcpy(dst, b.data + off, count * sizeof(T));  // caller checked b.Fits(off, count * sizeof(T))
}

// 3 x 3 box mean over the whole image in place, by element type.
void SmoothFPPNImage(void* image, FPPN_CALI_ERR_IMG_TYPE type, int w, int h) {
    const RECT16S whole{0, 0, static_cast<int16_t>(w - 1), static_cast<int16_t>(h - 1)};
    switch (type) {
    case FPPN_CALI_ERR_IMG_TYPE_CHAR: IF_ImageMeanFilterINT(static_cast<signed char*>(image), w, h, whole, 3, 3); break;
    case FPPN_CALI_ERR_IMG_TYPE_SHORT: IF_ImageMeanFilterINT(static_cast<short*>(image), w, h, whole, 3, 3); break;
    case FPPN_CALI_ERR_IMG_TYPE_FLOAT: IF_ImageMeanFilterINT(static_cast<float*>(image), w, h, whole, 3, 3); break;
    }
}

constexpr int ElementBytes(int type) { return type == 0 ? 1 : type == 1 ? 2 : 4; }

const char* const kFppnAbnormal = "\nCalibration file load abnormal of FPPN:\n";

}  // namespace

namespace {

// The fields both header records share, under the same names.
template <class Common>
CaliBlockView ViewOf(const char* pc, const Common* h, CALI_PARAS_VERSION version, int maxModules) {
    CaliBlockView v{};
    v.eVersion = version;
    if (h == nullptr) return v;
    v.pucBlock = reinterpret_cast<const uint8_t*>(pc);
    v.uiTotalBytesLen = h->uiTotalBytesLen;
    v.iFreqsNum = h->ucCaliModFreqsNum;
    v.iModulesNum = h->ucParasModulesNum;
    v.puiFirstByteId = h->uiParasFirstByteId;
    v.pucValidFlag = h->ucParasValidFlag;
    v.pusCaliModFreqMHZ = h->usCaliModFreqMHZ;
    v.usCaliWidth = h->usCaliWidth;
    v.usCaliHeight = h->usCaliHeight;
    v.usRawWidth = h->usPixelRawResoWidth;
    v.usRawHeight = h->usPixelRawResoHeight;
    v.usStartX = h->usPixelOutStartRawX;
    v.usStartY = h->usPixelOutStartRawY;
    if (v.puiFirstByteId == nullptr || v.pucValidFlag == nullptr || v.pusCaliModFreqMHZ == nullptr ||
        v.iModulesNum > maxModules || v.iFreqsNum > kCaliMaxFreqs) {
        v.pucBlock = nullptr;  // a header the decoder would have refused: nothing to load
    }
    return v;
}

}  // namespace

CaliBlockView CaliBlockViewOf(const char* pc, const CPD3P1_COMPARA* h) {
    CaliBlockView v = ViewOf(pc, h, CALI_PARAS_V3_1, kCpd3p1MaxModules);
    if (h != nullptr) {
        v.fErrPrecisionMM = h->fErrPrecisionMM;
        v.ucIs2PhaseMode = h->ucIs2PhaseMode;
    }
    return v;
}

CaliBlockView CaliBlockViewOf(const char* pc, const CPD3_COMPARA* h) {
    return ViewOf(pc, h, CALI_PARAS_V3, kCpd3MaxModules);
}

// ---------------------------------------------------------------------------------------------
// Single modules
// ---------------------------------------------------------------------------------------------

void CaliLoadBP(void* pThisGlbBuffer, const CaliBlockView& v, GLB_CALI_SENSOR_STATUS* status) {
    auto* blk = static_cast<CorrectBP_Global_Buffer_Pointer*>(pThisGlbBuffer);
    if (blk == nullptr || blk->pstGlbVars == nullptr) return;
    auto& vars = *blk->pstGlbVars;
    vars.bCaliParaLoadSucc = 0;
    const int64_t p = PayloadOffset(v, CaliModuleIndicesOf(v.eVersion, v.iFreqsNum).iBP, 0, false, kBitsBP,
                                    vars.uiCaliParaLoadSuccFlag);
    if (p < 0 || BP_AllocateDynGlbBuffers_CaliParasPointer(blk) == 0) return;
    CaliBytes b = BytesOf(v);
    const uint16_t n = b.U16(p);
    if (!b.ok || !b.Fits(p + 2, 4ull * n)) {
        vars.uiCaliParaLoadSuccFlag |= BP_FAIL_INVALID_CALI_FIRSTBYTEID;
        return;
    }
    BPCaliParas_V3& c = *blk->pstCaliParas;
    c.pstCaliSensorStatus = status;
    if (BP_AllocateDynGlbBuffers_List(blk, n) == 0) return;
    WalkBadPoints(b, p + 2, n, v.usCaliWidth, c);
    vars.bCaliParaLoadSucc = 1;
}

void CaliLoadMask(void* pThisGlbBuffer, const CaliBlockView& v, GLB_CALI_SENSOR_STATUS* status) {
    auto* blk = static_cast<CorrectMASK_Global_Buffer_Pointer*>(pThisGlbBuffer);
    if (blk == nullptr || blk->pstGlbVars == nullptr) return;
    auto& vars = *blk->pstGlbVars;
    uint32_t& flag = vars.uiCaliParaLoadSuccFlag;
    vars.bCaliParaLoadSucc = 0;
    const int64_t p = PayloadOffset(v, CaliModuleIndicesOf(v.eVersion, v.iFreqsNum).iMASK, 0, false, kBitsMASK, flag);
    if (p < 0 || MASK_AllocateDynGlbBuffers_CaliParasPointer(blk) == 0) return;
    MaskCaliParas& c = *blk->pstCaliParas;
    c.pstCaliSensorStatus = status;
    CaliBytes b = BytesOf(v);
    const uint8_t type = b.U8(p);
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
        if (MASK_AllocateDynGlbBuffers_MaskValidCoorXLists(blk, H) == 0) return;
        const auto rebuild = [&](uint64_t off, uint16_t* list) {
            list[0] = b.U16(off);
            for (int r = 1; r < H; ++r) {
                const auto step = static_cast<int8_t>(b.U8(off + 2 + static_cast<uint64_t>(r - 1)));
                list[r] = static_cast<uint16_t>(list[r - 1] + step);
            }
        };
        rebuild(p + 1, c.pusMaskValidCoorXMinList);
        rebuild(p + 1 + 1 + static_cast<uint64_t>(H), c.pusMaskValidCoorXMaxList);
    } else {
        const uint64_t pixels = CaliPixels(v);
        if (pixels < 1 || pixels > kMaxImagePixels || !b.Fits(p + 1, pixels / 8)) {
            flag |= MASK_FAIL_INVALID_CALI_FIRSTBYTEID;
            return;
        }
        if (MASK_AllocateDynGlbBuffers_CaliMaskImg(blk, static_cast<int>(pixels)) == 0) return;
        uint8_t* img = c.pucCaliMaskImg;
        for (uint64_t i = 0; i < pixels / 8; ++i) {
            const uint8_t bits = b.U8(p + 1 + i);
            for (int k = 0; k < 8; ++k) img[8 * i + k] = (bits >> k) & 1 ? kMaskInside : kMaskOutside;
        }
        // The payload carries no bits for the last W x H mod 8 pixels: they lie outside.
        for (uint64_t i = pixels / 8 * 8; i < pixels; ++i) img[i] = kMaskOutside;
    }
    vars.bCaliParaLoadSucc = 1;
}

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

void CaliLoadLEN(void* pThisGlbBuffer, const CaliBlockView& v, GLB_CALI_SENSOR_STATUS* status) {
    auto* blk = static_cast<CorrectLEN_Global_Buffer_Pointer*>(pThisGlbBuffer);
    if (blk == nullptr || blk->pstGlbVars == nullptr) return;
    auto& vars = *blk->pstGlbVars;
    uint32_t& flag = vars.uiCaliParaLoadSuccFlag;
    vars.bCaliParaLoadSucc = 0;
    const int index = CaliModuleIndicesOf(v.eVersion, v.iFreqsNum).iLEN;
    const int64_t p = PayloadOffset(v, index, 0, false, kBitsLEN, flag);
    if (p < 0 || LEN_AllocateDynGlbBuffers_CaliParasPointer(blk) == 0) return;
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
    // The block's principal point counts pixels from 1.
    c.fLenParas[2] -= 1.0f;
    c.fLenParas[3] -= 1.0f;
    vars.bCaliParaLoadSucc = 1;
}

void CaliLoadFPN(void* pThisGlbBuffer, const CaliBlockView& v, GLB_CALI_SENSOR_STATUS* status) {
    auto* blk = static_cast<CorrectFPN_Global_Buffer_Pointer*>(pThisGlbBuffer);
    if (blk == nullptr || blk->pstGlbVars == nullptr) return;
    auto& vars = *blk->pstGlbVars;
    uint32_t& flag = vars.uiCaliParaLoadSuccFlag;
    vars.bCaliParaLoadSucc = 0;
    const int64_t p = PayloadOffset(v, CaliModuleIndicesOf(v.eVersion, v.iFreqsNum).iFPN, 0, false, kBitsFPN, flag);
    if (p < 0 || FPN_AllocateDynGlbBuffers_CaliParasPointer(blk) == 0) return;
    CaliParas_GrayFPN& c = *blk->pstCaliParas;
    c.pstCaliSensorStatus = status;
    CaliBytes b = BytesOf(v);
    const uint64_t W = v.usCaliWidth;
    if (v.eVersion == CALI_PARAS_V3) {
        c.ucCaliFileType = FPN_CALI_ERR_TYPE_COLS;
        if (!b.Fits(p, 2 * W)) {
            flag |= FPN_FAIL_INVALID_CALI_FIRSTBYTEID;
            return;
        }
        if (FPN_AllocateDynGlbBuffers_CaliErrImg(blk, static_cast<int>(W)) == 0) return;
        for (uint64_t i = 0; i < W; ++i) c.psCaliFPNErr[i] = b.I16(p + 2 * i);
        vars.bCaliParaLoadSucc = 1;
        return;
    }
    const uint8_t type = b.U8(p);
    c.ucCaliFileType = type;
    if (type >= 4) {
        flag |= FPN_FAIL_INVALID_CALI_FILETYPE;
        return;
    }
    const uint64_t count = type == FPN_CALI_ERR_TYPE_COLS ? W : type == FPN_CALI_ERR_TYPE_IMG ? CaliPixels(v) : 0;
    if (count > 0 && count <= kMaxImagePixels) {
        if (!b.Fits(p + 1, 2 * count)) {
            flag |= FPN_FAIL_INVALID_CALI_FIRSTBYTEID;
            return;
        }
        if (FPN_AllocateDynGlbBuffers_CaliErrImg(blk, static_cast<int>(count)) == 1) {
            for (uint64_t i = 0; i < count; ++i) c.psCaliFPNErr[i] = b.I16(p + 1 + 2 * i);
            vars.bCaliParaLoadSucc = 1;
            return;
        }
    }
    c.ucCaliFileType = FPN_CALI_ERR_TYPE_UNKNOWN;
    flag |= FPN_FAIL_INVALID_CALI_ERR;
}

void CaliLoadLUMA(void* pThisGlbBuffer, const CaliBlockView& v, GLB_CALI_SENSOR_STATUS* status) {
    auto* blk = static_cast<CorrectLUMA_Global_Buffer_Pointer*>(pThisGlbBuffer);
    if (blk == nullptr || blk->pstGlbVars == nullptr) return;
    auto& vars = *blk->pstGlbVars;
    uint32_t& flag = vars.uiCaliParaLoadSuccFlag;
    vars.bCaliParaLoadSucc = 0;
    const int64_t p = PayloadOffset(v, CaliModuleIndicesOf(v.eVersion, v.iFreqsNum).iLUMA, 0, false, kBitsLUMA, flag);
    if (p < 0 || LUMA_AllocateDynGlbBuffers_CaliParasPointer(blk) == 0) return;
    CaliParas_GrayLuma& c = *blk->pstCaliParas;
    c.pstCaliSensorStatus = status;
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
    if (!b.ok) {
        flag |= LUMA_FAIL_INVALID_CALI_FIRSTBYTEID;
        return;
    }
    // A block size of 0 leaves the block grid undefined.
    if (c.ucBlockXpixel == 0 || c.ucBlockYpixel == 0) {
        if (c.ucBlockXpixel == 0) flag |= LUMA_FAIL_INVALID_CALI_BLOCK_X;
        if (c.ucBlockYpixel == 0) flag |= LUMA_FAIL_INVALID_CALI_BLOCK_Y;
        c.ucCaliFileType = LUMA_CALI_ERR_TYPE_UNKNOWN;
        return;
    }
    const int n = (v.usCaliWidth / c.ucBlockXpixel) * (v.usCaliHeight / c.ucBlockYpixel);
    if (type == LUMA_CALI_ERR_TYPE_BLOCK && n > 0) {
        if (!b.Fits(p + 3, 4ull * static_cast<uint64_t>(n))) {
            flag |= LUMA_FAIL_INVALID_CALI_FIRSTBYTEID;
            return;
        }
        if (LUMA_AllocateDynGlbBuffers_CaliPara(blk, n) == 1) {
            ReadFloats(b, p + 3, c.fLumaFitParas, n);
            vars.bCaliParaLoadSucc = 1;
            return;
        }
    }
    c.ucCaliFileType = LUMA_CALI_ERR_TYPE_UNKNOWN;
    flag |= LUMA_FAIL_INVALID_CALI_LUMA_PARAS;
}

void CaliLoadPhaseFPPN(void* pThisGlbBuffer, const CaliBlockView& v, GLB_CALI_SENSOR_STATUS* status) {
    auto* blk = static_cast<CorrectPHASE_FPPN_Global_Buffer_Pointer*>(pThisGlbBuffer);
    if (blk == nullptr || blk->pstGlbVars == nullptr) return;
    auto& vars = *blk->pstGlbVars;
    uint32_t& flag = vars.uiCaliParaLoadSuccFlag;
    vars.bCaliParaLoadSucc = 0;
    const int64_t p = PayloadOffset(v, CaliModuleIndicesOf(v.eVersion, v.iFreqsNum).iPhaseFPPN, 0, false,
                                    kBitsPhaseFPPN, flag);
    if (p < 0 || PHASE_FPPN_AllocateDynGlbBuffers_CaliParasPointer(blk) == 0) return;
    CaliParas_PhaseFPPN& c = *blk->pstCaliParas;
    c.pstCaliSensorStatus = status;
    if (!GeometryValid(v, flag, PHASE_FPPN_FAIL_INVALID_CALI_RESO, PHASE_FPPN_FAIL_INVALID_CALI_RAW_RESO,
                       PHASE_FPPN_FAIL_INVALID_CALI_START_RAW_XY)) {
        return;
    }
    const uint64_t pixels = CaliPixels(v);
    CaliBytes b = BytesOf(v);
    if (!b.Fits(p, 2 * pixels)) {
        flag |= PHASE_FPPN_FAIL_INVALID_CALI_FIRSTBYTEID;
        return;
    }
    c.ucIs2PhaseMode = v.ucIs2PhaseMode;
    if (PHASE_FPPN_AllocateDynGlbBuffers_CaliPara(blk, static_cast<int>(pixels)) == 0) {
        flag |= PHASE_FPPN_FAIL_INVALID_CALI_LUMA_PARAS;
        return;
    }
    for (uint64_t i = 0; i < pixels; ++i) c.usPhaseFPPNParas[i] = b.U16(p + 2 * i);
    vars.bCaliParaLoadSucc = 1;
}

void CaliLoadREG(void* pThisGlbBuffer, const CaliBlockView& v, GLB_CALI_SENSOR_STATUS* status) {
    auto* blk = static_cast<REG_GLB_BUFFERS*>(pThisGlbBuffer);
    if (blk == nullptr || blk->pstGlbVars == nullptr) return;
    auto& vars = *blk->pstGlbVars;
    uint32_t& flag = vars.uiCaliParaLoadSuccFlag;
    vars.bCaliParaLoadSucc = 0;
    const int64_t p = PayloadOffset(v, CaliModuleIndicesOf(v.eVersion, v.iFreqsNum).iREG, 0, false, kBitsREG, flag);
    if (p < 0 || REG_AllocateDynGlbBuffers_CaliParasPointer(blk) == 0) return;
    CALIPARAS_REG& c = *blk->pstREGCaliParas;
    c.pstCaliSensorStatus = status;
    CaliBytes b = BytesOf(v);
    if (!b.Fits(p, kRegCaliBytes)) {
        flag |= REG_FAIL_INVALID_CALI_FIRSTBYTEID;
        return;
    }
    ReadFloats(b, p, c.fTofIntrinsicMatrix, 9);
    ReadFloats(b, p + 36, c.fRgbIntrinsicMatrix, 9);
    ReadFloats(b, p + 72, c.fRotationMatrix, 9);
    ReadFloats(b, p + 108, c.fTranslationMatrix, 3);
    c.bIsRgbCameraLeft = b.U8(p + 120) != 0 ? 1 : 0;
    vars.bCaliParaLoadSucc = 1;
}

// ---------------------------------------------------------------------------------------------
// Per-slot modules
// ---------------------------------------------------------------------------------------------

void CaliLoadT(void* pThisGlbBuffer, const CaliBlockView& v, int iFreqID, signed char id) {
    auto* blk = static_cast<TCorrect_Global_Buffer_Pointer*>(pThisGlbBuffer);
    if (blk == nullptr || blk->pstGlbVars == nullptr) return;
    const int s = CaliSlot(iFreqID);
    auto& vars = *blk->pstGlbVars;
    uint32_t& flag = vars.uiCaliParaLoadSuccFlag[s];
    vars.bCaliParaLoadSucc[s] = 0;
    const int64_t p =
        PayloadOffset(v, CaliModuleIndicesOf(v.eVersion, v.iFreqsNum).iT + (id < 0 ? 0 : id), id, true, kBitsT, flag);
    if (p < 0 || T_AllocateDynGlbBuffers_CaliParasPointer(blk, s) == 0) return;
    CaliParas_TemperatureV3& c = *blk->pstCaliParas[s];
    c.usCaliModFreqMHZ = v.pusCaliModFreqMHZ[id];
    CaliBytes b = BytesOf(v);
    const bool v3 = v.eVersion == CALI_PARAS_V3;
    if (!b.Fits(p, v3 ? 58 : 51)) {
        flag |= T_FAIL_INVALID_CALI_FIRSTBYTEID;
        return;
    }
    if (v3) {
        const uint8_t types = b.U8(p);
        c.eTSensorType = static_cast<T_SENSOR_TYPE>(types & 1);
        c.eTDriverType = static_cast<T_DRIVER_TYPE>((types >> 1) & 1);
        c.fTSensor = b.F32(p + 1);
        c.fTDriver = b.F32(p + 5);
        c.fErrPrecisionMM = b.F32(p + 13);
        c.ucFitMode = b.U8(p + 17);
        ReadFloats(b, p + 18, c.fTempFitParas, 10);
    } else {
        const uint8_t sensor = b.U8(p);
        const uint8_t driver = b.U8(p + 1);
        if (sensor >= 2 || driver >= 4) {
            flag |= T_FAIL_INVALID_CALI_TEMPTYPE;
            return;
        }
        c.eTSensorType = static_cast<T_SENSOR_TYPE>(sensor);
        c.eTDriverType = static_cast<T_DRIVER_TYPE>(driver);
        c.fTSensor = b.F32(p + 2);
        c.fTDriver = b.F32(p + 6);
        c.fErrPrecisionMM = v.fErrPrecisionMM;
        c.ucFitMode = b.U8(p + 10);
        ReadFloats(b, p + 11, c.fTempFitParas, 10);
    }
    if (!(std::fabs(c.fErrPrecisionMM) >= kMinMagnitude)) {
        flag |= T_FAIL_INVALID_CALI_ERRPRECISION;
        return;
    }
    if (c.ucFitMode >= 4) {
        flag |= T_FAIL_INVALID_CALI_FITMODE;
        return;
    }
    vars.bCaliParaLoadSucc[s] = 1;
}

void CaliLoadOFS(void* pThisGlbBuffer, const CaliBlockView& v, GLB_CALI_SENSOR_STATUS* status, int iFreqID,
                 signed char id) {
    auto* blk = static_cast<CorrectOffset_Global_Buffer_Pointer*>(pThisGlbBuffer);
    if (blk == nullptr || blk->pstGlbVars == nullptr) return;
    const int s = CaliSlot(iFreqID);
    auto& vars = *blk->pstGlbVars;
    uint32_t& flag = vars.uiCaliParaLoadSuccFlag[s];
    vars.bCaliParaLoadSucc[s] = 0;
    const int64_t p = PayloadOffset(v, CaliModuleIndicesOf(v.eVersion, v.iFreqsNum).iOFS + (id < 0 ? 0 : id), id,
                                    true, kBitsOFS, flag);
    if (p < 0 || OFS_AllocateDynGlbBuffers_CaliParasPointer(blk, s) == 0) return;
    CaliParas_OFS& c = *blk->pstCaliParas[s];
    c.usCaliModFreqMHZ = v.pusCaliModFreqMHZ[id];
    c.pstCaliSensorStatus = status;
    CaliBytes b = BytesOf(v);
    const bool v3 = v.eVersion == CALI_PARAS_V3;
    const uint8_t blocks = v3 ? 16 : b.U8(p + 4);
    const uint64_t first = v3 ? 4 : 5;
    if (!b.ok || !b.Fits(p, first + 4ull * blocks)) {
        flag |= OFS_FAIL_INVALID_CALI_FIRSTBYTEID;
        return;
    }
    c.fOffsetGlobalMM = b.F32(p);
    c.ucBlockOffsetLen = blocks;
    ReadFloats(b, p + first, c.fOffsetBlocksMM, blocks);
    vars.bCaliParaLoadSucc[s] = 1;
}

void CaliLoadWIG(void* pThisGlbBuffer, const CaliBlockView& v, int iFreqID, signed char id) {
    auto* blk = static_cast<CorrectWIG_Global_Buffer_Pointer*>(pThisGlbBuffer);
    if (blk == nullptr || blk->pstGlbVars == nullptr) return;
    const int s = CaliSlot(iFreqID);
    auto& vars = *blk->pstGlbVars;
    uint32_t& flag = vars.uiCaliParaLoadSuccFlag[s];
    vars.bCaliParaLoadSucc[s] = 0;
    const int64_t p = PayloadOffset(v, CaliModuleIndicesOf(v.eVersion, v.iFreqsNum).iWIG + (id < 0 ? 0 : id), id,
                                    true, kBitsWIG, flag);
    if (p < 0 || WIG_AllocateDynGlbBuffers_CaliParasPointer(blk, s) == 0) return;
    CaliParas_Wiggling_V3& c = *blk->pstCaliParas[s];
    c.usCaliModFreqMHZ = v.pusCaliModFreqMHZ[id];
    CaliBytes b = BytesOf(v);
    const bool v3 = v.eVersion == CALI_PARAS_V3;
    const uint64_t q = static_cast<uint64_t>(p) + (v3 ? 5 : 1);
    c.ucCaliFileType = b.U8(p);
    c.fErrPrecisionMM = v3 ? b.F32(p + 1) : v.fErrPrecisionMM;
    if (!b.ok) {
        flag |= WIG_FAIL_INVALID_CALI_FIRSTBYTEID;
        return;
    }
    if (c.ucCaliFileType != 1 && c.ucCaliFileType != 2) {
        flag |= WIG_FAIL_INVALID_CALI_FILETYPE;
        return;
    }
    if (!(std::fabs(c.fErrPrecisionMM) >= kMinMagnitude)) {
        flag |= WIG_FAIL_INVALID_CALI_ERRPRECISION;
        return;
    }
    if (c.ucCaliFileType == 1) {
        if (!b.Fits(q, 7)) {
            flag |= WIG_FAIL_INVALID_CALI_FIRSTBYTEID;
            return;
        }
        c.usLUTLen = b.U16(q);
        c.ucDistIntZoomMultiple = b.U8(q + 2);
        c.ucErrIntZoomMultiple = b.U8(q + 3);
        c.usLUT_StartDistMM = b.U16(q + 4);
        c.ucLUT_StepDistMM = b.U8(q + 6);
        if (c.usLUTLen == 0) {
            flag |= WIG_FAIL_INVALID_CALI_LUT_LEN;
            return;
        }
        if (c.ucDistIntZoomMultiple == 0) {
            flag |= WIG_FAIL_INVALID_CALI_LUT_DISTZOOM;
            return;
        }
        if (c.ucLUT_StepDistMM == 0) {
            flag |= WIG_FAIL_INVALID_CALI_STEPDIST;
            return;
        }
        if (!b.Fits(q + 7, 2ull * c.usLUTLen)) {
            flag |= WIG_FAIL_INVALID_CALI_FIRSTBYTEID;
            return;
        }
        if (WIG_AllocateThisDynGlbBuffers_CaliLUTErrMM(blk, s) == 0) return;
        for (uint64_t i = 0; i < c.usLUTLen; ++i) c.psLUT_ErrMM[i] = b.I16(q + 7 + 2 * i);
    } else {
        c.ucFitMode = b.U8(q);
        c.ucFitParasLen = b.U8(q + 1);
        if (!b.ok) {
            flag |= WIG_FAIL_INVALID_CALI_FIRSTBYTEID;
            return;
        }
        if (c.ucFitMode < 1 || c.ucFitMode > 2) {
            flag |= WIG_FAIL_INVALID_CALI_FITMODE;
            return;
        }
        if (c.ucFitParasLen < 1 || c.ucFitParasLen > kWigMaxFitParas) {
            flag |= WIG_FAIL_INVALID_CALI_FITPARA_LEN;
            return;
        }
        if (!b.Fits(q + 2, 4ull * c.ucFitParasLen)) {
            flag |= WIG_FAIL_INVALID_CALI_FIRSTBYTEID;
            return;
        }
        ReadFloats(b, q + 2, c.fWigFitParas, c.ucFitParasLen);
    }
    vars.bCaliParaLoadSucc[s] = 1;
}

void CaliLoadFPPN(void* pThisGlbBuffer, const CaliBlockView& v, GLB_CALI_SENSOR_STATUS* status, int iFreqID,
                  signed char id, const char* pcInCaliParasFPPN, std::FILE* fpLog) {
    auto* blk = static_cast<CorrectFPPN_Global_Buffer_Pointer*>(pThisGlbBuffer);
    if (blk == nullptr || blk->pstGlbVars == nullptr) return;
    const int s = CaliSlot(iFreqID);
    auto& vars = *blk->pstGlbVars;
    uint32_t& flag = vars.uiCaliParaLoadSuccFlag[s];
    vars.bCaliParaLoadSucc[s] = 0;
    const int64_t p = PayloadOffset(v, CaliModuleIndicesOf(v.eVersion, v.iFreqsNum).iFPPN, id, true, kBitsFPPN, flag);
    if (p < 0 || FPPN_AllocateDynGlbBuffers_CaliParasPointer(blk, s) == 0) return;
    CaliParas_FPPN_V3& c = *blk->pstCaliParas[s];
    c.usCaliModFreqMHZ = v.pusCaliModFreqMHZ[id];
    c.pstCaliSensorStatus = status;
    CaliBytes b = BytesOf(v);
    const bool v3 = v.eVersion == CALI_PARAS_V3;
    const uint64_t F = static_cast<uint64_t>(v.iFreqsNum);
    const uint64_t fits = p + (v3 ? 5 : 2);  // first fit block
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
    if (!v3 && source > 1) {
        qo::StreamLog(fpLog, "%s", kFppnAbnormal);
        qo::StreamLog(fpLog, "------ ucFPPNErrImgType = %d(>1)\n", source);
    }
    c.fErrPrecisionMM = v3 ? b.F32(p + 1) : v.fErrPrecisionMM;
    if (!b.ok) {
        flag |= FPPN_FAIL_INVALID_CALI_FIRSTBYTEID;
        return;
    }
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
        if (blk->bHasLoadCaliErrImageMM != 1) {
            if (pixels > kMaxImagePixels || !b.Fits(tail + 1, pixels)) {
                flag |= FPPN_FAIL_INVALID_CALI_FIRSTBYTEID;
                return;
            }
            if (FPPN_AllocateDynGlbBuffers_CaliErrImg(blk, s, static_cast<int>(pixels)) == 0) return;
            CopyImage(b, tail + 1, static_cast<uint8_t*>(blk->pCaliErrImageMM), pixels);
            blk->bHasLoadCaliErrImageMM = 1;
        }
        c.pFPPNErrImgMM = blk->pCaliErrImageMM;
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
        if (blk->bHasLoadCaliErrImageMM == 1) {
            loaded = blk->pCaliErrImageMM != nullptr;
        } else if (pixels > 0 && pixels <= kMaxImagePixels && !badElementType) {
            const uint64_t bytes = pixels * ElementBytes(elementType);
            if (!b.Fits(tail + 2, bytes)) {
                flag |= FPPN_FAIL_INVALID_CALI_FIRSTBYTEID;
                return;
            }
            if (FPPN_AllocateDynGlbBuffers_CaliErrImg(blk, s, static_cast<int>(bytes)) == 0) return;
            CopyImage(b, tail + 2, static_cast<uint8_t*>(blk->pCaliErrImageMM), bytes);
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
        if (!fitValid) c.ucCaliFileType = 1;
        vars.bCaliParaLoadSucc[s] = 1;
        return;
    }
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
    c.ucCaliFileType = 2;
    vars.bCaliParaLoadSucc[s] = 1;
}

// ---------------------------------------------------------------------------------------------
// Layout names
// ---------------------------------------------------------------------------------------------

void CPD3_LoadCaliParasFromIn_BP(void* g, const char* pc, const CPD3_COMPARA* h, GLB_CALI_SENSOR_STATUS* st) {
    CaliLoadBP(g, CaliBlockViewOf(pc, h), st);
}
void CPD3P1_LoadCaliParasFromIn_BP(void* g, const char* pc, const CPD3P1_COMPARA* h, GLB_CALI_SENSOR_STATUS* st) {
    CaliLoadBP(g, CaliBlockViewOf(pc, h), st);
}
void CPD3P1_LoadCaliParasFromIn_Mask(void* g, const char* pc, const CPD3P1_COMPARA* h, GLB_CALI_SENSOR_STATUS* st) {
    CaliLoadMask(g, CaliBlockViewOf(pc, h), st);
}
void CPD3_LoadCaliParasFromIn_LEN(void* g, const char* pc, const CPD3_COMPARA* h, GLB_CALI_SENSOR_STATUS* st) {
    CaliLoadLEN(g, CaliBlockViewOf(pc, h), st);
}
void CPD3P1_LoadCaliParasFromIn_LEN(void* g, const char* pc, const CPD3P1_COMPARA* h, GLB_CALI_SENSOR_STATUS* st) {
    CaliLoadLEN(g, CaliBlockViewOf(pc, h), st);
}
void CPD3_LoadCaliParasFromIn_T(void* g, const char* pc, const CPD3_COMPARA* h, int s, signed char id) {
    CaliLoadT(g, CaliBlockViewOf(pc, h), s, id);
}
void CPD3P1_LoadCaliParasFromIn_T(void* g, const char* pc, const CPD3P1_COMPARA* h, int s, signed char id) {
    CaliLoadT(g, CaliBlockViewOf(pc, h), s, id);
}
void CPD3_LoadCaliParasFromIn_OFS(void* g, const char* pc, const CPD3_COMPARA* h, GLB_CALI_SENSOR_STATUS* st, int s,
                                  signed char id) {
    CaliLoadOFS(g, CaliBlockViewOf(pc, h), st, s, id);
}
void CPD3P1_LoadCaliParasFromIn_OFS(void* g, const char* pc, const CPD3P1_COMPARA* h, GLB_CALI_SENSOR_STATUS* st,
                                    int s, signed char id) {
    CaliLoadOFS(g, CaliBlockViewOf(pc, h), st, s, id);
}
void CPD3_LoadCaliParasFromIn_FPPN(void* g, const char* pc, const CPD3_COMPARA* h, GLB_CALI_SENSOR_STATUS* st, int s,
                                   signed char id) {
    CaliLoadFPPN(g, CaliBlockViewOf(pc, h), st, s, id, nullptr, nullptr);
}
void CPD3P1_LoadCaliParasFromIn_FPPN(void* g, const char* pc, const char* pcFPPN, const CPD3P1_COMPARA* h,
                                     GLB_CALI_SENSOR_STATUS* st, int s, signed char id, std::FILE* fpLog) {
    CaliLoadFPPN(g, CaliBlockViewOf(pc, h), st, s, id, pcFPPN, fpLog);
}
void CPD3_LoadCaliParasFromIn_WIG(void* g, const char* pc, const CPD3_COMPARA* h, int s, signed char id) {
    CaliLoadWIG(g, CaliBlockViewOf(pc, h), s, id);
}
void CPD3P1_LoadCaliParasFromIn_WIG(void* g, const char* pc, const CPD3P1_COMPARA* h, int s, signed char id) {
    CaliLoadWIG(g, CaliBlockViewOf(pc, h), s, id);
}
void CPD3_LoadCaliParasFromIn_FPN(void* g, const char* pc, const CPD3_COMPARA* h, GLB_CALI_SENSOR_STATUS* st) {
    CaliLoadFPN(g, CaliBlockViewOf(pc, h), st);
}
void CPD3P1_LoadCaliParasFromIn_FPN(void* g, const char* pc, const char* /*pcFPN*/, const CPD3P1_COMPARA* h,
                                    GLB_CALI_SENSOR_STATUS* st) {
    CaliLoadFPN(g, CaliBlockViewOf(pc, h), st);
}
void CPD3P1_LoadCaliParasFromIn_LUMA(void* g, const char* pc, const CPD3P1_COMPARA* h, GLB_CALI_SENSOR_STATUS* st) {
    CaliLoadLUMA(g, CaliBlockViewOf(pc, h), st);
}
void CPD3P1_LoadCaliParasFromIn_PhaseFPPN(void* g, const char* pc, const CPD3P1_COMPARA* h,
                                          GLB_CALI_SENSOR_STATUS* st) {
    CaliLoadPhaseFPPN(g, CaliBlockViewOf(pc, h), st);
}
void CPD3_LoadCaliParasFromIn_REG(void* g, const char* pc, const CPD3_COMPARA* h, GLB_CALI_SENSOR_STATUS* st) {
    CaliLoadREG(g, CaliBlockViewOf(pc, h), st);
}
void CPD3P1_LoadCaliParasFromIn_REG(void* g, const char* pc, const CPD3P1_COMPARA* h, GLB_CALI_SENSOR_STATUS* st) {
    CaliLoadREG(g, CaliBlockViewOf(pc, h), st);
}

}  // namespace NAMESPACE_CORR
