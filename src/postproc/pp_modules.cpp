// The post-processing modules of a handle, one record each, in the order every step of the
// handle's life visits them; and the order in which a configuration brings the on-demand
// modules' buffers in line. A module's life cycle is in its own file (filters/, and DBG in
// diagnostics.cpp); its record here says where it sits in the handle and when it is wanted.
#include "pp_modules.h"

#include <iterator>

#include "filters/gray_mapping.h"
#include "filters/outlier_removal.h"
#include "filters/pp_confidence.h"
#include "filters/pp_point_cloud.h"
#include "filters/spatial_denoise.h"
#include "filters/temporal_denoise.h"

namespace NAMESPACE_PP {

namespace {

using RunRecord = Debug_CostTimesInfo_RunCorrection;
using P = PP_DYNPARA;

// A denoise module is used when, for depth or for gray, its level is at least 1 and its method
// selects it.
template <PP_SDENOISE_METHOD kMethod>
bool UsedBySpatialDenoise(const P& p) {
    return (p.eSDenoiseLvl_Depth >= 1 && p.eSDenoiseMethod_Depth == kMethod) ||
           (p.eSDenoiseLvl_Gray >= 1 && p.eSDenoiseMethod_Gray == kMethod);
}

template <PP_TDENOISE_METHOD kMethod>
bool UsedByTemporalDenoise(const P& p) {
    return (p.eTDenoiseLvl_Depth >= 1 && p.eTDenoiseMethod_Depth == kMethod) ||
           (p.eTDenoiseLvl_Gray >= 1 && p.eTDenoiseMethod_Gray == kMethod);
}

}  // namespace

const PpModule kPpModuleBF = {
    .block = &GLB_BUFFERS::pGlbBuffer_BF,
    .name = "BF",
    .ops = &kBfModule,
    .buffers = PpBuffers::kOnDemand,
    .used = UsedBySpatialDenoise<PP_SDENOISE_METHOD_BF>,
};

const PpModule kPpModuleMF = {
    .block = &GLB_BUFFERS::pGlbBuffer_MF,
    .name = "MF",
    .ops = &kMfModule,
    .buffers = PpBuffers::kOnDemand,
    .used = UsedByTemporalDenoise<PP_TDENOISE_METHOD_MF>,
};

const PpModule kPpModuleFIR = {
    .block = &GLB_BUFFERS::pGlbBuffer_FIR,
    .name = "FIR",
    .ops = &kFirModule,
    .buffers = PpBuffers::kOnDemand,
    .used = UsedByTemporalDenoise<PP_TDENOISE_METHOD_FIR>,
};

const PpModule kPpModuleNLM = {
    .block = &GLB_BUFFERS::pGlbBuffer_NLM,
    .name = "NLM",
    .ops = &kNlmModule,
    .buffers = PpBuffers::kOnDemand,
    .used = UsedBySpatialDenoise<PP_SDENOISE_METHOD_NLM>,
};

const PpModule kPpModuleRDO = {
    .block = &GLB_BUFFERS::pGlbBuffer_RDO,
    .name = "RDO",
    .ops = &kOutlierRemovalModule,
    .buffers = PpBuffers::kOnDemand,
    .used = [](const P& p) { return p.eRDOLvl >= 1; },
    .costRow = {"------ RepairDepthOutliers:", &RunRecord::fCostTimeMS_DepthProc_RDO},
};

const PpModule kPpModuleCC = {
    .block = &GLB_BUFFERS::pGlbBuffer_CC,
    .name = "CC",
    .ops = &kConfidenceModule,
    .applyDynamic =
        [](void* block, const P& p) {
            CC_SetDynamicParas(block, p.ucEnableDeHoles, p.ucThRepairLowConfidence);
        },
    .costRow = {"------ CalcConfidence:", &RunRecord::fCostTimeMS_DepthProc_CC},
};

const PpModule kPpModuleCPC = {
    .block = &GLB_BUFFERS::pGlbBuffer_CPC,
    .name = "CPC",
    .ops = &kPointCloudModule,
    .buffers = PpBuffers::kOnDemand,
    .used = [](const P& p) { return p.ucEnableOutPointCloud == 1; },
    .varsOnlyWhenUsed = true,
    .costRow = {"------ CalcPointCloud:", &RunRecord::fCostTimeMS_DepthProc_CPC},
};

const PpModule kPpModuleGM = {
    .block = &GLB_BUFFERS::pGlbBuffer_GM,
    .name = "GM",
    .ops = &kGrayMappingModule,
};

const PpModule kPpModuleDBG = {
    .block = &GLB_BUFFERS::pGlbBuffer_DBG,
    .name = "DBG",
    .ops = &kDebugModule,
    .buffers = PpBuffers::kWithCostTime,
};

namespace {

const PpModule* const kModules[] = {
    &kPpModuleBF, &kPpModuleMF, &kPpModuleFIR, &kPpModuleNLM, &kPpModuleRDO,
    &kPpModuleCC, &kPpModuleCPC, &kPpModuleGM, &kPpModuleDBG,
};
static_assert(std::size(kModules) <= kMaxModules);

const PpModule* const kReconcileOrder[] = {
    &kPpModuleNLM, &kPpModuleBF, &kPpModuleFIR, &kPpModuleMF, &kPpModuleRDO, &kPpModuleCPC,
};

}  // namespace

PpModuleList PP_Modules() {
    return {kModules, static_cast<int>(std::size(kModules))};
}

PpModuleList PP_ModulesInReconcileOrder() {
    return {kReconcileOrder, static_cast<int>(std::size(kReconcileOrder))};
}

const PpModule* PP_FindModule(void* GLB_BUFFERS::* block) {
    for (const PpModule* m : PP_Modules()) {
        if (m->block == block) return m;
    }
    return nullptr;
}

}  // namespace NAMESPACE_PP
