/* Records, enumerations and exported functions of the post-processing library: one handle per
 * stream, configured with a dynamic parameter record and run once per corrected frame, in place
 * in the caller's images.
 *
 * Bit words: qotppSetDynamicConfig and qotppRunPostProcess take a success word and an abnormal
 * word, clear both on entry and only ever OR bits into them. A set success bit means the call
 * did not do its job; a set abnormal bit means it replaced a value or skipped an unusable input
 * and went on. A call whose word pointers are null does no work.
 *
 * Enumerations that travel in caller records have an int underlying type under C++, so a
 * caller's out-of-range value can be read and corrected instead of being undefined. Their size
 * and values are the same in C and C++. The header compiles as C11 and C++11. */
#ifndef QO_POSTPROC_H
#define QO_POSTPROC_H

#include <stdint.h>

#include "qo_export.h"
#include "qo_output_images.h"

#ifdef __cplusplus
#define QO_PP_ENUM(name) enum name : int
extern "C" {
#else
#define QO_PP_ENUM(name) enum name
#endif

/* ---------------------------------------------------------------------------------------------
 * Bit words
 * ------------------------------------------------------------------------------------------- */

/* Init word of qotppInit. Only the allocation bit and the two size bits are ever set; the rest
 * are declared for callers that test them. */
typedef QO_PP_ENUM(PP_ARITH_INIT_SUCCESS_FLAG){
    PP_INIT_SUCCESS = 0,
    PP_INIT_FAIL_GLB_BUFFER_SIZE_CALC_ERROR = 0x1,
    PP_INIT_FAIL_GLB_BUFFER_ALLOCATE = 0x2,
    PP_INIT_FAIL_INVALID_FIXPARA_POINTER = 0x4,
    PP_INIT_FAIL_INVALID_PARA_IN_IMG_WIDTH = 0x8,   /* width outside 1..32767: no handle */
    PP_INIT_FAIL_INVALID_PARA_IN_IMG_HEIGHT = 0x10, /* height outside 1..32767: no handle */
    PP_INIT_FAIL_INVALID_PARA_OUT_IMG_WIDTH = 0x20,
    PP_INIT_FAIL_INVALID_PARA_OUT_IMG_HEIGHT = 0x40,
    PP_INIT_FAIL_MODULE_INIT_PRECALC = 0x80,
    PP_INIT_ABNORMAL_INVALID_COOR_MAP = 0x100
} PP_ARITH_INIT_SUCCESS_FLAG;

/* Success word of qotppSetDynamicConfig and qotppRunPostProcess (name kept as callers know it). */
typedef QO_PP_ENUM(PP_ARTIH_SUCCESS_FLAG){
    PP_ARITH_SUCCESS = 0,
    PP_ARITH_FAIL_INVALID_OUTER_BUFFER = 0x1,
    PP_ARITH_FAIL_GLB_BUFFER_ALLOCATE = 0x2,
    PP_ARITH_FAIL_OUTER_BUFFER_CHANGED = 0x4, /* the handle was copied or damaged; with 0x1 */
    PP_ARITH_FAIL_INVALID_GLB_FIXVAR_BUFFER = 0x8,
    PP_ARITH_FAIL_NOT_INITIALIZED = 0x10,
    PP_ARITH_FAIL_INVALID_INOUTDATAS_POINTER = 0x20,
    PP_ARITH_FAIL_CALC_POINTCLOUD = 0x40,
    PP_ARITH_FAIL_ALLOCATE_DYN_BUFFER = 0x80, /* a module's per-image buffers could not be had */
    PP_ARITH_FAIL_INVALID_GRAY_MAPPING = 0x100
} PP_ARTIH_SUCCESS_FLAG;

typedef QO_PP_ENUM(PP_ARITH_ABNORMAL_FLAG){
    PP_ARITH_NORMAL = 0,
    PP_ARITH_ABNORMAL_INVALID_DYNPARA_POINTER = 0x1,
    PP_ARITH_ABNORMAL_INVALID_DYNPARA_ROI = 0x2,
    PP_ARITH_ABNORMAL_INVALID_DYNPARA_TDENOISE_LVL = 0x4,
    PP_ARITH_ABNORMAL_INVALID_DYNPARA_SDENOISE_LVL = 0x8,
    PP_ARITH_ABNORMAL_INVALID_DYNPARA_TDENOISE_METHOD = 0x10,
    PP_ARITH_ABNORMAL_INVALID_DYNPARA_SDENOISE_METHOD = 0x20,
    PP_ARITH_ABNORMAL_INVALID_DYNPARA_DEFLYPIXEL_LVL = 0x40,
    PP_ARITH_ABNORMAL_INVALID_DYNPARA_DEFLYPIXEL_STYLE = 0x80,
    PP_ARITH_ABNORMAL_INVALID_DYNPARA_ENABLE_DEHOLES = 0x100,
    PP_ARITH_ABNORMAL_INVALID_DYNPARA_REPAIR_LOWCONF_TSH = 0x200,
    PP_ARITH_ABNORMAL_INVALID_DYNPARA_ENABLE_ANTIALI = 0x400,
    PP_ARITH_ABNORMAL_INVALID_DYNPARA_ENABLE_ANTIMCI = 0x800,
    PP_ARITH_ABNORMAL_INVALID_DYNPARA_VALID_DIST_MIN_MAX_MM = 0x1000,
    PP_ARITH_ABNORMAL_INVALID_INOUTDATAS_DEPTH = 0x2000, /* the depth road was skipped */
    PP_ARITH_ABNORMAL_INVALID_INOUTDATAS_GRAY = 0x4000,  /* gray denoise and mapping were skipped */
    PP_ARITH_ABNORMAL_FAIL_MALLOC = 0x8000,
    /* an amplitude, confidence, flag or point-cloud image holds fewer pixels than the depth
     * image (it is not used), a depth or gray image is larger than the size the handle was made
     * for (it is not processed), or qotppSetDynamicConfig was given another size */
    PP_ARITH_ABNORMAL_INOUTDATAS_WIDTH_HEIGHT = 0x10000,
    /* confidence could not be computed: the confidence image holds 255 where there is one */
    PP_ARITH_ABNORMAL_CALC_CONFIDENCE = 0x20000
} PP_ARITH_ABNORMAL_FLAG;

/* ---------------------------------------------------------------------------------------------
 * Parameter and image records
 * ------------------------------------------------------------------------------------------- */

typedef QO_PP_ENUM(PP_DENOISE_LEVEL){
    PP_DENOISE_LEVEL_0 = 0, /* off; a negative level is off too */
    PP_DENOISE_LEVEL_1 = 1,
    PP_DENOISE_LEVEL_2 = 2,
    PP_DENOISE_LEVEL_3 = 3,
    PP_DENOISE_LEVEL_4 = 4,
    PP_DENOISE_LEVEL_5 = 5
} PP_DENOISE_LEVEL;

typedef QO_PP_ENUM(PP_TDENOISE_METHOD){
    PP_TDENOISE_METHOD_MF = 0, /* median over cached frames */
    PP_TDENOISE_METHOD_FIR = 1 /* recursive blend */
} PP_TDENOISE_METHOD;

typedef QO_PP_ENUM(PP_SDENOISE_METHOD){
    PP_SDENOISE_METHOD_MF = 0, /* median */
    PP_SDENOISE_METHOD_BF = 1, /* bilateral */
    PP_SDENOISE_METHOD_NLM = 2 /* non-local means */
} PP_SDENOISE_METHOD;

/* Dynamic parameters. qotppSetDynamicConfig stores a checked copy: out-of-range values are
 * replaced (each with its abnormal bit); the caller's record is never written. */
typedef struct PostProc_DynamicControlParameters {
    int16_t sXL, sYT, sXR, sYB;       /* region of interest, inclusive, corners in any order */
    unsigned char ucEnableOutPointCloud;
    PP_DENOISE_LEVEL eTDenoiseLvl_Depth;
    PP_DENOISE_LEVEL eSDenoiseLvl_Depth;
    PP_TDENOISE_METHOD eTDenoiseMethod_Depth;
    PP_SDENOISE_METHOD eSDenoiseMethod_Depth;
    PP_DENOISE_LEVEL eTDenoiseLvl_Gray;
    PP_DENOISE_LEVEL eSDenoiseLvl_Gray;
    PP_TDENOISE_METHOD eTDenoiseMethod_Gray;
    PP_SDENOISE_METHOD eSDenoiseMethod_Gray;
    PP_DENOISE_LEVEL eRDOLvl;             /* outlier and fly-pixel removal */
    unsigned char ucEnableDeFlyPixelStyle; /* 1: skip the fly-pixel repair */
    unsigned char ucEnableDeHoles;
    unsigned char ucThRepairLowConfidence; /* any value accepted */
    unsigned char ucEnableAntiALI;
    unsigned char ucEnableAntiMCI;
    uint16_t usValidDistMinMM;
    uint16_t usValidDistMaxMM;
} PostProc_DynamicControlParameters, PP_DYNPARA;

typedef struct PostProc_DepthInfo {
    DEPTH_VALUE_TYPE eInDepthValueType;
    DEPTH_VALUE_TYPE eOutDepthValueType;
    float fUnitOfDepthMM; /* millimetres per depth count */
    float fModFreqMHZ[4]; /* entries above 1e-6 in magnitude count as frequencies */
    float fLensParas[5];  /* fx, fy, cx, cy, zoom */
} PostProc_DepthInfo;

typedef struct PostProc_ConfidenceInfo {
    float fConfidenceInt2Float; /* the library writes 1/255 */
} PostProc_ConfidenceInfo;

typedef union PostProc_ImageInfo {
    PostProc_DepthInfo stDepthInfo;
    PostProc_ConfidenceInfo stConfidInfo;
    char cBytes[48];
} PostProc_ImageInfo;

/* One image of the frame, in the caller's buffer (row-major, rows back to back). */
typedef struct PostProc_Images {
    OUT_IMAGE_NAME eName; /* not read */
    char* pcBuffer;
    uint16_t usWidth;
    uint16_t usHeight;
    OUT_IMAGE_DATA_TYPE eInDataType;
    OUT_IMAGE_DATA_TYPE eOutDataType;
    PostProc_ImageInfo stInfo;
} PostProc_Images, PP_IMG;

/* One frame; any image may be null. pcParasLn, when set, has its first
 * min(116, usParasLnBytes) bytes cleared by each run. pstBg is not read. */
typedef struct PostProc_InputOutputDatas {
    PP_IMG* pstPointCloud;
    PP_IMG* pstDepth;
    PP_IMG* pstAmp;
    PP_IMG* pstGray;
    PP_IMG* pstBg[2];
    PP_IMG* pstConfidence;
    PP_IMG* pstFlag;
    char* pcParasLn;
    uint16_t usParasLnBytes;
} PostProc_InputOutputDatas, PP_DATAS;

/* ---------------------------------------------------------------------------------------------
 * Exported functions. A switch is on only when it equals 1; with every switch 0 no file is
 * written. Calling order: qotppInit once, qotppSetDynamicConfig before the first frame and on
 * every change, qotppRunPostProcess per frame, qotppRelease last; one thread per handle.
 * ------------------------------------------------------------------------------------------- */

/* Returns the handle, or null when puiInitSuccFlag is null, the size is outside 1..32767 (init
 * bits 0x8, 0x10) or the handle could not be built (bit 0x2). A handle is also returned with
 * bit 0x2 when one of its work planes could not be allocated. */
QO_API void* qotppInit(unsigned int* puiInitSuccFlag, int iImgWidth, int iImgHeight,
                       unsigned char ucEnableLogFile, unsigned char ucEnableCostTimeLogFile);

/* A null record stores the defaults with the full frame (abnormal bit 0x1). The buffers stay
 * those of the init size; another size is reported with abnormal bit 0x10000. */
QO_API void qotppSetDynamicConfig(void* pGlbBuffer, PP_DYNPARA* pstDynParas, int iImgWidth,
                                  int iImgHeight, unsigned int* puiSuccFlag,
                                  unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile);

/* One frame, in place in the caller's images. Depth: temporal denoise, outlier removal, spatial
 * denoise, fly-pixel repair, confidence, valid-distance limit (confidence 0 outside it), point
 * cloud and Z depth when asked, DEPTH16 packing when asked (the depth unit becomes 1 mm). Gray:
 * denoise, then 8-bit mapping into the front of its own buffer when its output type is
 * OIMG_DTYPE_UINT8. Missing confidence or flag images are replaced by the handle's own planes;
 * images of the init size or smaller are processed, larger ones are refused and come back
 * exactly as given, pixels and descriptor. */
QO_API void qotppRunPostProcess(void* pGlbBuffer, PP_DATAS* pstInOutDatas,
                                unsigned int* puiSuccFlag, unsigned int* puiAbnormalFlag,
                                unsigned char ucEnableLogFile);

/* Frees everything and nulls *pGlbBuffer. */
QO_API void qotppRelease(void** pGlbBuffer, unsigned char ucEnableLogFile);

/* Writes "vedazi_TofPostProc_V2.0.5.3_YYMMDD" (35 bytes with its end) into pcDllVersion; with a
 * null buffer writes "vedazi_tofpostproc_version.txt" in the working directory instead. */
QO_API void qotppGetVersion(char* pcDllVersion);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QO_POSTPROC_H */
