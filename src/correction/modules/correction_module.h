// One correction module's wiring into the correction handle: which block of the handle it owns,
// when it exists, and what it does at each step of the handle's life. Each module fills one
// record in its own file under src/correction/modules/; the handle, the once-init, the
// calibration reader, the dynamic configuration, the per-frame init, the phase differences, the
// single-frequency pass and the frame's reports loop over CORR_Modules() (or a report's list of
// records) in its order.
// A step the module has nothing to do in is left out of its record (NULL).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "correction/calibration_payloads.h"
#include "correction/correction_handle.h"
#include "correction/input_burst.h"
#include "qo_namespaces.h"

namespace NAMESPACE_CORR {

// The single-frequency pipeline's records (depth/sf_pipeline.h), which the modules' takeFrame
// hooks fill; the framework passes them on by reference only.
typedef struct SFreqPipelineFrameParas SP_FRMPARAS;
typedef struct SFreqPipelineInputParas SP_INPARAS;
// The phase differences' record (depth/phase_diff.h), which the takePhaseDiff hooks fill.
typedef struct PDPInputOutputParas PDP_INOUTPARAS;

bool CORR_Always(const GLB_FIXVAR&);

// One frequency's single-frequency pass while the modules hand it their tables.
struct CorrFrameTake {
    SP_FRMPARAS& frm;
    const SP_INPARAS& in;  // the pass's record of the frequency (size, frequency id)
    int slot;              // the calibration slot the frequency reads
    // For the monitor point: the column offsets the fixed-pattern table carries (null: none, also
    // without a fixed-pattern table) over iFoldedOffsetLen columns, and the slot's global offset.
    const int32_t* piFoldedOffsetLSB = nullptr;
    int iFoldedOffsetLen = 0;
    float fOffsetGlobalMM = 0.0f;
};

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
    // After the per-slot loads of a calibration: what the handle takes from the loaded slots.
    void (*slotsLoaded)(const GLB_BUFFERS&, GLB_FIXVAR&) = nullptr;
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

    // ---- Frame time
    // The start of each frame, before its input is parsed.
    void (*startFrame)(GLB_BUFFERS&) = nullptr;
    // Whether the module's step runs in this frame: its block holds its variables and their
    // switch (bEnableCorrect) is exactly 1.
    bool (*switchedOn)(const GLB_BUFFERS&) = nullptr;
    // The module's bit of the frame's abnormal word (CORR_ARITH_ABNORMAL_CORRECT_*_FAIL), with
    // its run-log line; 0: it has none.
    unsigned int abnormalBit = 0;
    // What the single-frequency pass takes from the module for one frequency: its tables of the
    // frequency's calibration slot into the pass's frame record, left as they are while the module
    // is off or holds none. Called in the order of CORR_Modules().
    void (*takeFrame)(GLB_BUFFERS&, CorrFrameTake&) = nullptr;
    // What the phase differences of a frequency take from the module: its reference levels into
    // their record, left as they are while it holds none. Called in the order of CORR_Modules().
    void (*takePhaseDiff)(const GLB_BUFFERS&, PDP_INOUTPARAS&) = nullptr;
    // Table built for this slot: true when the module is on, holds a loaded calibration for the
    // slot one of the frame's frequencies reads, and built no table from it (the pass goes
    // without its correction).
    bool (*tableMissing)(const GLB_BUFFERS&) = nullptr;
    // Bound to this frequency: true when the module is on and the records one of the frame's
    // frequencies reads are not usable records of that frequency (another frequency's, none
    // bound to it, or its own refused or not allocated); records the block lacks only when
    // another of the frame's frequencies has the module's.
    bool (*unboundFreq)(const GLB_BUFFERS&) = nullptr;
};

// Every module record, each defined in its module's file.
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

template <class Block, void* GLB_BUFFERS::* kBlock>
bool CORR_SwitchedOn(const GLB_BUFFERS& h) {
    const auto* b = CORR_BlockWithVars<Block>(h, kBlock);
    return b != nullptr && b->pstGlbVars->bEnableCorrect == 1;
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

// Whether `pred` holds for one of the frame's frequencies f (at most 4).
template <class Pred>
bool CORR_AnyFrameFreq(const GLB_BUFFERS& h, Pred&& pred) {
    const int freqs = std::min<int>(h.pstGlbFixVars->ucModFreqsNum, 4);
    for (int f = 0; f < freqs; ++f) {
        if (pred(f)) return true;
    }
    return false;
}

// The calibration slot frame frequency f reads (ucEBD2CaliFreqID; 4 or more reads slot 0).
inline int CORR_CaliSlotOf(const GLB_BUFFERS& h, int f) {
    const uint8_t id = h.pstGlbFixVars->ucEBD2CaliFreqID[f];
    return id < 4 ? id : 0;
}

// Table built for this slot, for a per-slot module: true when it is on, holds a loaded
// calibration for the slot of one of the frame's frequencies and has no table built from it;
// kBuilt names the module's table-built marks.
template <class Block, void* GLB_BUFFERS::* kBlock, auto kBuilt>
bool CORR_TableMissing(const GLB_BUFFERS& h) {
    if (!CORR_SwitchedOn<Block, kBlock>(h)) return false;
    const auto& v = *static_cast<const Block*>(h.*kBlock)->pstGlbVars;
    return CORR_AnyFrameFreq(h, [&](int f) {
        const int slot = CORR_CaliSlotOf(h, f);
        return v.bCaliParaLoadSucc[slot] == 1 && (v.*kBuilt)[slot] != 1;
    });
}

// Bound to this frequency, for a per-slot module: true when it is on and the records one of the
// frame's frequencies reads are not usable records of that frequency: the slot holds records
// loaded for another frequency (the frequency matched no slot and reads its own index), or the
// slot's load failed for any reason but the block lacking the entry: a frequency the block has
// no records of, a payload refused as malformed, a record or array not allocated. kNoEntry holds
// the module's load bits that say the block lacks it (no calibration, no table entry, entry
// flagged absent). A lacking entry is reported only when another of the frame's frequencies
// reads loaded records of the module: the block has the module, but not for this frequency; a
// calibration without the module says nothing. The records are those of the frequency's
// calibration slot (ucEBD2CaliFreqID), or with kOwnSlot of its own slot.
template <class Block, void* GLB_BUFFERS::* kBlock, uint32_t kNoEntry, bool kOwnSlot = false>
bool CORR_UnboundFreq(const GLB_BUFFERS& h) {
    if (!CORR_SwitchedOn<Block, kBlock>(h)) return false;
    const auto& v = *static_cast<const Block*>(h.*kBlock)->pstGlbVars;
    const GLB_FIXVAR& fix = *h.pstGlbFixVars;
    const auto slotOf = [&](int f) { return kOwnSlot ? f : CORR_CaliSlotOf(h, f); };
    const bool moduleInBlock = CORR_AnyFrameFreq(h, [&](int f) { return v.bCaliParaLoadSucc[slotOf(f)] == 1; });
    return CORR_AnyFrameFreq(h, [&](int f) {
        const int slot = slotOf(f);
        if (v.bCaliParaLoadSucc[slot] == 1) return fix.usCaliModFreqsMHZ[slot] != PRE_BindingMHzOf(fix, f);
        return moduleInBlock || (v.uiCaliParaLoadSuccFlag[slot] & ~kNoEntry) != 0;
    });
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
