/*
 * Removes lens distortion by backward mapping: a table gives, for each output pixel, the place in
 * the distorted image to read from, as four neighbour indices with integer weights and one nearest
 * index. The table comes from the calibrated intrinsics and the coordinate map, and is rebuilt
 * when the work status or the fill and cut switches change. A frame runs through checks, a once
 * step, the table and output intrinsics, then the resampling from a scratch copy. The flag image
 * reuses the finished table and never builds one, so it has to come after the image pass.
 */
#include "calibration_corrections/lens.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/cost_time.h"
#include "calibration_corrections/calibration_block.h"

namespace NAMESPACE_CORR {
namespace {

CorrectLEN_Global_Buffer_Pointer* BlockOf(const LenCorrectInputParas* in) {
    return in != nullptr ? static_cast<CorrectLEN_Global_Buffer_Pointer*>(in->pThisGlbBuffer) : nullptr;
}

// A step of 0 counts as 1, as everywhere the steps divide.
float StepOf(unsigned char s) { return s == 0 ? 1.0f : static_cast<float>(s); }

// 1x2 joins pixels along a row and halves the columns, 2x1 halves the rows, and 2x2 does both.
bool HalvesX(CORR_PIXEL_BINNING_MODE m) { return m == CORR_PIXEL_BINNING_1x2 || m == CORR_PIXEL_BINNING_2x2; }
bool HalvesY(CORR_PIXEL_BINNING_MODE m) { return m == CORR_PIXEL_BINNING_2x1 || m == CORR_PIXEL_BINNING_2x2; }

// Positions count pixels from 0, each at its pixel's centre. A binned pixel j joins pixels 2j
// and 2j + 1 of the grid before binning, so its centre lies at 2j + 0.5 there: position p on
// that grid is (p - 0.5) / 2 on the binned one.
float Binned(float p) { return (p - 0.5f) * 0.5f; }

// The calibrated zoom applies only while cutting is on; otherwise 1 keeps the original scale.
float ZoomOf(const CorrectLEN_Global_Variables& v, const CaliParas_LenV3& c) {
    return v.bEnableCutUnvalidPixels == 1 ? c.fZoomCoef : 1.0f;
}

// The switches are compared with the copies UpdateResultParas stored at the end of the previous
// pass, because both enter the table: fill decides about positions outside the image, cut sets the
// zoom.
bool InParasChanged(const LenCorrectInputParas& in, const CorrectLEN_Global_Variables& v) {
    return in.bThisWorkStatusChanged != 0 || v.bEnableFillUnvalidPixels != v.bEnableFillUnvalidPixels_LastFrame ||
           v.bEnableCutUnvalidPixels != v.bEnableCutUnvalidPixels_LastFrame;
}

void UpdateResultParas(const LenCorrectInputParas* in) {
    CorrectLEN_Global_Buffer_Pointer* b = BlockOf(in);
    if (b == nullptr || b->pstGlbVars == nullptr) return;
    b->pstGlbVars->bEnableFillUnvalidPixels_LastFrame = b->pstGlbVars->bEnableFillUnvalidPixels;
    b->pstGlbVars->bEnableCutUnvalidPixels_LastFrame = b->pstGlbVars->bEnableCutUnvalidPixels;
}

// Failures are gathered rather than returned at the first, so one call reports all that it finds.
// The caller must have ruled out a null parameter record, which is read here without a test.
void InitEachFrame(const uint16_t* image, const LenCorrectInputParas* in, uint32_t* succ) {
    if (image == nullptr) *succ |= LEN_FAIL_INVALID_INIMG;
    const CorrectLEN_Global_Buffer_Pointer* b = BlockOf(in);
    if (b == nullptr || in->pusLENTempImg == nullptr) *succ |= LEN_FAIL_INVALID_GLB_BUFFER;
    if (!ModuleSizeValid(in->usWidth, in->usHeight)) *succ |= LEN_FAIL_INVALID_INSIZE;
    if (!ModuleWorkSensorStatusValid(in->stSensorStatus)) *succ |= LEN_FAIL_INVALID_INPARA_SENSOR_STATUS;
    if (b == nullptr || b->pstGlbVars == nullptr) {
        *succ |= LEN_FAIL_INVALID_GLB_VARS_POINTER;
        return;
    }
    const CorrectLEN_Global_Variables& v = *b->pstGlbVars;
    const auto mode = static_cast<int>(v.eCaliCorrPixelMode);
    // LEN_InitGlbVars leaves the mode at zero, so its range is tested only once a calibration has
    // been loaded.
    if (v.bCaliParaLoadSucc == 1 && (mode < 1 || mode > 4)) *succ |= LEN_FAIL_INVALID_CALI_CORR_PIXEL_MODE;
}

}  // namespace

CorrectLEN_Global_Buffer_Pointer* LEN_AllocateFixGlbBuffers() {
    return AllocateCaliModuleBlock<CorrectLEN_Global_Buffer_Pointer>();
}

void LEN_InitGlbVars(CorrectLEN_Global_Buffer_Pointer* b) {
    if (b == nullptr || b->pstGlbVars == nullptr) return;
    CorrectLEN_Global_Variables& v = *b->pstGlbVars;
    v = CorrectLEN_Global_Variables{};
    v.bEnableInitOnce = 1;
    v.fFOVZoomCoef = 1.0f;
    v.bEnableCorrect = 1;
    v.bEnableFillUnvalidPixels = 1;
    v.bEnableCutUnvalidPixels = 1;
    // The stored copies start equal to the switches, so the first frame does not take the defaults
    // for a change.
    v.bEnableFillUnvalidPixels_LastFrame = 1;
    v.bEnableCutUnvalidPixels_LastFrame = 1;
    v.ucIntBilinearCoefLeftShift = kLenMaxCoefShift;
}

BBOOL LEN_AllocateDynGlbBuffers_CaliParasPointer(CorrectLEN_Global_Buffer_Pointer* b) {
    if (b == nullptr) return 0;
    if (EnsureCaliRecord(b->pstCaliParas, b->uiDynBufferBytes)) return 1;
    if (b->pstGlbVars != nullptr) b->pstGlbVars->uiCaliParaLoadSuccFlag |= LEN_FAIL_INVALID_CALIPARA_POINTER;
    return 0;
}

BBOOL LEN_AllocateDynGlbBuffers(CorrectLEN_Global_Buffer_Pointer* b, int iImgLen) {
    if (b == nullptr) return 0;
    const bool undist = AllocateCaliArray(b->pstCoor2sUndistortMap, b->uiDynBufferBytes, iImgLen);
    const bool interp = AllocateCaliArray(b->pstInterpMap, b->uiDynBufferBytes, iImgLen);
    if (b->pstGlbVars != nullptr) b->pstGlbVars->bHasThisMapCreated = 0;
    // One length stands for both tables and is 0 unless both exist, so later size tests also
    // refuse a half-finished allocation. The cleared created flag forces a build into the new
    // buffers.
    b->iMapLen = undist && interp ? iImgLen : 0;
    return undist && interp ? 1 : 0;
}

void LEN_ReleaseGlbBuffers(void** ppGlbBuffer) {
    if (ppGlbBuffer == nullptr || *ppGlbBuffer == nullptr) return;
    auto* b = static_cast<CorrectLEN_Global_Buffer_Pointer*>(*ppGlbBuffer);
    GLB_FreeAndNull(b->pstCaliParas);
    GLB_FreeAndNull(b->pstCoor2sUndistortMap);
    GLB_FreeAndNull(b->pstInterpMap);
    GLB_FreeAndNull(b->pstGlbVars);
    GLB_Free(b);
    *ppGlbBuffer = nullptr;
}

// Turns a source position into indices and weights. A nearest index of -1 marks a pixel without a
// source, which Undistort and the flag pass write as 0.
LenInterpolationMap LEN_InterpEntry(float X, float Y, int W, int H, BBOOL bFill, int iShift) {
    LenInterpolationMap m{};
    m.iMapNearestId = -1;
    const int W1 = W - 1;
    const int H1 = H - 1;
    // Non-finite positions (from non-finite coefficients) would give wild indices.
    if (!std::isfinite(X) || !std::isfinite(Y) || W < 1 || H < 1) return m;
    // With fill on, a position outside the image moves to the border, so X = -3.2 reads column 0
    // and the output repeats edge pixels. With fill off it keeps the mark -1.
    if (bFill == 1) {
        X = std::clamp(X, 0.0f, static_cast<float>(W1));
        Y = std::clamp(Y, 0.0f, static_cast<float>(H1));
    } else if (X < 0.0f || Y < 0.0f || X > static_cast<float>(W1) || Y > static_cast<float>(H1)) {
        return m;
    }
    // The conversion drops the fraction, which equals rounding down because X and Y cannot be
    // negative at this point.
    const int x0 = static_cast<int>(X);
    const int y0 = static_cast<int>(Y);
    const float fx = X - static_cast<float>(x0);
    const float fy = Y - static_cast<float>(y0);
    const int id11 = y0 * W + x0;
    m.iMapNearId11 = id11;
    // On the last column or row the missing neighbours fall back to existing pixels. Their indices
    // must be valid even where fx or fy is 0, since the fourth weight also takes the rounding
    // remainder: at scale 16, fx = 0 and fy = 0.3 give 11, 0, 4 and a remainder of 1.
    if (x0 < W1) {
        m.iMapNearId12 = id11 + 1;
        m.iMapNearId21 = id11 + (y0 < H1 ? W : 0);
        m.iMapNearId22 = m.iMapNearId21 + 1;
    } else if (y0 == H1) {
        m.iMapNearId12 = m.iMapNearId21 = m.iMapNearId22 = id11;
    } else {
        m.iMapNearId12 = id11;
        m.iMapNearId21 = m.iMapNearId22 = id11 + W;
    }
    const int shift = std::clamp(iShift, 0, kLenMaxCoefShift);
    const float one = static_cast<float>(1 << shift);
    m.ucCoef11 = static_cast<uint8_t>((1.0f - fx) * (1.0f - fy) * one);
    m.ucCoef12 = static_cast<uint8_t>(fx * (1.0f - fy) * one);
    m.ucCoef21 = static_cast<uint8_t>((1.0f - fx) * fy * one);
    // The first three weights are rounded down and the last takes what is left, so the sum is
    // exactly 1 << shift and a flat area keeps its value. At scale 16, fx = 0.3 and fy = 0.6 give
    // 4, 1, 6 and 5; rounding down all four would give 13 and darken the image.
    m.ucCoef22 = static_cast<uint8_t>((1 << shift) - m.ucCoef11 - m.ucCoef12 - m.ucCoef21);
    const int nx = std::min(static_cast<int>(X + 0.5f), W1);
    const int ny = std::min(static_cast<int>(Y + 0.5f), H1);
    m.iMapNearestId = ny * W + nx;
    return m;
}

// For each output pixel, takes its calibration samples from the coordinate map, applies the
// distortion model to each, carries the results over to the working grid and stores their mean as
// the source position. Returns 0 with a status bit if a needed record, map or buffer is missing.
BBOOL LEN_CreateUndistortMap(const LenCorrectInputParas* in, uint32_t* succ) {
    CorrectLEN_Global_Buffer_Pointer* b = BlockOf(in);
    if (b == nullptr || b->pstGlbVars == nullptr || succ == nullptr) return 0;
    CorrectLEN_Global_Variables& v = *b->pstGlbVars;
    if (b->pstCaliParas == nullptr) {
        *succ |= LEN_FAIL_INVALID_CALIPARA_POINTER;
        return 0;
    }
    CaliParas_LenV3& c = *b->pstCaliParas;
    const float z = ZoomOf(v, c);
    // The zoom is published before the remaining checks, so it is up to date even if the table
    // cannot be built.
    c.fZoomCoefOut = z;
    v.fFOVZoomCoef = z;
    const COOR_MAP* map = v.pstCoorMap;
    if (map == nullptr) {
        *succ |= LEN_FAIL_INVALID_CORR_MAP_POINTER;
        return 0;
    }
    const int W = in->usWidth;
    const int H = in->usHeight;
    if (b->pstCoor2sUndistortMap == nullptr || W * H > b->iMapLen) {
        *succ |= LEN_FAIL_INVALID_UNDISTORTMAP;
        return 0;
    }
    if (b->pstInterpMap == nullptr) {
        *succ |= LEN_FAIL_INVALID_INTERPMAP;
        return 0;
    }
    const float* p = c.fLenParas;
    const float fx = p[0], fy = p[1], cx = p[2], cy = p[3];
    // The coefficients stand in the order OpenCV uses: two radial, two tangential, then the third
    // radial one.
    const float k1 = p[4], k2 = p[5], t1 = p[6], t2 = p[7], k3 = p[8];
    const bool tangential = std::fabs(t1) >= 1e-6f || std::fabs(t2) >= 1e-6f;
    const GLB_CALI_SENSOR_STATUS* cs = c.pstCaliSensorStatus;
    const GLB_WORK_SENSOR_STATUS& ws = in->stSensorStatus;
    const float caliStepX = cs != nullptr ? StepOf(cs->ucCaliPixelLowResoStepX) : 1.0f;
    const float caliStepY = cs != nullptr ? StepOf(cs->ucCaliPixelLowResoStepY) : 1.0f;
    const float caliStartX = cs != nullptr ? cs->usCaliPixelRoiStartX : 0.0f;
    const float caliStartY = cs != nullptr ? cs->usCaliPixelRoiStartY : 0.0f;
    const float workStepX = StepOf(ws.ucPixelLowResoStepX);
    const float workStepY = StepOf(ws.ucPixelLowResoStepY);
    const float workStartX = ws.usPixelRoiStartX;
    const float workStartY = ws.usPixelRoiStartY;
    const bool mode4 = v.eCaliCorrPixelMode == CALI_FULL_OFF_ONLY;
    const bool binX = mode4 && HalvesX(ws.ePixelBinningMode);
    const bool binY = mode4 && HalvesY(ws.ePixelBinningMode);
    // At least one sample per axis, so the mean never divides by zero.
    const int timesX = std::max(map->iRoiXMapTimes, 1);
    const int timesY = std::max(map->iRoiYMapTimes, 1);
    const float count = static_cast<float>(timesX * timesY);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            float sumX = 0.0f, sumY = 0.0f;
            for (int m = 0; m < timesY; ++m) {
                const int yi = y + m * map->iRoiYMapUnitLen;
                const float cym = yi >= 0 && yi < kRawHeight ? static_cast<float>(map->iRoiYMapLUT[yi]) : 0.0f;
                for (int k = 0; k < timesX; ++k) {
                    const int xi = x + k * map->iRoiXMapUnitLen;
                    const float cxk = xi >= 0 && xi < kRawWidth ? static_cast<float>(map->iRoiXMapLUT[xi]) : 0.0f;
                    // The zoom scales the offset from the optical centre: at 0.9 a pixel 100
                    // columns from the centre reads as if it were 90 away, which enlarges the
                    // picture.
                    const float xn = (cxk - cx) * z / fx;
                    const float yn = (cym - cy) * z / fy;
                    const float r2 = xn * xn + yn * yn;
                    const float radial = 1.0f + k1 * r2 + k2 * r2 * r2 + k3 * r2 * r2 * r2;
                    float xd = xn * radial;
                    float yd = yn * radial;
                    if (tangential) {
                        // The tangential terms use the undistorted xn and yn, not the values
                        // already scaled by the radial factor.
                        xd += 2.0f * t1 * xn * yn + t2 * (r2 + 2.0f * xn * xn);
                        yd += t1 * (r2 + 2.0f * yn * yn) + 2.0f * t2 * xn * yn;
                    }
                    const float Xc = fx * xd + c.fSkew * yd + cx;
                    const float Yc = fy * yd + cy;
                    // Goes through full sensor coordinates, the frame both grids share. With
                    // calibration step 1 and start 0, and work start 40 and step 2, column 100
                    // becomes (100 - 40) / 2 = 30; if the columns are also binned, (30 - 0.5) / 2
                    // = 14.75.
                    const float Xw = (Xc * caliStepX + caliStartX - workStartX) / workStepX;
                    const float Yw = (Yc * caliStepY + caliStartY - workStartY) / workStepY;
                    sumX += binX ? Binned(Xw) : Xw;
                    sumY += binY ? Binned(Yw) : Yw;
                }
            }
            const int i = y * W + x;
            b->pstCoor2sUndistortMap[i] = Coordinate2D_Float32{sumX / count, sumY / count};
            b->pstInterpMap[i] = LEN_InterpEntry(sumX / count, sumY / count, W, H, v.bEnableFillUnvalidPixels,
                                                 v.ucIntBilinearCoefLeftShift);
        }
    }
    return 1;
}

// Converts the calibrated focal lengths and centre to the output grid. It reads fLenParas and
// writes only the Out fields, so a repeated call starts from the calibration again and does not
// scale or mirror twice.
BBOOL LEN_UpdateCaliParasOut(const LenCorrectInputParas* in, uint32_t* succ) {
    CorrectLEN_Global_Buffer_Pointer* b = BlockOf(in);
    if (b == nullptr || b->pstGlbVars == nullptr || succ == nullptr) return 0;
    if (b->pstCaliParas == nullptr) {
        *succ |= LEN_FAIL_INVALID_CALIPARA_POINTER;
        return 0;
    }
    CaliParas_LenV3& c = *b->pstCaliParas;
    const GLB_WORK_SENSOR_STATUS& ws = in->stSensorStatus;
    float fx = c.fLenParas[0];
    float fy = c.fLenParas[1];
    float cx = c.fLenParas[2];
    float cy = c.fLenParas[3];
    // Only the full-resolution calibration lies on another grid than the output.
    if (b->pstGlbVars->eCaliCorrPixelMode == CALI_FULL_OFF_ONLY) {
        const GLB_CALI_SENSOR_STATUS* cs = c.pstCaliSensorStatus;
        const float caliStepX = cs != nullptr ? StepOf(cs->ucCaliPixelLowResoStepX) : 1.0f;
        const float caliStepY = cs != nullptr ? StepOf(cs->ucCaliPixelLowResoStepY) : 1.0f;
        // The order follows the table's: sensor position, region start, step, then binning. Only
        // the centre shifts with the region; the focal lengths just scale. For a calibration with
        // start 0 and step 1, a centre of 320 and a focal length of 500 with work start 40, step 2
        // and binned columns become 140 and 250, then 69.75 and 125.
        cx = (cs != nullptr ? cs->usCaliPixelRoiStartX : 0) + cx * caliStepX - static_cast<float>(ws.usPixelRoiStartX);
        cy = (cs != nullptr ? cs->usCaliPixelRoiStartY : 0) + cy * caliStepY - static_cast<float>(ws.usPixelRoiStartY);
        if (ws.ucPixelLowResoStepX != 0 && ws.ucPixelLowResoStepY != 0) {
            cx /= ws.ucPixelLowResoStepX;
            fx /= ws.ucPixelLowResoStepX;
            cy /= ws.ucPixelLowResoStepY;
            fy /= ws.ucPixelLowResoStepY;
        }
        if (HalvesY(ws.ePixelBinningMode)) {
            cy = Binned(cy);
            fy *= 0.5f;
        }
        if (HalvesX(ws.ePixelBinningMode)) {
            cx = Binned(cx);
            fx *= 0.5f;
        }
    }
    // In every pixel mode a mirrored read-out shows the grid as calibrated flipped: pixel x of a
    // row is x' = W - 1 - x, and so is the centre, counted from 0 like the pixels.
    if (MirrorFlipsRows(ws.ePixelMirrorMode)) cy = static_cast<float>(in->usHeight - 1) - cy;
    // Mirroring comes last because it needs the centre in output pixels: at width 160 a centre of
    // 69.75 becomes 159 - 69.75 = 89.25. The focal lengths do not change.
    if (MirrorFlipsCols(ws.ePixelMirrorMode)) cx = static_cast<float>(in->usWidth - 1) - cx;
    c.fLenParasOut[0] = fx;
    c.fLenParasOut[1] = fy;
    c.fLenParasOut[2] = cx;
    c.fLenParasOut[3] = cy;
    c.fZoomCoefOut = ZoomOf(*b->pstGlbVars, c);
    return 1;
}

void LEN_InitOnce(const LenCorrectInputParas* in, uint32_t* succ) {
    CorrectLEN_Global_Buffer_Pointer* b = BlockOf(in);
    if (succ == nullptr) return;
    if (b == nullptr || b->pstGlbVars == nullptr) {
        *succ |= LEN_FAIL_INVALID_GLB_VARS_POINTER;
        return;
    }
    CorrectLEN_Global_Variables& v = *b->pstGlbVars;
    if (v.bEnableInitOnce == 1 && v.bHasThisFrmInitOnce == 0) {
        *succ |= v.uiCaliParaLoadSuccFlag;
        v.bEnableInitOnce = 0;
        v.bHasThisFrmInitOnce = 1;
        // The table is marked as not built, so LEN_PreCalculate makes one for the calibration now
        // in place.
        v.bHasThisMapCreated = 0;
        v.bEnableFillUnvalidPixels_LastFrame = v.bEnableFillUnvalidPixels;
        v.bEnableCutUnvalidPixels_LastFrame = v.bEnableCutUnvalidPixels;
    } else if (v.bCaliParaLoadSucc == 0) {
        *succ |= v.uiCaliParaLoadSuccFlag;
    }
}

void LEN_PreCalculate(const LenCorrectInputParas* in, uint32_t* succ) {
    CorrectLEN_Global_Buffer_Pointer* b = BlockOf(in);
    if (succ == nullptr) return;
    if (b == nullptr || b->pstGlbVars == nullptr) {
        *succ |= LEN_FAIL_INVALID_GLB_VARS_POINTER;
        return;
    }
    CorrectLEN_Global_Variables& v = *b->pstGlbVars;
    const bool changedNow = InParasChanged(*in, v) && v.bHasThisFrmInitOnce == 0;
    // Table and output intrinsics have separate flags, each set from its own result. A step that
    // fails leaves its flag at 0 and is tried again on the next pass without repeating the other.
    if (v.bHasThisMapCreated == 0 || changedNow) v.bHasThisMapCreated = LEN_CreateUndistortMap(in, succ);
    if (v.bHasUpdatedCaliParasOut == 0 || changedNow) v.bHasUpdatedCaliParasOut = LEN_UpdateCaliParasOut(in, succ);
}

namespace {

void Undistort(uint16_t* image, const LenCorrectInputParas& in, uint32_t* succ) {
    const CorrectLEN_Global_Buffer_Pointer* b = BlockOf(&in);
    const int n = in.usWidth * in.usHeight;
    if (b == nullptr || b->pstInterpMap == nullptr || n > b->iMapLen) {
        *succ |= LEN_FAIL_INVALID_INTERPMAP;
        return;
    }
    uint16_t* src = in.pusLENTempImg;
    // The table may point to any pixel, including ones this loop has already rewritten, so reading
    // has to go through an untouched copy.
    std::memcpy(src, image, static_cast<std::size_t>(n) * sizeof(uint16_t));
    // This must be the shift the table was built with: the weights add up to 1 << shift, and
    // another value here would change the brightness of the whole image.
    const int shift = std::clamp<int>(b->pstGlbVars->ucIntBilinearCoefLeftShift, 0, kLenMaxCoefShift);
    for (int i = 0; i < n; ++i) {
        const LenInterpolationMap& m = b->pstInterpMap[i];
        if (m.iMapNearestId < 0) {
            image[i] = 0;
            continue;
        }
        const int nearest = src[m.iMapNearestId];
        // Weights 4, 1, 6, 5 at shift 4 on values 1000, 1000, 3000, 3000 give 38000 >> 4 = 2375.
        // If the nearest value is 3000, the gap of 625 exceeds 128 and 3000 is kept. The sum fits
        // an int, as the weights are 8-bit and the values 16-bit.
        const int bilinear = (m.ucCoef11 * src[m.iMapNearId11] + m.ucCoef12 * src[m.iMapNearId12] +
                              m.ucCoef21 * src[m.iMapNearId21] + m.ucCoef22 * src[m.iMapNearId22]) >>
                             shift;
        // Across a depth edge the blend belongs to neither side: keep the nearest value.
        image[i] = static_cast<uint16_t>(std::abs(nearest - bilinear) > 128 ? nearest : bilinear);
    }
}

}  // namespace

uint32_t LEN_CorrectLenDistort(uint16_t* pusImage, const LenCorrectInputParas* in, LenDebugInfo* pstDebugInfo) {
    if (in == nullptr) return LEN_FAIL_INVALID_INPARA;
    LenDebugInfo ignored{};
    LenDebugInfo& info = pstDebugInfo != nullptr ? *pstDebugInfo : ignored;
    info = LenDebugInfo{};
    const bool timed = in->bEnableCalcCostTime == 1;
    CostTimer total(timed), step(timed);
    uint32_t succ = 0;
    InitEachFrame(pusImage, in, &succ);
    // The scratch image is where the source is kept while the image is rewritten.
    if (succ == 0 && in->pusLENTempImg == pusImage) succ |= LEN_FAIL_INVALID_GLB_BUFFER;
    info.fCostTimeMS_InitEach = step.Lap();
    if (succ != 0) {
        UpdateResultParas(in);
        return succ;
    }
    CorrectLEN_Global_Buffer_Pointer* b = BlockOf(in);
    if (b->pstGlbVars->bEnableCorrect == 0) return 0;
    LEN_InitOnce(in, &succ);
    info.fCostTimeMS_InitOnce = step.Lap();
    // Load errors from the once step end the work here, so no table is computed from a calibration
    // that did not load.
    if (succ == 0) {
        LEN_PreCalculate(in, &succ);
        info.fCostTimeMS_PreCalculate = step.Lap();
    }
    if (succ == 0) {
        if (b->pstGlbVars->bHasThisMapCreated == 1) {
            Undistort(pusImage, *in, &succ);
        } else {
            succ |= LEN_FAIL_INVALID_INTERPMAP;
        }
        info.fCostTimeMS_Correct = step.Lap();
    }
    // The switches are stored only after LEN_PreCalculate has compared them; doing it earlier
    // would hide a toggle and keep the old table in use.
    UpdateResultParas(in);
    info.fCostTimeMS_Total = total.Lap();
    return succ;
}

// Moves the flags with the image. It takes the nearest source alone, because a weighted mean of
// two flag values could give a third that neither pixel had. Without a finished table or a usable
// scratch buffer the flags stay where they are.
void LEN_CorrectLenDistort_Flag(FLAG_PIXEL* pucImage, const LenCorrectInputParas* in) {
    const CorrectLEN_Global_Buffer_Pointer* b = BlockOf(in);
    if (pucImage == nullptr || b == nullptr || b->pstGlbVars == nullptr) return;
    if (b->pstInterpMap == nullptr || b->pstGlbVars->bHasThisMapCreated != 1) return;
    const int n = in->usWidth * in->usHeight;
    if (in->pusLENTempImg == nullptr || !ModuleSizeValid(in->usWidth, in->usHeight) || n > b->iMapLen) return;
    // The 16-bit scratch image is reused as bytes, so n flags fit easily, but the copy of the
    // source image that Undistort left there is overwritten.
    auto* src = reinterpret_cast<uint8_t*>(in->pusLENTempImg);
    std::memcpy(src, pucImage, static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const int k = b->pstInterpMap[i].iMapNearestId;
        pucImage[i].ucFlagValue = k >= 0 ? src[k] : 0;
    }
}

}  // namespace NAMESPACE_CORR
