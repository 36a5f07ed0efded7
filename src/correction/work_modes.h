// Work modes of the frame road: which step runs when, on which image and in which order, for the
// gray, background, gray-and-background, single-frequency and two-to-four-frequency use cases.
// Each mode ORs bits into the frame's success word (a set bit: the frame did not do its job) and
// abnormal word; a depth step runs only while the success word is 0. Run-log lines are written
// only when ucEnableLogFile is 1.
//
// Steps of other modules that this library build does not contain are not taken: single-
// frequency de-aliasing, the flag and second wiggling corrections, the monitor point and
// cost-time accounting.
#pragma once

#include "correction/global_state.h"

namespace NAMESPACE_CORR {

// ucIsHasInitOimg: 0 when the mode is the frame's own (it prepares the output images, and an
// unusable gray or background output is a failure); 1 when a depth mode calls it after preparing
// them (an unusable output is only abnormal).
void MAINC_RunGrayWorkMode(GLB_BUFFERS* pstGlbBuffers, unsigned char ucIsHasInitOimg, CORR_OUTDATAS* pstOutDatas,
                           unsigned int* puiSuccFlag, unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile);
void MAINC_RunBgWorkMode(GLB_BUFFERS* pstGlbBuffers, unsigned char ucIsHasInitOimg, CORR_OUTDATAS* pstOutDatas,
                         unsigned int* puiSuccFlag, unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile);
void MAINC_RunGrayBgWorkMode(GLB_BUFFERS* pstGlbBuffers, unsigned char ucIsHasInitOimg, CORR_OUTDATAS* pstOutDatas,
                             unsigned int* puiSuccFlag, unsigned int* puiAbnormalFlag,
                             unsigned char ucEnableLogFile);

void MAINC_RunSingleFreqWorkMode(GLB_BUFFERS* pstGlbBuffers, CORR_OUTDATAS* pstOutDatas, unsigned int* puiSuccFlag,
                                 unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile);
// iFreqsNum must be 2, 3 or 4 (else success 0x20000).
void MAINC_RunMultiFreqsWorkMode(GLB_BUFFERS* pstGlbBuffers, int iFreqsNum, CORR_OUTDATAS* pstOutDatas,
                                 unsigned int* puiSuccFlag, unsigned int* puiAbnormalFlag,
                                 unsigned char ucEnableLogFile);

// The work mode the use case selected at init, with the frame's frequency count checked against
// the count the mode needs (success 0x20000 when short), then its outcome in the run log.
void MAINC_RunWorkMode(GLB_BUFFERS* pstGlbBuffers, CORR_OUTDATAS* pstOutDatas, unsigned int* puiSuccFlag,
                       unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile);

}  // namespace NAMESPACE_CORR
