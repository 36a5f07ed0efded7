// White-board detection and repair in the correction handle.
#include "calibration_corrections/white_board.h"

#include <algorithm>

#include "correction/road_trace.h"
#include "correction/modules/correction_module.h"
#include "correction/modules/input_records.h"
#include "correction/modules/module_setters.h"
#include "correction/output_images.h"

namespace NAMESPACE_CORR {
namespace {
using Block = WB_GLB_BUFFERS;
// The helpers below, the switch and the registration all find the block through this one constant.
constexpr auto kBlock = &GLB_BUFFERS::pGlbBuffer_WB;

void* AllocateFix(const GLB_FIXVAR&) { return WB_AllocateFixGlbBuffers(); }
void InitVars(GLB_BUFFERS& h) { WB_InitGlbVars(h.*kBlock); }

unsigned int AllocateDyn(GLB_BUFFERS& h, std::FILE* /*fpCostTimeLog*/) {
    auto* b = CORR_BlockWithVars<Block>(h, kBlock);
    // The null test has to precede the read of the switch; both cases report 0 added bytes.
    if (b == nullptr || b->pstGlbVars->bEnableCorrect != 1) return 0;
    const GLB_FIXVAR& v = *h.pstGlbFixVars;
    return CORR_GrownDynBytes(
        b, [&] { WB_AllocateDynGlbBuffers(b, v.usOutWidth, v.usOutHeight, b->pstGlbVars->ucCacheFrms); });
}

}  // namespace

// ---- Input record and frame step

void CRR_SetCorrectInParasWB(GLB_BUFFERS* pstGlbBuffers, WBCorrectInputParas* pstInParas) {
    if (pstInParas == nullptr || !CRR_HasFixVars(pstGlbBuffers)) return;
    pstInParas->pThisGlbBuffer = pstGlbBuffers->pGlbBuffer_WB;
    pstInParas->usWidth = pstGlbBuffers->pstGlbFixVars->usOutWidth;
    pstInParas->usHeight = pstGlbBuffers->pstGlbFixVars->usOutHeight;
}

// Returns whether the repair was run, not whether it succeeded: a failed detection still returns
// true and shows only in bWBDetectSuccFlag. h, its fixed variables and out must not be null, since
// they are dereferenced before any test.
bool CRR_RunWhiteBoardRepair(GLB_BUFFERS* h, CORR_OUTDATAS* out, unsigned int uiSuccFlag) {
    const auto* wb = static_cast<const WB_GLB_BUFFERS*>(h->pGlbBuffer_WB);
    GLB_FIXVAR& v = *h->pstGlbFixVars;
    // Only a depth descriptor that holds this frame's image is repaired in place.
    auto* depth = reinterpret_cast<uint16_t*>(MAINC_HeldOutImage(out->pstOutDepth));
    // The pointer tests stand before the switch they protect. The repair also needs a loaded
    // calibration, at least one frequency and a frame without failure bits so far.
    if (wb == nullptr || wb->pstGlbVars == nullptr || wb->pstGlbVars->bEnableCorrect != 1 || depth == nullptr ||
        v.ucModFreqsNum == 0 || v.bLoadCaliParasSuccFlag != 1 || uiSuccFlag != 0) {
        return false;
    }
    WB_INPARAS in{};
    CRR_SetCorrectInParasWB(h, &in);
    WB_OUTPARAS result{};
    MAINC_TraceRoadStep("WB");
    // A result of 0 means success. The region is stored only then; after a failure the earlier
    // rectangle stays in place, so readers must look at bWBDetectSuccFlag first.
    if (WB_CorrectWBAbnormalPnts(depth, &in, &result) == 0) {
        v.bWBDetectSuccFlag = 1;
        v.rsWBRegionRect = result.rsWBRegion;
    } else {
        v.bWBDetectSuccFlag = 0;
    }
    return true;
}

// ---- Switch

void CRR_SetWhiteBoard(GLB_BUFFERS* h, unsigned char ucEnableDetectWB, unsigned char ucEnableCorrectWB,
                       unsigned char ucCacheFrms) {
    // h is dereferenced here, so it must not be null.
    auto* wb = CORR_BlockWithVars<Block>(*h, kBlock);
    if (wb == nullptr) return;
    WB_GLBVAR& m = *wb->pstGlbVars;
    const GLB_FIXVAR& v = *h->pstGlbFixVars;
    // Reduced to exactly 0 or 1; a request of 2 counts as off.
    m.bEnableFixAbormalPnts = ucEnableCorrectWB == 1 ? 1 : 0;
    // Clamped before the allocation below, which sizes the cache by this stored count.
    m.ucCacheFrms = std::min<unsigned char>(ucCacheFrms, kWbCacheFrmsMax);
    if (ucEnableDetectWB == 1) {
        // Switching on, or a new cache count while on: the buffers follow (a cache of another
        // count is replaced and the histories restart), so the cache never runs past its frames.
        if (m.bEnableCorrect != 1) m.bEnableInitOnce = 1;
        // The old size must be taken before the call, because the allocation can replace buffers.
        // With a handle total of 1000, 200 before and 300 after, the total becomes 1000 - 200 +
        // 300 = 1100.
        const unsigned int before = GLB_ModuleDynBytes(wb);
        WB_AllocateDynGlbBuffers(wb, v.usOutWidth, v.usOutHeight, m.ucCacheFrms);
        // The total is unsigned, so the min stops it at 0 instead of letting it wrap to a huge
        // number.
        h->uiDynBufferBytes -= std::min(before, h->uiDynBufferBytes);
        h->uiDynBufferBytes += GLB_ModuleDynBytes(wb);
        m.bEnableCorrect = 1;
    } else if (m.bEnableCorrect == 1) {
        // The size has to be read while the buffers still exist; after the release it would no
        // longer show what was given back.
        h->uiDynBufferBytes -= std::min(GLB_ModuleDynBytes(wb), h->uiDynBufferBytes);
        WB_ReleaseDynBuffers(wb);
        m.bEnableCorrect = 0;
    }
}

// No applyDynamic is registered: the switch and the cache count change through CRR_SetWhiteBoard
// instead.
extern const CorrModule kCorrModuleWB = {
    .block = kBlock,
    .name = "pGlbBuffer_WB",
    .allocateFix = AllocateFix,
    .release = WB_ReleaseGlbBuffers,
    .initVars = InitVars,
    .allocateDyn = AllocateDyn,
};

}  // namespace NAMESPACE_CORR
