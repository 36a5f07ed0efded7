/*
 * Builds, checks, reconfigures and frees the handle every post-processing call works on. Creation
 * goes from the handle block to the fixed variables, the module blocks and their variables, the
 * shared planes and at last the per-image buffers, each step using what the earlier ones stored.
 * Modules are reached by list index through Slot and driven through their ops hooks.
 * ObtainDynBuffers and GiveBackDynBuffers keep the held bits and the byte total in step. After a
 * parameter change, GLB_ReconcileModuleBuffers compares those bits with the modules now in use.
 * Failures are reported as bits ORed into a caller's word or returned.
 */
#include "handle.h"

#include "base/team_size.h"
#include "diagnostics.h"
#include "pp_modules.h"

namespace NAMESPACE_PP {

namespace {

// The cast is unchecked, so every module block must begin with a Module_Buffer_Head; byte counts
// and pstGlbVars are read through it without knowing the module's own type.
Module_Buffer_Head* Head(void* block) {
    return static_cast<Module_Buffer_Head*>(block);
}

// The one is unsigned so that i = 31, the last index kMaxModules permits, is still a defined
// shift. Bit(3) is 8.
uint32_t Bit(int i) {
    return uint32_t{1} << i;
}

// Where the handle keeps the block of module i of its list.
void*& Slot(GLB_BUFFERS& glb, int i) {
    // m.block is a pointer to a member of GLB_BUFFERS: with it the block lives in a named field,
    // without it in pModuleBlocks at the list index. A reference is returned so that callers can
    // store a new block or let a release hook null it.
    const PpModule& m = *glb.stModules.first[i];
    return m.block != nullptr ? glb.*m.block : glb.pModuleBlocks[i];
}

// Place of the module in the handle's list, or -1: the record with its handle field (a copy of
// a record names the same block), or this very record for one without a field.
int ModuleIndex(const GLB_BUFFERS& glb, const PpModule& m) {
    for (int i = 0; i < glb.stModules.count; ++i) {
        const PpModule* held = glb.stModules.first[i];
        if (m.block != nullptr ? held->block == m.block : held == &m) return i;
    }
    return -1;
}

// Per-image buffers of module i of the handle at the handle's size, counted into the handle.
// False when they could not all be had; the module then holds none.
bool ObtainDynBuffers(GLB_BUFFERS& glb, int i) {
    const PpModule& m = *glb.stModules.first[i];
    void* block = Slot(glb, i);
    // A module with no allocation hook or no block counts as a success, but its held bit stays
    // clear.
    if (m.ops->AllocateDynGlbBuffers == nullptr || block == nullptr) return true;
    Module_Buffer_Head* head = Head(block);
    // Only the growth of the module's own counter is added to the handle: going from 1000 to 5000
    // bytes adds 4000, so bytes counted earlier are not counted twice.
    const uint32_t before = head->uiDynBufferBytes;
    const GLB_FIXVAR& fix = *glb.pstGlbFixVars;
    const bool ok =
        m.ops->AllocateDynGlbBuffers(block, fix.usWidth, fix.usHeight, glb.pstGlbDynBuffers);
    glb.uiDynBufferBytes += head->uiDynBufferBytes - before;
    glb.uiDynBuffersHeld |= Bit(i);
    return ok;
}

void GiveBackDynBuffers(GLB_BUFFERS& glb, int i) {
    const PpModule& m = *glb.stModules.first[i];
    void*& block = Slot(glb, i);
    // Cleared ahead of the early return, so a module without a release hook also stops counting as
    // held.
    glb.uiDynBuffersHeld &= ~Bit(i);
    if (m.ops->ReleaseDynBuffers == nullptr || block == nullptr) return;
    // Must come before the hook, which gets the address of the slot and may null it, taking the
    // counter out of reach.
    glb.uiDynBufferBytes -= Head(block)->uiDynBufferBytes;
    m.ops->ReleaseDynBuffers(&block);
    // A block that survives starts again from zero; a stale count would be taken off the handle's
    // total a second time at the next give-back.
    if (block != nullptr) Head(block)->uiDynBufferBytes = 0;
}

// Records the size really held, 0 on failure. A failed plane only sets the init bit, so the planes
// after it are still tried.
template <class T>
void AllocatePlane(T*& plane, std::size_t bytes, std::size_t& held, GLB_BUFFERS& glb,
                   unsigned int* init) {
    plane = static_cast<T*>(PP_Calloc(bytes));
    held = plane == nullptr ? 0 : bytes;
    if (plane == nullptr) *init |= PP_INIT_FAIL_GLB_BUFFER_ALLOCATE;
    glb.uiDynBufferBytes += static_cast<uint32_t>(held);
}

// The shared planes, sized for the image and the worst window of the team the filters use.
void AllocateSharedPlanes(GLB_BUFFERS& glb, int w, int h, unsigned int* init) {
    glb.pstGlbDynBuffers = PP_New<GLB_DYN_BUFFERS>();
    if (glb.pstGlbDynBuffers == nullptr) {
        *init |= PP_INIT_FAIL_GLB_BUFFER_ALLOCATE;
        return;
    }
    glb.uiDynBufferBytes += sizeof(GLB_DYN_BUFFERS);
    GLB_DYN_BUFFERS& d = *glb.pstGlbDynBuffers;
    // The team size is read once, here. Nothing in this code enlarges the planes later, so they
    // suit only teams whose windows fit these sizes.
    const Global_Dynamic_Buffer_Bytes want = GLB_DynPlaneBytes(w, h, qo::TeamSize());
    AllocatePlane(d.pusDepth, want.pusDepth, d.stBytes.pusDepth, glb, init);
    AllocatePlane(d.pucFlag, want.pucFlag, d.stBytes.pucFlag, glb, init);
    AllocatePlane(d.pusExpandImgTemp, want.pusExpandImgTemp, d.stBytes.pusExpandImgTemp, glb, init);
    AllocatePlane(d.pucExpandFlagTemp, want.pucExpandFlagTemp, d.stBytes.pucExpandFlagTemp, glb,
                  init);
    AllocatePlane(d.pucConfidenceTemp, want.pucConfidenceTemp, d.stBytes.pucConfidenceTemp, glb,
                  init);
    AllocatePlane(d.pcPointCloudTemp, want.pcPointCloudTemp, d.stBytes.pcPointCloudTemp, glb, init);
    AllocatePlane(d.pusTemp, want.pusTemp, d.stBytes.pusTemp, glb, init);
}

// The planes go before the structure that holds their addresses. Null is accepted because a handle
// given up early never got the structure.
void FreeSharedPlanes(GLB_DYN_BUFFERS*& d) {
    if (d == nullptr) return;
    PP_Free(d->pusDepth);
    PP_Free(d->pucFlag);
    PP_Free(d->pusExpandImgTemp);
    PP_Free(d->pucExpandFlagTemp);
    PP_Free(d->pucConfidenceTemp);
    PP_Free(d->pcPointCloudTemp);
    PP_Free(d->pusTemp);
    PP_Free(d);
}

// Everything the handle block points to; the block itself stays.
void CleanUpGlbBuffersPointer(GLB_BUFFERS& glb) {
    // With the self address gone, GLB_IsGlbBufferValid refuses the block from here on.
    glb.pGlbBufferAddress = nullptr;
    glb.uiFixBufferBytes = 0;
    glb.uiDynBufferBytes = 0;
    PP_Free(glb.pstGlbFixVars);
    for (int i = 0; i < glb.stModules.count; ++i) {
        void*& block = Slot(glb, i);
        // Null slots belong to modules AllocateModuleBlocks never reached. GiveBackDynBuffers is
        // not called on this path, so this hook has to free the per-image buffers along with the
        // fixed block.
        if (block != nullptr) glb.stModules.first[i]->ops->ReleaseGlbBuffers(&block);
    }
    glb.uiDynBuffersHeld = 0;
    FreeSharedPlanes(glb.pstGlbDynBuffers);
}

// Every module's fixed block, in the modules' order. False (bit and log line written) when one
// could not be had.
bool AllocateModuleBlocks(GLB_BUFFERS& glb, unsigned int* init, const char* pcLog) {
    for (int i = 0; i < glb.stModules.count; ++i) {
        void* block = glb.stModules.first[i]->ops->AllocateFixGlbBuffers();
        if (block == nullptr) {
            *init |= PP_INIT_FAIL_GLB_BUFFER_ALLOCATE;
            DBG_Append(pcLog,
                       "\n    PP_ARITH_FAIL_GLB_BUFFER_ALLOCATE:\n"
                       "    ------ pGlbBuffer_BF = %p, pGlbBuffer_MF = %p\n",
                       glb.pGlbBuffer_BF, glb.pGlbBuffer_MF);
            // Blocks obtained so far stay in their slots, where the caller's GLB_ReleaseHandle
            // finds and frees them.
            return false;
        }
        Slot(glb, i) = block;
        glb.uiFixBufferBytes += Head(block)->uiFixBufferBytes;
    }
    return true;
}

void InitModuleVars(GLB_BUFFERS& glb) {
    const PP_DYNPARA& now = glb.pstGlbFixVars->stDynParas;
    for (int i = 0; i < glb.stModules.count; ++i) {
        const PpModule& m = *glb.stModules.first[i];
        // Judged by the parameters as they stand at creation, not by those a later configuration
        // brings.
        if (m.varsOnlyWhenUsed && !GLB_IsModuleUsed(m, now)) continue;
        void* block = Slot(glb, i);
        if (m.ops->InitGlbVars != nullptr && block != nullptr) m.ops->InitGlbVars(block);
    }
}

// The per-image buffers held from init: those of the modules held for the handle's life, of
// diagnostics when cost timing is on, and of an on-demand module the parameters at init use.
void AllocateInitDynBuffers(GLB_BUFFERS& glb, bool costTime, unsigned int* init) {
    const PP_DYNPARA& now = glb.pstGlbFixVars->stDynParas;
    for (int i = 0; i < glb.stModules.count; ++i) {
        const PpModule& m = *glb.stModules.first[i];
        // Use by the current parameters is enough by itself, whatever the module's buffer policy;
        // the other two cases hold buffers even while the module is unused.
        const bool wanted = m.buffers == PpBuffers::kFromInit ||
                            (m.buffers == PpBuffers::kWithCostTime && costTime) ||
                            GLB_IsModuleUsed(m, now);
        // One module's failure does not stop the loop; the others still get their buffers.
        if (wanted && !ObtainDynBuffers(glb, i)) *init |= PP_INIT_FAIL_GLB_BUFFER_ALLOCATE;
    }
}

// Cost timing is on for the handle's life when asked for and its records exist; the init
// steps' times are kept then.
void DecideCostTime(GLB_BUFFERS& glb, bool costTime, Debug_CostTimesInfo_Init& times) {
    auto* dbg = static_cast<Debug_Global_Buffer_Pointer*>(glb.pGlbBuffer_DBG);
    if (dbg == nullptr || dbg->pstGlbVars == nullptr) return;
    // pstGlbVarsDyn is looked at here, so this must run after AllocateInitDynBuffers has had its
    // chance to provide it; without it timing stays off even when asked for.
    dbg->pstGlbVars->bEnableCalcCostTime = costTime && dbg->pstGlbVarsDyn != nullptr;
    if (dbg->pstGlbVars->bEnableCalcCostTime != 1) return;
    // The sum covers the four steps after the handle block's own allocation, whose time is kept
    // apart: steps of 1, 2, 3 and 4 ms give 10.
    times.fCostTimeMS_PRE_InitOnce =
        times.fCostTimeMS_InitOnce_SetGlbFixVars + times.fCostTimeMS_InitOnce_AllocateFixBuffers +
        times.fCostTimeMS_InitOnce_SetModuleArithInit +
        times.fCostTimeMS_InitOnce_AllocateDynBuffers;
    dbg->pstGlbVarsDyn->stCostTimeInit = times;
}

}  // namespace

bool GLB_IsGlbBufferValid(const GLB_BUFFERS* glb, unsigned int* puiSuccFlag) {
    unsigned int bits = 0;
    if (glb == nullptr) {
        bits = PP_ARITH_FAIL_INVALID_OUTER_BUFFER;
    } else if (glb->pGlbBufferAddress != glb) {
        // Catches a handle block that was copied elsewhere: the copy still carries the address of
        // the original.
        bits = PP_ARITH_FAIL_INVALID_OUTER_BUFFER | PP_ARITH_FAIL_OUTER_BUFFER_CHANGED;
    } else if (glb->pstGlbFixVars == nullptr) {
        bits = PP_ARITH_FAIL_INVALID_OUTER_BUFFER;
    }
    if (puiSuccFlag != nullptr) *puiSuccFlag |= bits;
    return bits == 0;
}

// Failures differ in weight: a missing handle or module block gives null, while missing fixed
// variables, shared planes or per-image buffers leave a handle and set a bit. Callers therefore
// have to look at the init word as well as the pointer.
GLB_BUFFERS* PRE_CreateHandle(unsigned int* init, int w, int h, PpModuleList modules,
                              BBOOL bEnableCostTime, const char* pcLog) {
    CalcCostTime mark{};
    DBG_StartMark(&mark);
    auto* glb = PP_New<GLB_BUFFERS>();
    if (glb == nullptr) {
        *init |= PP_INIT_FAIL_GLB_BUFFER_ALLOCATE;
        DBG_Append(pcLog,
                   "\n    PP_ARITH_FAIL_GLB_BUFFER_ALLOCATE:\n"
                   "    ------ PP_GLBBUFFER* pstOuterGlbBuffers malloc failed\n");
        return nullptr;
    }
    glb->pGlbBufferAddress = glb;
    glb->uiFixBufferBytes = sizeof(GLB_BUFFERS);
    glb->stModules = modules;
    Debug_CostTimesInfo_Init times{};
    times.fCostTimeMS_AllocateGlbBuffer = DBG_MarkMS(&mark, true);

    DBG_Append(pcLog, "\nCurrent platform support SIMD, SIMD_UINT16_STEP is %d \n", 8);
    DBG_Append(pcLog, "\nCurrent thread count is %d \n", qo::TeamSize());
    glb->pstGlbFixVars = PP_New<GLB_FIXVAR>();
    if (glb->pstGlbFixVars == nullptr) {
        *init |= PP_INIT_FAIL_GLB_BUFFER_ALLOCATE;
        DBG_Append(pcLog,
                   "\n    PP_ARITH_FAIL_GLB_BUFFER_ALLOCATE: pstGlbBuffers->pstGlbFixVars "
                   "allocated failed\n");
        return glb;  // every later call refuses this handle (success bit 1)
    }
    glb->uiFixBufferBytes += sizeof(GLB_FIXVAR);
    GLB_FIXVAR& fix = *glb->pstGlbFixVars;
    fix.bInitSuccFlag = 1;
    // Narrowing is harmless only within 1..65535; a width of 65536 would be stored as 0.
    fix.usWidth = static_cast<uint16_t>(w);
    fix.usHeight = static_cast<uint16_t>(h);
    times.fCostTimeMS_InitOnce_SetGlbFixVars = DBG_MarkMS(&mark, true);

    if (!AllocateModuleBlocks(*glb, init, pcLog)) {
        GLB_ReleaseHandle(glb);
        return nullptr;
    }
    times.fCostTimeMS_InitOnce_AllocateFixBuffers = DBG_MarkMS(&mark, true);
    InitModuleVars(*glb);
    times.fCostTimeMS_InitOnce_SetModuleArithInit = DBG_MarkMS(&mark, true);
    // Has to precede the per-image buffers, because ObtainDynBuffers passes pstGlbDynBuffers to
    // each module's allocation hook.
    AllocateSharedPlanes(*glb, w, h, init);
    AllocateInitDynBuffers(*glb, bEnableCostTime == 1, init);
    times.fCostTimeMS_InitOnce_AllocateDynBuffers = DBG_MarkMS(&mark, true);

    DecideCostTime(*glb, bEnableCostTime == 1, times);
    DBG_PrintBufferBytes(pcLog, glb);
    return glb;
}

// Also works on a half-built handle, as PRE_CreateHandle needs when a module block is missing.
void GLB_ReleaseHandle(GLB_BUFFERS*& glb) {
    if (glb == nullptr) return;
    CleanUpGlbBuffersPointer(*glb);
    PP_Free(glb);
}

// A record with a handle field is answered straight from that field, even if the module is not in
// the list. One without a field is found by its own address, so a copy of such a record gives
// null.
void* GLB_ModuleBlock(const GLB_BUFFERS& glb, const PpModule& m) {
    if (m.block != nullptr) return glb.*m.block;
    const int i = ModuleIndex(glb, m);
    return i >= 0 ? glb.pModuleBlocks[i] : nullptr;
}

bool GLB_HoldsDynBuffers(const GLB_BUFFERS& glb, const PpModule& m) {
    const int i = ModuleIndex(glb, m);
    return i >= 0 && (glb.uiDynBuffersHeld & Bit(i)) != 0;
}

unsigned int GLB_ReconcileModuleBuffers(GLB_BUFFERS& glb, const char* pcLog) {
    unsigned int succ = 0;
    if (glb.pstGlbFixVars == nullptr) return succ;
    const PP_DYNPARA& now = glb.pstGlbFixVars->stDynParas;
    const auto reconcile = [&](int i) {
        const PpModule& m = *glb.stModules.first[i];
        void* block = Slot(glb, i);
        if (block == nullptr || Head(block)->pstGlbVars == nullptr) return;
        // Buffers move only when use and holding disagree: used and not held obtains, unused and
        // held gives back, and the two equal cases cost nothing. A module that stays in use thus
        // keeps its buffers from one configuration to the next.
        const bool used = GLB_IsModuleUsed(m, now);
        const bool held = (glb.uiDynBuffersHeld & Bit(i)) != 0;
        if (used && !held) {
            if (m.ops->ResetBeforeAllocation != nullptr) m.ops->ResetBeforeAllocation(block);
            if (!ObtainDynBuffers(glb, i)) {
                // ObtainDynBuffers sets the held bit even when it fails. Giving back clears it;
                // otherwise the next call would take the module as supplied and not retry.
                GiveBackDynBuffers(glb, i);
                succ |= PP_ARITH_FAIL_ALLOCATE_DYN_BUFFER;
                DBG_Append(pcLog, "\n    PP_ARITH_FAIL_ALLOCATE_DYN_BUFFER: module %d\n", i);
            }
        } else if (!used && held) {
            GiveBackDynBuffers(glb, i);
        }
    };
    // The library's order first, then any other on-demand module of the handle in its place.
    uint32_t visited = 0;
    for (const PpModule* order : PP_ModulesInReconcileOrder()) {
        const int i = ModuleIndex(glb, *order);
        // The library's order may name modules this handle was built without.
        if (i < 0) continue;
        reconcile(i);
        visited |= Bit(i);
    }
    for (int i = 0; i < glb.stModules.count; ++i) {
        // The visited bits stop a second attempt in the same call for a module that just failed.
        // Modules outside the library's order with another buffer policy are left alone, so
        // buffers held from init stay.
        if ((visited & Bit(i)) == 0 && glb.stModules.first[i]->buffers == PpBuffers::kOnDemand) reconcile(i);
    }
    return succ;
}

// Hands on whatever stDynParas holds now, so new parameters must be stored there first. Modules
// without an applyDynamic hook are passed over.
void GLB_ApplyModuleParas(GLB_BUFFERS& glb) {
    if (glb.pstGlbFixVars == nullptr) return;
    for (int i = 0; i < glb.stModules.count; ++i) {
        const PpModule& m = *glb.stModules.first[i];
        if (m.applyDynamic != nullptr) m.applyDynamic(Slot(glb, i), glb.pstGlbFixVars->stDynParas);
    }
}

BBOOL PRE_IsImgUniform(const uint16_t* pusImage, int iLen) {
    if (pusImage == nullptr || iLen < 1) return 1;
    // Stops at the first difference: 5, 5, 7 ends at i = 2, while a single pixel never enters the
    // loop and counts as uniform.
    for (int i = 1; i < iLen; ++i) {
        if (pusImage[i] != pusImage[0]) return 0;
    }
    return 1;
}

BBOOL PRE_IsImgAllZeros(const uint16_t* pusImage, int iLen) {
    if (pusImage == nullptr || iLen < 1) return 1;
    // Once the image is uniform the first pixel speaks for all: 0, 0, 0 gives 1 and 4, 4, 4 gives
    // 0.
    return PRE_IsImgUniform(pusImage, iLen) == 1 && pusImage[0] == 0;
}

ImageFit PRE_ImageFitsHandle(const PP_IMG* img, const GLB_FIXVAR& fix) {
    if (img == nullptr || img->pcBuffer == nullptr || img->usWidth == 0 || img->usHeight == 0) {
        return IMAGE_ABSENT;
    }
    // The size must match exactly, so a smaller image is refused too: on a 640 x 480 handle, 320 x
    // 240 gives IMAGE_WRONG_SIZE. A zero width or height was already reported as IMAGE_ABSENT.
    return img->usWidth == fix.usWidth && img->usHeight == fix.usHeight ? IMAGE_FITS
                                                                        : IMAGE_WRONG_SIZE;
}

}  // namespace NAMESPACE_PP
