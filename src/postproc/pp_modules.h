// One post-processing module's wiring into the handle: where the handle keeps its block, its life
// cycle (the operations in the module's own file under filters/), when it holds its per-image
// buffers, its part of a dynamic configuration and its row of the frame's cost-time report. Each
// module is one record in pp_modules.cpp, filled with designated initialisers; the handle and the
// dynamic configuration loop over PP_Modules() in its order and name no module, and the cost-time
// report prints a module's line from its record. Where a module runs in a frame stays the frame
// road's (frame_road.cpp).
// A hook the module has nothing to do in is left out of its record (NULL).
#pragma once

#include "diagnostics.h"
#include "filters/module_blocks.h"
#include "handle.h"
#include "qo_namespaces.h"
#include "qo_postproc.h"

namespace NAMESPACE_PP {

// When a module holds its per-image buffers.
enum class PpBuffers {
    kFromInit,      // obtained at init and held to the release
    kWithCostTime,  // obtained at init only when cost timing is on, held to the release
    kOnDemand,      // held while the parameters use it (`used`): each configuration brings them
                    // in line, and init when the parameters at init use it
};

// A line of the frame's cost-time report: its label and the field of the frame's record.
struct PpCostRow {
    const char* label;
    float Debug_CostTimesInfo_RunCorrection::* field;
};

struct PpModule {
    // The handle field of its block; null for a module with no field of its own, whose block the
    // handle keeps at the module's place in its list (pModuleBlocks).
    void* GLB_BUFFERS::* block = nullptr;
    const char* name;            // its prefix, for messages
    const Module_Operations* ops;
    PpBuffers buffers = PpBuffers::kFromInit;
    // Whether a parameter set uses the module (kOnDemand).
    bool (*used)(const PP_DYNPARA&) = nullptr;
    // Its variables are set at init only when the parameters at init use it.
    bool varsOnlyWhenUsed = false;
    // The module's part of a dynamic configuration, after the buffers are in line.
    void (*applyDynamic)(void* block, const PP_DYNPARA&) = nullptr;
    // Its step's line of the cost-time report, the field the frame road times the step into
    // (label null: the module has no line of its own).
    PpCostRow costRow{};
};

// Every module, in the order blocks are allocated, initialised and released (BF, MF, FIR, NLM,
// RDO, CC, CPC, GM, DBG).
PpModuleList PP_Modules();
// The on-demand modules in the order each configuration brings their buffers in line (NLM, BF,
// FIR, MF, RDO, CPC).
PpModuleList PP_ModulesInReconcileOrder();

// The module with this handle field, or null.
const PpModule* PP_FindModule(void* GLB_BUFFERS::* block);

// The records the frame road, the denoise dispatch and the cost-time report name.
extern const PpModule kPpModuleBF;
extern const PpModule kPpModuleMF;
extern const PpModule kPpModuleFIR;
extern const PpModule kPpModuleNLM;
extern const PpModule kPpModuleRDO;
extern const PpModule kPpModuleCC;
extern const PpModule kPpModuleCPC;
extern const PpModule kPpModuleGM;

// The module's block in the handle: its handle field, or its place in pModuleBlocks (the rule the
// handle's own loops follow by place). The frame road and the dispatch reach every filter's block
// through it. Null while the handle has no block for it (or does not have the module).
void* GLB_ModuleBlock(const GLB_BUFFERS& glb, const PpModule& m);

// On-demand rule: does the parameter set use this module? Never for a module held from init.
inline bool GLB_IsModuleUsed(const PpModule& m, const PP_DYNPARA& paras) {
    return m.buffers == PpBuffers::kOnDemand && m.used != nullptr && m.used(paras);
}

}  // namespace NAMESPACE_PP
