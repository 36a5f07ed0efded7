/* Image names, pixel types and depth value types of the output images, shared by the correction
 * and post-processing interfaces so one translation unit can drive both libraries. Under C++ the
 * enumerations have an int underlying type, like every enumeration that travels in caller
 * records. The header compiles as C11 and C++11. */
#ifndef QO_OUTPUT_IMAGES_H
#define QO_OUTPUT_IMAGES_H

#ifdef __cplusplus
#define QO_OUTPUT_ENUM(name) enum name : int
extern "C" {
#else
#define QO_OUTPUT_ENUM(name) enum name
#endif

typedef QO_OUTPUT_ENUM(OUT_IMAGE_NAME){
    OIMG_NAME_POINTCLOUD = 0,
    OIMG_NAME_DEPTH = 1,
    OIMG_NAME_AMP = 2,
    OIMG_NAME_GRAY = 3,
    OIMG_NAME_BG = 4,
    OIMG_NAME_FLAG = 5,
    OIMG_NAME_CONFIDENCE = 6,
    OIMG_NAME_REG_RGB = 7
} OUT_IMAGE_NAME;

typedef QO_OUTPUT_ENUM(OUT_IMAGE_DATA_TYPE){
    OIMG_DTYPE_UINT8 = 0,
    OIMG_DTYPE_UINT16 = 1,
    OIMG_DTYPE_FLOAT32 = 2,
    OIMG_DTYPE_DEPTH16 = 3,
    OIMG_DTYPE_PC32F = 4,
    OIMG_DTYPE_DEPTH_POINT_CLOUD = 5,
    OIMG_DTYPE_FLAG = 6,
    OIMG_DTYPE_RGB = 7
} OUT_IMAGE_DATA_TYPE;

typedef QO_OUTPUT_ENUM(DEPTH_VALUE_TYPE){
    DEPTH_VALUE_XYR = 0, /* radial distance along the pixel's ray */
    DEPTH_VALUE_XYZ = 1  /* Z coordinate */
} DEPTH_VALUE_TYPE;

#ifdef __cplusplus
} /* extern "C" */
#endif

#undef QO_OUTPUT_ENUM

#endif /* QO_OUTPUT_IMAGES_H */
