// Coordinate maps of the correction handle: output pixel to calibration pixel
// (CoordinateMap_Out2Cali, read by the corrections in pixel mode CALI_FULL_OFF_ONLY) and
// output pixel to input phase pixel under mirroring (piOut2PhaseCoorMap).
#pragma once

#include "correction/correction_handle.h"

namespace NAMESPACE_CORR {

// Builds the handle's output-to-calibration map from the calibration geometry and the work
// geometry. False, with the map unchanged, when a record or buffer is missing, the calibration
// size is 0, or the output rectangle does not fit the raw maps or the map's tables.
BBOOL GLB_CalcOut2CaliCoorMap(GLB_BUFFERS* pstGlbBuffers, GLB_FIXVAR* pstGlbFixVars, COOR_MAP* pstCoorMap);

// Raw maps over the whole calibration image. piXMapLUT / piXMapLUTTemp hold iCaliImgWidth
// entries; piYMapLUT / piYMapLUTTemp hold iCaliImgHeight + 1 (two-row binning of an odd row
// count uses one more entry). Every entry written names a column or row inside the calibration
// image. False when an argument is unusable.
bool GLB_GetCoordinateMapOut2Cali(int iCaliImgWidth, int iCaliImgHeight,
                                  CORR_PIXEL_BINNING_MODE eOutPixelBinningMode,
                                  unsigned char ucOutPixelLowResoMultipleX,
                                  unsigned char ucOutPixelLowResoMultipleY,
                                  unsigned short usOutPixelStartRawX, unsigned short usOutPixelStartRawY,
                                  int* piXMapLUT, int* piYMapLUT, int* piXMapLUTTemp, int* piYMapLUTTemp,
                                  int* piXMapUnitLen, int* piYMapUnitLen, int* piXMapTimes,
                                  int* piYMapTimes);

// Crops raw maps to the rectangle (inclusive bounds). The caller checks that the rectangle lies
// inside the raw unit lengths and that the cropped maps fit their tables.
void GLB_GetCoordinateMapInROI(int iXMapUnitLen, int iYMapUnitLen, int iXMapTimes, int iYMapTimes,
                               const int* piXMapLUT, const int* piYMapLUT, RECT16S rsThisROIRect,
                               int* piRoiXMapLUT, int* piRoiYMapLUT, int* piRoiXMapUnitLen,
                               int* piRoiYMapUnitLen, int* piRoiXMapTimes, int* piRoiYMapTimes);

// Builds piOut2PhaseCoorMap for the work mirror mode: entry r * outW + c is the input pixel that
// lands on output pixel (r, c). False when a record or the map is missing, when the mirror mode
// is off (no map is needed then) or out of range, or when column binning meets unequal heights.
BBOOL GLB_CalcOut2PhaseCoorMap(GLB_BUFFERS* pstGlbBuffers, GLB_FIXVAR* pstGlbFixVars);

// Fillers over an outW x outH map (plain: input and output of one size).
void GLB_CalcOut2PhaseCoorMap_UpDown(int* piMap, int iOutWidth, int iOutHeight);
void GLB_CalcOut2PhaseCoorMap_LeftRight(int* piMap, int iOutWidth, int iOutHeight);
void GLB_CalcOut2PhaseCoorMap_UpDownLeftRight(int* piMap, int iOutWidth, int iOutHeight);
// Fillers for column binning: the input is inW = 2 * outW wide and as high as the output, and
// every output column takes the first column of its input pair.
void GLB_CalcOut2PhaseCoorMapByBinning_UpDown(int* piMap, int iInWidth, int iInHeight, int iOutWidth,
                                              int iOutHeight);
void GLB_CalcOut2PhaseCoorMapByBinning_LeftRight(int* piMap, int iInWidth, int iInHeight,
                                                 int iOutWidth, int iOutHeight);
void GLB_CalcOut2PhaseCoorMapByBinning_UpDownLeftRight(int* piMap, int iInWidth, int iInHeight,
                                                       int iOutWidth, int iOutHeight);

}  // namespace NAMESPACE_CORR
