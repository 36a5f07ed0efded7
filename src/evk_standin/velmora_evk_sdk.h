/* The USB evaluation-kit library libvelmora_evk_sdk as the camera driver uses it: the calls, the
 * order the driver makes them in, and the record fields it reads or writes, at the library's byte
 * offsets. The library is the camera maker's and lies outside this tree; the driver links against
 * its name and these declarations only. This tree builds a stand-in of the same name
 * (evk_standin.cpp) so the driver builds and is tested without the kit; a user with the real
 * library installs it in the stand-in's place.
 *
 * Every call that returns int answers 0 on success and a library error code otherwise;
 * VelmoraErrorName turns a code into text. Bytes named reserved belong to the library. */
#ifndef VELMORA_EVK_SDK_H
#define VELMORA_EVK_SDK_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define VELMORA_EVK_API __attribute__((visibility("default")))
#else
#define VELMORA_EVK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One opened camera; null until VelmoraOpenCamera fills it. */
typedef struct VelmoraEvkDevice* VelmoraEvkHandle;

/* Open parameters, set to the library's defaults by VelmoraDefaultParam before the caller
 * changes them. configPath is borrowed: it must stay valid until VelmoraOpenCamera returns. */
typedef struct VelmoraOpenParam {
    const char* configPath;   /* 0: camera description file, or NULL for the built-in one */
    uint8_t reserved0[8];     /* 8 */
    uint8_t isBinaryConfig;   /* 16: 1 when configPath names a binary configuration */
    uint8_t reserved1[47];    /* 17 */
} VelmoraOpenParam;

/* Camera configuration (80 bytes), zeroed by the caller and filled by VelmoraGetCameraConfig. */
typedef struct VelmoraCameraConfig {
    uint8_t reserved0[64];
    uint32_t width;          /* 64 */
    uint32_t height;         /* 68 */
    uint8_t bitWidth;        /* 72: significant bits per sample */
    uint8_t reserved1[5];    /* 73 */
    uint16_t controlCode;    /* 78: 24 = controls go through the camera's register protocol */
} VelmoraCameraConfig;

/* One delivered image (seven 64-bit words). VelmoraCaptureImage fills it; the samples stay the
 * library's until the record is handed back, by value, to VelmoraFreeImage. */
typedef struct VelmoraImage {
    uint64_t reserved0;      /* 0 */
    uint64_t timestamp;      /* 8 */
    uint64_t reserved1;      /* 16 */
    uint32_t size;           /* 24: bytes at data */
    uint32_t reserved2;      /* 28 */
    union {                  /* 32: a full word on 32-bit hosts too */
        const void* data;
        uint64_t dataWord;
    };
    uint64_t reserved3[2];   /* 40 */
} VelmoraImage;

#ifdef __cplusplus
#define VELMORA_EVK_ASSERT(c, m) static_assert(c, m)
#else
#define VELMORA_EVK_ASSERT(c, m) _Static_assert(c, m)
#endif
VELMORA_EVK_ASSERT(offsetof(VelmoraOpenParam, isBinaryConfig) == 16, "binary flag at 16");
VELMORA_EVK_ASSERT(sizeof(VelmoraCameraConfig) == 80, "camera configuration is 80 bytes");
VELMORA_EVK_ASSERT(offsetof(VelmoraCameraConfig, width) == 64 &&
                   offsetof(VelmoraCameraConfig, height) == 68 &&
                   offsetof(VelmoraCameraConfig, bitWidth) == 72 &&
                   offsetof(VelmoraCameraConfig, controlCode) == 78, "configuration offsets");
VELMORA_EVK_ASSERT(sizeof(VelmoraImage) == 56, "image record is seven 64-bit words");
VELMORA_EVK_ASSERT(offsetof(VelmoraImage, timestamp) == 8 && offsetof(VelmoraImage, size) == 24 &&
                   offsetof(VelmoraImage, data) == 32, "image offsets");
#undef VELMORA_EVK_ASSERT

VELMORA_EVK_API void VelmoraDefaultParam(VelmoraOpenParam* param);
VELMORA_EVK_API int VelmoraOpenCamera(VelmoraEvkHandle* handle, VelmoraOpenParam* param);
VELMORA_EVK_API int VelmoraInitCamera(VelmoraEvkHandle handle);
VELMORA_EVK_API int VelmoraGetCameraConfig(VelmoraEvkHandle handle, VelmoraCameraConfig* config);
/* Static text naming an error code; never NULL. */
VELMORA_EVK_API const char* VelmoraErrorName(int code);
VELMORA_EVK_API int VelmoraStartCamera(VelmoraEvkHandle handle);
VELMORA_EVK_API int VelmoraStopCamera(VelmoraEvkHandle handle);
VELMORA_EVK_API int VelmoraCloseCamera(VelmoraEvkHandle handle);
VELMORA_EVK_API int VelmoraCaptureImage(VelmoraEvkHandle handle, VelmoraImage* image, int timeoutMs);
VELMORA_EVK_API int VelmoraFreeImage(VelmoraEvkHandle handle, VelmoraImage image);
VELMORA_EVK_API int VelmoraReadSensorReg(VelmoraEvkHandle handle, uint32_t address, uint32_t* value);
VELMORA_EVK_API int VelmoraWriteSensorReg(VelmoraEvkHandle handle, uint32_t address, uint32_t value);
/* A control the camera's description names, e.g. "setExposure" or "setFramerate". */
VELMORA_EVK_API int VelmoraSetCtrl(VelmoraEvkHandle handle, const char* name, int64_t value);

#ifdef __cplusplus
}
#endif

#endif /* VELMORA_EVK_SDK_H */
