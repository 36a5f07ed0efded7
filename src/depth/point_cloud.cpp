/*
 * Converts a depth image into 3-D points by scaling a stored unit ray per pixel with that pixel's
 * distance, optionally adding the confidence as a fourth float. CPC_CalculatePointCloud checks the
 * block, resets the outputs, lets CPC_InitOnce rebuild the ray map when needed, and then computes
 * the points. The map lives in the module block and is reused from frame to frame, so the square
 * roots are paid only on a rebuild. The map buffer must be allocated for the image size before the
 * first frame.
 */
#include "depth/point_cloud.h"

#include <cmath>
#include <limits>

#include "base/allocator.h"
#include "base/log_file.h"
#include "depth/diagnostic_texts.h"
#include "base/cost_time.h"
#include "base/lanes.h"
#include "depth/module_block.h"
#include "depth/point_cloud_detail.h"
#include "base/team_size.h"

namespace NAMESPACE_CORR {

namespace {

using qo::lanes::LanePath;

// Scales an 8-bit confidence to the range 0 to 1, so 255 becomes 1.
constexpr float kConfiCoef = 1.0f / 255.0f;

// Point lanes: the float lanes plus the loads and interleaved stores of the point formats.
struct Points1 : qo::lanes::F32x1 {
    static void LoadMap(const Coordinate3D_Float32* m, F& x, F& y, F& z) {
        x = m->fX;
        y = m->fY;
        z = m->fZ;
    }
    static F LoadU16(const uint16_t* p) { return static_cast<float>(*p); }
    static F LoadU8(const uint8_t* p) { return static_cast<float>(*p); }
    static void Store3(float* o, F x, F y, F z) {
        o[0] = x;
        o[1] = y;
        o[2] = z;
    }
    static void Store4(float* o, F x, F y, F z, F c) {
        Store3(o, x, y, z);
        o[3] = c;
    }
};

struct Points4 : qo::lanes::F32x4 {
    static void LoadMap(const Coordinate3D_Float32* m, F& x, F& y, F& z) {
        // Reads twelve consecutive floats from the first ray, which relies on Coordinate3D_Float32
        // being three packed floats in the order x, y, z.
        cv::v_load_deinterleave(&m->fX, x, y, z);
    }
    // The widened values are at most 65535, so reading them as signed changes nothing and the
    // conversion to float is exact.
    static F LoadU16(const uint16_t* p) { return cv::v_cvt_f32(cv::v_reinterpret_as_s32(cv::v_load_expand(p))); }
    static F LoadU8(const uint8_t* p) { return cv::v_cvt_f32(cv::v_reinterpret_as_s32(cv::v_load_expand_q(p))); }
    static void Store3(float* o, F x, F y, F z) { cv::v_store_interleave(o, x, y, z); }
    static void Store4(float* o, F x, F y, F z, F c) { cv::v_store_interleave(o, x, y, z, c); }
};

struct PointArgs {
    const Coordinate3D_Float32* map;
    const uint16_t* depth;
    const uint8_t* conf;
    float* out;
    float unit;
};

// Points of the L::kLanes pixels starting at p: distance x unit vector, confidence when wanted.
template <class L, bool kWithConfidence>
void PointsAt(const PointArgs& a, int p) {
    typename L::F x, y, z;
    L::LoadMap(a.map + p, x, y, z);
    // The stored value is a distance along the ray, not a z coordinate, so all three components
    // are scaled by it.
    const typename L::F d = L::LoadU16(a.depth + p) * L::Set(a.unit);
    // The index is widened before the multiplication, since 4 * p no longer fits int from p =
    // 536870912 on.
    if constexpr (kWithConfidence)
        L::Store4(a.out + 4 * static_cast<size_t>(p), x * d, y * d, z * d, L::LoadU8(a.conf + p) * L::Set(kConfiCoef));
    else
        L::Store3(a.out + 3 * static_cast<size_t>(p), x * d, y * d, z * d);
}

// The three-float points of pixels p .. p + 3 without taking the rays apart: point and ray
// share their layout, so each float of the point is its float of the ray times the pixel's
// distance, spread over the twelve floats as d0 d0 d0 d1 | d1 d1 d2 d2 | d2 d3 d3 d3. Each
// product is the one PointsAt forms.
inline void FlatPoints4(const PointArgs& a, int p) {
    using namespace cv;
    const float* ray = &a.map[p].fX;
    float* out = a.out + 3 * static_cast<size_t>(p);
    const v_float32x4 d = Points4::LoadU16(a.depth + p) * v_setall_f32(a.unit);
    v_float32x4 lo, hi;
    v_zip(d, d, lo, hi);  // d0 d0 d1 d1, d2 d2 d3 d3
    // Halves recombined (one instruction each but the middle one), not shifted across vectors.
    const v_float32x4 d0 = v_combine_low(lo, d);   // d0 d0 | d0 d1
    const v_float32x4 d1 = v_extract<2>(lo, hi);   // d1 d1 | d2 d2
    const v_float32x4 d2 = v_combine_high(d, hi);  // d2 d3 | d3 d3
    // Float 3 of the output is x of pixel p + 1; it takes ray float 3 times the last lane of d0,
    // which is d1 as required. The three stores cover exactly the twelve floats of four points.
    v_store(out, v_load(ray) * d0);
    v_store(out + 4, v_load(ray + 4) * d1);
    v_store(out + 8, v_load(ray + 8) * d2);
}

template <bool kWithConfidence>
void PointsOfImage(const PointArgs& a, int n, int team, LanePath path) {
    qo::lanes::ForBlocksThenTail<Points4::kLanes>(
        n, team, path,
        [&](int p) {
            // With confidence a point has four floats and no longer matches the ray layout, so the
            // flat form cannot be used.
            if constexpr (kWithConfidence)
                PointsAt<Points4, true>(a, p);
            else
                FlatPoints4(a, p);
        },
        [&](int p) { PointsAt<Points1, kWithConfidence>(a, p); });
}

int PixelCount(int iWidth, int iHeight) {
    const long long n = static_cast<long long>(iWidth) * iHeight;
    // Zero stands for an empty or negative size and also for a count beyond int: 46341 x 46341 is
    // 2147488281 and gives 0.
    if (iWidth <= 0 || iHeight <= 0 || n > std::numeric_limits<int>::max()) return 0;
    return static_cast<int>(n);
}

CPC_GLB_BUFFERS* Block(const CPC_INPARAS* in) {
    return in ? static_cast<CPC_GLB_BUFFERS*>(in->pThisGlbBuffer) : nullptr;
}

// The map exists and covers the image.
bool HasMapFor(const CPC_GLB_BUFFERS* blk, const CPC_INPARAS* in) {
    // An unusable size counts as 0 pixels and passes this comparison, so callers that go on to use
    // the map test the count themselves.
    return blk && blk->pcoor3fPointCloudMap && PixelCount(in->iWidth, in->iHeight) <= blk->iPointCloudMapLen;
}

}  // namespace

int CPC_CreatePointCloudMap_XYZ(const CPC_INPARAS* in) {
    CPC_GLB_BUFFERS* blk = Block(in);
    if (!blk || !HasMapFor(blk, in) || !in->pfDX_Div_FX_OfWidth || !in->pfDX2_Div_FX2_OfWidth ||
        !in->pfDY_Div_FY_OfHeight || !in->pfDY2_Div_FY2_OfHeight)
        return 0;
    // A zero focal length would fill the map with infinities.
    if (!(std::fabs(in->fFocusX) > 1e-6f) || !(std::fabs(in->fFocusY) > 1e-6f)) return 0;
    const int w = in->iWidth, h = in->iHeight;
    if (PixelCount(w, h) <= 0) return 0;
    const float rfx = 1.0f / in->fFocusX, rfy = 1.0f / in->fFocusY;
    for (int x = 0; x < w; ++x) {
        // Offset from the optical centre, scaled by zoom over focal length: with centre 320, zoom
        // 2 and focal length 500, column 420 gives 100 * 2 / 500 = 0.4.
        const float dx = (static_cast<float>(x) - in->fCenterX) * in->fZoomCoef * rfx;
        in->pfDX_Div_FX_OfWidth[x] = dx;
        in->pfDX2_Div_FX2_OfWidth[x] = dx * dx;
    }
    for (int y = 0; y < h; ++y) {
        const float dy = (static_cast<float>(y) - in->fCenterY) * in->fZoomCoef * rfy;
        in->pfDY_Div_FY_OfHeight[y] = dy;
        in->pfDY2_Div_FY2_OfHeight[y] = dy * dy;
    }
    Coordinate3D_Float32* map = blk->pcoor3fPointCloudMap;
    const float* dx = in->pfDX_Div_FX_OfWidth;
    const float* dx2 = in->pfDX2_Div_FX2_OfWidth;
    const float* dy = in->pfDY_Div_FY_OfHeight;
    const float* dy2 = in->pfDY2_Div_FY2_OfHeight;
    // The column and row tables are complete before the team starts and are only read here, while
    // each row writes its own part of the map.
    qo::lanes::ForEachRow(0, h - 1, qo::TeamSize(), [&](int y) {
        for (int x = 0; x < w; ++x) {
            // Dividing (dx, dy, 1) by its length gives a unit ray. For dx = dy = 2 the length is
            // sqrt(4 + 1 + 4) = 3 and the ray is (2/3, 2/3, 1/3), so a distance of 3 yields the
            // point (2, 2, 1).
            const double s = std::sqrt(static_cast<double>(dx2[x]) + 1.0 + static_cast<double>(dy2[y]));
            const float r = 1.0f / static_cast<float>(s);
            map[static_cast<size_t>(y) * w + x] = {dx[x] * r, dy[y] * r, r};
        }
    });
    return 1;
}

void CPC_InitOutParas(const CPC_INPARAS* pstInParas, CPC_OUTPARAS* pstOutParas) {
    if (!pstOutParas) return;
    pstOutParas->fUnitOfPointCloud = 0.0f;
    // Starts as invalid and is set only at the end of a completed calculation, so an early exit
    // after this reset leaves the cloud marked unusable.
    pstOutParas->bIsOutPointCloudValid = 0;
    pstOutParas->fCostTimeMS_InitOnce = 0.0f;
    pstOutParas->fCostTimeMS_CalcPC = 0.0f;
    const bool withConf = pstInParas && pstInParas->eOutPCDataType == PC_TYPE_DEPTH_POINT_CLOUD;
    pstOutParas->eOutPointCloudDataType = withConf ? OIMG_DTYPE_DEPTH_POINT_CLOUD : OIMG_DTYPE_PC32F;
}

void CPC_InitEachFrame(const CPC_INPARAS* pstInParas, CPC_OUTPARAS* pstOutParas) {
    CPC_InitOutParas(pstInParas, pstOutParas);
}

void CPC_InitOnce(const CPC_INPARAS* pstInParas, uint32_t* puiSuccFlag, FILE* fpLog) {
    CPC_GLB_BUFFERS* blk = Block(pstInParas);
    // A null pstInParas also ends here, because Block returns null for it; the code below can
    // therefore read the parameters freely.
    if (!blk || !blk->pstGlbVars) {
        if (puiSuccFlag) *puiSuccFlag |= CPC_FAIL_INVALID_GLB_VARS_POINTER;
        qo::StreamLog(fpLog, "\n------ CPC_FAIL_INVALID_GLB_VARS_POINTER: %s\n", qo::texts::kGbkBadGlbVars);
        qo::StreamLog(fpLog, "       Error: 'CPC_GLBVAR* pstGlbVars' = NULL\n");
        return;
    }
    CPC_GLBVAR& v = *blk->pstGlbVars;
    // Written as a negated comparison so that a NaN zoom counts as moved.
    const bool zoomMoved = !(std::fabs(v.fZoomCoef_LastFrame - pstInParas->fZoomCoef) < 1e-6f);
    // A new focal length, centre or image size does not trigger a rebuild by itself; the caller
    // has to announce it through bThisWorkStatusChanged.
    if (v.bEnableInitOnce || zoomMoved || pstInParas->bThisWorkStatusChanged != 0) {
        v.bHasThisMapCreated = static_cast<BBOOL>(CPC_CreatePointCloudMap_XYZ(pstInParas));
        v.bEnableInitOnce = 0;
        v.fZoomCoef_LastFrame = pstInParas->fZoomCoef;
    }
}

void cpc_detail::CalcPointCloud(const CPC_INPARAS* in, CPC_OUTPARAS* out, int iTeamSize, LanePath ePath) {
    CPC_GLB_BUFFERS* blk = Block(in);
    // The confidence image is required even for plain three-float points.
    if (!blk || !out || !in->pusDepth || !in->pucConfidence || !HasMapFor(blk, in) || !out->pcOutPointCloudBuffer)
        return;
    const int n = PixelCount(in->iWidth, in->iHeight);
    if (n <= 0) return;
    PointArgs a{};
    a.map = blk->pcoor3fPointCloudMap;
    a.depth = in->pusDepth;
    a.conf = in->pucConfidence;
    // The buffer must hold three floats per pixel, or four with confidence.
    a.out = reinterpret_cast<float*>(out->pcOutPointCloudBuffer);
    a.unit = in->fUnitOfDepthMM;
    const bool withConf = in->eOutPCDataType == PC_TYPE_DEPTH_POINT_CLOUD;
    if (withConf)
        PointsOfImage<true>(a, n, iTeamSize, ePath);
    else
        PointsOfImage<false>(a, n, iTeamSize, ePath);
    out->eOutPointCloudDataType = withConf ? OIMG_DTYPE_DEPTH_POINT_CLOUD : OIMG_DTYPE_PC32F;
    // The depth unit is already multiplied into the coordinates, so the points need no further
    // scale.
    out->fUnitOfPointCloud = 1.0f;
    out->bIsOutPointCloudValid = 1;
}

void CPC_CalcPointCloud(const CPC_INPARAS* pstInParas, CPC_OUTPARAS* pstOutParas) {
    cpc_detail::CalcPointCloud(pstInParas, pstOutParas, qo::TeamSize(), LanePath::kVector);
}

uint32_t CPC_CalculatePointCloud(const CPC_INPARAS* pstInParas, CPC_OUTPARAS* pstOutParas, FILE* fpLog) {
    uint32_t status = CPC_SUCCESS;
    CPC_GLB_BUFFERS* blk = Block(pstInParas);
    if (!blk || !blk->pstGlbVars || !HasMapFor(blk, pstInParas) || !pstOutParas) {
        status |= CPC_FAIL_INVALID_GLB_BUFFER;
        qo::StreamLog(fpLog, "\n    CPC_FAIL_INVALID_GLB_BUFFER: %s\n", qo::texts::kGbkBadModuleBuffer);
        return status;
    }
    CostTimer timer(pstInParas->bEnableCalcCostTime == 1);
    // The outputs are reset before the map step, so a failure there cannot leave the previous
    // frame's valid flag standing.
    CPC_InitEachFrame(pstInParas, pstOutParas);
    CPC_InitOnce(pstInParas, &status, fpLog);
    pstOutParas->fCostTimeMS_InitOnce = timer.Lap();
    if (status) return status;
    // A map that could not be built is no error bit in CPC_InitOnce; it shows only in this flag
    // and is reported here.
    if (!blk->pstGlbVars->bHasThisMapCreated) {
        status = CPC_FAIL_NO_COORDINATE_MAP;
        qo::StreamLog(fpLog, "\n    CPC_FAIL_NO_COORDINATE_MAP: %s\n", qo::texts::kGbkNoPointCloudMap);
        return status;
    }
    CPC_CalcPointCloud(pstInParas, pstOutParas);
    pstOutParas->fCostTimeMS_CalcPC = timer.Lap();
    blk->pstGlbVars->fZoomCoef_LastFrame = pstInParas->fZoomCoef;
    return status;
}

// ---------------------------------------------------------------------------------------------
// Life cycle.

CPC_GLB_BUFFERS* CPC_AllocateFixGlbBuffers() { return AllocateModuleBlock<CPC_GLB_BUFFERS>(); }

void CPC_AllocateDynGlbBuffers(void* pThisGlbBuffer, int iImgLen) {
    auto* blk = static_cast<CPC_GLB_BUFFERS*>(pThisGlbBuffer);
    // The length is replaced together with the buffer because HasMapFor compares the image against
    // it. The new buffer holds no rays yet, so a rebuild has to come before its first use.
    if (blk) ReplaceImageBuffer(blk->pcoor3fPointCloudMap, blk->iPointCloudMapLen, blk->uiDynBufferBytes, iImgLen);
}

void CPC_InitGlbVars(void* pThisGlbBuffer) {
    auto* blk = static_cast<CPC_GLB_BUFFERS*>(pThisGlbBuffer);
    if (!blk || !blk->pstGlbVars) return;
    // Forces a map build on the next frame whatever its zoom, so the starting zoom of 1 below does
    // not suppress it.
    blk->pstGlbVars->bEnableInitOnce = 1;
    blk->pstGlbVars->bHasThisMapCreated = 0;
    blk->pstGlbVars->fZoomCoef_LastFrame = 1.0f;
}

void CPC_ReleaseGlbBuffers(void** ppThisGlbBuffer) {
    ReleaseModuleBlock<CPC_GLB_BUFFERS>(ppThisGlbBuffer, &CPC_GLB_BUFFERS::pcoor3fPointCloudMap);
}

}  // namespace NAMESPACE_CORR
