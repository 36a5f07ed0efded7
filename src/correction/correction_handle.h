// The correction handle and the state it keeps between calls.
//
// Everything the correction library keeps hangs off one handle block, Global_Buffer_Pointer:
// the per-handle variables (GLB_FIXVAR), the library's own output images (GLB_OUTDATAS), the
// shared work images (GLB_DYN_BUFFERS), the phase-difference images, the output-to-calibration
// coordinate map and one block per algorithm module. All records are plain, zeroed at
// allocation and owned by the handle; a pointer is NULL whenever its allocation failed or was
// never made. One handle serves one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/allocator.h"
#include "base/sensor_geometry.h"
#include "qo_correction.h"
#include "qo_namespaces.h"
#include "qo_types.h"

namespace NAMESPACE_CORR {

// Calibration data layouts the reader knows.
enum CALI_PARAS_VERSION : int {
    CALI_PARAS_UNKNOWN = 0,
    CALI_PARAS_V3 = 1,
    CALI_PARAS_V3_1 = 2,
};

// Output parameter line handed to the caller.
inline constexpr int kOutParasLnBytes = 116;
// ucValidBgId when no background has the gray image's integration time.
inline constexpr unsigned char kNoValidBgId = 2;

// Per-handle variables. "init" fields are set once by GLB_SetGlbFixVars from CORR_FIXPARA;
// "frame" fields are rewritten by the per-frame input parsing.
typedef struct Global_Variables_Fixed {
    BBOOL bInitSuccFlag;  // 1 once GLB_SetGlbFixVars ran; calls refuse a handle where it is 0
    char cSensorID[32];
    SENSOR_TYPE eSensorType;
    CORR_USECASE_ID eUsecaseID;
    unsigned int uiFrameID;
    unsigned char ucInSubFrmsNum;
    unsigned char ucModFreqsNum;
    unsigned char ucDepthPhaseNum;
    unsigned char ucIsHasBgPhase;
    unsigned char ucIsHasGray;
    unsigned char ucBgNum;
    signed char cIn1stPhaseId[4];
    signed char cIn1stBgPhaseId[4];
    signed char cInGrayId;
    signed char cInBgId[2];
    unsigned char ucValidBgId;  // which background serves the gray image (frame), kNoValidBgId: none
    uint16_t* pusInImgs[kMaxSubFrames];
    char* pcInEbds[kMaxSubFrames];
    unsigned short usInWidth;
    unsigned short usInHeight;
    unsigned short usOutWidth;
    unsigned short usOutHeight;
    CORR_EBD_TYPE eIsHasEbd;
    unsigned int uiEbdBytes;
    float fModFreqsMHZ[4];  // requested frequencies
    GLB_WORK_SENSOR_STATUS stWorkSensorStatus;
    CORR_PIXEL_GRAYBG_MODE ePixelGrayBgMode;
    unsigned short usPixelGrayBgZeroValue;
    BBOOL bHasSetFixParasAtInit;
    CALI_PARAS_VERSION eCaliParasVersion;
    char cCaliArithVersion[16];
    GLB_CALI_SENSOR_STATUS stCaliSensorStatus;
    T_DRIVER_TYPE eTDriverType;
    CORR_HDE_MODE eHDRMode;
    unsigned char ucEnableDataSwapHighLowBits;
    unsigned char ucDataRightShiftBits;
    unsigned char ucEnableSubBgPhase;
    unsigned short usPhIntTimeUS[4];
    unsigned short usBgIntTimeUS[2];
    unsigned short usGrayIntTimeUS;
    float fTSensorDEG[4];
    float fTDriverDEG[4];
    BBOOL bEnableManualOffsetCorr;
    short sManualOffsetCorretionMM[4];
    OUT_IMAGE_BUFFER_TYPE eOutBufferType_PointCloud;
    OUT_IMAGE_BUFFER_TYPE eOutBufferType_Depth;
    OUT_IMAGE_BUFFER_TYPE eOutBufferType_Amp;
    OUT_IMAGE_BUFFER_TYPE eOutBufferType_Gray;
    OUT_IMAGE_BUFFER_TYPE eOutBufferType_Bg;
    OUT_IMAGE_BUFFER_TYPE eOutBufferType_Confidence;
    OUT_IMAGE_BUFFER_TYPE eOutBufferType_Flag;
    OUT_IMAGE_BUFFER_TYPE eOutBufferType_RegRgb;
    DEPTH_VALUE_TYPE eOutDepthValueType;
    DEPTH_DATA_TYPE eOutDepthType;
    POINTCLOUD_DATA_TYPE eOutPointCloudType;
    ARITH_WORK_MODE eArithWorkMode;
    unsigned char ucEnableCalcPointCloud;
    unsigned int uiArithFrmCnt;
    float fThisUnitOfDepthMM[4];  // millimetres per depth step, per frequency
    float fUnitOfOutDepth;
    CORR_PIXEL_GRAYBG_MODE eOutGrayValueMode;
    CORR_PIXEL_GRAYBG_MODE eOutBgValueMode;
    unsigned short usOutWidthLastFrame;
    unsigned short usOutHeightLastFrame;
    GLB_WORK_SENSOR_STATUS stWorkSensorStatusLastFrame;
    BBOOL bThisWorkStatusChanged;
    BBOOL bThisWorkStatusChangedOnlyRRXY;
    // A change armed by a frame that has not finished (a table pass failed, or a later step
    // stopped the frame): the next frame that runs is told of it, so that the steps which
    // rebuild on a change do not miss it.
    BBOOL bWorkStatusChangeUnseen;
    BBOOL bMaxFreqLoadFromCaliParas;
    int iMaxFreqFromCali;
    int iMaxFreqFromEBD;
    int iModFreqsRealCnt;
    int iModFreqsDivNum[30];
    float fModFreqsRealDivMHZ[30];
    float fModFreqsRealMHZ[4];
    float fSortedModFreqsRealMHz[4];
    int iSortedModFreqsIDArray[4];
    unsigned char ucFusionBaseFreqID;  // index of the highest frequency
    unsigned char ucEBD2CaliFreqID[4];
    unsigned short usCaliModFreqsMHZ[4];
    BBOOL bLoadCaliParasSuccFlag;
    unsigned char bWBDetectSuccFlag;
    RECT16S rsWBRegionRect;
    CALI_CORR_PIXEL_MODE eCaliCorrPixelMode;
    // 1 once a frame got past its input parse. The first such frame does the first frame's
    // work (frequency table, maps, module tables): a refused first frame must not use it up.
    BBOOL bFirstFrameInitDone;
} Global_Variables_Fixed, GLB_FIXVAR;

// The library's own output images; each NULL unless its init buffer type is OIMG_BUFFER_INNER.
typedef struct Global_Varables_OutDatas {
    char* pcOutParasLn;  // kOutParasLnBytes, always allocated
    char* pcOutPointCloud;
    uint16_t* pusOutDepth;
    uint16_t* pusOutAmp;
    uint16_t* pusOutGray;
    uint16_t* pusOutBg;  // background k of the use case at pusOutBg + k * W * H
    uint8_t* pucOutConfidence;
    FLAG_PIXEL* pucOutFlag;
    uint8_t* pucOutRegRgb;
} Global_Varables_OutDatas, GLB_OUTDATAS;

// Shared work images (W x H the output size, F the frequency count, CW x CH the calibration
// size). Per-frequency entries beyond F are NULL.
typedef struct Global_Dynamic_Buffer_Pointer {
    int32_t* piDepths[4];
    int32_t* piDepthFusion;  // F >= 2
    uint16_t* pusAmps[4];
    uint16_t* pusAmpTemp;
    FLAG_PIXEL* pucFlags[4];
    FLAG_PIXEL* pucFlagTemp;
    uint8_t* pucConfidenceTemp;
    char* pcPointCloudTemp;
    // Raw coordinate maps: CW entries for X; CH + 1 for Y, because two-row binning of an odd
    // number of rows pairs the last row with one entry past the calibration height.
    int32_t* piXMapLUTOfCaliWidth;
    int32_t* piYMapLUTOfCaliHeight;
    int32_t* piXMapLUTTempOfCaliWidth;
    int32_t* piYMapLUTTempOfCaliHeight;
    BBOOL bAllocate_LENTempImg;  // 1 when pusLENTempImg is our own allocation, not a borrow
    uint16_t* pusLENTempImg;
    float* pfLENTempArrayOfCaliWidth[2];
    float* pfLENTempArrayOfCaliHeight[2];
    // FPPN power tables per frequency: allocated (their bytes counted in the handle's dynamic
    // size) and handed to the FPPN input record, but read by no code; the FPPN builds compute
    // their exact integer powers where they need them.
    int32_t* piFPPNX2LUTOfCaliWidth[4];
    int32_t* piFPPNX3LUTOfCaliWidth[4];
    int32_t* piFPPNY2LUTOfCaliHeight[4];
    int32_t* piFPPNY3LUTOfCaliHeight[4];
    int32_t* piOut2PhaseCoorMap;  // W x H: input pixel landing on each output pixel
    int32_t* piZeroImg;           // W x H zeros
    int32_t* piZeroWigLUT;        // 10 zeros
    // The depth pipeline's corrected-phase table (kWigCorrPhaseLUTLen entries), rebuilt by each
    // frame that reads it; null: the pipeline reads the wiggling table per pixel.
    int32_t* piWigCorrPhaseLUT;
} Global_Dynamic_Buffer_Pointer, GLB_DYN_BUFFERS;


// The handle block. Its first field holds its own address: a copy of the block, or a stale
// pointer to another block, is refused by GLB_IsGlbBufferValid. Module blocks are owned by
// their modules and reached as void*; each begins with its fixed and dynamic byte counts
// (32-bit unsigned) and a pointer to its variables.
typedef struct Global_Buffer_Pointer {
    void* pGlbBufferAddress;
    unsigned int uiFixBufferBytes;
    unsigned int uiDynBufferBytes;
    GLB_FIXVAR* pstGlbFixVars;
    GLB_OUTDATAS* pstGlbOutDatas;
    void* pGlbBuffer_DMB;
    void* pGlbBuffer_PDP;
    void* pGlbBuffer_CD;
    void* pGlbBuffer_BP;
    void* pGlbBuffer_MASK;
    void* pGlbBuffer_LEN;
    void* pGlbBuffer_T;
    void* pGlbBuffer_FPPN;
    void* pGlbBuffer_WIG;
    void* pGlbBuffer_FPN;
    void* pGlbBuffer_LUMA;
    void* pGlbBuffer_PhaseFPPN;
    void* pGlbBuffer_OFS;
    void* pGlbBuffer_MFF;
    void* pGlbBuffer_SDA;
    void* pGlbBuffer_CC;
    void* pGlbBuffer_CPC;
    void* pGlbBuffer_DBG;
    void* pGlbBuffer_WB;
    void* pGlbBuffer_AE;
    void* pGlbBuffer_REG;
    int16_t* psPhaseDiff[8];  // I and Q per frequency: entries 0 .. 2F - 1, kRawWidth x kRawHeight
    COOR_MAP* pstThis2CalicCoorMap;
    GLB_DYN_BUFFERS* pstGlbDynBuffers;
    // The point cloud's scratch ray tables (see PointCloudRayTables), with the dynamic buffers
    // when a point cloud is wanted: 2 x output width floats, then 2 x output height.
    float* pfPointCloudRays;
    // A copy of the caller's calibration block (its own length), taken at init when the block
    // loaded and the frames carry embedded data: a frequency that a frame names, and the handle
    // did not bind at init, has its per-frequency records loaded from here. NULL otherwise.
    char* pcCaliParasCopy;
} Global_Buffer_Pointer, GLB_BUFFERS;

// ---------------------------------------------------------------------------------------------
// Handle block and its records
// ---------------------------------------------------------------------------------------------

GLB_BUFFERS* GLB_AllocateGlbBuffersAndInit(unsigned int* puiSuccFlag, std::FILE* fpLog);
bool GLB_IsGlbBufferValid(const GLB_BUFFERS* pstGlbBuffers, unsigned int* puiSuccFlag);

GLB_FIXVAR* GLB_AllocateGlbFixVarsAndInit(unsigned int* puiBytes, unsigned int* puiSuccFlag,
                                          std::FILE* fpLog);
void GLB_SetGlbFixVars(GLB_FIXVAR* pstGlbFixVars, const CORR_FIXPARA* pstFixParas,
                       unsigned int* puiSuccFlag, std::FILE* fpLog);
void GLB_InitGlbFixVars_IDs(GLB_FIXVAR* pstGlbFixVars, const CORR_FIXPARA* pstFixParas,
                            std::FILE* fpLog);
void GLB_InitGlbFixVars_FrameMode(GLB_FIXVAR* pstGlbFixVars, const CORR_FIXPARA* pstFixParas,
                                  std::FILE* fpLog);
void GLB_InitGlbFixVars_FixParasOfCorr(GLB_FIXVAR* pstGlbFixVars, const CORR_FIXPARA* pstFixParas);
void GLB_InitGlbFixVars_SpecialParas(GLB_FIXVAR* pstGlbFixVars, const CORR_FIXPARA* pstFixParas);
void GLB_InitGlbFixVars_Output(GLB_FIXVAR* pstGlbFixVars, const CORR_FIXPARA* pstFixParas);
void GLB_InitGlbFixVars_WorkMode(GLB_FIXVAR* pstGlbFixVars, unsigned int* puiSuccFlag,
                                 std::FILE* fpLog);
void GLB_InitGlbFixVars_ArithSwitch(GLB_FIXVAR* pstGlbFixVars);
void GLB_InitGlbFixVars_WB(GLB_FIXVAR* pstGlbFixVars);
// Completes the variables once the calibration data is loaded.
void GLB_InitGlbFixVars_Result(GLB_FIXVAR* pstGlbFixVars, const CORR_FIXPARA* pstFixParas);

GLB_OUTDATAS* GLB_AllocateGlbOutDatasPointer(unsigned int* puiBytes, unsigned int* puiSuccFlag,
                                             std::FILE* fpLog);
// Allocates the parameter line and the INNER output images; returns their bytes. A failed image
// stays NULL without a bit (the per-frame output check reports it).
unsigned int GLB_AllocateGlbOutDatas(GLB_OUTDATAS* pstOutDatas, const GLB_BUFFERS* pstGlbBuffers);
void GLB_CleanUpGlbOutDatas(GLB_OUTDATAS* pstOutDatas);

GLB_DYN_BUFFERS* GLB_AllocateGlbDynBuffersPointer(unsigned int* puiBytes, unsigned int* puiSuccFlag,
                                                  std::FILE* fpLog);
unsigned int GLB_AllocateGlbDynBuffers(GLB_DYN_BUFFERS* pstDynBuffers, const GLB_BUFFERS* pstGlbBuffers,
                                       unsigned int* puiSuccFlag, std::FILE* fpLog);
void GLB_CleanUpGlbDynBuffers(GLB_DYN_BUFFERS* pstDynBuffers);

// Module blocks, phase-difference images and the coordinate map; returns their bytes.
unsigned int GLB_AllocateModuleFixBuffers(GLB_BUFFERS* pstGlbBuffers, unsigned int* puiSuccFlag,
                                          std::FILE* fpLog);
// Image-size work buffers of the modules; returns their bytes. A module that could not allocate
// all of them sets CORR_INIT_FAIL_GLB_BUFFER_ALLOCATE and is named in the init log.
unsigned int GLB_AllocateModuleDynBuffers(GLB_BUFFERS* pstGlbBuffers, unsigned int* puiSuccFlag,
                                          std::FILE* fpLog, std::FILE* fpCostTimeLog);
void GLB_CleanUpModuleBuffers(GLB_BUFFERS* pstGlbBuffers);
// Releases everything the handle owns and clears its pointers; the block itself is freed by
// its owner.
void GLB_CleanUpGlbBuffersPointer(GLB_BUFFERS* pstGlbBuffers);

// ---------------------------------------------------------------------------------------------
// Frequencies, units of depth, background choice
// ---------------------------------------------------------------------------------------------

void GLB_SetModFreqsDivNum(GLB_FIXVAR* pstGlbFixVars, int iDivMin, int iDivMax);
void GLB_CalcModFreqsRealMHZ(GLB_FIXVAR* pstGlbFixVars, int iMaxFreqMHZ);
float GLB_GetThisModFreqRealMHZ(const GLB_FIXVAR* pstGlbFixVars, float fModFreqMHZ);
void GLB_GetThisModFreqRealMHZ_AndDivNum(const GLB_FIXVAR* pstGlbFixVars, float fModFreqMHZ,
                                         float* pfRealMHZ, int* piDivNum);
void GLB_SortFreqsArray(float* pfFreqs, int iNum, int* piIDs);
void GLB_InitGlbFixVars_ModFreqs(GLB_FIXVAR* pstGlbFixVars, int iMaxFreqMHZ,
                                 unsigned char ucEnableRecalc);
void GLB_CalcThisUnitOfDepthMM(GLB_FIXVAR* pstGlbFixVars);

int GLB_GetBgIdWithSetIntTime(const unsigned short* pusBgIntTimeUS, unsigned short usIntTimeUS);
int GLB_GetBgIdWithGrayIntTime(const GLB_FIXVAR* pstGlbFixVars);
int GLB_GetBgId(const GLB_FIXVAR* pstGlbFixVars);

}  // namespace NAMESPACE_CORR
