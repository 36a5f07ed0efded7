/*
 * Colours a depth image from an NV12 colour frame by projecting each depth pixel into the colour
 * camera, or resamples the colour frame when that cannot be done. A run goes through three steps
 * in order: the frame step checks the inputs and clears the per-frame occlusion map, the once step
 * prepares the matrices, and the calculation step converts the colour frame and fills the output.
 * All of them work on one block that holds the variables, the calibration record, the occlusion
 * map and the converted colour image. The block must have its variables initialised and its
 * dynamic buffers allocated before the first run. A failure is reported as bits added to a status
 * word, and the run stops before the next step once a bit is set.
 */
#include "depth/registration.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/lanes.h"
#include "base/team_size.h"
#include "depth/module_block.h"
#include "depth/sensor_steps.h"

namespace NAMESPACE_CORR {
namespace {

// Capacity in pixels of both dynamic buffers. A smaller colour frame uses the front part of them,
// packed with its own width as stride.
constexpr int kRgbPixels = kRegRgbWidth * kRegRgbHeight;

// Rows R, G, B; columns Y, U, V.
constexpr float kYuv2Rgb[27] = {
    1.164f, 0.0f, 1.596f, 1.164f, -0.392f, -0.813f, 1.164f, 2.017f, 0.0f,
    1.0f,   0.0f, 1.402f, 1.0f,   -0.344f, -0.714f, 1.0f,   1.772f, 0.0f,
    1.0f,   0.0f, 1.57f,  1.0f,   -0.187f, -0.467f, 1.0f,   1.856f, 0.0f,
};
// This and the three constants below are starting values, which the once step replaces when a
// calibration has been loaded.
constexpr float kTofIntrinsic[9] = {516.5146f, -0.1515f, 325.6212f, 0.0f, 516.4938f, 245.7669f, 0.0f, 0.0f, 1.0f};
constexpr float kRgbIntrinsic[9] = {411.7419f, -0.0817f, 333.4247f, 0.0f, 549.5492f, 242.3797f, 0.0f, 0.0f, 1.0f};
constexpr float kRotation[9] = {0.9996f,  -0.0271f, 0.0040f, 0.0269f, 0.9992f,
                                0.0309f,  -0.0078f, -0.0307f, 0.9995f};
constexpr float kTranslation[3] = {21.3197f, -0.8357f, 10.7741f};

// Gives null for null inputs as well as for a missing block, so callers need one test for both.
REG_GLB_BUFFERS* BlockOf(const REG_INPARAS* in) {
    return in == nullptr ? nullptr : static_cast<REG_GLB_BUFFERS*>(in->pThisGlbBuffer);
}

// The fraction is cut off before the clamp: 116.4 becomes 116, 256.08 becomes 255 and -3.7 becomes
// 0.
uint8_t ToByte(float v) { return static_cast<uint8_t>(std::clamp(static_cast<int>(v), 0, 255)); }

// One NV12 pixel through matrix m into r, g, b.
void Nv12Pixel(const uint8_t* yuv, int w, int h, int x, int y, const float* m, uint8_t* rgb) {
    // The chroma plane follows the w x h luma bytes. One chroma row of w bytes serves two luma
    // rows, and one U, V pair serves two columns, hence y >> 1 and the cleared low bit of x. With
    // a 640 x 480 frame, pixel (5, 3) reads U at 307200 + 640 + 4 = 307844 and V one byte later.
    const uint8_t* uv = yuv + static_cast<long>(w) * h + static_cast<long>(y >> 1) * w + (x & ~1);
    const float Y = yuv[static_cast<long>(y) * w + x];
    // Chroma is stored with an offset of 128, so U = V = 128 means grey and leaves the luma term
    // alone.
    const float U = static_cast<float>(uv[0]) - 128.0f;
    const float V = static_cast<float>(uv[1]) - 128.0f;
    rgb[0] = ToByte(m[0] * Y + m[1] * U + m[2] * V);
    rgb[1] = ToByte(m[3] * Y + m[4] * U + m[5] * V);
    rgb[2] = ToByte(m[6] * Y + m[7] * U + m[8] * V);
}

void Black(uint8_t* out, long i) { std::memset(out + 3 * i, 0, 3); }

void CopyPixel(const uint8_t* from, long c, uint8_t* out, long i) { std::memcpy(out + 3 * i, from + 3 * c, 3); }

// Colour pixel of a projected coordinate: the truncation of q + 0.5 when it lies in 0 .. n - 1,
// else -1. The range is tested on the float, so no quotient wraps into the image.
int ColourIndex(float q, int n) {
    // For n = 640, q = 639.4 gives t = 639.9 and column 639, while q = 639.5 gives 640 and is
    // refused. The cast cuts toward zero, so t = -0.7 still yields 0.
    const float t = q + 0.5f;
    if (!(t > -1.0f && t < static_cast<float>(n))) return -1;  // also NaN
    return static_cast<int>(t);
}

// Collects bits instead of stopping at the first problem. Missing depth is not reported here
// because the calculation step answers it with the resampled colour frame. The caller guarantees
// that in is not null.
void CheckInParas(const REG_INPARAS* in, uint32_t* st) {
    if (in->pThisGlbBuffer == nullptr) *st |= REG_FAIL_INVALID_GLB_BUFFER;
    if (in->pucYuvImg == nullptr) *st |= REG_FAIL_INVALID_IN_YUV_IMG;
    // The coordinate map and the occlusion map cover 640 x 480: a wider or taller image (even of
    // fewer pixels) or colour frame would index past them.
    const long n = long{in->usWidth} * in->usHeight;
    if (n < 1 || n > kMaxImagePixels || in->usWidth > kRawWidth || in->usHeight > kRawHeight ||
        in->usRgbWidth < 1 || in->usRgbHeight < 1 || in->usRgbWidth > kRegRgbWidth || in->usRgbHeight > kRegRgbHeight)
        *st |= REG_FAIL_INVALID_INSIZE;
}

}  // namespace

// ---- Matrices ---------------------------------------------------------------------------------

int REG_Calc3x3InverseMatrix(const float* a, float* d) {
    // Inverts through the adjugate: the cofactors of the first row give the determinant and are
    // then reused as the first column of the result.
    if (a == nullptr || d == nullptr) return 0;
    const float c00 = a[4] * a[8] - a[5] * a[7];
    const float c01 = a[5] * a[6] - a[3] * a[8];
    const float c02 = a[3] * a[7] - a[4] * a[6];
    const float det = a[0] * c00 + a[1] * c01 + a[2] * c02;
    // Leaves d untouched for a near-singular matrix, so the caller has to look at the return value
    // before using d.
    if (std::fabs(det) < 1e-6f) return 0;
    const float k = 1.0f / det;
    float r[9];
    r[0] = c00 * k;
    r[1] = (a[2] * a[7] - a[1] * a[8]) * k;
    r[2] = (a[1] * a[5] - a[2] * a[4]) * k;
    r[3] = c01 * k;
    r[4] = (a[0] * a[8] - a[2] * a[6]) * k;
    r[5] = (a[2] * a[3] - a[0] * a[5]) * k;
    r[6] = c02 * k;
    r[7] = (a[1] * a[6] - a[0] * a[7]) * k;
    r[8] = (a[0] * a[4] - a[1] * a[3]) * k;
    std::memcpy(d, r, sizeof r);  // d may be a
    return 1;
}

void REG_Calc3x3TransposeMatrix(const float* s, float* d) {
    if (s == nullptr || d == nullptr) return;
    // The copy in t lets s and d be the same matrix.
    const float t[9] = {s[0], s[3], s[6], s[1], s[4], s[7], s[2], s[5], s[8]};
    std::memcpy(d, t, sizeof t);
}

void REG_Calc3x3Mutiply3x1Matrix(const float* m, const float* v, float* d) {
    if (m == nullptr || v == nullptr || d == nullptr) return;
    // The product is complete before d is written, so d may overlap v or m.
    const float r[3] = {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
                        m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
    std::memcpy(d, r, sizeof r);
}

// ---- Colour conversion --------------------------------------------------------------------------

void REG_TransNV12ToRGB888(const REG_INPARAS* in, uint8_t* pucRGB) {
    const REG_GLB_BUFFERS* block = BlockOf(in);
    if (block == nullptr || block->pstGlbVars == nullptr || in->pucYuvImg == nullptr || pucRGB == nullptr) return;
    const int w = in->usRgbWidth, h = in->usRgbHeight;
    const float* m = block->pstGlbVars->fYuv2rgbTransMatrix;
    // Rows may be shared out among threads because each one writes its own 3 x w bytes and the
    // inputs are only read. The row range includes its last value, hence h - 1.
    qo::lanes::ForEachRow(0, h - 1, qo::TeamSize(), [&](int y) {
        for (int x = 0; x < w; ++x) Nv12Pixel(in->pucYuvImg, w, h, x, y, m, pucRGB + 3 * (static_cast<long>(y) * w + x));
    });
}

void REG_TransNV12ToRGB(const REG_INPARAS* in, uint8_t* pucRGB) {
    const REG_GLB_BUFFERS* block = BlockOf(in);
    if (block == nullptr || block->pstGlbVars == nullptr || in->pucYuvImg == nullptr || pucRGB == nullptr) return;
    // The frame is read here with the depth image's width and height as its geometry, not with the
    // colour size.
    const int w = in->usWidth, h = in->usHeight;
    const long n = static_cast<long>(w) * h;
    const float* m = block->pstGlbVars->fYuv2rgbTransMatrix;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t rgb[3];
            Nv12Pixel(in->pucYuvImg, w, h, x, y, m, rgb);
            const long i = static_cast<long>(y) * w + x;
            // Plane c starts at c x n, so the three values of a pixel lie n bytes apart.
            for (int c = 0; c < 3; ++c) pucRGB[c * n + i] = rgb[c];
        }
}

// ---- Steps ------------------------------------------------------------------------------------

void REG_CalcMirrorModeParas(REG_GLBVAR* v, CORR_PIXEL_MIRROR_MODE eMirrorMode) {
    // Turns intrinsics and extrinsics into those of mirrored images, in place. Applying the same
    // mode twice gives back the starting values, so it must run once per set of freshly loaded
    // matrices.
    if (v == nullptr) return;
    float* intrinsics[] = {v->fTofIntrinsicMatrix, v->fRgbIntrinsicMatrix};
    if (eMirrorMode == CORR_PIXEL_MIRROR_LR || eMirrorMode == CORR_PIXEL_MIRROR_UDLR) {
        for (float* k : intrinsics) {
            // A principal point of 325.6212 moves to 640 - 325.6212 = 314.3788. Both cameras are
            // mirrored over the same raw width.
            k[2] = static_cast<float>(kRegRgbWidth) - k[2];
            k[1] = -k[1];
        }
        // Flipping the x axis of both cameras changes the sign of the rotation terms that couple x
        // with y or z; the diagonal stays.
        for (int e : {1, 2, 3, 6}) v->fRotationMatrix[e] = -v->fRotationMatrix[e];
        v->fTranslationMatrix[0] = -v->fTranslationMatrix[0];
    }
    if (eMirrorMode == CORR_PIXEL_MIRROR_UD || eMirrorMode == CORR_PIXEL_MIRROR_UDLR) {
        for (float* k : intrinsics) {
            k[5] = static_cast<float>(kRegRgbHeight) - k[5];
            k[1] = -k[1];
        }
        // The same for the y axis: the terms that couple y with x or z. When both flips apply,
        // elements 1 and 3 are negated twice and keep their sign, as does the skew, which leaves
        // 2, 5, 6 and 7 changed.
        for (int e : {1, 3, 5, 7}) v->fRotationMatrix[e] = -v->fRotationMatrix[e];
        v->fTranslationMatrix[1] = -v->fTranslationMatrix[1];
    }
}

// Needs a non-null in, which the run entry checks first. The input tests come before the block
// tests, so the status shows input problems even when the block is unusable.
void REG_InitEachFrame(REG_INPARAS* in, REG_OUTPARAS* out, uint32_t* puiSuccFlag, uint32_t* /*puiAbnormalFlag*/) {
    CheckInParas(in, puiSuccFlag);
    if (out == nullptr || out->pucRgbImg == nullptr) *puiSuccFlag |= REG_FAIL_INVALID_OUT_RGB_IMG;
    REG_GLB_BUFFERS* block = BlockOf(in);
    if (block == nullptr || block->pstGlbVars == nullptr) {
        *puiSuccFlag |= REG_FAIL_INVALID_GLB_VARS_POINTER;
        return;
    }
    const REG_GLBVAR& v = *block->pstGlbVars;
    // The mode is tested only with a loaded calibration; without one the frame ends in the
    // resampled colour image and the mode plays no part.
    if (v.bCaliParaLoadSucc == 1 && (v.eCaliCorrPixelMode < CALI_CORR_RR_ONLY || v.eCaliCorrPixelMode > CALI_FULL_OFF_ONLY))
        *puiSuccFlag |= REG_FAIL_INVALID_CALI_CORR_PIXEL_MODE;
    if (block->pstDepthToRgbMap == nullptr) {
        *puiSuccFlag |= REG_FAIL_INVALID_DEPTH_TO_RGB_MAP;
        return;
    }
    if ((*puiSuccFlag & REG_FAIL_INVALID_INSIZE) != 0) return;  // the colour size is not usable
    // The history holds depth pixel indices of a single frame, so the counts must return to zero
    // before the next one. Clearing the front rw x rh entries is enough because the map is indexed
    // with the colour width as stride.
    std::memset(block->pstDepthToRgbMap, 0,
                sizeof(REG_DEPTH_TO_RGB_MAP) * static_cast<std::size_t>(in->usRgbWidth) * in->usRgbHeight);
}

void REG_InitOnce(REG_INPARAS* in, uint32_t* puiSuccFlag, uint32_t* /*puiAbnormalFlag*/) {
    REG_GLB_BUFFERS* block = BlockOf(in);
    if (block == nullptr || block->pstGlbVars == nullptr) {
        *puiSuccFlag |= REG_FAIL_INVALID_GLB_VARS_POINTER;
        return;
    }
    REG_GLBVAR& v = *block->pstGlbVars;
    // Once the step has succeeded, later frames return here until the flag is set again.
    if (v.bEnableInitOnce == 0) return;
    // Without a loaded calibration the values already in the variables stay in use.
    if (v.bCaliParaLoadSucc == 1 && block->pstREGCaliParas != nullptr) {
        const CALIPARAS_REG& c = *block->pstREGCaliParas;
        std::memcpy(v.fTofIntrinsicMatrix, c.fTofIntrinsicMatrix, sizeof v.fTofIntrinsicMatrix);
        std::memcpy(v.fRgbIntrinsicMatrix, c.fRgbIntrinsicMatrix, sizeof v.fRgbIntrinsicMatrix);
        std::memcpy(v.fRotationMatrix, c.fRotationMatrix, sizeof v.fRotationMatrix);
        std::memcpy(v.fTranslationMatrix, c.fTranslationMatrix, sizeof v.fTranslationMatrix);
        v.bIsRgbCameraLeft = c.bIsRgbCameraLeft;
    }
    // Mirroring has to come before the inverse and the transpose, since both are derived from the
    // mirrored matrices.
    REG_CalcMirrorModeParas(&v, in->stSensorStatus.ePixelMirrorMode);
    if (REG_Calc3x3InverseMatrix(v.fTofIntrinsicMatrix, v.fTofIntrinsicMatrixInv) == 0) {
        *puiSuccFlag |= REG_FAIL_INVALID_TOF_INTRINSIC_PARAS;  // tried again with the next frame
        return;
    }
    REG_Calc3x3TransposeMatrix(v.fRotationMatrix, v.fRotationMatrixTranspose);
    // Disarmed last, so an early return above leaves the step armed.
    v.bEnableInitOnce = 0;
}

// Lets depth pixel i claim colour pixel c and settles the claim against the pixels recorded there.
// A pixel is recorded only after everything left in the list lies within the band around it, so
// recorded depths differ pairwise by at most 200.
void REG_UpdateRegistrationRGB(const uint8_t* in, uint8_t* out, const uint16_t* depth, REG_DEPTH_TO_RGB_MAP* map,
                               int i, int c) {
    if (in == nullptr || out == nullptr || depth == nullptr || map == nullptr) return;
    REG_DEPTH_TO_RGB_MAP& e = map[c];
    // The first claim on this colour pixel in the frame meets no rival.
    if (e.ucMapCnt == 0) {
        e.iHistoryDepthIndex[0] = i;
        e.ucMapCnt = 1;
        CopyPixel(in, c, out, i);
        return;
    }
    for (int k = 0; k < e.ucMapCnt;) {
        const int h = e.iHistoryDepthIndex[k];
        // Widened to int so the difference can be negative. Against a recorded depth of 1000, a
        // new 1150 shares the colour, 1201 turns black, and 799 pushes the recorded pixel out.
        const int diff = int{depth[i]} - int{depth[h]};
        if (diff > kRegOcclusionBandMM) {  // i lies behind
            Black(out, i);
            return;
        }
        if (diff < -kRegOcclusionBandMM) {  // h lies behind: it loses the colour and its place
            Black(out, h);
            // Closes the gap by moving the later entries down. The next candidate then sits at k,
            // which is why the loop continues without advancing k.
            std::memmove(&e.iHistoryDepthIndex[k], &e.iHistoryDepthIndex[k + 1],
                         sizeof(int32_t) * static_cast<std::size_t>(e.ucMapCnt - k - 1));
            --e.ucMapCnt;
            continue;
        }
        ++k;
    }
    CopyPixel(in, c, out, i);
    // The test keeps writes inside the five slots. If all earlier entries were pushed out, the
    // count is 0 and i takes the first slot.
    if (e.ucMapCnt < kRegMaxHistory) e.iHistoryDepthIndex[e.ucMapCnt++] = i;
}

void REG_OutputOrgRgbImg(const REG_INPARAS* in, const uint8_t* rgb, uint8_t* out) {
    if (in == nullptr || rgb == nullptr || out == nullptr) return;
    const GLB_WORK_SENSOR_STATUS& s = in->stSensorStatus;
    int sx = 1, sy = 1;
    // The steps say how many colour columns and rows one output pixel advances.
    SensorStepsOfWorkPixel(s, &sx, &sy);
    const int w = in->usWidth, h = in->usHeight, rw = in->usRgbWidth, rh = in->usRgbHeight;
    // A region start past the colour frame is held at its last column (row), and a one-column
    // (one-row) image needs no step: either would read outside the frame.
    const int x0 = std::min<int>(s.usPixelRoiStartX, rw - 1);
    const int y0 = std::min<int>(s.usPixelRoiStartY, rh - 1);
    // Shrinks the step until the last output column stays inside the frame. With w = 320, x0 = 0,
    // rw = 640 and a step of 4, column 319 would read 1276; the step becomes 639 / 319 = 2 and the
    // last read is column 638.
    if ((w - 1) * sx + x0 >= rw) sx = w > 1 ? (rw - x0 - 1) / (w - 1) : 0;
    if ((h - 1) * sy + y0 >= rh) sy = h > 1 ? (rh - y0 - 1) / (h - 1) : 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            CopyPixel(rgb, static_cast<long>(y0 + y * sy) * rw + x0 + x * sx, out, static_cast<long>(y) * w + x);
}

// Converts the colour frame, then either resamples it or projects the depth pixels. Relies on the
// frame step for a cleared map, a checked size and a valid output image, and on the once step for
// the matrices.
void REG_CalcRegistrationRGB(REG_INPARAS* in, REG_OUTPARAS* out, uint32_t* puiSuccFlag) {
    if (out == nullptr) {
        *puiSuccFlag |= REG_FAIL_INVALID_OUTPARA;
        return;
    }
    REG_GLB_BUFFERS* block = BlockOf(in);
    if (block == nullptr || block->pstGlbVars == nullptr) {
        *puiSuccFlag |= REG_FAIL_INVALID_GLB_VARS_POINTER;
        return;
    }
    if (block->pstDepthToRgbMap == nullptr) {
        *puiSuccFlag |= REG_FAIL_INVALID_DEPTH_TO_RGB_MAP;
        return;
    }
    // The colour frame goes to the block's own image, obtained with the map, so no frame
    // allocates.
    uint8_t* rgb = block->pucRgbImg;
    if (rgb == nullptr) {
        *puiSuccFlag |= REG_FAIL_INVALID_IN_RGB_IMG_POINTER;
        return;
    }
    // Done before the choice below because both ways read the converted image.
    REG_TransNV12ToRGB888(in, rgb);

    const REG_GLBVAR& v = *block->pstGlbVars;
    // These conditions still produce an image, so their bits are gathered apart and reported
    // together. A nonzero status therefore does not always mean an unwritten output.
    uint32_t fallback = 0;
    if (v.bEnableRegistration == 0) fallback |= REG_FAIL_DISABLE_REG_FLAG;
    if (in->pusDepth == nullptr) fallback |= REG_FAIL_INVALID_IN_DEPTH_IMG;
    if (v.bCaliParaLoadSucc == 0) fallback |= REG_FAIL_CALIPARA_LOAD_FAIL;
    if (fallback != 0) {
        *puiSuccFlag |= fallback;
        REG_OutputOrgRgbImg(in, rgb, out->pucRgbImg);
        return;
    }
    // Needed for the projection alone, so it is tested after the fallback has been ruled out.
    if (v.pstCoorMap == nullptr) {
        *puiSuccFlag |= REG_FAIL_INVALID_CORR_MAP_POINTER;
        return;
    }

    const int w = in->usWidth, h = in->usHeight, rw = in->usRgbWidth, rh = in->usRgbHeight;
    // The transpose of a rotation is its inverse, so the flag selects the direction of the turn
    // without another matrix inversion.
    const float* rotation = v.bIsRgbCameraLeft == 1 ? v.fRotationMatrix : v.fRotationMatrixTranspose;
    // The pixels depend on each other: a later, nearer one can blacken the output of an earlier
    // one and edit the shared map. The rows therefore cannot simply be handed to several threads.
    for (int y = 0; y < h; ++y) {
        // The map's coordinates, not x and y of the output image, go into the projection, because
        // the intrinsics refer to the calibration geometry.
        const auto Y = static_cast<float>(v.pstCoorMap->iRoiYMapLUT[y]);
        for (int x = 0; x < w; ++x) {
            const long i = static_cast<long>(y) * w + x;
            const uint16_t depth = in->pusDepth[i];
            // No depth projects every such pixel onto one colour pixel (0 / 0): it stays black.
            if (depth == 0) {
                Black(out->pucRgbImg, i);
                continue;
            }
            const auto d = static_cast<float>(depth);
            // Scaling the homogeneous pixel by its depth first makes the inverse intrinsics return
            // a point in millimetres. With focal length 500, centre 320 and no skew, column 420 at
            // depth 1000 gives (420 - 320) x 1000 / 500 = 200 mm to the side.
            const float ray[3] = {static_cast<float>(v.pstCoorMap->iRoiXMapLUT[x]) * d, Y * d, d};
            float p[3], q[3], wcam[3], r[3];
            REG_Calc3x3Mutiply3x1Matrix(v.fTofIntrinsicMatrixInv, ray, p);
            // The translation is in millimetres and is taken off before the rotation, so the order
            // of these two steps and the depth unit both matter.
            for (int k = 0; k < 3; ++k) q[k] = p[k] - v.fTranslationMatrix[k];
            REG_Calc3x3Mutiply3x1Matrix(rotation, q, wcam);
            // The result is still homogeneous; dividing by its third element yields the colour
            // column and row.
            REG_Calc3x3Mutiply3x1Matrix(v.fRgbIntrinsicMatrix, wcam, r);
            // A point at or behind the colour camera's plane has no colour pixel.
            const int u = r[2] > 0.0f ? ColourIndex(r[0] / r[2], rw) : -1;
            const int vv = r[2] > 0.0f ? ColourIndex(r[1] / r[2], rh) : -1;
            if (u < 0 || vv < 0) {
                Black(out->pucRgbImg, i);
                continue;
            }
            // Both u and vv have been range-checked, so the index stays within rw x rh, the part
            // of the map and the colour image in use this frame.
            REG_UpdateRegistrationRGB(rgb, out->pucRgbImg, in->pusDepth, block->pstDepthToRgbMap, static_cast<int>(i),
                                      u + vv * rw);
        }
    }
}

uint32_t REG_RunRegistration(REG_INPARAS* in, REG_OUTPARAS* out) {
    // Tested before the frame step, which reads the inputs without checking the pointer.
    if (in == nullptr) return REG_FAIL_INVALID_INPARA;
    uint32_t status = REG_SUCCESS, abnormal = REG_NORMAL;
    REG_InitEachFrame(in, out, &status, &abnormal);
    // Stops ahead of the once step, so a rejected frame does not use up its arming.
    if (status != REG_SUCCESS) return status;
    REG_InitOnce(in, &status, &abnormal);
    if (status != REG_SUCCESS) return status;
    // No pre-calculation: the matrices are ready once the once step has run.
    REG_CalcRegistrationRGB(in, out, &status);
    return status;
}

// ---- Life cycle -------------------------------------------------------------------------------

REG_GLB_BUFFERS* REG_AllocateFixGlbBuffers() { return AllocateModuleBlock<REG_GLB_BUFFERS>(); }

// Frees the map and the colour image but keeps the block and the calibration record, and leaves
// the caller's pointer as it is.
void REG_ReleaseDynBuffers(void** ppGlbBuffer) {
    if (ppGlbBuffer == nullptr || *ppGlbBuffer == nullptr) return;
    auto* block = static_cast<REG_GLB_BUFFERS*>(*ppGlbBuffer);
    GLB_FreeAndNull(block->pstDepthToRgbMap);
    GLB_FreeAndNull(block->pucRgbImg);
    block->uiDynBufferBytes = 0;
}

void REG_AllocateDynGlbBuffers(void* pGlbBuffer, int /*iImgLen*/) {
    auto* block = static_cast<REG_GLB_BUFFERS*>(pGlbBuffer);
    if (block == nullptr) return;
    // The release function takes the address of a pointer; this local one serves for that.
    void* slot = block;
    // A second allocation replaces the first; the calibration record's bytes stay counted.
    const uint32_t caliBytes = block->pstREGCaliParas != nullptr ? sizeof(CALIPARAS_REG) : 0;
    REG_ReleaseDynBuffers(&slot);
    block->uiDynBufferBytes = caliBytes;
    // A failed allocation is not returned to the caller. It leaves the pointer null and its bytes
    // uncounted, and the next run reports it through the status bits for the map or the colour
    // image.
    block->pstDepthToRgbMap =
        static_cast<REG_DEPTH_TO_RGB_MAP*>(GLB_Calloc(kRgbPixels, sizeof(REG_DEPTH_TO_RGB_MAP)));
    if (block->pstDepthToRgbMap != nullptr) block->uiDynBufferBytes += kRgbPixels * sizeof(REG_DEPTH_TO_RGB_MAP);
    block->pucRgbImg = static_cast<uint8_t*>(GLB_Calloc(kRgbPixels, 3));
    if (block->pucRgbImg != nullptr) block->uiDynBufferBytes += kRgbPixels * 3;
}

// Separate from the other dynamic buffers, so the calibration can be held whether or not they are
// allocated. Returns 1 when a record is available.
BBOOL REG_AllocateDynGlbBuffers_CaliParasPointer(void* pGlbBuffer) {
    auto* block = static_cast<REG_GLB_BUFFERS*>(pGlbBuffer);
    if (block == nullptr) return 0;
    if (block->pstREGCaliParas != nullptr) return 1;  // already there: the same record serves
    block->pstREGCaliParas = static_cast<CALIPARAS_REG*>(GLB_Calloc(1, sizeof(CALIPARAS_REG)));
    if (block->pstREGCaliParas == nullptr) {
        // Kept in the variables, so the reason stays readable after the return.
        if (block->pstGlbVars != nullptr) block->pstGlbVars->uiCaliParaLoadSuccFlag |= REG_FAIL_INVALID_CALIPARA_POINTER;
        return 0;
    }
    block->uiDynBufferBytes += sizeof(CALIPARAS_REG);
    return 1;
}

void REG_InitGlbVars(void* pGlbBuffer) {
    auto* block = static_cast<REG_GLB_BUFFERS*>(pGlbBuffer);
    if (block == nullptr || block->pstGlbVars == nullptr) return;
    REG_GLBVAR& v = *block->pstGlbVars;
    // Zeroes everything first, which also switches registration off, marks the calibration as not
    // loaded and drops the coordinate map pointer. Those must be set after this call, not before.
    v = REG_GLBVAR{};
    // Makes the next run derive the inverse and the transpose from the matrices set below.
    v.bEnableInitOnce = 1;
    std::memcpy(v.fYuv2rgbTransMatrix, kYuv2Rgb, sizeof kYuv2Rgb);
    std::memcpy(v.fTofIntrinsicMatrix, kTofIntrinsic, sizeof kTofIntrinsic);
    std::memcpy(v.fRgbIntrinsicMatrix, kRgbIntrinsic, sizeof kRgbIntrinsic);
    std::memcpy(v.fRotationMatrix, kRotation, sizeof kRotation);
    std::memcpy(v.fTranslationMatrix, kTranslation, sizeof kTranslation);
    v.bIsRgbCameraLeft = 1;
}

void REG_ReleaseGlbBuffers(void** ppGlbBuffer) {
    if (ppGlbBuffer == nullptr || *ppGlbBuffer == nullptr) return;
    auto* block = static_cast<REG_GLB_BUFFERS*>(*ppGlbBuffer);
    // Runs while the block is still alive, since the buffer pointers are read from it; the block
    // itself goes last for the same reason. The coordinate map is not freed because the block does
    // not own it.
    REG_ReleaseDynBuffers(ppGlbBuffer);
    GLB_Free(block->pstGlbVars);
    GLB_Free(block->pstREGCaliParas);
    GLB_Free(block);
    *ppGlbBuffer = nullptr;
}

}  // namespace NAMESPACE_CORR
