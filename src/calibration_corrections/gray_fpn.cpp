/*
 * Subtracts a per-pixel error image from the gray image in place. One block holds the switches and
 * state, the calibration record and an error image on the output grid. The allocators and the
 * loader fill it first, the record before its errors, and their failures collect in a flag word
 * that the correction later returns. A frame then passes through input checks, a once step, a
 * build of the error image if none stands or the work status changed, and the subtraction. A
 * status bit raised at one stage ends the frame before the next, with the gray image untouched.
 */
#include "calibration_corrections/gray_fpn.h"

#include <algorithm>
#include <cstring>

#include "base/cost_time.h"
#include "calibration_corrections/calibration_block.h"

namespace NAMESPACE_CORR {

CorrectFPN_Global_Buffer_Pointer* FPN_AllocateFixGlbBuffers() {
    return AllocateCaliModuleBlock<CorrectFPN_Global_Buffer_Pointer>();
}

BBOOL FPN_AllocateDynGlbBuffers_CaliParasPointer(CorrectFPN_Global_Buffer_Pointer* b) {
    if (b == nullptr) return 0;
    if (EnsureCaliRecord(b->pstCaliParas, b->uiDynBufferBytes)) return 1;
    // The bits go to the load flag word because this call has no status output;
    // FPN_CorrectFixedPatternNoise hands them on in its once step.
    if (b->pstGlbVars != nullptr)
        b->pstGlbVars->uiCaliParaLoadSuccFlag |= FPN_FAIL_INVALID_CALI_BUFFER | FPN_FAIL_INVALID_CALIPARA_POINTER;
    return 0;
}

BBOOL FPN_AllocateDynGlbBuffers_CaliErrImg(CorrectFPN_Global_Buffer_Pointer* b, int iLen) {
    if (b == nullptr || b->pstCaliParas == nullptr) return 0;
    if (AllocateCaliArray(b->pstCaliParas->psCaliFPNErr, b->uiDynBufferBytes, iLen)) return 1;
    if (b->pstGlbVars != nullptr) b->pstGlbVars->uiCaliParaLoadSuccFlag |= FPN_FAIL_INVALID_CALI_BUFFER;
    return 0;
}

void FPN_ReleaseGlbBuffers(void** ppGlbBuffer) {
    if (ppGlbBuffer == nullptr || *ppGlbBuffer == nullptr) return;
    auto* b = static_cast<CorrectFPN_Global_Buffer_Pointer*>(*ppGlbBuffer);
    // The errors hang off the record, so they go first; freeing the record before them would lose
    // the pointer. The sensor status is not freed because the record does not own it.
    if (b->pstCaliParas != nullptr) {
        GLB_FreeAndNull(b->pstCaliParas->psCaliFPNErr);
        GLB_FreeAndNull(b->pstCaliParas);
    }
    GLB_FreeAndNull(b->psFPNErrImg);
    GLB_FreeAndNull(b->pstGlbVars);
    GLB_Free(b);
    *ppGlbBuffer = nullptr;
}

void FPN_InitGlbVars(CorrectFPN_Global_Buffer_Pointer* b) {
    if (b == nullptr || b->pstGlbVars == nullptr) return;
    CorrectFPN_Global_Variables& v = *b->pstGlbVars;
    v = CorrectFPN_Global_Variables{};
    v.bEnableInitOnce = 1;
    v.bEnableCorrect = 1;
}

BBOOL FPN_AllocateDynGlbBuffers(CorrectFPN_Global_Buffer_Pointer* b, int iImgLen) {
    if (b == nullptr) return 0;
    const bool ok = AllocateCaliArray(b->psFPNErrImg, b->uiDynBufferBytes, iImgLen);
    // The length stays 0 after a failed allocation, so the size tests in the correction turn the
    // buffer down. Clearing the created flag below forces a build, since a new buffer holds no
    // errors yet.
    b->iErrImgLen = ok ? iImgLen : 0;
    if (b->pstGlbVars != nullptr) b->pstGlbVars->bHasFPNColsErrCreated = 0;
    return ok ? 1 : 0;
}

BBOOL FPN_IsFPNErrMeanNearZero(const CaliParas_GrayFPN* c) {
    if (c == nullptr || c->psCaliFPNErr == nullptr) return 0;
    const int W = c->pstCaliSensorStatus != nullptr ? c->pstCaliSensorStatus->usCaliWidth : 0;
    // Avoids the division by zero; the result 1 also leaves the caller's gray mode as it is.
    if (W == 0) return 1;
    // 32 bits are enough for a 16-bit width: 65535 * 32767 = 2147385345 still fits.
    int32_t sum = 0;
    for (int i = 0; i < W; ++i) sum += c->psCaliFPNErr[i];
    // Integer mean: with 640 columns a sum of 655359 gives 1023 and so 1, while 655360 gives 1024
    // and so 0.
    return sum / W < 1024 ? 1 : 0;
}

namespace {

CorrectFPN_Global_Buffer_Pointer* BlockOf(const FPNCorrectInputParas* in) {
    return in != nullptr ? static_cast<CorrectFPN_Global_Buffer_Pointer*>(in->pThisGlbBuffer) : nullptr;
}

// Errors the calibration holds for its file type.
long long CaliErrCount(const CaliParas_GrayFPN& c) {
    // Without a geometry or a known file type the count is 0, so the bounds tests in BuildErrImg
    // refuse any output instead of reading the errors.
    if (c.pstCaliSensorStatus == nullptr) return 0;
    const long long W = c.pstCaliSensorStatus->usCaliWidth;
    if (c.ucCaliFileType == FPN_CALI_ERR_TYPE_COLS) return W;
    if (c.ucCaliFileType == FPN_CALI_ERR_TYPE_IMG) return W * c.pstCaliSensorStatus->usCaliHeight;
    return 0;
}

// Rows 1.. repeat row 0.
void RepeatFirstRow(int16_t* img, int W, int H) {
    for (int y = 1; y < H; ++y) std::memcpy(img + static_cast<std::ptrdiff_t>(y) * W, img, sizeof(int16_t) * W);
}

// Builds the error image of the output grid; the caller has checked the block, the error image
// (of at least W x H) and the calibration errors. An output that would read past the calibration's
// errors builds nothing. Outside pixel mode 4 output pixel (x, y) is calibration pixel (x, y).
bool BuildErrImg(const FPNCorrectInputParas& in, const CorrectFPN_Global_Variables& v, const CaliParas_GrayFPN& c,
                 int16_t* img, uint32_t* succ) {
    const int W = in.usWidth;
    const int H = in.usHeight;
    const int16_t* e = c.psCaliFPNErr;
    const long long count = CaliErrCount(c);
    const int caliW = c.pstCaliSensorStatus->usCaliWidth;
    if (v.eCaliCorrPixelMode != CALI_FULL_OFF_ONLY) {
        if (c.ucCaliFileType == FPN_CALI_ERR_TYPE_COLS) {
            // Only the width matters here, as one row of errors serves every output row. The test
            // comes before the copy so that a refused build leaves the image as it was.
            if (W > count) return false;
            std::memcpy(img, e, sizeof(int16_t) * W);
            RepeatFirstRow(img, W, H);
            return true;
        }
        if (!ModuleGridHoldsOutput(caliW, c.pstCaliSensorStatus->usCaliHeight, count, W, H)) return false;
        ModuleTakeOutputFromGrid(img, W, H, e, caliW, [](int16_t d) { return d; });
        return true;
    }
    const COOR_MAP* m = v.pstCoorMap;
    if (m == nullptr) {
        *succ |= FPN_FAIL_INVALID_CORR_MAP_POINTER;
        return false;
    }
    // Every map entry the counts cover must name an error the calibration holds.
    const auto at = [](const int* lut, int i) { return i >= 0 && i < kRawWidth ? lut[i] : -1; };
    // Sample k of output column x sits k unit lengths further on in the lookup table: with a unit
    // length of 320 and two samples, x = 5 reads entries 5 and 325. The result -1 marks an index
    // outside the table and makes the build fail.
    const auto colOf = [&](int x, int k) { return at(m->iRoiXMapLUT, x + k * m->iRoiXMapUnitLen); };
    const auto rowOf = [&](int y, int k) {
        const int i = y + k * m->iRoiYMapUnitLen;
        return i >= 0 && i < kRawHeight ? m->iRoiYMapLUT[i] : -1;
    };
    const int tx = m->iRoiXMapTimes;
    const int ty = m->iRoiYMapTimes;
    // With no samples there is nothing to average, and the divisions below would be by zero. The
    // zeroed image counts as built, so the frame subtracts nothing and later frames do not build
    // again.
    if (tx < 1 || ty < 1) {
        std::memset(img, 0, sizeof(int16_t) * W * H);
        return true;
    }
    if (c.ucCaliFileType == FPN_CALI_ERR_TYPE_COLS) {
        for (int x = 0; x < W; ++x) {
            int32_t sum = 0;
            for (int k = 0; k < tx; ++k) {
                const int cx = colOf(x, k);
                if (cx < 0 || cx >= count) return false;
                sum += e[cx];
            }
            // The mean drops its fraction toward zero: errors 7 and 8 give 7, -7 and -8 give -7.
            img[x] = static_cast<int16_t>(sum / tx);
        }
        RepeatFirstRow(img, W, H);
        return true;
    }
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            int32_t sum = 0;
            for (int ky = 0; ky < ty; ++ky) {
                const int cy = rowOf(y, ky);
                for (int kx = 0; kx < tx; ++kx) {
                    const int cx = colOf(x, kx);
                    const long long idx = static_cast<long long>(cy) * caliW + cx;
                    // The column needs its own test: a cx beyond the row would still give an index
                    // below count, but one that belongs to the next row. The test stands before
                    // the read, so the index is not used until it has passed.
                    if (cy < 0 || cx < 0 || cx >= caliW || idx >= count) return false;
                    sum += e[idx];
                }
            }
            img[y * W + x] = static_cast<int16_t>(sum / (tx * ty));
        }
    }
    return true;
}

}  // namespace

uint32_t FPN_CorrectFixedPatternNoise(uint16_t* pusImage, const FPNCorrectInputParas* in,
                                      CORR_PIXEL_GRAYBG_MODE* peOutImageValueMode, FPNDebugInfo* pstDebugInfo) {
    if (in == nullptr) return FPN_FAIL_INVALID_INPARA;
    FPNDebugInfo ignored{};
    FPNDebugInfo& info = pstDebugInfo != nullptr ? *pstDebugInfo : ignored;
    info = FPNDebugInfo{};
    const bool timed = in->bEnableCalcCostTime == 1;
    CostTimer total(timed), step(timed);
    uint32_t succ = 0;
    // Per frame.
    CorrectFPN_Global_Buffer_Pointer* b = BlockOf(in);
    if (pusImage == nullptr) succ |= FPN_FAIL_INVALID_INIMG;
    if (b == nullptr) succ |= FPN_FAIL_INVALID_GLB_BUFFER;
    if (!ModuleSizeValid(in->usWidth, in->usHeight)) succ |= FPN_FAIL_INVALID_INSIZE;
    // Everything after this reads the globals, so the bits gathered so far are returned here
    // together with this one.
    if (b == nullptr || b->pstGlbVars == nullptr) return succ | FPN_FAIL_INVALID_GLB_VARS_POINTER;
    CorrectFPN_Global_Variables& v = *b->pstGlbVars;
    const int mode = static_cast<int>(v.eCaliCorrPixelMode);
    // The mode is judged only after a successful load; FPN_InitGlbVars leaves it at zero, which is
    // outside 1..4.
    if (v.bCaliParaLoadSucc == 1 && (mode < 1 || mode > 4)) succ |= FPN_FAIL_INVALID_CALI_CORR_PIXEL_MODE;
    if (b->pstCaliParas == nullptr) succ |= FPN_FAIL_INVALID_CALIPARA_POINTER;
    info.fCostTimeMS_InitEach = step.Lap();
    if (succ != 0) return succ;
    if (v.bEnableCorrect == 0) return 0;

    const int n = in->usWidth * in->usHeight;
    // Once.
    if (v.bEnableInitOnce == 1) {
        // The load bits are reported on the first frame here, and on later frames by the branch
        // below for as long as no load has succeeded. The zeroed error image makes the subtraction
        // harmless until a build fills it.
        succ |= v.uiCaliParaLoadSuccFlag;
        v.bEnableInitOnce = 0;
        v.bHasFPNColsErrCreated = 0;
        if (b->psFPNErrImg != nullptr) std::memset(b->psFPNErrImg, 0, sizeof(int16_t) * std::min(n, b->iErrImgLen));
    } else if (v.bCaliParaLoadSucc == 0) {
        succ |= v.uiCaliParaLoadSuccFlag;
    }
    info.fCostTimeMS_InitOnce = step.Lap();
    if (succ != 0) return succ;

    // Error image for this geometry.
    const CaliParas_GrayFPN& c = *b->pstCaliParas;
    // A build that fails leaves the created flag at 0, so it is tried again on the next frame even
    // if the work status stays the same.
    if (v.bHasFPNColsErrCreated == 0 || in->bThisWorkStatusChanged == 1) {
        const bool known = c.ucCaliFileType == FPN_CALI_ERR_TYPE_COLS || c.ucCaliFileType == FPN_CALI_ERR_TYPE_IMG;
        if (known && c.psCaliFPNErr != nullptr) {
            if (b->psFPNErrImg == nullptr || n > b->iErrImgLen || c.pstCaliSensorStatus == nullptr) {
                succ |= FPN_FAIL_INVALID_COLS_ERR_POINTER;
                v.bHasFPNColsErrCreated = 0;
            } else {
                v.bHasFPNColsErrCreated = BuildErrImg(*in, v, c, b->psFPNErrImg, &succ) ? 1 : 0;
            }
        } else if (known) {
            v.bHasFPNColsErrCreated = 0;
        }
        v.bFPNColsErrMeanNearZero = FPN_IsFPNErrMeanNearZero(&c);
    }
    info.fCostTimeMS_PreCalculate = step.Lap();
    if (succ != 0) return succ;

    // Subtraction: without a built table the zeroed error image is subtracted.
    if (b->psFPNErrImg != nullptr && n <= b->iErrImgLen) {
        const int16_t* d = b->psFPNErrImg;
        // In this coding the gray value counts down from the error: error 2048 and gray 1900 give
        // 148. In the other one error 1030 and gray 1200 give 170, and gray 1000 gives 0. The
        // difference is taken in signed 32 bits, so a negative one reaches the clamp instead of
        // wrapping.
        if (in->ePixelGrayBgMode == CORR_PIXEL_GRAYBG_MODE_2048DOWN) {
            for (int i = 0; i < n; ++i) pusImage[i] = static_cast<uint16_t>(std::max<int32_t>(d[i] - pusImage[i], 0));
        } else {
            for (int i = 0; i < n; ++i) pusImage[i] = static_cast<uint16_t>(std::max<int32_t>(pusImage[i] - d[i], 0));
        }
    }
    info.fCostTimeMS_Correct = step.Lap();
    // Errors with a mean of 1024 or more contain the zero level, so subtracting them has removed
    // it and the output no longer has the coding it came in with.
    if (v.bFPNColsErrMeanNearZero == 0 && peOutImageValueMode != nullptr)
        *peOutImageValueMode = CORR_PIXEL_GRAYBG_MODE_NORMAL;
    info.fCostTimeMS_Total = total.Lap();
    return 0;
}

}  // namespace NAMESPACE_CORR
