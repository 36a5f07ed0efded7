// The correction modules of a handle, in the order every step visits them: fixed allocation,
// variable init, calibration load, work buffers, dynamic configuration, pixel mode and map
// hand-off, release. Each module's wiring is in its own file beside this one. The once steps,
// table builds and frame runs of the modules follow the data between them and stay on the frame
// road (init_once.cpp, module_drivers.cpp, work_modes.cpp).
#include "correction/modules/correction_module.h"

namespace NAMESPACE_CORR {

extern const CorrModule kCorrModuleCD;
extern const CorrModule kCorrModuleBP;
extern const CorrModule kCorrModuleMASK;
extern const CorrModule kCorrModuleLEN;
extern const CorrModule kCorrModuleT;
extern const CorrModule kCorrModuleFPPN;
extern const CorrModule kCorrModuleWIG;
extern const CorrModule kCorrModuleFPN;
extern const CorrModule kCorrModuleLUMA;
extern const CorrModule kCorrModuleOFS;
extern const CorrModule kCorrModulePhaseFPPN;
extern const CorrModule kCorrModuleMFF;
extern const CorrModule kCorrModuleSDA;
extern const CorrModule kCorrModuleCC;
extern const CorrModule kCorrModuleCPC;
extern const CorrModule kCorrModuleAE;
extern const CorrModule kCorrModuleREG;
extern const CorrModule kCorrModuleDMB;
extern const CorrModule kCorrModuleWB;
extern const CorrModule kCorrModuleDBG;
extern const CorrModule kCorrModulePDP;

namespace {

const CorrModule* const kCorrModules[] = {
    &kCorrModuleCD,
    &kCorrModuleBP,
    &kCorrModuleMASK,
    &kCorrModuleLEN,
    &kCorrModuleT,
    &kCorrModuleFPPN,
    &kCorrModuleWIG,
    &kCorrModuleFPN,
    &kCorrModuleLUMA,
    &kCorrModuleOFS,
    &kCorrModulePhaseFPPN,
    &kCorrModuleMFF,
    &kCorrModuleSDA,
    &kCorrModuleCC,
    &kCorrModuleCPC,
    &kCorrModuleAE,
    &kCorrModuleREG,
    &kCorrModuleDMB,
    &kCorrModuleWB,
    &kCorrModuleDBG,
    &kCorrModulePDP,
};

}  // namespace

CorrModuleList CORR_Modules() {
    return {kCorrModules, static_cast<int>(sizeof kCorrModules / sizeof kCorrModules[0])};
}

const CorrModule* CORR_FindModule(void* GLB_BUFFERS::* block) {
    for (const CorrModule* m : CORR_Modules()) {
        if (m->block == block) return m;
    }
    return nullptr;
}

bool CORR_Always(const GLB_FIXVAR&) { return true; }

}  // namespace NAMESPACE_CORR
