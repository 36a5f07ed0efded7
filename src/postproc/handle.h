// The post-processing handle: fixed variables, the module blocks, the shared work planes
// and the operations that build, check, configure and free them. Ownership: the handle block
// owns everything reachable from it; the caller holds it only as an opaque pointer.
#pragma once

#include <cstdint>

#include "filters/dynamic_buffers.h"
#include "filters/module_blocks.h"
#include "qo_namespaces.h"
#include "qo_postproc.h"
#include "qo_types.h"

namespace NAMESPACE_PP {

typedef struct Global_Variables_Fixed {
    BBOOL bInitSuccFlag;           // set once the fixed variables exist
    PP_DYNPARA stDynParas;         // current parameters (all zero until the first configuration)
    PP_DYNPARA stDynParasLastFrm;  // parameters the last frame ran with
    uint16_t usWidth, usHeight;    // init size: every buffer of the handle is made for it
    BBOOL bIsROIChanged;           // always 0
    uint32_t uiArithFrmCnt;        // frames begun since init
} Global_Variables_Fixed, GLB_FIXVAR;

// A module's wiring into the handle (pp_modules.h).
struct PpModule;

// Modules of a handle, in the order their blocks are allocated, initialised and released.
struct PpModuleList {
    const PpModule* const* begin() const { return first; }
    const PpModule* const* end() const { return first + count; }
    const PpModule* const* first;
    int count;
};

// A handle holds at most this many modules (one bit each of uiDynBuffersHeld).
inline constexpr int kMaxModules = 32;

typedef struct Global_Buffer_Pointer {
    void* pGlbBufferAddress;  // the block's own address, compared on every call
    uint32_t uiFixBufferBytes, uiDynBufferBytes;
    GLB_FIXVAR* pstGlbFixVars;
    void* pGlbBuffer_BF;
    void* pGlbBuffer_MF;
    void* pGlbBuffer_FIR;
    void* pGlbBuffer_NLM;
    void* pGlbBuffer_RDO;
    void* pGlbBuffer_CC;
    void* pGlbBuffer_CPC;
    void* pGlbBuffer_DBG;
    void* pGlbBuffer_GM;
    GLB_DYN_BUFFERS* pstGlbDynBuffers;
    // Bookkeeping of this implementation: the modules the handle was built with, which of them
    // (bit i for module i of the list) hold their per-image buffers now (the on-demand rule
    // decides on this, not on the last frame's parameters), and the block of module i when its
    // record names no field above (null for those that do). GLB_ModuleBlock (pp_modules.h)
    // reaches either.
    PpModuleList stModules;
    uint32_t uiDynBuffersHeld;
    void* pModuleBlocks[kMaxModules];
} Global_Buffer_Pointer, GLB_BUFFERS;

// Handle check: not null, self address matches, fixed variables present. A mismatch ORs 5 into
// *puiSuccFlag, the others 1 (nothing when puiSuccFlag is null).
bool GLB_IsGlbBufferValid(const GLB_BUFFERS* pstGlbBuffers, unsigned int* puiSuccFlag);

// Builds a handle for iWidth x iHeight (both 1..65535) with the given modules (at most
// kMaxModules; the list must outlive the handle); init bits go to
// *puiInitSuccFlag. Null when the handle block or a module block could not be had (everything
// obtained is released first). Logs into the file pcLogFile when given.
GLB_BUFFERS* PRE_CreateHandle(unsigned int* puiInitSuccFlag, int iWidth, int iHeight,
                              PpModuleList modules, BBOOL bEnableCostTime, const char* pcLogFile);

// Frees everything of the handle and the handle block; nulls the pointer.
void GLB_ReleaseHandle(GLB_BUFFERS*& pstGlbBuffers);

// Whether the module holds its per-image buffers now.
bool GLB_HoldsDynBuffers(const GLB_BUFFERS& glb, const PpModule& m);

// Brings the on-demand module buffers in line with stDynParas: a module used and not holding
// its buffers gets them (at the init size), one not used and holding them gives them back.
// Returns PP_ARITH_FAIL_ALLOCATE_DYN_BUFFER when a module's buffers could not be obtained (that
// module is left without any, so the next configuration tries again), else 0.
unsigned int GLB_ReconcileModuleBuffers(GLB_BUFFERS& glb, const char* pcLogFile);

// Each module's part of the dynamic configuration, with stDynParas, in the modules' order.
void GLB_ApplyModuleParas(GLB_BUFFERS& glb);

// Defaults of the dynamic parameters (region and ucEnableOutPointCloud not written).
void PRE_SetDefaultDynamicParas(PP_DYNPARA* pstDynParas);

// Checks and corrects a parameter record for a frame of iWidth x iHeight, ORing the abnormal
// bit of every correction; two log lines per correction into the file pcLogFile when given.
void PRE_CheckDynamicParasAndCorrect(PP_DYNPARA* pstDynParas, int iWidth, int iHeight,
                                     unsigned int* puiAbnormalFlag, const char* pcLogFile);

// True for a null image, a length below 1, or when every pixel equals the first.
BBOOL PRE_IsImgUniform(const uint16_t* pusImage, int iLen);
// True for a null image, a length below 1, or a uniform image of zeros.
BBOOL PRE_IsImgAllZeros(const uint16_t* pusImage, int iLen);

// An image the handle's buffers can work with: it exists (buffer, non-zero size) and has the
// init size. Images of another size are refused rather than read past the planes.
enum ImageFit : int { IMAGE_ABSENT, IMAGE_FITS, IMAGE_WRONG_SIZE };
ImageFit PRE_ImageFitsHandle(const PP_IMG* pstImage, const GLB_FIXVAR& fix);

}  // namespace NAMESPACE_PP
