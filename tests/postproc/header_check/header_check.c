/* Built as C11 and as C++11 with pedantic errors: the public post-processing header must
 * compile in both, alone. */
#include "qo_postproc.h"

#include <string.h>

int qo_postproc_header_check(void);
int qo_postproc_header_check(void) {
    PP_DYNPARA paras;
    PP_IMG image;
    PP_DATAS frame;
    memset(&paras, 0, sizeof paras);
    memset(&image, 0, sizeof image);
    memset(&frame, 0, sizeof frame);
    paras.eSDenoiseMethod_Depth = PP_SDENOISE_METHOD_NLM;
    image.eInDataType = OIMG_DTYPE_DEPTH16;
    image.stInfo.stDepthInfo.eOutDepthValueType = DEPTH_VALUE_XYZ;
    frame.pstDepth = &image;
    return (int)sizeof image.stInfo.cBytes + (int)paras.eSDenoiseMethod_Depth;
}
