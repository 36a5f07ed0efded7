// De-motion blur (DMB_): with four phases, P0 + P2 and P1 + P3 should both equal a per-pixel
// level L. Where they disagree by more than the relative threshold the scene moved between
// the sub-frames: the pixel is marked and P0, P1 are rebuilt from P2, P3 and the tracked level.
// Everything works at the input (sensor) size.
#pragma once

#include <cstdint>

#include "qo_namespaces.h"
#include "qo_types.h"

namespace NAMESPACE_CORR {

enum DMB_SUCCESS_FLAG : uint32_t {
    DMB_SUCCESS = 0,
    DMB_FAIL_INVALID_INPUT_IMG = 1,
    DMB_FAIL_INVALID_INPARA = 2,
    DMB_FAIL_INVALID_THIS_GLB_BUFFER = 4,
    DMB_FAIL_INVALID_GLB_VARS_POINTER = 8,
    DMB_FAIL_INVALID_IN_IMG = 16,
    DMB_FAIL_INVALID_INSIZE = 32,
    DMB_FAIL_INVALID_ALLOCAT_BUFFER = 64,
    DMB_FAIL_INVALID_DE_MOTION_BLUR_BUFFER = 128,
    DMB_FAIL_INVALID_INIT_ONCE = 256,
    DMB_FAIL_INVALID_CALC_PHASE_MEAN = 512,
    DMB_FAIL_INVALID_MOTION_BLUR_MARKS = 1024,
    DMB_FAIL_INVALID_DE_MOTION_BLUR = 2048,
    DMB_FAIL_INVALID_PHASE_OFFSET_FLAG = 4096,
};

typedef struct DMB_Global_Variables {
    BBOOL bEnableInitOnce;         // 1: seed the level image on the next frame
    BBOOL bHasPhaseOffsetCreated;  // 1 once the level image is seeded
    BBOOL bEnableDeMotionBlur;     // the dynamic switch
    float fMotionBlurThresh;       // relative threshold t, 0.008
} DMB_GLBVAR;

// The level image stores L - 4096 as a signed byte (the low byte of L): levels 3968 .. 4223
// round-trip, others alias by multiples of 256, as the level has always been stored.
// Marks go to the module's own plane of the same input size: the frame's flag image has the
// output size, which is half as wide under digital binning.
typedef struct DMB_Global_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    DMB_GLBVAR* pstGlbVars;
    int8_t* pcOffsetImage;      // level image, iImagePixels bytes
    FLAG_PIXEL* pstMarkImage;   // bit 0: motion-blur mark, iImagePixels entries
    int32_t iImagePixels;       // pixels of both planes (0 while not allocated)
} DMB_GLB_BUFFERS;

typedef struct DMB_Input_Output_Paras {
    void* pThisGlbBuffer;    // the DMB block
    uint16_t* pusPhases[4];  // P0 .. P3; P0 and P1 are rewritten in place
    uint16_t* pusBg;         // background image or null; seeds the level image only
    uint16_t usWidth;
    uint16_t usHeight;
    uint8_t ucFreqID;
    uint8_t ucModFreqsNum;
    uint8_t ucDepthPhaseNum;  // the step works only with 4
    BBOOL bThisWorkStatusChanged;
    BBOOL bEnableCalcCostTime;
    BBOOL bEnableMonitorPnt;
    int32_t iMonitorPnt;
    float fCostTimeMS_InitOnce;
    float fCostTimeMS_CalcOffsetMean;  // not written: seeding is timed with the once step
    float fCostTimeMS_MotionBlurMarks;
    float fCostTimeMS_BlurAreaCorrection;
    uint16_t usMonitor_Phase0, usMonitor_Phase1, usMonitor_Phase2, usMonitor_Phase3;
    uint16_t usMonitor_Phase0_MotionBlued, usMonitor_Phase1_MotionBlued, usMonitor_Phase2_MotionBlued,
        usMonitor_Phase3_MotionBlued;
} DMB_INOUTPARAS;

// Returns DMB_SUCCESS_FLAG bits; 0 also when the switch is off or the frequency has two phases.
uint32_t DMB_DeMotionBlurProcess(DMB_INOUTPARAS* pstInOutParas, uint8_t ucEnableLogFile);

void DMB_InitOnce(DMB_INOUTPARAS* pstInOutParas, uint32_t* puiSuccFlag, uint32_t* puiAbnormalFlag);
bool DMB_CalcPhaseOffsetMean(DMB_INOUTPARAS* pstInOutParas, int iWidth, int iHeight);
void DMB_MotionBlurMarks(DMB_INOUTPARAS* pstInOutParas, uint32_t* puiSuccFlag);
void DMB_BlurAreaCorrection(DMB_INOUTPARAS* pstInOutParas, uint32_t* puiSuccFlag);

// Life cycle: the fixed block comes back with zeroed variables (or without them, counting only
// its own bytes, when they cannot be allocated; null only when the block itself fails). The
// dynamic buffers are the level and mark planes of iWidth x iHeight; release functions take the
// address of the caller's block pointer.
DMB_GLB_BUFFERS* DMB_AllocateFixGlbBuffers();
void DMB_AllocateDynGlbBuffers(void* pGlbBuffer, int iWidth, int iHeight);
void DMB_ReleaseDynBuffers(void** ppGlbBuffer);
void DMB_ReleaseGlbBuffers(void** ppGlbBuffer);

}  // namespace NAMESPACE_CORR
