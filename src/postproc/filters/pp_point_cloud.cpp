/*
 * Turns a depth plane into 3D points by scaling one stored ray per pixel with that pixel's
 * distance in millimetres. The module block keeps the rays and a few variables from frame to
 * frame, and must be obtained, initialised and given its sized buffers before the entry point can
 * run. A frame then passes two stages: the rays are rebuilt if a build is armed or the zoom moved,
 * and the point pass multiplies them out. Focus, centre and depth value type are read only in the
 * first stage, so a change in them alone waits for the next build.
 */
#include "pp_point_cloud.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "base/lanes.h"
#include "imgproc_calls.h"
#include "local_base.h"
#include "module_blocks.h"
#include "module_log.h"
#include "pp_texts.h"

namespace NAMESPACE_PP {

namespace {

constexpr float kInv255 = 0.003921569f;

CPC_GLB_BUFFERS* Block(const CPC_INPARAS* in) {
    return in != nullptr ? static_cast<CPC_GLB_BUFFERS*>(in->pThisGlbBuffer) : nullptr;
}

// Rows of the frame in static bands; a team of one runs them inline.
template <class Body>
void ForRows(int rows, int team, Body&& body) {
    qo::lanes::ForEachRow(0, rows - 1, team, body);
}

}  // namespace

void* CPC_AllocateFixGlbBuffers() {
    return PP_NewModuleBlock<CPC_GLB_BUFFERS, CPC_GLBVAR>();
}

void CPC_InitGlbVars(void* block) {
    auto* b = static_cast<CPC_GLB_BUFFERS*>(block);
    if (b == nullptr || b->pstGlbVars == nullptr) return;
    *b->pstGlbVars = CPC_GLBVAR{1, 0, 1.0f};
}

bool CPC_AllocateDynGlbBuffers(void* block, int w, int h) {
    auto* b = static_cast<CPC_GLB_BUFFERS*>(block);
    if (b == nullptr || w < 1 || h < 1) return false;
    const auto get = [&](auto*& p, std::size_t bytes) {
        return PP_ObtainCounted(p, bytes, b->uiDynBufferBytes);
    };
    const std::size_t W = static_cast<std::size_t>(w), H = static_cast<std::size_t>(h);
    // Each request stands to the left of && ok, so it runs even after an earlier one failed, and
    // one failure still makes the result false.
    bool ok = get(b->pcoor3fPointCloudMap, sizeof(COOR3D32F) * W * H);
    ok = get(b->pfDX_Div_FX, sizeof(float) * W) && ok;
    ok = get(b->pfDX2_Div_FX2, sizeof(float) * W) && ok;
    ok = get(b->pfDY_Div_FY, sizeof(float) * H) && ok;
    ok = get(b->pfDY2_Div_FY2, sizeof(float) * H) && ok;
    // The size is recorded even after a failed request; the code that uses the buffers tests the
    // pointers as well as the size.
    b->iMapWidth = w;
    b->iMapHeight = h;
    return ok;
}

// Frees only what depends on the image size. The block and its variables survive, so buffers of
// another size can be obtained for the same block.
void CPC_ReleaseDynBuffers(void** pp) {
    if (pp == nullptr || *pp == nullptr) return;
    auto* b = static_cast<CPC_GLB_BUFFERS*>(*pp);
    PP_Free(b->pcoor3fPointCloudMap);
    PP_Free(b->pfDX_Div_FX);
    PP_Free(b->pfDX2_Div_FX2);
    PP_Free(b->pfDY_Div_FY);
    PP_Free(b->pfDY2_Div_FY2);
    b->iMapWidth = b->iMapHeight = 0;
    b->uiDynBufferBytes = 0;
    if (b->pstGlbVars != nullptr) b->pstGlbVars->bHasThisMapCreated = 0;
}

// The order matters: the dynamic release still reads the block and its variables, so these go
// last. The caller's pointer ends as null, which makes a second call a no-op.
void CPC_ReleaseGlbBuffers(void** pp) {
    if (pp == nullptr || *pp == nullptr) return;
    CPC_ReleaseDynBuffers(pp);
    auto* b = static_cast<CPC_GLB_BUFFERS*>(*pp);
    PP_Free(b->pstGlbVars);
    PP_Free(b);
    *pp = nullptr;
}

const Module_Operations kPointCloudModule = {
    .AllocateFixGlbBuffers = CPC_AllocateFixGlbBuffers,
    .InitGlbVars = CPC_InitGlbVars,
    .AllocateDynGlbBuffers = [](void* block, int w, int h,
                                GLB_DYN_BUFFERS*) { return CPC_AllocateDynGlbBuffers(block, w, h); },
    // Buffers obtained afresh hold no rays: the next frame builds the map.
    .ResetBeforeAllocation = [](void* block) {
        auto* b = static_cast<CPC_GLB_BUFFERS*>(block);
        if (b != nullptr && b->pstGlbVars != nullptr) {
            b->pstGlbVars->bEnableInitOnce = 1;
            b->pstGlbVars->bHasThisMapCreated = 0;
        }
    },
    .ReleaseDynBuffers = CPC_ReleaseDynBuffers,
    .ReleaseGlbBuffers = CPC_ReleaseGlbBuffers,
};

// Runs before the map is built, so a frame that fails later reports an invalid point cloud with
// unit 0. Both pointers are dereferenced untested.
void CPC_InitOutParas(const CPC_INPARAS* in, CPC_OUTPARAS* out) {
    out->fUnitOfPointCloud = 0.0f;
    out->bIsOutPointCloudValid = 0;
    out->fCostTimeMS_InitOnce = 0.0f;
    out->fCostTimeMS_CalcPC = 0.0f;
    out->eOutPointCloudDataType = in->eOutPCDataType == PC_TYPE_DEPTH_POINT_CLOUD
                                      ? OIMG_DTYPE_DEPTH_POINT_CLOUD
                                      : OIMG_DTYPE_PC32F;
}

// With centre 320, focus 500 and zoom 1, column 420 has DX = 0.2. For DEPTH_VALUE_XYZ the depth is
// Z itself and the ray is (DX, DY, 1). Otherwise the depth runs along the ray, which is scaled to
// length 1: on the centre row the root is 1.0198, giving about (0.196, 0, 0.981).
BBOOL CPC_CreatePointCloudMap_XYZ(CPC_INPARAS* in) {
    CPC_GLB_BUFFERS* b = Block(in);
    if (b == nullptr || b->pcoor3fPointCloudMap == nullptr) return 0;
    const int W = in->iWidth, H = in->iHeight;
    if (W < 1 || H < 1 || W != b->iMapWidth || H != b->iMapHeight) return 0;
    const float rx = 1.0f / in->fFocusX, ry = 1.0f / in->fFocusY;
    const float zoom = in->fZoomCoef;
    const auto dx = [&](int x) { return ((static_cast<float>(x) - in->fCenterX) * zoom) * rx; };
    const auto dy = [&](int y) { return ((static_cast<float>(y) - in->fCenterY) * zoom) * ry; };
    // The four factor tables are only a shortcut. If one is missing, the same formulas are
    // evaluated per pixel and the map is still built.
    const bool tables = b->pfDX_Div_FX != nullptr && b->pfDX2_Div_FX2 != nullptr &&
                        b->pfDY_Div_FY != nullptr && b->pfDY2_Div_FY2 != nullptr;
    if (tables) {
        for (int x = 0; x < W; ++x) {
            b->pfDX_Div_FX[x] = dx(x);
            b->pfDX2_Div_FX2[x] = b->pfDX_Div_FX[x] * b->pfDX_Div_FX[x];
        }
        for (int y = 0; y < H; ++y) {
            b->pfDY_Div_FY[y] = dy(y);
            b->pfDY2_Div_FY2[y] = b->pfDY_Div_FY[y] * b->pfDY_Div_FY[y];
        }
    }
    const bool radial = in->eInDepthValueType != DEPTH_VALUE_XYZ;
    COOR3D32F* map = b->pcoor3fPointCloudMap;
    for (int y = 0; y < H; ++y) {
        const float DY = tables ? b->pfDY_Div_FY[y] : dy(y);
        const float DY2 = tables ? b->pfDY2_Div_FY2[y] : DY * DY;
        for (int x = 0; x < W; ++x) {
            const float DX = tables ? b->pfDX_Div_FX[x] : dx(x);
            const float DX2 = tables ? b->pfDX2_Div_FX2[x] : DX * DX;
            COOR3D32F& ray = map[static_cast<std::size_t>(y) * W + x];
            if (!radial) {
                ray = COOR3D32F{DX, DY, 1.0f};
                continue;
            }
            const float root = static_cast<float>(
                std::sqrt(static_cast<double>(DX2) + 1.0 + static_cast<double>(DY2)));
            const float q = 1.0f / root;
            ray = COOR3D32F{DX * q, DY * q, q};
        }
    }
    return 1;
}

// Must run once per frame: it replaces the depth counts by millimetres, and a second pass would
// multiply those by the unit again. The points use the untruncated value: a count of 1001 at unit
// 0.25 leaves 250 in the plane but scales the ray by 250.25.
void CPC_CalcPointCloud(CPC_INPARAS* in, CPC_OUTPARAS* out) {
    CPC_GLB_BUFFERS* b = Block(in);
    if (b == nullptr || in->pusDepth == nullptr || in->pucConfidence == nullptr ||
        b->pcoor3fPointCloudMap == nullptr || out == nullptr ||
        out->pcOutPointCloudBuffer == nullptr) {
        return;
    }
    const int W = in->iWidth, H = in->iHeight;
    if (W < 1 || H < 1 || W != b->iMapWidth || H != b->iMapHeight) return;
    const uint8_t t = in->ucThRepairLowConfidence;
    const float u = in->fUnitOfDepthMM;
    const bool withConf = in->eOutPCDataType == PC_TYPE_DEPTH_POINT_CLOUD;
    const COOR3D32F* map = b->pcoor3fPointCloudMap;
    uint16_t* depth = in->pusDepth;
    const uint8_t* conf = in->pucConfidence;
    char* pc = out->pcOutPointCloudBuffer;
    // Rows can run in parallel because each one touches only its own depth values and its own
    // stretch of the output.
    ForRows(H, PP_TeamSize(), [&](int y) {
        for (int x = 0; x < W; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * W + x;
            const bool valid = conf[i] >= t;
            float r = 0.0f;
            if (valid) {
                r = static_cast<float>(depth[i]) * u;
                // Truncated millimetres; beyond the 16-bit range (or a unit that is not a
                // positive number) the plane saturates instead of converting out of range.
                depth[i] = r >= 65535.0f ? 65535 : r > 0.0f ? static_cast<uint16_t>(r) : 0;
            } else {
                depth[i] = 0;
            }
            const COOR3D32F& ray = map[i];
            // Below the threshold the point is zero, its confidence too.
            const float X = ray.fX * r, Y = ray.fY * r, Z = ray.fZ * r;
            if (withConf) {
                const DEPTH_POINT_CLOUD p{X, Y, Z, valid ? static_cast<float>(conf[i]) * kInv255 : 0.0f};
                // The output is a plain char buffer, so the point is copied bytewise and no
                // alignment is asked of the caller.
                std::memcpy(pc + i * sizeof(p), &p, sizeof(p));
            } else {
                const PC32F p{X, Y, Z};
                std::memcpy(pc + i * sizeof(p), &p, sizeof(p));
            }
        }
    });
    // Reached only after the whole frame is written. The early returns above leave the validity at
    // the 0 that CPC_InitOutParas set.
    out->eOutPointCloudDataType = withConf ? OIMG_DTYPE_DEPTH_POINT_CLOUD : OIMG_DTYPE_PC32F;
    out->fUnitOfPointCloud = 1.0f;
    out->bIsOutPointCloudValid = 1;
}

unsigned int CPC_CalculatePointCloud(CPC_INPARAS* in, CPC_OUTPARAS* out, unsigned char ucLog) {
    const char* log = DBG_LogIf(ucLog, kRunLog);
    CalcCostTime mark{};
    const bool cost = in != nullptr && in->bEnableCalcCostTime == 1;
    if (cost) DBG_StartMark(&mark);
    CPC_GLB_BUFFERS* b = Block(in);
    if (b == nullptr || b->pstGlbVars == nullptr || b->pcoor3fPointCloudMap == nullptr ||
        out == nullptr) {
        DBG_Append(log, "\n    CPC_FAIL_INVALID_GLB_BUFFER: %s\n", kGbkBadModuleBuffer);
        return CPC_FAIL_INVALID_GLB_BUFFER;
    }
    CPC_InitOutParas(in, out);
    CPC_GLBVAR& v = *b->pstGlbVars;
    // The arming flag is cleared even if the build fails. Later frames then end at the missing-map
    // return until the module is reset or the zoom changes, rather than retrying each time.
    if (v.bEnableInitOnce == 1 || std::fabs(v.fZoomCoef_LastFrame - in->fZoomCoef) >= 1e-6f) {
        v.bHasThisMapCreated = CPC_CreatePointCloudMap_XYZ(in);
        v.bEnableInitOnce = 0;
        v.fZoomCoef_LastFrame = in->fZoomCoef;
    }
    if (cost) out->fCostTimeMS_InitOnce = DBG_MarkMS(&mark, true);
    if (v.bHasThisMapCreated != 1) {
        DBG_Append(log, "\n    CPC_FAIL_NO_COORDINATE_MAP: %s\n", kGbkNoPointCloudMap);
        return CPC_FAIL_NO_COORDINATE_MAP;
    }
    CPC_CalcPointCloud(in, out);
    if (cost) out->fCostTimeMS_CalcPC = DBG_MarkMS(&mark, false);
    v.fZoomCoef_LastFrame = in->fZoomCoef;
    return CPC_SUCCESS;
}

}  // namespace NAMESPACE_PP
