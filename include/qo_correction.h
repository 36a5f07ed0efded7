/* Records and enumerations of the correction library's interface: the fixed and dynamic
 * parameter records a caller hands to the library, the output descriptors it fills, the debug
 * records, and the bit words every call reports through.
 *
 * Bit words: a call that can fail takes a success word and an abnormal word, clears both on
 * entry and only ever ORs bits into them. A set success bit means the call did not do its job;
 * a set abnormal bit means it went on with a replacement, a default or without one feature.
 *
 * Enumerations that travel in caller records are declared with an int underlying type under
 * C++, so a caller's out-of-range value can be read and refused instead of being undefined.
 * Their size and values are the same in C and C++.
 *
 * Getting started (examples/first_depth.c runs all of this on one synthetic burst):
 *
 * - Sensor. cSensorID must begin with "VRT7340", the one sensor the library knows; anything
 *   else fails init with CORR_INIT_FAIL_INVALID_PARA_SENSORID.
 * - Burst. eUsecaseID fixes the sub-frames of one burst and their order; the qotcorrGetUsecase*
 *   queries give the count and the index of each frequency's first phase image, the gray and the
 *   background images. A sub-frame image is usInImgWidth x usInImgHeight 16-bit pixels, rows
 *   back to back; with ucIsInDatasUsed = 1 the whole burst lies in pcInDepthMapBuffer, the
 *   embedded-data blocks placed as eIsHasEbd says (CORR_NO_EBD: images back to back).
 * - Phases. With ucDepthPhaseNum = 4 the four images of one frequency are P0..P3, sampled at
 *   phase offsets 0, 90, 180 and 270 degrees: a pixel at distance d gives
 *   Pk = offset + A cos(2 pi d / L + k pi / 2), with L = c / (2 f) the distance of one phase
 *   cycle at modulation frequency f, taken as 150000 / f millimetres for f in MHz (1875 mm at
 *   80 MHz). The library reads the angle as
 *   atan2(P3 - P1, P0 - P2) and reports A as the amplitude. Frequencies are those the sensor's
 *   divider makes: 480 / d MHz for a whole d >= 3 at the default 960 MHz maximum (160, 120,
 *   96, 80, 60 ...); the depth descriptor's fModFreqMHZ reports the ones used.
 * - Depth. By default the radial distance along the pixel's ray (DEPTH_VALUE_XYR). A
 *   DEPTH_TYPE_UINT16 depth image counts steps of stInfo.stDepthInfo.fUnitOfDepth millimetres
 *   (one phase cycle is 30000 steps: 0.0625 mm at 80 MHz), so millimetres = value x unit;
 *   DEPTH_TYPE_DEPTH16 holds millimetres in the low 13 bits. One frequency measures distance
 *   within one cycle L only.
 * - Several frequencies. Fusing them needs the sensor's maximum modulation frequency, read from
 *   the embedded data of each frame or from the calibration data. A burst with neither (no
 *   embedded data, pcInCaliParas NULL) fails with CORR_ARITH_FAIL_MULTI_FREQ_FUSION.
 * - Without calibration (pcInCaliParas NULL) the library runs but cannot apply the calibrated
 *   corrections, and says so every time: qotcorrInit reports
 *   CORR_INIT_ABNORMAL_INVALID_IN_CALI_PARAS_POINTER, plus CORR_INIT_ABNORMAL_INVALID_COOR_MAP
 *   when the frame layout is given at init (ucEnableFixFrmPara = 1). Every qotcorrRunCorrection
 *   reports CORR_ARITH_ABNORMAL_CORRECT_BP_FAIL and, with lens undistortion on (the default),
 *   CORR_ARITH_ABNORMAL_CORRECT_LEN_FAIL; a frame with a gray image adds
 *   CORR_ARITH_ABNORMAL_CORRECT_FPN_FAIL while the gray FPN correction is on (the default); a frame that wants a point cloud adds
 *   CORR_ARITH_ABNORMAL_CALC_POINTCLOUD (no lens intrinsics), and a frame that rebuilds its
 *   coordinate maps (the first one whose layout comes from embedded data, and any change of
 *   geometry) adds CORR_ARITH_ABNORMAL_INVALID_COOR_MAP. Those bits are expected; the depth is
 *   still the uncalibrated distance.
 * - With calibration, a lens payload with values outside any sensible range (a focal length not
 *   in (0, 2e7] pixels, a principal point more than one sensor size outside 640 x 480, a zoom
 *   that is not positive, anything infinite or NaN) is refused like a malformed one: the frames
 *   report the nominal lens and CORR_ARITH_ABNORMAL_CORRECT_LEN_FAIL. A wiggling, offset or
 *   FPPN table that cannot be built from the calibration is not tried again until the geometry
 *   changes: the frame whose build failed reports CORR_ARITH_FAIL_MODULE_INIT_PRECALC (with the
 *   module named in its run log), and it and every later frame, which go without that module's
 *   correction, carry the module's CORR_ARITH_ABNORMAL_CORRECT_*_FAIL bit.
 * - Two phases (ucDepthPhaseNum = 2). The phase differences are P0 - R and R - P1 around the
 *   sensor's per-pixel reference level R, which a version-3.1 calibration carries. Without
 *   calibration, or with a version-3 block (which has no place for it), R is 2048 everywhere.
 *   A version-3.1 block whose reference is missing (no entry, or a payload refused as
 *   malformed) or does not fit the work grid also gives R = 2048, and every frame says so with
 *   CORR_ARITH_ABNORMAL_CORRECT_PHASE_FPPN_FAIL (values that do not fit are also a table that
 *   cannot be built, as above). With a work grid that is a region, step or binning of the
 *   calibration's full grid, each pixel's R is the mean of the calibrated levels behind it.
 * - A wiggling table whose stored errors, at the block's precision and error zoom, reach farther
 *   than one phase cycle of their frequency is refused like a malformed one: that frequency goes
 *   without wiggling correction. */
#ifndef QO_CORRECTION_H
#define QO_CORRECTION_H

#include "qo_export.h"
#include "qo_output_images.h"
#include "qo_types.h"

#ifdef __cplusplus
#define QO_CORR_ENUM(name) enum name : int
extern "C" {
#else
#define QO_CORR_ENUM(name) enum name
#endif

/* ---------------------------------------------------------------------------------------------
 * Bit words
 * ------------------------------------------------------------------------------------------- */

/* Success word of qotcorrInit. Names are kept exactly as callers know them, misspellings included. */
typedef QO_CORR_ENUM(CORR_ARITH_INIT_SUCCESS_FLAG){
    CORR_INIT_SUCCESS = 0,
    CORR_INIT_FAIL_GLB_BUFFER_SIZE_CALC_ERROR = 0x1,
    CORR_INIT_FAIL_GLB_BUFFER_ALLOCATE = 0x2,
    CORR_INIT_FAIL_INVALID_FIXPARA_POINTER = 0x4,
    CORR_INIT_FAIL_INVALID_PARA_SENSORID = 0x8,
    CORR_INIT_FAIL_INVALID_PARA_USECASEID = 0x10,
    CORR_INIT_FAIL_INVALID_PARA_IN_IMG_WIDTH = 0x20,
    CORR_INIT_FAIL_INVALID_PARA_IN_IMG_HEIGHT = 0x40,
    CORR_INIT_FAIL_INVALID_PARA_IS_HAS_EBD = 0x80,
    CORR_INIT_FAIL_INVALID_PARA_EBD_BYTES = 0x100,
    CORR_INIT_FAIL_INVALID_PARA_ENABLE_FIX_FRM_PARA = 0x200,
    CORR_INIT_FAIL_INVALID_PARA_FIX_FRM_PARA = 0x400,
    CORR_INIT_FAIL_INVALID_PARA_MOD_FREQ = 0x800,
    CORR_INIT_FAIL_INVALID_PARA_PIXEL_ROI_START_XY = 0x1000,
    CORR_INIT_FAIL_INVALID_PARA_PIXEL_LOW_RESO_STEP_XY = 0x2000,
    CORR_INIT_FAIL_INVALID_PARA_PIXEL_MIRROR_MODE = 0x4000,
    CORR_INIT_FAIL_INVALID_PARA_PIXEL_PHASE_MODE = 0x8000,
    /* binning mode and phase count share one bit */
    CORR_INIT_FAIL_INVALID_PARA_PIXEL_BINNING_MODE = 0x10000,
    CORR_INIT_FAIL_INVALID_PARA_DEPTH_PHASE_NUM = 0x10000,
    CORR_INIT_FAIL_INVALID_PARA_PIXEL_GRAYBG_MODE = 0x20000,
    CORR_INIT_FAIL_INVALID_PARA_HDR_MODE = 0x40000,
    CORR_INIT_FAIL_INVALID_PARA_OUT_IMG_WIDTH = 0x80000,
    CORR_INIT_FAIL_INVALID_PARA_OUT_IMG_HEIGHT = 0x100000,
    CORR_INTI_FAIL_INVALID_WORKMODE = 0x200000,
    /* reported in the init abnormal word by the module once-init */
    CORR_INIT_FAIL_MODULE_INIT_PRECALC = 0x400000
} CORR_ARITH_INIT_SUCCESS_FLAG;

/* Abnormal word of qotcorrInit. */
typedef QO_CORR_ENUM(CORR_ARITH_INTI_ABNORMAL_FLAG){
    CORR_INIT_NORMAL = 0,
    CORR_INIT_ABNORMAL_INVALID_PARA_ENABLE_DATA_SWAP_BITS = 0x1,
    CORR_INIT_ABNORMAL_INVALID_PARA_DATA_RIGHT_SHIFT_BITS = 0x2,
    CORR_INIT_ABNORMAL_INVALID_PARA_OUT_BUFFER_TYPE_PC = 0x4,
    CORR_INIT_ABNORMAL_INVALID_PARA_OUT_BUFFER_TYPE_DEPTH = 0x8,
    CORR_INIT_ABNORMAL_INVALID_PARA_OUT_BUFFER_TYPE_AMP = 0x10,
    CORR_INIT_ABNORMAL_INVALID_PARA_OUT_BUFFER_TYPE_GRAY = 0x20,
    CORR_INIT_ABNORMAL_INVALID_PARA_OUT_BUFFER_TYPE_BG = 0x40,
    CORR_INIT_ABNORMAL_INVALID_PARA_OUT_BUFFER_TYPE_CONFI = 0x80,
    CORR_INIT_ABNORMAL_INVALID_PARA_OUT_BUFFER_TYPE_FLAG = 0x100,
    CORR_INIT_ABNORMAL_INVALID_PARA_OUT_DEPTH_VALUE_TYPE = 0x200,
    CORR_INIT_ABNORMAL_INVALID_PARA_OUT_DEPTH_TYPE = 0x400,
    CORR_INIT_ABNORMAL_INVALID_PARA_ENABLE_OUT_POINT_CLOUE = 0x800,
    CORR_INIT_ABNORMAL_INVALID_PARA_OUT_POINT_CLOUE_TYPE = 0x1000,
    CORR_INIT_ABNORMAL_INVALID_IN_CALI_PARAS_POINTER = 0x2000,
    CORR_INIT_ABNORMAL_INVALID_IN_CALI_PARAS_FPPN_POINTER = 0x4000,
    CORR_INIT_ABNORMAL_INVALID_IN_CALI_PARAS_FPN_POINTER = 0x8000,
    CORR_INIT_ABNORMAL_INVALID_COOR_MAP = 0x10000
} CORR_ARITH_INTI_ABNORMAL_FLAG;

/* Success word of qotcorrRunCorrection and qotcorrSetDynamicConfig. */
typedef QO_CORR_ENUM(CORR_ARTIH_SUCCESS_FLAG){
    CORR_ARITH_SUCCESS = 0,
    CORR_ARITH_FAIL_INVALID_OUTER_BUFFER = 0x1,
    CORR_ARITH_FAIL_OUTER_BUFFER_CHANGED = 0x2,
    CORR_ARITH_FAIL_NOT_INITIALIZED = 0x4,
    CORR_ARITH_FAIL_INVALID_INDATAS_POINTER = 0x8,
    CORR_ARITH_FAIL_INVALID_IN_DEPTHMAP = 0x10,
    CORR_ARITH_FAIL_INVALID_IN_SUBFRAMES = 0x20,
    CORR_ARITH_FAIL_INVALID_IN_EBDS = 0x40,
    CORR_ARITH_FAIL_INVALID_OUTDATAS_POINTER = 0x80,
    CORR_ARITH_FAIL_INVALID_OUT_IMG_BUFFER = 0x100,
    CORR_ARITH_FAIL_INVALID_OUT_POINTCLOUD_POINTER = 0x200,
    CORR_ARITH_FAIL_INVALID_OUT_DEPTH_POINTER = 0x400,
    CORR_ARITH_FAIL_INVALID_OUT_AMP_POINTER = 0x800,
    CORR_ARITH_FAIL_INVALID_OUT_GRAY_POINTER = 0x1000,
    CORR_ARITH_FAIL_INVALID_OUT_BG_POINTER = 0x2000,
    CORR_ARITH_FAIL_INVALID_OUT_FLAG_POINTER = 0x4000,
    CORR_ARITH_FAIL_INVALID_OUT_CONFIDENCE_POINTER = 0x8000,
    CORR_ARITH_FAIL_INVALID_PHASE_POINTER = 0x10000,
    CORR_ARITH_FAIL_MULTI_FREQS_INVALID_INPUT_FREQS_NUM = 0x20000,
    CORR_ARITH_FAIL_ALLOCATE = 0x40000,
    CORR_ARITH_FAIL_CALC_DEPTH = 0x80000,
    CORR_ARITH_FAIL_MULTI_FREQ_FUSION = 0x100000,
    CORR_ARITH_FAIL_CALC_CONFIDENCE = 0x200000,
    CORR_ARITH_FAIL_CALC_POINTCLOUD = 0x400000,
    CORR_ARITH_FAIL_CORR_SINGLE_DEPTH = 0x800000,
    CORR_ARITH_FAIL_CALI_CORR_PIXEL_MODE_DISMATCH = 0x1000000,
    CORR_ARITH_FAIL_MODULE_INIT_PRECALC = 0x2000000,
    CORR_ARITH_FAIL_INVALID_PHASE_DIFF = 0x4000000,
    CORR_ARITH_FAIL_INVALID_DEMOTION_BLUR = 0x8000000
} CORR_ARTIH_SUCCESS_FLAG;

/* Abnormal word of qotcorrRunCorrection and qotcorrSetDynamicConfig. */
typedef QO_CORR_ENUM(CORR_ARITH_ABNORMAL_FLAG){
    CORR_ARITH_NORMAL = 0,
    CORR_ARITH_ABNORMAL_INVALID_DYNPARA_POINTER = 0x1,
    CORR_ARITH_ABNORMAL_INVALID_DYNPARA = 0x2,
    CORR_ARITH_ABNORMAL_DIFFERENT_BUFFER_TYPE_SET = 0x4,
    CORR_ARITH_ABNORMAL_BUFFER_TYPE_USER_BUT_NO_ALLOCATE = 0x8,
    CORR_ARITH_ABNORMAL_BUFFER_TYPE_INNER_BUT_NO_ALLOCATE = 0x10,
    CORR_ARITH_ABNORMAL_BUFFER_TYPE_INIT_NOT_INNER = 0x20,
    CORR_ARITH_ABNORMAL_BUFFER_TYPE_NULL_BUT_NO_INFIXPARA = 0x40,
    CORR_ARITH_ABNORMAL_BUFFER_TYPE_NULL_SET_UNKNOWN = 0x80,
    CORR_ARITH_ABNORMAL_INVALID_INNER_IMG_BUFFER = 0x100,
    CORR_ARITH_ABNORMAL_INVALID_OUT_GRAY_POINTER = 0x200,
    CORR_ARITH_ABNORMAL_INVALID_OUT_BG_POINTER = 0x400,
    CORR_ARITH_ABNORMAL_CALC_POINTCLOUD = 0x800,
    CORR_ARITH_ABNORMAL_CORRECT_BP_FAIL = 0x1000,
    CORR_ARITH_ABNORMAL_CORRECT_LEN_FAIL = 0x2000,
    CORR_ARITH_ABNORMAL_CORRECT_T_FAIL = 0x4000,
    CORR_ARITH_ABNORMAL_CORRECT_FPPN_FAIL = 0x8000,
    CORR_ARITH_ABNORMAL_CORRECT_OFS_FAIL = 0x10000,
    CORR_ARITH_ABNORMAL_CORRECT_WIG_FAIL = 0x20000,
    CORR_ARITH_ABNORMAL_CORRECT_FPN_FAIL = 0x40000,
    CORR_ARITH_ABNORMAL_CORRECT_LUMA_FAIL = 0x80000,
    CORR_ARITH_ABNORMAL_INVALID_COOR_MAP = 0x100000,
    CORR_ARITH_ABNORMAL_DIFFERENT_EBD_AND_CALI_MAX_FREQ = 0x200000,
    /* two-phase frames: the calibration's phase reference is missing or unusable, the phase
     * differences run against the uncalibrated level 2048 */
    CORR_ARITH_ABNORMAL_CORRECT_PHASE_FPPN_FAIL = 0x400000
} CORR_ARITH_ABNORMAL_FLAG;

/* ---------------------------------------------------------------------------------------------
 * Frame layout, sensor and pixel modes
 * ------------------------------------------------------------------------------------------- */

/* Burst layouts; P is the phase count per frequency (2 or 4). */
typedef QO_CORR_ENUM(CORR_USECASE_ID){
    CORR_USECASE_ID_UNKNOWN = 0,
    CORR_USECASE_ID_GRAY = 1,
    CORR_USECASE_ID_BG = 2,
    CORR_USECASE_ID_GRAY_BG = 3,
    CORR_USECASE_ID_BG_GRAY = 4,
    CORR_USECASE_ID_SF = 5,
    CORR_USECASE_ID_SF_GRAY = 6,
    CORR_USECASE_ID_SF_BG = 7,
    CORR_USECASE_ID_SF_GRAY_BG = 8,
    CORR_USECASE_ID_SF_BG_GRAY = 9,
    CORR_USECASE_ID_BG_GRAY_BG_SF = 10,
    CORR_USECASE_ID_BG_SF_BG_GRAY = 11,
    CORR_USECASE_ID_GRAY_BG_SF_GRAY_BG = 12,
    CORR_USECASE_ID_SF_BGPH = 13,
    CORR_USECASE_ID_SF_BGPH_GRAY = 14,
    CORR_USECASE_ID_DF = 15,
    CORR_USECASE_ID_DF_GRAY = 16,
    CORR_USECASE_ID_DF_BG = 17,
    CORR_USECASE_ID_DF_GRAY_BG = 18,
    CORR_USECASE_ID_DF_BG_GRAY = 19,
    CORR_USECASE_ID_DF_BGPH = 20,
    CORR_USECASE_ID_DF_BGPH_GRAY = 21,
    CORR_USECASE_ID_DF_BGPH_BG_GRAY = 22,
    CORR_USECASE_ID_TF = 23,
    CORR_USECASE_ID_TF_GRAY = 24,
    CORR_USECASE_ID_TF_BG = 25,
    CORR_USECASE_ID_TF_GRAY_BG = 26,
    CORR_USECASE_ID_TF_BG_GRAY = 27,
    CORR_USECASE_ID_FF = 28,
    CORR_USECASE_ID_FF_GRAY = 29,
    CORR_USECASE_ID_FF_BG = 30,
    CORR_USECASE_ID_FF_GRAY_BG = 31,
    CORR_USECASE_ID_FF_BG_GRAY = 32
} CORR_USECASE_ID;

/* Work mode derived from the use case. */
typedef QO_CORR_ENUM(ARITH_WORK_MODE){
    WORK_MODE_UNKNOWN = 0,
    WORK_MODE_GRAY = 1,
    WORK_MODE_BG = 2,
    WORK_MODE_GRAY_BG = 3,
    WORK_MODE_SFREQ = 4,
    WORK_MODE_DFREQ = 5,
    WORK_MODE_TFREQ = 6,
    WORK_MODE_FFREQ = 7
} ARITH_WORK_MODE;

typedef QO_CORR_ENUM(SENSOR_TYPE){
    SENSOR_TYPE_UNKNOWN = 0,
    SENSOR_TYPE_7340 = 1
} SENSOR_TYPE;

/* Where the embedded-data block of each sub-frame lies. */
typedef QO_CORR_ENUM(CORR_EBD_TYPE){
    CORR_NO_EBD = 0,
    CORR_EBD_BEFORE_IMG = 1,
    CORR_EBD_AFTER_IMG = 2,
    CORR_EBD_INDEPENDENT = 3,
    CORR_ADDINFO_AFTER_IMG = 4 /* a row of 16-bit words, one byte each */
} CORR_EBD_TYPE;

typedef QO_CORR_ENUM(CORR_PIXEL_BINNING_MODE){
    CORR_PIXEL_BINNING_OFF = 0,
    CORR_PIXEL_BINNING_1x2 = 1, /* two columns combined */
    CORR_PIXEL_BINNING_2x1 = 2, /* two rows combined */
    CORR_PIXEL_BINNING_2x2 = 3,
    CORR_PIXEL_BINNING_4x4 = 4
} CORR_PIXEL_BINNING_MODE;

typedef QO_CORR_ENUM(CORR_PIXEL_MIRROR_MODE){
    CORR_PIXEL_MIRROR_OFF = 0,
    CORR_PIXEL_MIRROR_UD = 1,  /* rows flipped */
    CORR_PIXEL_MIRROR_LR = 2,  /* columns flipped */
    CORR_PIXEL_MIRROR_UDLR = 3 /* both */
} CORR_PIXEL_MIRROR_MODE;

typedef QO_CORR_ENUM(CORR_PIXEL_PHASE_MODE){
    CORR_PIXEL_PHASE_MODE_OFF = 0,
    CORR_PIXEL_PHASE_MODE_2 = 1,
    CORR_PIXEL_PHASE_MODE_4 = 2,
    CORR_PIXEL_PHASE_MODE_8 = 3,
    CORR_PIXEL_PHASE_MODE_16 = 4
} CORR_PIXEL_PHASE_MODE;

/* Zero convention of gray and background pixel values. */
typedef QO_CORR_ENUM(CORR_PIXEL_GRAYBG_MODE){
    CORR_PIXEL_GRAYBG_MODE_NORMAL = 0,
    CORR_PIXEL_GRAYBG_MODE_2048DOWN = 1,
    CORR_PIXEL_GRAYBG_MODE_2048UP = 2
} CORR_PIXEL_GRAYBG_MODE;

typedef QO_CORR_ENUM(CORR_HDE_MODE){
    CORR_HDR_OFF = 0,
    CORR_HDR_SF_1FRAME = 1,
    CORR_HDR_DF_1FRAME = 2,
    CORR_HDR_DF_2FRAME = 3
} CORR_HDE_MODE;

/* ---------------------------------------------------------------------------------------------
 * Output formats
 * ------------------------------------------------------------------------------------------- */

/* Who owns an output image's buffer. */
typedef QO_CORR_ENUM(OUT_IMAGE_BUFFER_TYPE){
    OIMG_BUFFER_NULL = 0,  /* not wanted */
    OIMG_BUFFER_USER = 1,  /* the caller's buffer */
    OIMG_BUFFER_INNER = 2  /* the library's own, allocated at init */
} OUT_IMAGE_BUFFER_TYPE;

typedef QO_CORR_ENUM(DEPTH_DATA_TYPE){
    DEPTH_TYPE_UINT16 = 0,
    DEPTH_TYPE_DEPTH16 = 1
} DEPTH_DATA_TYPE;

typedef QO_CORR_ENUM(POINTCLOUD_DATA_TYPE){
    PC_TYPE_PC32F = 0,            /* X, Y, Z floats per pixel */
    PC_TYPE_DEPTH_POINT_CLOUD = 1 /* X, Y, Z, confidence floats per pixel */
} POINTCLOUD_DATA_TYPE;

/* ---------------------------------------------------------------------------------------------
 * Parameter records
 * ------------------------------------------------------------------------------------------- */

/* Frame layout given at init when the frames carry no usable embedded data. */
typedef struct Correction_FixedFrameParameters {
    float fModFreqMHZ[4]; /* per frequency slot of the use case */
    unsigned short usPixelRoiStartX;
    unsigned short usPixelRoiStartY;
    unsigned char ucPixelLowResoStepX;
    unsigned char ucPixelLowResoStepY;
    CORR_PIXEL_MIRROR_MODE ePixelMirrorMode;
    CORR_PIXEL_PHASE_MODE ePixelPhaseMode;
} Correction_FixedFrameParameters, CORR_FRMPARA_FIX;

/* Handed to qotcorrInit once per handle. The check may rewrite replaceable fields in place. */
typedef struct Correction_FixedControlParameters {
    char cSensorID[32];
    CORR_USECASE_ID eUsecaseID;
    unsigned short usInImgWidth;
    unsigned short usInImgHeight;
    CORR_EBD_TYPE eIsHasEbd;
    unsigned int uiEbdBytes; /* one block; at least its record (116, add-info rows 232), at most 5120 */
    unsigned char ucEnableFixFrmPara; /* 1: frame layout from pstFixFrmPara */
    CORR_FRMPARA_FIX* pstFixFrmPara;
    CORR_PIXEL_BINNING_MODE ePixelBinningMode;
    unsigned char ucDepthPhaseNum; /* 2 or 4 */
    CORR_PIXEL_GRAYBG_MODE ePixelGrayBgMode;
    unsigned short usPixelGrayBgZeroValue;
    CORR_HDE_MODE eHDRMode;
    unsigned char ucEnableDataSwapHighLowBits;
    unsigned char ucDataRightShiftBits;
    unsigned short usOutImgWidth;
    unsigned short usOutImgHeight;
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
    /* Calibration data block ("CALI0300" or "CALI0301" layout); NULL runs without calibration.
     * The library trusts the block's own length (its first four bytes, little-endian) and reads
     * nothing past it: the caller must hold at least that many bytes. A malformed block leaves
     * the library uncorrected, with the reasons in the module load flags.
     * Dual-frequency depth needs the sensor's maximum modulation frequency: from the frames'
     * embedded data, or else from a "CALI0301" block that records it. With neither, fusion
     * fails on every frame.
     * The temperature, offset, FPPN and wiggling records are per modulation frequency: a frame
     * frequency uses those of the calibration frequency equal to it rounded up to whole MHz.
     * They are bound to the frequencies given at init (ucEnableFixFrmPara = 1) and, when the
     * frames carry embedded data, to the frequencies each frame names: the first frame at a new
     * frequency binds it. For that the library keeps a copy of the block from qotcorrInit on;
     * the caller's block need not outlive the call. A frame frequency the block has no records
     * for is corrected without those four, and every such frame says so in its abnormal word:
     * CORR_ARITH_ABNORMAL_CORRECT_T_FAIL, _FPPN_FAIL, _OFS_FAIL and _WIG_FAIL, each while its
     * correction is switched on. The same bit marks every frame with a frequency whose record of
     * that module is in the block but could not be used (refused as malformed, or not allocated
     * when it was loaded), whatever the number of frequencies, and a frame frequency whose entry
     * the block flags absent while the frame's other frequency has one. A block without that
     * module's entries is a calibration without it and is not reported. */
    char* pcInCaliParas;
    char* pcInCaliParasFPPN;  /* side blocks of the newer calibration layout */
    char* pcInCaliParasFPN;
    char* pcInCaliGroundTrue; /* not read by the library */
} Correction_FixedControlParameters, CORR_FIXPARA;

/* Handed to qotcorrSetDynamicConfig between frames; the library checks a copy of it. */
typedef struct Correction_DynamicControlParameters {
    unsigned char ucEnableCorrBP;
    unsigned char ucEnableCorrLen;
    unsigned char ucEnableCorrT;
    unsigned char ucEnableCorrOFS;
    unsigned char ucEnableCorrFPPN;
    unsigned char ucEnableCorrWig;
    unsigned char ucEnableCorrFPN;
    unsigned char ucEnableCorrLUMA;
    unsigned char ucEnableCorrMask;
    unsigned char ucEnableLenFillInvalidPixels;
    unsigned char ucEnableLenCutInalidPixels;
    unsigned char ucEnableCorrOffset;
    short sOffsetCorretion[4]; /* manual depth offset per frequency, mm */
    unsigned char ucEnableCorrSingleDepth;
    unsigned char ucEnableAE;
    unsigned short usAERoiXMin;
    unsigned short usAERoiYMin;
    unsigned short usAERoiXMax;
    unsigned short usAERoiYMax;
    unsigned short usAEOverExposureThres;
    unsigned short usAEOptAmpThres;
    unsigned short usAEContrast;
    unsigned char ucEnableDeALI;
    unsigned short usPresetMaxDist; /* mm */
    float fFusionErrorExpandMinTsh;
    unsigned char ucEnableDeMotionBlur;
    unsigned char ucEnableRegistration;
} Correction_DynamicControlParameters, CORR_DYNPARA;

/* ---------------------------------------------------------------------------------------------
 * Input record
 * ------------------------------------------------------------------------------------------- */

/* One burst handed to qotcorrRunCorrection; the caller owns every buffer. The sub-frame count
 * comes from the use case (at most 18); ucInImagesNum is not read. Sub-frame images are rows of
 * 16-bit pixels; where each embedded-data block lies is the fixed record's eIsHasEbd. */
typedef struct Correction_InputDatas {
    unsigned char ucIsInDatasUsed; /* 1: the whole burst in pcInDepthMapBuffer; else pcInSubframes */
    char* pcInDepthMapBuffer;
    char* pcInSubframes[18];
    char* pcInEbds[18]; /* blocks kept apart from the images (CORR_EBD_INDEPENDENT) */
    unsigned char ucInImagesNum;
    unsigned char* pucInYuvImg; /* colour image for depth-to-colour registration, or NULL */
} Correction_InputDatas, CORR_INDATAS;

/* ---------------------------------------------------------------------------------------------
 * Output records
 * ------------------------------------------------------------------------------------------- */

typedef struct _DEPTH_INFO {
    DEPTH_VALUE_TYPE eOutDepthValueType;
    float fUnitOfDepth;   /* millimetres per depth value */
    float fModFreqMHZ[4]; /* real modulation frequencies */
    /* fx, fy, cx, cy in output pixels, zoom coefficient. The principal point counts pixels from
     * 0 (the first column is x = 0): pixel (x, y) looks along ((x - cx) z / fx, (y - cy) z / fy, 1),
     * z the zoom, the same centre the lens undistortion, XYZ depth and the point cloud use. The
     * calibration block stores it counted from 1, so cx and cy are the stored values less 1. */
    float fLensParas[5];
} _DEPTH_INFO;

typedef union _INFO {
    _DEPTH_INFO stDepthInfo;    /* depth image */
    float fConfidenceInt2Float; /* confidence image: scale from 0..255 to 0..1 */
    char cBytes[44];
} _INFO;

/* One output image. The library may change eBufferType and pcBuffer; the changes persist. A
 * descriptor it takes back from OIMG_BUFFER_INNER loses its pcBuffer too; a buffer left under
 * OIMG_BUFFER_NULL is never written. */
typedef struct Correction_OutputImages {
    OUT_IMAGE_BUFFER_TYPE eBufferType;
    char* pcBuffer; /* rows back to back */
    OUT_IMAGE_NAME eName;
    OUT_IMAGE_DATA_TYPE eDataType;
    unsigned short usWidth;
    unsigned short usHeight;
    _INFO stInfo;
} Correction_OutputImages, CORR_OIMG;

typedef struct Correction_OutputDatas {
    CORR_OIMG* pstOutPointCloud;
    CORR_OIMG* pstOutDepth;
    CORR_OIMG* pstOutAmp;
    CORR_OIMG* pstOutGray;
    CORR_OIMG* pstOutBg[2];
    CORR_OIMG* pstOutConfidence;
    CORR_OIMG* pstOutFlag;
    CORR_OIMG* pstOutRegRgb;
    char* pcOutParasLn;               /* set by the library on every run (never read): the handle's
                                         line until its next run or release, NULL when the run
                                         stops before the line */
    unsigned short usOutParasLnBytes; /* set by the library: 116, or 0 without a line */
    unsigned char ucSetAEIntTimeFlag;
    unsigned short usAEIntTimeUS[7]; /* phase slots 0..3, gray, background 0, background 1 */
    unsigned char ucRegRgbSuccFlag;
} Correction_OutputDatas, CORR_OUTDATAS;

/* One DEPTH16 pixel: millimetres in the low 13 bits, confidence code in the high 3 bits
 * (0 full confidence, 1 none, k for (k - 1) / 7). */
typedef struct DepthDataType_Android {
    uint16_t usDepth : 13;
    uint16_t usConfidence : 3;
} DepthDataType_Android, DEPTH16;

/* ---------------------------------------------------------------------------------------------
 * Debug records
 * ------------------------------------------------------------------------------------------- */

typedef QO_CORR_ENUM(CORRD_IMG_DATA_TYPE){
    CORRD_IMG_TYPE_UNKNOWN = 0,
    CORRD_IMG_TYPE_UINT8 = 1,
    CORRD_IMG_TYPE_UINT16 = 2
} CORRD_IMG_DATA_TYPE;

typedef QO_CORR_ENUM(CORRD_IMG_NAME){
    CORRD_OIMG_NAME_UNKNOWN = 0,
    CORRD_OIMG_NAME_DEPTH_CALC_F1 = 1,
    CORRD_OIMG_NAME_DEPTH_CALC_F2 = 2,
    CORRD_OIMG_NAME_DEPTH_CALC_F3 = 3,
    CORRD_OIMG_NAME_DEPTH_CALC_F4 = 4,
    CORRD_OIMG_NAME_DEPTH_CORR_F1 = 5,
    CORRD_OIMG_NAME_DEPTH_CORR_F2 = 6,
    CORRD_OIMG_NAME_DEPTH_CORR_F3 = 7,
    CORRD_OIMG_NAME_DEPTH_CORR_F4 = 8,
    CORRD_OIMG_NAME_DEPTH_CORR_BP_F1 = 9,
    CORRD_OIMG_NAME_DEPTH_CORR_BP_F2 = 10,
    CORRD_OIMG_NAME_DEPTH_CORR_BP_F3 = 11,
    CORRD_OIMG_NAME_DEPTH_CORR_BP_F4 = 12,
    CORRD_OIMG_NAME_DEPTH_CORR_LENS_F1 = 13,
    CORRD_OIMG_NAME_DEPTH_CORR_LENS_F2 = 14,
    CORRD_OIMG_NAME_DEPTH_CORR_LENS_F3 = 15,
    CORRD_OIMG_NAME_DEPTH_CORR_LENS_F4 = 16,
    CORRD_OIMG_NAME_DEPTH_CORR_T_F1 = 17,
    CORRD_OIMG_NAME_DEPTH_CORR_T_F2 = 18,
    CORRD_OIMG_NAME_DEPTH_CORR_T_F3 = 19,
    CORRD_OIMG_NAME_DEPTH_CORR_T_F4 = 20,
    CORRD_OIMG_NAME_DEPTH_CORR_FPPN_F1 = 21,
    CORRD_OIMG_NAME_DEPTH_CORR_FPPN_F2 = 22,
    CORRD_OIMG_NAME_DEPTH_CORR_FPPN_F3 = 23,
    CORRD_OIMG_NAME_DEPTH_CORR_FPPN_F4 = 24,
    CORRD_OIMG_NAME_DEPTH_CORR_WIG_F1 = 25,
    CORRD_OIMG_NAME_DEPTH_CORR_WIG_F2 = 26,
    CORRD_OIMG_NAME_DEPTH_CORR_WIG_F3 = 27,
    CORRD_OIMG_NAME_DEPTH_CORR_WIG_F4 = 28,
    CORRD_OIMG_NAME_DEPTH_SDA = 29,
    CORRD_OIMG_NAME_DEPTH_FUSION = 30,
    CORRD_OIMG_NAME_DEPTH_FUSION_CORR = 31,
    CORRD_OIMG_NAME_AMP_CALC_F1 = 32,
    CORRD_OIMG_NAME_AMP_CALC_F2 = 33,
    CORRD_OIMG_NAME_AMP_CALC_F3 = 34,
    CORRD_OIMG_NAME_AMP_CALC_F4 = 35,
    CORRD_OIMG_NAME_AMP_CORR_F1 = 36,
    CORRD_OIMG_NAME_AMP_CORR_F2 = 37,
    CORRD_OIMG_NAME_AMP_CORR_F3 = 38,
    CORRD_OIMG_NAME_AMP_CORR_F4 = 39,
    CORRD_OIMG_NAME_AMP_FUSION = 40,
    CORRD_OIMG_NAME_FLAG_CALC_F1 = 41,
    CORRD_OIMG_NAME_FLAG_CALC_F2 = 42,
    CORRD_OIMG_NAME_FLAG_CALC_F3 = 43,
    CORRD_OIMG_NAME_FLAG_CALC_F4 = 44,
    CORRD_OIMG_NAME_FLAG_FUSION = 45,
    CORRD_OIMG_NAME_CONFIDENCE_CALC = 46,
    CORRD_OIMG_NAME_GRAY_CALC = 47,
    CORRD_OIMG_NAME_GRAY_CORR = 48,
    CORRD_OIMG_NAME_GRAY_CORR_BP = 49,
    CORRD_OIMG_NAME_GRAY_CORR_LENS = 50,
    CORRD_OIMG_NAME_GRAY_CORR_FPN = 51,
    CORRD_OIMG_NAME_BG_CALC = 52,
    CORRD_OIMG_NAME_BG_CORR = 53
} CORRD_IMG_NAME;

/* One debug image; the debug calls pass arrays of six. */
typedef struct Correction_DebugImage {
    CORRD_IMG_NAME eImgName;
    char* pcBuffer;
    CORRD_IMG_DATA_TYPE eDataType;
    unsigned short usWidth;
    unsigned short usHeight;
} Correction_DebugImage, CORRD_OIMG;

/* Monitor-point control, passed by value. */
typedef struct Correction_DebugPointMonitor {
    unsigned char ucEnableMonitorPnt;
    unsigned short usMonitorPntX; /* output-image column */
    unsigned short usMonitorPntY; /* output-image row */
    unsigned int uiMonitorFrameIdxMin;
    unsigned int uiMonitorFrameIdxMax;
    unsigned short usMonitorNearWidth;
    unsigned short usMonitorNearHeight;
} Correction_DebugPointMonitor, CORRD_MONIPNT;

/* ---------------------------------------------------------------------------------------------
 * Exported functions. The handle is opaque; each call that can fail clears its two words on
 * entry and ORs bits into them. Log switches act only when they equal 1: the call then writes
 * its text log into the working directory.
 * ------------------------------------------------------------------------------------------- */

/* Builds a handle from the fixed record (replaceable fields are corrected in place). NULL when
 * the library cannot work; otherwise the caller decides from the two words whether to use it
 * and releases it in any case. */
QO_API void* qotcorrInit(CORR_FIXPARA* pstFixParas, unsigned int* puiInitSuccFlag,
                         unsigned int* puiInitAbnormalFlag, unsigned char ucEnableLogFile,
                         unsigned char ucEnableCostTimeLogFile);
/* Applies one whole dynamic record (NULL: the defaults, abnormal 0x1) between frames. */
QO_API void qotcorrSetDynamicConfig(void* pGlbBuffer, CORR_DYNPARA* pstDynParas,
                                    unsigned int* puiSuccFlag, unsigned int* puiAbnormalFlag,
                                    unsigned char ucEnableLogFile);
/* Corrects one burst. The buffer of every output image the frame makes is cleared before it is
 * written; the buffers of images it does not make (the depth, amplitude, confidence, flags and
 * point cloud of a gray or background burst, a gray or background image the burst does not
 * carry, a point cloud the handle does not compute) are left as the caller gave them. */
QO_API void qotcorrRunCorrection(void* pGlbBuffer, CORR_INDATAS* pstInDatas,
                                 CORR_OUTDATAS* pstOutDatas, unsigned int* puiSuccFlag,
                                 unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile);
/* Frees the handle in *pGlbBuffer and sets *pGlbBuffer to NULL. */
QO_API void qotcorrRelease(void** pGlbBuffer, unsigned char ucEnableLogFile);
/* Writes the version text into pcDllVersion (at least 37 bytes); with NULL, into the file
 * "vedazi_vuduzezuzezur_version.txt" of the working directory. */
QO_API void qotcorrGetVersion(char* pcDllVersion);

/* Use-case table queries; no handle needed. The index queries answer -1 for an index outside
 * their range and for a position the use case does not have. */
QO_API unsigned char qotcorrGetUsecaseImagesCnt(unsigned char ucUsecaseID, unsigned char ucDepthPhaseNum);
QO_API unsigned char qotcorrGetUsecaseModFreqsCnt(unsigned char ucUsecaseID);
QO_API signed char qotcorrGetUsecaseThisFreq1stPhIdx(unsigned char ucUsecaseID,
                                                     unsigned char ucDepthPhaseNum, int iIndex);
QO_API signed char qotcorrGetUsecaseThisFreq1stBgPhIdx(unsigned char ucUsecaseID,
                                                       unsigned char ucDepthPhaseNum, int iIndex);
QO_API signed char qotcorrGetUsecaseGrayIdx(unsigned char ucUsecaseID, unsigned char m_ucDepthPhaseNum);
QO_API signed char qotcorrGetUsecaseBackgroundIdx(unsigned char ucUsecaseID,
                                                  unsigned char m_ucDepthPhaseNum, int iIndex);

/* Debug calls. They need a handle whose set-up got as far as its fixed variables; they do not
 * check its self address and report nothing. */
/* Copies the library's six debug-image descriptors into the caller's six. The buffers stay the
 * library's: the caller must not release what it got here. */
QO_API void qotcorrdGetDebugImages(void* pGlbBuffer, CORRD_OIMG* pstDebugImgs);
/* Releases the library's own six debug images; the second argument is not used. */
QO_API void qotcorrdSetDebugImages(void* pGlbBuffer, CORRD_OIMG* pstDebugImgs);
/* Stores the monitor point, its frame window and neighbourhood, and the switch as given. With
 * ucEnableMonitorPnt 1, every frame whose count lies in [uiMonitorFrameIdxMin,
 * uiMonitorFrameIdxMax] writes the point's values through the depth road to
 * "vedazi_vuduzezuzezur_debug_log_monipnt(X_Y)_N.txt" in the working directory (the window's
 * first frame also dumps the wiggling tables). A window set ahead of time waits for its first
 * frame; monitoring switches itself off for good at the first frame past the window or whose
 * output does not hold the point. */
QO_API void qotcorrdSetMonitorPoint(void* pGlbBuffer, CORRD_MONIPNT stMonitorPnt);
/* Resets six descriptors: name and type UNKNOWN, buffer freed and NULL, size 0. */
QO_API void qotcorrdReleaseDebugImages(CORRD_OIMG* pstDebugImgs);
/* White-board repair of the output depth (off by default). Switch values other than 1 count as
 * 0; ucCacheFrms (frames of the temporal median, at most 11) takes effect at once, restarting
 * the repair's histories when it changes while detection is on. */
QO_API void qotcorrdSetWBDetectAndCorrect(void* pGlbBuffer, unsigned char ucEnableDetectWB,
                                          unsigned char ucEnableCorrectWB, unsigned char ucCacheFrms);
/* Last white-board detection result and region (negative coordinates as 0). With any NULL
 * pointer, 0 is written through the others. */
QO_API void qotcorrdGetWBRegion(void* pGlbBuffer, unsigned char* pucCorrWBSuccFlag,
                                unsigned short* pusWBRegionYT, unsigned short* pusWBRegionYB,
                                unsigned short* pusWBRegionXL, unsigned short* pusWBRegionXR);
/* Pixel type of a debug image by its name. */
QO_API CORRD_IMG_DATA_TYPE qotcorrdGetDebugImgDataType(CORRD_IMG_NAME eImgName);

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(CORR_USECASE_ID) == 4 && sizeof(OUT_IMAGE_BUFFER_TYPE) == 4, "enumerations are int-sized");
static_assert(sizeof(_DEPTH_INFO) == 44 && sizeof(_INFO) == 44, "depth info records keep their layout");
static_assert(sizeof(DEPTH16) == 2, "DEPTH16 is one 16-bit word");
#endif

#undef QO_CORR_ENUM

#endif /* QO_CORRECTION_H */
