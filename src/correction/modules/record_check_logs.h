// Run-log reports of the module drivers' record checks: a header naming the failure bit the
// driver sets, then one line for every field of the record that fails its test, in record order.
// The writers only write (the driver sets the bits) and write nothing unless ucEnable is 1.
#pragma once

#include <cstdint>

#include "depth/confidence.h"
#include "depth/multi_freq_fusion.h"
#include "depth/point_cloud.h"
#include "depth/single_freq_dealiasing.h"

namespace NAMESPACE_CORR {

void DBG_PrintLogFail_SDA(unsigned char ucEnable, const SDA_INPARAS* pstInParas);
// Checks the first min(iFreqsNum, 4) frequencies.
void DBG_PrintLogFail_MFFSet(unsigned char ucEnable, const MFF_INPARAS* pstInParas, const MFF_OUTPARAS* pstOutParas,
                             int iFreqsNum);
void DBG_PrintLogFail_CC(unsigned char ucEnable, const CC_INPARAS* pstInParas, const CC_OUTPARAS* pstOutParas);
// A region start or step not below its limit is reported (with a ">" in the text).
void DBG_PrintLogFail_CPC(unsigned char ucEnable, const CPC_INPARAS* pstInParas, const CPC_OUTPARAS* pstOutParas,
                          POINTCLOUD_DATA_TYPE eOutPointCloudType, uint16_t usImgWidthMax, uint16_t usImgHeightMax);

}  // namespace NAMESPACE_CORR
