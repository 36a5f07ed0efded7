// Internal namespaces of the two algorithm libraries inside libqo4c. The correction side
// (src/correction, src/calibration_corrections, src/depth) and post-processing (src/postproc) both have
// records named Global_Buffer_Pointer, Global_Dynamic_Buffer_Pointer and the like; the
// namespaces keep them apart.
#pragma once

#define NAMESPACE_CORR qo_corr
#define NAMESPACE_PP qo_pp
