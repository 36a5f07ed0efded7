// Phase-difference processing in the correction handle.
#include "correction/modules/correction_module.h"
#include "depth/phase_diff.h"

namespace NAMESPACE_CORR {
namespace {
using Block = PDP_GLB_BUFFERS;
constexpr auto kBlock = &GLB_BUFFERS::pGlbBuffer_PDP;

void* AllocateFix(const GLB_FIXVAR&) { return PDP_AllocateFixGlbBuffers(); }

// Everything starts afresh but the phase edges, which follow the coordinate map.
void InitVars(GLB_BUFFERS& h) {
    auto* b = CORR_BlockWithVars<Block>(h, kBlock);
    if (b == nullptr) return;
    // Read before the whole structure is overwritten on the next line, which would otherwise lose
    // the mark.
    const BBOOL edgesBuilt = b->pstGlbVars->bHasPhaseEdgeCreated;
    *b->pstGlbVars = PDP_GLBVAR{};
    b->pstGlbVars->bHasPhaseEdgeCreated = edgesBuilt;
    b->pstGlbVars->bEnableInitOnce = 1;
    // The processing starts switched on, so AllocateDyn gets its buffers even before any dynamic
    // parameters arrive.
    b->pstGlbVars->bEnablePhaseProcess = 1;
}

void AllocateInputSize(GLB_BUFFERS& h, Block* b) {
    const GLB_FIXVAR& v = *h.pstGlbFixVars;
    // The sizes are those of the sensor input, not the output, because the phase images are worked
    // on before the output size applies.
    PDP_AllocateDynGlbBuffers(b, v.usInWidth, v.usInHeight, v.ucModFreqsNum);
}

// Work buffers of the input size while switched on; the block counts all its dynamic bytes.
unsigned int AllocateDyn(GLB_BUFFERS& h, std::FILE* /*fpCostTimeLog*/) {
    auto* b = CORR_BlockWithVars<Block>(h, kBlock);
    // Switched off, the module asks for no work buffers and reports 0 bytes.
    if (b == nullptr || b->pstGlbVars->bEnablePhaseProcess != 1) return 0;
    AllocateInputSize(h, b);
    return GLB_ModuleDynBytes(b);
}

void ApplyDynamic(GLB_BUFFERS& h, const CORR_DYNPARA& dyn) {
    auto* b = CORR_BlockWithVars<Block>(h, kBlock);
    if (b == nullptr) return;
    PDP_GLBVAR& m = *b->pstGlbVars;
    // The helper gets the current switch and the requested one, the module's two state flags, and
    // the means to allocate or release the buffers when the switch changes.
    CORR_FollowSwitch(h, h.*kBlock, m.bEnablePhaseProcess, dyn.ucEnableDeALI, m.bEnableInitOnce,
                      m.bHasPhaseEdgeCreated, [&] { AllocateInputSize(h, b); }, PDP_ReleaseDynBuffers);
}

void TakeCoorMap(GLB_BUFFERS& h, const GLB_FIXVAR& v, COOR_MAP* map) {
    auto* b = CORR_BlockWithVars<Block>(h, kBlock);
    if (b == nullptr) return;
    // The map must be stored first: the edge call below is not given it and can reach it only
    // through the block.
    b->pstGlbVars->pstCoorMap = map;
    PDP_CreatePhaseEdgeFlag(b, v.stWorkSensorStatus.ePixelPhaseMode, v.stCaliSensorStatus.eCaliBinningMode, v.usInWidth);
}

}  // namespace

// No calibration entries are set, since this module loads no calibration of its own.
extern const CorrModule kCorrModulePDP = {
    .block = kBlock,
    .name = "pGlbBuffer_PDP",
    .allocateFix = AllocateFix,
    .release = PDP_ReleaseGlbBuffers,
    .initVars = InitVars,
    .allocateDyn = AllocateDyn,
    .applyDynamic = ApplyDynamic,
    .takeCoorMap = TakeCoorMap,
};

}  // namespace NAMESPACE_CORR
