// Sensor geometry shared by every layer: the raw grid and the largest burst, the working and
// calibration geometry records of a handle, and the output-to-calibration coordinate map. Plain
// records only; the handle owns them and modules receive them through their input records.
#pragma once

#include "qo_correction.h"
#include "qo_namespaces.h"
#include "qo_types.h"

namespace NAMESPACE_CORR {

// Largest burst: 18 sub-frames (use cases 22, 31 and 32 with four phases).
inline constexpr int kMaxSubFrames = 18;
// Raw sensor grid, and the largest image the library handles.
inline constexpr int kRawWidth = 640;
inline constexpr int kRawHeight = 480;
inline constexpr int kMaxImagePixels = kRawWidth * kRawHeight;

// How the calibration's pixel grid relates to the work's.
enum CALI_CORR_PIXEL_MODE : int {
    CALI_CORR_DISMATCH = 0,
    CALI_CORR_RR_ONLY = 1,       // calibrated and working with the same region and steps
    CALI_CORR_BINNING_ONLY = 2,  // same binning, full region
    CALI_CORR_FULL_OFF = 3,      // both full resolution, no binning
    CALI_FULL_OFF_ONLY = 4,      // full-resolution calibration, reduced work: go through the map
};

// What a read-out mirror does to an image: up-down flips its rows, left-right its columns.
inline bool MirrorFlipsRows(CORR_PIXEL_MIRROR_MODE m) { return m == CORR_PIXEL_MIRROR_UD || m == CORR_PIXEL_MIRROR_UDLR; }
inline bool MirrorFlipsCols(CORR_PIXEL_MIRROR_MODE m) { return m == CORR_PIXEL_MIRROR_LR || m == CORR_PIXEL_MIRROR_UDLR; }

typedef struct Global_WorkSensorStatus {
    unsigned short usPixelRawResoWidth;  // 640 at init
    unsigned short usPixelRawResoHeight; // 480 at init
    unsigned short usPixelRoiStartX;
    unsigned short usPixelRoiStartY;
    unsigned char ucPixelLowResoStepX;
    unsigned char ucPixelLowResoStepY;
    CORR_PIXEL_BINNING_MODE ePixelBinningMode;
    CORR_PIXEL_MIRROR_MODE ePixelMirrorMode;
    CORR_PIXEL_PHASE_MODE ePixelPhaseMode;
} Global_WorkSensorStatus, GLB_WORK_SENSOR_STATUS;

// Geometry the calibration was taken with (filled by the calibration reader).
typedef struct Global_CaliSensorStatus {
    unsigned short usCaliWidth;
    unsigned short usCaliHeight;
    unsigned short usCaliMaxFreq;
    unsigned short usCaliPixelRawResoWidth;
    unsigned short usCaliPixelRawResoHeight;
    unsigned short usCaliPixelRoiStartX;
    unsigned short usCaliPixelRoiStartY;
    unsigned char ucCaliFlipMode;
    CORR_PIXEL_BINNING_MODE eCaliBinningMode;
    unsigned char ucCaliPixelLowResoStepX;
    unsigned char ucCaliPixelLowResoStepY;
    CORR_PIXEL_PHASE_MODE eCaliPhaseMode;
} Global_CaliSensorStatus, GLB_CALI_SENSOR_STATUS;

// Calibration columns and rows behind each output column and row: output column c maps to
// the iRoiXMapTimes calibration columns iRoiXMapLUT[c + t * iRoiXMapUnitLen]; rows likewise.
// Every entry the unit lengths and times cover names a column (row) inside the calibration.
typedef struct CoordinateMap_Out2Cali {
    int iRoiXMapUnitLen;
    int iRoiYMapUnitLen;
    int iRoiXMapTimes;  // 1 or 2
    int iRoiYMapTimes;  // 1 or 2
    int iRoiXMapLUT[kRawWidth];
    int iRoiYMapLUT[kRawHeight];
} CoordinateMap_Out2Cali, COOR_MAP;

// Temperature chip of the light driver (from the calibration data).
enum T_DRIVER_TYPE : int {
    T_DRIVER_UNKNOWN = 0,
    T_DRIVER_GUANGZI3021 = 1,
    T_DRIVER_JUYOUOPN7011 = 2,
    T_DRIVER_ICHAUSTMP122 = 3,
};

}  // namespace NAMESPACE_CORR
