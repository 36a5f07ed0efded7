// Point cloud in the correction handle (only when a point cloud is needed).
#include "correction/modules/correction_module.h"
#include "correction/module_drivers.h"
#include "depth/point_cloud.h"

namespace NAMESPACE_CORR {
namespace {
using Block = CPC_GLB_BUFFERS;
constexpr auto kBlock = &GLB_BUFFERS::pGlbBuffer_CPC;

bool PointCloud(const GLB_FIXVAR& v) { return v.ucEnableCalcPointCloud == 1; }
void* AllocateFix(const GLB_FIXVAR&) { return CPC_AllocateFixGlbBuffers(); }

void InitVars(GLB_BUFFERS& h) {
    if (PointCloud(*h.pstGlbFixVars)) CPC_InitGlbVars(h.*kBlock);
}

// The block's work buffers, and the handle's ray tables of the output size.
unsigned int AllocateDyn(GLB_BUFFERS& h, std::FILE* /*fpCostTimeLog*/) {
    const GLB_FIXVAR& v = *h.pstGlbFixVars;
    if (!PointCloud(v)) return 0;
    unsigned int bytes = 0;
    if (h.*kBlock != nullptr) {
        const int outPixels = static_cast<int>(v.usOutWidth) * v.usOutHeight;
        bytes += CORR_GrownDynBytes(h.*kBlock, [&] { CPC_AllocateDynGlbBuffers(h.*kBlock, outPixels); });
    }
    GLB_FreeAndNull(h.pfPointCloudRays);
    const std::size_t rays = 2 * (static_cast<std::size_t>(v.usOutWidth) + v.usOutHeight);
    h.pfPointCloudRays = static_cast<float*>(GLB_Calloc(rays, sizeof(float)));
    if (h.pfPointCloudRays != nullptr) bytes += static_cast<unsigned int>(rays * sizeof(float));
    return bytes;
}

// Point-cloud record of the once step, without images, with the intrinsics the frame road uses
// (the lens calibration's, or the nominal lens without one); the scratch ray tables are the point
// cloud's own, of the output size.
CPC_INPARAS PointCloudOnceRecord(const GLB_BUFFERS& h, PointCloudRayTables& rays) {
    const GLB_FIXVAR& v = *h.pstGlbFixVars;
    CPC_INPARAS in{};
    in.pThisGlbBuffer = h.pGlbBuffer_CPC;
    in.pfDX_Div_FX_OfWidth = rays.dxDivFx;
    in.pfDX2_Div_FX2_OfWidth = rays.dx2DivFx2;
    in.pfDY_Div_FY_OfHeight = rays.dyDivFy;
    in.pfDY2_Div_FY2_OfHeight = rays.dy2DivFy2;
    in.iWidth = v.usOutWidth;
    in.iHeight = v.usOutHeight;
    in.fUnitOfDepthMM = v.fUnitOfOutDepth;
    MAINC_SetLensParasCPC(&in, &h);
    const GLB_WORK_SENSOR_STATUS& w = v.stWorkSensorStatus;
    in.ePixelBinningMode = w.ePixelBinningMode;
    in.usPixelRoiStartX = w.usPixelRoiStartX;
    in.usPixelRoiStartY = w.usPixelRoiStartY;
    in.ucPixelLowResoStepX = w.ucPixelLowResoStepX == 0 ? 1 : w.ucPixelLowResoStepX;
    in.ucPixelLowResoStepY = w.ucPixelLowResoStepY == 0 ? 1 : w.ucPixelLowResoStepY;
    in.bThisWorkStatusChanged = v.bThisWorkStatusChanged;
    in.eOutPCDataType = v.eOutPointCloudType;
    return in;
}

CorrPrepared Prepare(GLB_BUFFERS& h, int /*iMaxFreq*/, std::FILE* fpLog) {
    if (!PointCloud(*h.pstGlbFixVars)) return CorrPrepared::kDone;
    PointCloudRayTables rays = MAINC_PointCloudRays(h);
    const CPC_INPARAS cloud = PointCloudOnceRecord(h, rays);
    unsigned int status = 0;
    CPC_InitOnce(&cloud, &status, fpLog);
    return CorrPrepared::kDone;
}

}  // namespace

extern const CorrModule kCorrModuleCPC = {
    .block = kBlock,
    .name = "pGlbBuffer_CPC",
    .wanted = PointCloud,
    .allocateFix = AllocateFix,
    .release = CPC_ReleaseGlbBuffers,
    .initVars = InitVars,
    .allocateDyn = AllocateDyn,
    .prepare = Prepare,
};

}  // namespace NAMESPACE_CORR
