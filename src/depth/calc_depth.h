// Depth-calculation module (CD_): the arctangent table in distance steps and a stand-alone
// depth-and-amplitude road. One full phase cycle is kDistStepsPerCycle steps; the table covers
// one eighth of it (0 .. 3750) and the eighth-turn fold of the per-pixel rule does the rest.
#pragma once

#include <cstdint>
#include <cstdio>

#include "qo_namespaces.h"
#include "qo_types.h"

namespace NAMESPACE_CORR {

inline constexpr int kDistStepsPerCycle = 30000;
inline constexpr int kAtan2LutLen = 4096;

enum CD_SUCCESS_FLAG : uint32_t {
    CD_SUCCESS = 0,
    CD_FAIL_INVALID_GLB_VARS_POINTER = 1,
    CD_FAIL_NO_CREATE_ATAN_LUT = 2,
    CD_FAIL_INVALID_IN_IMG = 4,  // stand-alone road: a record, image or size that cannot be used
};

typedef struct CalcDepth_Global_Variables {
    BBOOL bEnableInitOnce;      // 1 asks the next CD_InitOnce to build the table
    BBOOL bHasAtan2LutCreated;  // 1 once the table is built
    uint8_t ucThPhSubLow31;     // weak-signal threshold on |x|, 10 after the once step
} CD_GLBVAR;

typedef struct CalcDepth_Global_Buffer_Pointer {
    uint32_t uiFixBufferBytes;  // block, variables and table together
    CD_GLBVAR* pstGlbVars;
    int32_t* piAtan2LUT_DistLSB;  // kAtan2LutLen entries
} CD_GLB_BUFFERS;

typedef struct CalcDepthInputParas {
    void* pThisGlbBuffer;  // the CD block
    int16_t* psPhaseDiff[2];  // x (P0 - P2) and y (P3 - P1), usInWidth x usInHeight
    uint16_t usInWidth;
    uint16_t usInHeight;
    uint16_t usOutWidth;
    uint16_t usOutHeight;
    uint8_t ucFreqID;
    BBOOL bSkipInvalidDigitalBinningCols;  // output pixel p reads input element 2p
    float fThisFreqMHZ;
    BBOOL bEnableCalcCostTime;
    BBOOL bEnableMonitorPnt;
    int32_t iMonitorPnt;
} CD_INPARAS;

typedef struct CalcDepthOutputParas {
    float fThisMaxDistMM;
    int32_t* piOutDepth;
    uint16_t* pusOutAmp;
    FLAG_PIXEL* pcOutFlag;
    float fCostTimeMS_InitOnce;
    float fCostTimeMS_InitEachFrame;
    float fCostTimeMS_PreCalculate;
    float fCostTimeMS_CalcDepthAndAmp;
    uint16_t usMonitor_Amp_Raw;
    int32_t iMonitor_DepthLSB_Raw;
} CD_OUTPARAS;

// Entry i = round(atan(i / 4095) in distance steps): 0 .. 3750. Null does nothing.
void CD_CalcAtan2LUT_DistLSB(int32_t* piAtan2LUT);

// Phase of one pixel in [0, 30000) distance steps by the table arctangent (integer quotient).
// x and y are phase differences, in the int16 range (so are they for the amplitude).
int32_t CD_CalcDistByPhaseDiff(int32_t iX, int32_t iY, const int32_t* piAtan2LUT);

// Amplitude of one pixel: (trunc(sqrt(x^2 + y^2) + 1.5) as 16 bits) >> 1, double precision.
uint16_t CD_CalcAmplitude(int32_t iX, int32_t iY);

// Life cycle. The block, its variables and the table are one fixed allocation; null when any
// part fails (nothing leaks). Release takes the address of the caller's pointer and nulls it.
CD_GLB_BUFFERS* CD_AllocateFixGlbBuffers();
void CD_InitOnce(void* pThisGlbBuffer, uint32_t* puiSuccFlag, std::FILE* fpLog);
void CD_ReleaseGlbBuffers(void** ppGlbBuffer);

// Stand-alone road (no frame road uses it): uncorrected phase as depth and the amplitude of
// every output pixel; flags are not written. Returns CD_SUCCESS_FLAG bits.
uint32_t CD_CalculateDepth_4Phase(CD_INPARAS* pstInParas, CD_OUTPARAS* pstOutParas, std::FILE* fpLog);

}  // namespace NAMESPACE_CORR
