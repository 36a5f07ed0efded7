// Printers of the records that steer the correction library, for its text logs: fixed and dynamic
// parameters, sensor type, use case, work mode, calibration header, frame structure and the
// embedded data of each sub-frame. They read and never change what they print. A NULL stream, a
// switch at 0 or a file that cannot be opened writes nothing.
//
// Layout of a parameter line: "------ ", the field name and a colon, blanks up to the listing's
// value column, the value; an enumeration prints as its enumerator name and the number in
// parentheses.
#pragma once

#include <cstdio>

#include "correction/embedded_data.h"
#include "correction/correction_handle.h"

namespace NAMESPACE_CORR {

void DBG_PrintSensorType(std::FILE* fpLog, SENSOR_TYPE eSensorType);
void DBG_PrintUsecaseID(std::FILE* fpLog, CORR_USECASE_ID eUsecaseID);
void DBG_PrintArithWorkMode(std::FILE* fpLog, ARITH_WORK_MODE eArithWorkMode);
// The work-mode line into the run log, when ucEnable is 1.
void DBG_PrintArithWorkMode_Run(unsigned char ucEnable, ARITH_WORK_MODE eArithWorkMode);

// Into the init log (fixed) and the dynamic-configuration log (dynamic), when ucEnable is not 0
// and the record is given.
void DBG_PrintInputFixParas(unsigned char ucEnable, const CORR_FIXPARA* pstFixParas);
void DBG_PrintInputDynamicParas(unsigned char ucEnable, const CORR_DYNPARA* pstDynParas);

void DBG_PrintLog_CaliFileParameters(const GLB_FIXVAR* pstGlbFixVars, std::FILE* fpLog);
void DBG_PrintFrameDataStructure(std::FILE* fpLog, const GLB_FIXVAR* pstGlbFixVars);

// One sub-frame's embedded data into the run log, when ucEnable is not 0: the phase block for
// iFreqId 0 .. 3, the gray block when bGraySubFrm is 1, the background block of iBgIndex (0 or
// 1) when bBgSubFrm is 1. An index outside those ranges leaves its block out.
void DBG_PrintEbdInfo(unsigned char ucEnable, const GLB_FIXVAR* pstGlbFixVars, const EMBEDDED_DATA_t* pstEbd,
                      int iFreqId, BBOOL bGraySubFrm, BBOOL bBgSubFrm, int iBgIndex);

// Buffer-address dumps for tracing, into the run log when ucEnable is 1. Nothing on the frame
// road calls them.
void DBG_PrintPointerAddress_GrayInOut(unsigned char ucEnable, const void* pGlbBuffer, const CORR_OUTDATAS* pstOutDatas,
                                       const GLB_FIXVAR* pstGlbFixVars, const CORR_OIMG* pstOutGray,
                                       signed char cStepIdx);
void DBG_PrintPointerAddress_BgInOut(unsigned char ucEnable, const void* pGlbBuffer, const CORR_OUTDATAS* pstOutDatas,
                                     const GLB_FIXVAR* pstGlbFixVars, const CORR_OIMG* pstOutBg, signed char cStepIdx);
void DBG_PrintPointerAddress_GrayBgInOut(unsigned char ucEnable, const void* pGlbBuffer,
                                         const CORR_OUTDATAS* pstOutDatas, const GLB_FIXVAR* pstGlbFixVars,
                                         const CORR_OIMG* pstOutGray, const CORR_OIMG* pstOutBg, signed char cStepIdx);
void DBG_PrintPointerAddress_SFInOut(unsigned char ucEnable, const void* pGlbBuffer, const CORR_OUTDATAS* pstOutDatas,
                                     const GLB_FIXVAR* pstGlbFixVars, const CORR_OIMG* const pstOutImgs[5],
                                     const void* const pOutBuffers[5], signed char cStepIdx, BBOOL bSFWorkMode);
void DBG_PrintPointerAddress_GrayImg(unsigned char ucEnable, const uint16_t* pusInGray, const uint16_t* pusOutGray,
                                     signed char cStepIdx);
void DBG_PrintPointerAddress_BgImg(unsigned char ucEnable, const uint16_t* pusInBg, const uint16_t* pusOutBg,
                                   signed char cStepIdx);
void DBG_PrintPointerAddress_GrayBgImg(unsigned char ucEnable, const uint16_t* pusInGray, const uint16_t* pusOutGray,
                                       const uint16_t* pusInBg, const uint16_t* pusOutBg, signed char cStepIdx);
void DBG_PrintPointerAddress_MFImg(unsigned char ucEnable, int32_t* const* ppiDepths, uint16_t* const* ppusAmps,
                                   FLAG_PIXEL* const* ppucFlags, const int32_t* piDepthFusion, int iFreqsNum,
                                   signed char cStepIdx);

}  // namespace NAMESPACE_CORR
