// One correction module's wiring into the correction handle: which block of the handle it owns,
// when it exists, and what it does at each step of the handle's life. Each module fills one
// record in its own file under src/correction/modules/; the handle, the once-init, the
// calibration reader and the dynamic configuration loop over CORR_Modules() in its order.
// A step the module has nothing to do in is left out of its record (NULL).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "correction/calibration_payloads.h"
#include "correction/correction_handle.h"
#include "qo_namespaces.h"

namespace NAMESPACE_CORR {

bool CORR_Always(const GLB_FIXVAR&);

// Outcome of a module's once step and table builds.
enum class CorrPrepared {
    kDone,         // built, or nothing to build
    kTableFailed,  // a table build reported bits (logged): the pass fails, the others still run
    kStop,         // the pass stops here and fails
};

struct CorrModule {
    void* GLB_BUFFERS::* block;
    const char* name;                                 // field name, for the allocation failure report
    bool (*wanted)(const GLB_FIXVAR&) = CORR_Always;  // whether the block is allocated at all
    bool required = true;                             // must exist (when wanted) for init to go on

    // Fixed block, allocated before the calibration is read; released with the handle.
    void* (*allocateFix)(const GLB_FIXVAR&) = nullptr;
    void (*release)(void**) = nullptr;
    // Starting values of the module's variables, once per init.
    void (*initVars)(GLB_BUFFERS&) = nullptr;
    // Calibration of a module with one record, and of a module with one record per work slot
    // (slot s bound to calibration frequency id, -1: none); pcFPPN is the separate FPPN block.
    void (*loadCali)(GLB_BUFFERS&, const CaliBlockView&, GLB_FIXVAR&) = nullptr;
    void (*loadCaliSlot)(GLB_BUFFERS&, const CaliBlockView&, GLB_FIXVAR&, int iSlot, int8_t cCaliId,
                         const char* pcFPPN, std::FILE* fpLog) = nullptr;
    // The slot forgets its calibration frequency (values, load results, built tables).
    void (*forgetSlot)(GLB_BUFFERS&, int iSlot) = nullptr;
    // No usable calibration: the module's load results say so.
    void (*markNoCali)(GLB_BUFFERS&, int iSlots) = nullptr;
    // Image-size work buffers, once the calibration is known; returns the bytes added.
    unsigned int (*allocateDyn)(GLB_BUFFERS&, std::FILE* fpCostTimeLog) = nullptr;
    // The module's part of a dynamic configuration.
    void (*applyDynamic)(GLB_BUFFERS&, const CORR_DYNPARA&) = nullptr;
    // The calibration-to-work pixel mode and the output-to-calibration map, once built.
    void (*takePixelMode)(GLB_BUFFERS&, CALI_CORR_PIXEL_MODE) = nullptr;
    void (*takeCoorMap)(GLB_BUFFERS&, const GLB_FIXVAR&, COOR_MAP*) = nullptr;
    // Once step and table pre-calculation, with the maximum frequency of the calibration; run
    // in the order of CORR_ModulesInPrepareOrder(), which the tables built from each other set.
    CorrPrepared (*prepare)(GLB_BUFFERS&, int iMaxFreq, std::FILE* fpLog) = nullptr;
    // The module's state files, written with the monitor point's first frame.
    void (*printState)(const GLB_BUFFERS&, const GLB_FIXVAR&) = nullptr;
};

// Every module, in allocation order (which is also the order of every loop over them).
struct CorrModuleList {
    const CorrModule* const* begin() const { return first; }
    const CorrModule* const* end() const { return first + count; }
    const CorrModule* const* first;
    int count;
};
CorrModuleList CORR_Modules();
// The modules with a once step, in the order their tables need each other: depth calculation
// first; per frequency wiggling, offsets, then FPPN (which folds the offsets in); the fusion
// table; bad points, lens, the two-phase reference and the point cloud.
CorrModuleList CORR_ModulesInPrepareOrder();
const CorrModule* CORR_FindModule(void* GLB_BUFFERS::* block);

// The module's block with its variables, or NULL.
template <class Block>
Block* CORR_BlockWithVars(const GLB_BUFFERS& h, void* GLB_BUFFERS::* block) {
    auto* b = static_cast<Block*>(h.*block);
    return b != nullptr && b->pstGlbVars != nullptr ? b : nullptr;
}

// Dynamic bytes a module block gained through `allocate`.
template <class Allocate>
unsigned int CORR_GrownDynBytes(const void* block, Allocate&& allocate) {
    const unsigned int before = GLB_ModuleDynBytes(block);
    allocate();
    return GLB_ModuleDynBytes(block) - before;
}

// A module whose work buffers follow its dynamic switch: turning on allocates them and re-arms
// the module's once step (its created mark cleared), turning off frees them and clears both;
// the handle's dynamic byte count follows. Asking for the state it is in changes nothing.
template <class Allocate>
void CORR_FollowSwitch(GLB_BUFFERS& h, void*& block, BBOOL& enabled, unsigned char want, BBOOL& initOnce,
                       BBOOL& created, Allocate allocate, void (*release)(void**)) {
    const bool on = want == 1;
    if (on && enabled != 1) {
        h.uiDynBufferBytes += CORR_GrownDynBytes(block, allocate);
        initOnce = 1;
        created = 0;
    } else if (!on && enabled == 1) {
        h.uiDynBufferBytes -= std::min(GLB_ModuleDynBytes(block), h.uiDynBufferBytes);
        release(&block);
        initOnce = 0;
        created = 0;
    }
    enabled = on ? 1 : 0;
}

// ---- Steps many modules take alike ----------------------------------------------------------

template <class Block, void* GLB_BUFFERS::* kBlock>
void CORR_TakePixelMode(GLB_BUFFERS& h, CALI_CORR_PIXEL_MODE mode) {
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) b->pstGlbVars->eCaliCorrPixelMode = mode;
}

template <class Block, void* GLB_BUFFERS::* kBlock>
void CORR_TakeCoorMap(GLB_BUFFERS& h, const GLB_FIXVAR& /*v*/, COOR_MAP* map) {
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) b->pstGlbVars->pstCoorMap = map;
}

// The module's dynamic switch is its bEnableCorrect.
template <class Block, void* GLB_BUFFERS::* kBlock, unsigned char CORR_DYNPARA::* kSwitch>
void CORR_ApplySwitch(GLB_BUFFERS& h, const CORR_DYNPARA& dyn) {
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) b->pstGlbVars->bEnableCorrect = dyn.*kSwitch;
}

// No calibration: a module with one record, and one with a record per work slot.
template <class Block, void* GLB_BUFFERS::* kBlock, uint32_t kBit>
void CORR_MarkNoCali(GLB_BUFFERS& h, int /*iSlots*/) {
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) {
        b->pstGlbVars->bCaliParaLoadSucc = 0;
        b->pstGlbVars->uiCaliParaLoadSuccFlag |= kBit;
    }
}

template <class Block, void* GLB_BUFFERS::* kBlock, uint32_t kBit>
void CORR_MarkNoCaliSlots(GLB_BUFFERS& h, int iSlots) {
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) {
        for (int s = 0; s < iSlots; ++s) {
            b->pstGlbVars->bCaliParaLoadSucc[s] = 0;
            b->pstGlbVars->uiCaliParaLoadSuccFlag[s] |= kBit;
        }
    }
}

// A per-slot module's slot forgets its record values, load results and once step; `tables`
// forgets what the module built from them.
template <class Block, class Tables>
void CORR_ForgetSlot(GLB_BUFFERS& h, void* GLB_BUFFERS::* block, int s, Tables&& tables) {
    auto* b = CORR_BlockWithVars<Block>(h, block);
    if (b == nullptr) return;
    auto& vars = *b->pstGlbVars;
    if (auto* rec = b->pstCaliParas[s]; rec != nullptr) *rec = {};
    vars.bCaliParaLoadSucc[s] = 0;
    vars.uiCaliParaLoadSuccFlag[s] = 0;
    vars.bEnableInitOnce[s] = 1;
    tables(*b, vars);
}

// A table build's bits: logged with the module's name and frequency; true when there were none.
bool CORR_TableBuilt(const char* name, int f, uint32_t bits, std::FILE* fpLog);

// Per work frequency (with a maximum frequency): fill the record, once step, and the build when
// the once step left no bit. A once step's bits (no calibration for the slot) only skip the
// build; false when a build reported bits.
template <class In, class Fill, class Once, class Build>
bool CORR_BuildEachFrequency(const GLB_BUFFERS& h, int iMaxFreq, const char* name, Fill fill, Once once, Build build,
                             std::FILE* fpLog) {
    const int freqs = std::min<int>(h.pstGlbFixVars->ucModFreqsNum, 4);
    if (iMaxFreq <= 0 || freqs <= 0) return true;
    bool ok = true;
    for (int f = 0; f < freqs; ++f) {
        In in{};
        fill(&in, static_cast<uint8_t>(f));
        uint32_t succ = 0, abnormal = 0;
        once(&in, &succ, &abnormal);
        if (succ != 0) continue;
        build(&in, &succ);
        ok = CORR_TableBuilt(name, f, succ, fpLog) && ok;
    }
    return ok;
}

inline CorrPrepared CORR_PreparedIf(bool built) { return built ? CorrPrepared::kDone : CorrPrepared::kTableFailed; }

// Work buffers of the output size, for a module that has its block; the bytes they added.
template <class Allocate>
unsigned int CORR_GrowOutImages(GLB_BUFFERS& h, void* GLB_BUFFERS::* block, Allocate&& allocate) {
    if (h.*block == nullptr) return 0;
    const int outPixels = static_cast<int>(h.pstGlbFixVars->usOutWidth) * h.pstGlbFixVars->usOutHeight;
    return CORR_GrownDynBytes(h.*block, [&] { allocate(h.*block, outPixels); });
}

}  // namespace NAMESPACE_CORR
