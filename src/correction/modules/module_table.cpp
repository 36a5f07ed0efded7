// The correction modules of a handle, in the order every step visits them: fixed allocation,
// variable init, calibration load, work buffers, dynamic configuration, pixel mode and map
// hand-off, state files, release; and the order of their once steps, which the tables built
// from each other set. Each module's wiring is in its own file beside this one, X_module.cpp for
// its kernel X.cpp. Where a module runs in a frame is the frame road's (work_modes.cpp,
// sf_frame_step.cpp, correction_driver.cpp). The single-frequency pass takes the modules' tables
// in this order too: the offsets' take reads the FPPN table taken before it.
#include "correction/modules/correction_module.h"

#include "base/log_file.h"

namespace NAMESPACE_CORR {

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

const CorrModule* const kPrepareOrder[] = {
    &kCorrModuleCD, &kCorrModuleWIG, &kCorrModuleOFS, &kCorrModuleFPPN, &kCorrModuleMFF,
    &kCorrModuleBP, &kCorrModuleLEN, &kCorrModulePhaseFPPN, &kCorrModuleCPC,
};

}  // namespace

CorrModuleList CORR_ModulesInPrepareOrder() {
    return {kPrepareOrder, static_cast<int>(sizeof kPrepareOrder / sizeof kPrepareOrder[0])};
}

bool CORR_TableBuilt(const char* name, int f, uint32_t bits, std::FILE* fpLog) {
    if (bits != 0) qo::StreamLog(fpLog, "\n    %s table of frequency %d not built: %s bits 0x%x\n", name, f, name, bits);
    return bits == 0;
}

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
