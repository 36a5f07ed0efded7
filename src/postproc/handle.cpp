#include "handle.h"

#include "base/team_size.h"
#include "diagnostics.h"
#include "filters/gray_mapping.h"
#include "filters/local_base.h"
#include "filters/outlier_removal.h"
#include "filters/pp_confidence.h"
#include "filters/pp_point_cloud.h"
#include "filters/spatial_denoise.h"
#include "filters/temporal_denoise.h"

namespace NAMESPACE_PP {

namespace {

constexpr void* GLB_BUFFERS::*kModuleFields[kModuleCount] = {
    &GLB_BUFFERS::pGlbBuffer_BF,  &GLB_BUFFERS::pGlbBuffer_MF,  &GLB_BUFFERS::pGlbBuffer_FIR,
    &GLB_BUFFERS::pGlbBuffer_NLM, &GLB_BUFFERS::pGlbBuffer_RDO, &GLB_BUFFERS::pGlbBuffer_CC,
    &GLB_BUFFERS::pGlbBuffer_CPC, &GLB_BUFFERS::pGlbBuffer_GM,  &GLB_BUFFERS::pGlbBuffer_DBG,
};

// Modules whose per-image buffers follow the parameters, in the order they are reconciled.
constexpr ModuleId kOnDemandOrder[] = {MOD_NLM, MOD_BF, MOD_FIR, MOD_MF, MOD_RDO, MOD_CPC};

// A module absent from the table keeps a null block; every step that needs it is skipped.
const ModuleTable kBuiltIn = [] {
    ModuleTable t{};
    t[MOD_DBG] = &kDebugModule;
    t[MOD_RDO] = &kOutlierRemovalModule;
    t[MOD_CC] = &kConfidenceModule;
    t[MOD_CPC] = &kPointCloudModule;
    t[MOD_FIR] = &kFirModule;
    t[MOD_MF] = &kMfModule;
    t[MOD_BF] = &kBfModule;
    t[MOD_NLM] = &kNlmModule;
    t[MOD_GM] = &kGrayMappingModule;
    return t;
}();

Module_Buffer_Head* Head(void* block) {
    return static_cast<Module_Buffer_Head*>(block);
}

const Module_Operations* Ops(const GLB_BUFFERS& glb, ModuleId id) {
    return glb.pstModules == nullptr ? nullptr : (*glb.pstModules)[id];
}

// Per-image buffers of one module at the handle's size, counted into the handle. False when
// they could not all be had; the module then holds none.
bool ObtainDynBuffers(GLB_BUFFERS& glb, ModuleId id) {
    const Module_Operations* ops = Ops(glb, id);
    void*& block = GLB_ModuleBlock(glb, id);
    if (ops == nullptr || ops->AllocateDynGlbBuffers == nullptr || block == nullptr) return true;
    Module_Buffer_Head* head = Head(block);
    const uint32_t before = head->uiDynBufferBytes;
    const GLB_FIXVAR& fix = *glb.pstGlbFixVars;
    const bool ok =
        ops->AllocateDynGlbBuffers(block, fix.usWidth, fix.usHeight, glb.pstGlbDynBuffers);
    glb.uiDynBufferBytes += head->uiDynBufferBytes - before;
    glb.bDynBuffersHeld[id] = 1;
    return ok;
}

void GiveBackDynBuffers(GLB_BUFFERS& glb, ModuleId id) {
    const Module_Operations* ops = Ops(glb, id);
    void*& block = GLB_ModuleBlock(glb, id);
    glb.bDynBuffersHeld[id] = 0;
    if (ops == nullptr || ops->ReleaseDynBuffers == nullptr || block == nullptr) return;
    glb.uiDynBufferBytes -= Head(block)->uiDynBufferBytes;
    ops->ReleaseDynBuffers(&block);
    if (block != nullptr) Head(block)->uiDynBufferBytes = 0;
}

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
    glb.pGlbBufferAddress = nullptr;
    glb.uiFixBufferBytes = 0;
    glb.uiDynBufferBytes = 0;
    PP_Free(glb.pstGlbFixVars);
    for (int i = 0; i < kModuleCount; ++i) {
        const auto id = static_cast<ModuleId>(i);
        void*& block = GLB_ModuleBlock(glb, id);
        const Module_Operations* ops = Ops(glb, id);
        if (block != nullptr && ops != nullptr) ops->ReleaseGlbBuffers(&block);
        glb.bDynBuffersHeld[i] = 0;
    }
    FreeSharedPlanes(glb.pstGlbDynBuffers);
}

}  // namespace

const ModuleTable& GLB_BuiltInModules() {
    return kBuiltIn;
}

void*& GLB_ModuleBlock(GLB_BUFFERS& glb, ModuleId id) {
    return glb.*kModuleFields[id];
}

bool GLB_IsGlbBufferValid(const GLB_BUFFERS* glb, unsigned int* puiSuccFlag) {
    unsigned int bits = 0;
    if (glb == nullptr) {
        bits = PP_ARITH_FAIL_INVALID_OUTER_BUFFER;
    } else if (glb->pGlbBufferAddress != glb) {
        bits = PP_ARITH_FAIL_INVALID_OUTER_BUFFER | PP_ARITH_FAIL_OUTER_BUFFER_CHANGED;
    } else if (glb->pstGlbFixVars == nullptr) {
        bits = PP_ARITH_FAIL_INVALID_OUTER_BUFFER;
    }
    if (puiSuccFlag != nullptr) *puiSuccFlag |= bits;
    return bits == 0;
}

GLB_BUFFERS* PRE_CreateHandle(unsigned int* init, int w, int h, const ModuleTable& modules,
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
    glb->pstModules = &modules;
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
    fix.usWidth = static_cast<uint16_t>(w);
    fix.usHeight = static_cast<uint16_t>(h);
    times.fCostTimeMS_InitOnce_SetGlbFixVars = DBG_MarkMS(&mark, true);

    for (int i = 0; i < kModuleCount; ++i) {
        const Module_Operations* ops = modules[i];
        if (ops == nullptr) continue;
        void* block = ops->AllocateFixGlbBuffers();
        if (block == nullptr) {
            *init |= PP_INIT_FAIL_GLB_BUFFER_ALLOCATE;
            DBG_Append(pcLog,
                       "\n    PP_ARITH_FAIL_GLB_BUFFER_ALLOCATE:\n"
                       "    ------ pGlbBuffer_BF = %p, pGlbBuffer_MF = %p\n",
                       glb->pGlbBuffer_BF, glb->pGlbBuffer_MF);
            GLB_ReleaseHandle(glb);
            return nullptr;
        }
        GLB_ModuleBlock(*glb, static_cast<ModuleId>(i)) = block;
        glb->uiFixBufferBytes += Head(block)->uiFixBufferBytes;
    }
    times.fCostTimeMS_InitOnce_AllocateFixBuffers = DBG_MarkMS(&mark, true);

    for (int i = 0; i < kModuleCount; ++i) {
        if (i == MOD_CPC && fix.stDynParas.ucEnableOutPointCloud != 1) continue;
        const Module_Operations* ops = modules[i];
        void* block = GLB_ModuleBlock(*glb, static_cast<ModuleId>(i));
        if (ops != nullptr && ops->InitGlbVars != nullptr && block != nullptr)
            ops->InitGlbVars(block);
    }
    times.fCostTimeMS_InitOnce_SetModuleArithInit = DBG_MarkMS(&mark, true);

    AllocateSharedPlanes(*glb, w, h, init);
    const bool costTime = bEnableCostTime == 1;
    for (ModuleId id : {MOD_CC, MOD_CPC, MOD_GM, MOD_DBG}) {
        if (id == MOD_CPC && fix.stDynParas.ucEnableOutPointCloud != 1) continue;
        if (id == MOD_DBG && !costTime) continue;
        if (!ObtainDynBuffers(*glb, id)) *init |= PP_INIT_FAIL_GLB_BUFFER_ALLOCATE;
    }
    times.fCostTimeMS_InitOnce_AllocateDynBuffers = DBG_MarkMS(&mark, true);

    auto* dbg = static_cast<Debug_Global_Buffer_Pointer*>(glb->pGlbBuffer_DBG);
    if (dbg != nullptr && dbg->pstGlbVars != nullptr) {
        dbg->pstGlbVars->bEnableCalcCostTime = costTime && dbg->pstGlbVarsDyn != nullptr;
        if (dbg->pstGlbVars->bEnableCalcCostTime == 1) {
            times.fCostTimeMS_PRE_InitOnce = times.fCostTimeMS_InitOnce_SetGlbFixVars +
                                             times.fCostTimeMS_InitOnce_AllocateFixBuffers +
                                             times.fCostTimeMS_InitOnce_SetModuleArithInit +
                                             times.fCostTimeMS_InitOnce_AllocateDynBuffers;
            dbg->pstGlbVarsDyn->stCostTimeInit = times;
        }
    }
    DBG_PrintBufferBytes(pcLog, glb);
    return glb;
}

void GLB_ReleaseHandle(GLB_BUFFERS*& glb) {
    if (glb == nullptr) return;
    CleanUpGlbBuffersPointer(*glb);
    PP_Free(glb);
}

bool GLB_IsModuleUsed(ModuleId id, const PP_DYNPARA& p) {
    const auto spatial = [&](int method) {
        return (p.eSDenoiseLvl_Depth >= 1 && p.eSDenoiseMethod_Depth == method) ||
               (p.eSDenoiseLvl_Gray >= 1 && p.eSDenoiseMethod_Gray == method);
    };
    const auto temporal = [&](int method) {
        return (p.eTDenoiseLvl_Depth >= 1 && p.eTDenoiseMethod_Depth == method) ||
               (p.eTDenoiseLvl_Gray >= 1 && p.eTDenoiseMethod_Gray == method);
    };
    switch (id) {
    case MOD_NLM: return spatial(PP_SDENOISE_METHOD_NLM);
    case MOD_BF: return spatial(PP_SDENOISE_METHOD_BF);
    case MOD_FIR: return temporal(PP_TDENOISE_METHOD_FIR);
    case MOD_MF: return temporal(PP_TDENOISE_METHOD_MF);
    case MOD_RDO: return p.eRDOLvl >= 1;
    case MOD_CPC: return p.ucEnableOutPointCloud == 1;
    default: return false;
    }
}

unsigned int GLB_ReconcileModuleBuffers(GLB_BUFFERS& glb, const char* pcLog) {
    unsigned int succ = 0;
    if (glb.pstGlbFixVars == nullptr) return succ;
    const PP_DYNPARA& now = glb.pstGlbFixVars->stDynParas;
    for (ModuleId id : kOnDemandOrder) {
        const Module_Operations* ops = Ops(glb, id);
        void* block = GLB_ModuleBlock(glb, id);
        if (ops == nullptr || block == nullptr || Head(block)->pstGlbVars == nullptr) continue;
        const bool used = GLB_IsModuleUsed(id, now);
        const bool held = glb.bDynBuffersHeld[id] == 1;
        if (used && !held) {
            if (ops->ResetBeforeAllocation != nullptr) ops->ResetBeforeAllocation(block);
            if (!ObtainDynBuffers(glb, id)) {
                GiveBackDynBuffers(glb, id);
                succ |= PP_ARITH_FAIL_ALLOCATE_DYN_BUFFER;
                DBG_Append(pcLog, "\n    PP_ARITH_FAIL_ALLOCATE_DYN_BUFFER: module %d\n", id);
            }
        } else if (!used && held) {
            GiveBackDynBuffers(glb, id);
        }
    }
    return succ;
}

BBOOL PRE_IsImgUniform(const uint16_t* pusImage, int iLen) {
    if (pusImage == nullptr || iLen < 1) return 1;
    for (int i = 1; i < iLen; ++i) {
        if (pusImage[i] != pusImage[0]) return 0;
    }
    return 1;
}

BBOOL PRE_IsImgAllZeros(const uint16_t* pusImage, int iLen) {
    if (pusImage == nullptr || iLen < 1) return 1;
    return PRE_IsImgUniform(pusImage, iLen) == 1 && pusImage[0] == 0;
}

ImageFit PRE_ImageFitsHandle(const PP_IMG* img, const GLB_FIXVAR& fix) {
    if (img == nullptr || img->pcBuffer == nullptr || img->usWidth == 0 || img->usHeight == 0) {
        return IMAGE_ABSENT;
    }
    return img->usWidth == fix.usWidth && img->usHeight == fix.usHeight ? IMAGE_FITS
                                                                        : IMAGE_WRONG_SIZE;
}

}  // namespace NAMESPACE_PP
