// Point cloud in the correction handle (only when a point cloud is needed).
#include "correction/modules/correction_module.h"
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

}  // namespace

extern const CorrModule kCorrModuleCPC = {
    .block = kBlock,
    .name = "pGlbBuffer_CPC",
    .wanted = PointCloud,
    .allocateFix = AllocateFix,
    .release = CPC_ReleaseGlbBuffers,
    .initVars = InitVars,
    .allocateDyn = AllocateDyn,
};

}  // namespace NAMESPACE_CORR
