// Work modes of the frame road: which step runs when, on which image and in which order, for the
// gray, background, gray-and-background, single-frequency and two-to-four-frequency use cases.
// Each mode ORs bits into the frame's success word (a set bit: the frame did not do its job) and
// abnormal word; a depth step runs only while the success word is 0. Run-log lines are written
// only when ucEnableLogFile is 1.
//
// pstCostTimeRun is the frame's cost-time record, or NULL with cost accounting off (the normal
// case: then no clock is read); with it each mode marks and times its steps. The monitor point
// comes from the handle's debug state. Neither ever changes the road.
#pragma once

#include "correction/debug_state.h"
#include "correction/correction_handle.h"

namespace NAMESPACE_CORR {

// ucIsHasInitOimg: 0 when the mode is the frame's own (it prepares the output images, and an
// unusable gray or background output is a failure); 1 when a depth mode calls it after preparing
// them (an unusable output is only abnormal).
void MAINC_RunGrayWorkMode(GLB_BUFFERS* pstGlbBuffers, unsigned char ucIsHasInitOimg, CORR_OUTDATAS* pstOutDatas,
                           unsigned int* puiSuccFlag, unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile, DBG_CTIME_RUN* pstCostTimeRun = nullptr);
void MAINC_RunBgWorkMode(GLB_BUFFERS* pstGlbBuffers, unsigned char ucIsHasInitOimg, CORR_OUTDATAS* pstOutDatas,
                         unsigned int* puiSuccFlag, unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile, DBG_CTIME_RUN* pstCostTimeRun = nullptr);
void MAINC_RunGrayBgWorkMode(GLB_BUFFERS* pstGlbBuffers, unsigned char ucIsHasInitOimg, CORR_OUTDATAS* pstOutDatas,
                             unsigned int* puiSuccFlag, unsigned int* puiAbnormalFlag,
                             unsigned char ucEnableLogFile, DBG_CTIME_RUN* pstCostTimeRun = nullptr);

void MAINC_RunSingleFreqWorkMode(GLB_BUFFERS* pstGlbBuffers, CORR_OUTDATAS* pstOutDatas, unsigned int* puiSuccFlag,
                                 unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile, DBG_CTIME_RUN* pstCostTimeRun = nullptr);
// iFreqsNum must be 2, 3 or 4 (else success 0x20000).
void MAINC_RunMultiFreqsWorkMode(GLB_BUFFERS* pstGlbBuffers, int iFreqsNum, CORR_OUTDATAS* pstOutDatas,
                                 unsigned int* puiSuccFlag, unsigned int* puiAbnormalFlag,
                                 unsigned char ucEnableLogFile, DBG_CTIME_RUN* pstCostTimeRun = nullptr);

// The work mode the use case selected at init, with the frame's frequency count checked against
// the count the mode needs (success 0x20000 when short), then its outcome in the run log.
void MAINC_RunWorkMode(GLB_BUFFERS* pstGlbBuffers, CORR_OUTDATAS* pstOutDatas, unsigned int* puiSuccFlag,
                       unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile, DBG_CTIME_RUN* pstCostTimeRun = nullptr);

}  // namespace NAMESPACE_CORR
