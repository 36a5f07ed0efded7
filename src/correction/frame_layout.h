// Burst layouts of the 32 use cases, the work mode they give, and the rules that relate the
// calibration's pixel grid to the work's. All pure functions.
#pragma once

#include <cstdio>

#include "correction/correction_handle.h"

namespace NAMESPACE_CORR {

// Fills the frame layout of a use case for the phase count *pucDepthPhaseNum (read, left
// unchanged). Counts and flags start at 0 and positions at -1; an id outside 1..32 leaves them
// so. c1stPhaseIdx and c1stBgPhaseIdx take four entries, pcBgIdx two. Nothing happens when any
// pointer but pucBgNum is missing.
void GLB_GetThisUsecaseFrameMode(unsigned char ucUsecaseID, unsigned char* pucSubFrmsNum,
                                 unsigned char* pucModFreqsNum, unsigned char* pucDepthPhaseNum,
                                 unsigned char* pucIsHasBgPhases, unsigned char* pucBgNum,
                                 signed char* c1stPhaseIdx, signed char* c1stBgPhaseIdx,
                                 signed char* pcBgIdx, signed char* pcGrayIdx);
unsigned char GLB_GetThisUsecaseImagesNum(unsigned char ucUsecaseID, unsigned char ucDepthPhaseNum);
unsigned char GLB_GetThisUsecaseModFreqsNum(unsigned char ucUsecaseID);

ARITH_WORK_MODE GLB_SetArithWorkMode(unsigned char ucModFreqsNum, unsigned char ucIsHasGray,
                                     unsigned char ucBgNum);

// Layout of a calibration block from the text at its byte 4; UNKNOWN for NULL.
CALI_PARAS_VERSION GLB_GetCaliParasVersion(const char* pcCaliParas);

// Replaces the stored calibration binning type by the one the raw-to-calibration size ratio
// implies (logging the change); a zero calibration size leaves it unchanged.
void GLB_CheckAndCorrectCaliBinningType(unsigned char* pucCaliBinningType,
                                        unsigned short usCaliPixelRawResoWidth,
                                        unsigned short usCaliPixelRawResoHeight,
                                        unsigned short usCaliWidth, unsigned short usCaliHeight,
                                        std::FILE* fpLog);

CALI_CORR_PIXEL_MODE GLB_IsCaliAndCorrPixelModeMatch(const GLB_CALI_SENSOR_STATUS* pstCali,
                                                     const GLB_WORK_SENSOR_STATUS* pstWork,
                                                     unsigned short usOutWidth,
                                                     unsigned short usOutHeight);

}  // namespace NAMESPACE_CORR
