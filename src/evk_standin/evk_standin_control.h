/* Script of the stand-in evaluation-kit library: what its one camera reports, the frames it
 * delivers, its registers and named controls, and failures to inject. Only the stand-in exports
 * these; the camera driver never calls them, tests do. The script lives in the library for the
 * whole process; velmora_standin_reset puts it back to the defaults below and forgets any open
 * handle and undelivered image.
 *
 * Defaults: no camera attached, so every VelmoraOpenCamera fails with VELMORA_STANDIN_E_NO_DEVICE,
 * as on a machine without the kit; velmora_standin_set_camera attaches one. No queued frames;
 * generated frames on (first timestamp 1000, period 33, pattern of the frame number); named
 * controls "setExposure" (1..65523, 1000) and "setFramerate" (1..120, 30); register-protocol
 * controls 0x00980911 (exposure, 1000), 0x00981906 (frame rate, 30), 0x00980914 and 0x00980915
 * (flips, 0); no register set; no failures injected. */
#ifndef VELMORA_EVK_STANDIN_CONTROL_H
#define VELMORA_EVK_STANDIN_CONTROL_H

#include <stddef.h>
#include <stdint.h>

#include "velmora_evk_sdk.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Error codes of the stand-in (VelmoraErrorName names each). */
enum {
    VELMORA_STANDIN_E_ARGUMENT = 1,     /* null or stale handle, null record */
    VELMORA_STANDIN_E_BUSY = 2,         /* the camera is already open, or already streaming */
    VELMORA_STANDIN_E_CONFIG = 3,       /* description file unreadable or malformed */
    VELMORA_STANDIN_E_BINARY = 4,       /* binary configurations are not understood */
    VELMORA_STANDIN_E_STATE = 5,        /* call out of order (not initialised, not streaming) */
    VELMORA_STANDIN_E_TIMEOUT = 6,      /* no image within the timeout */
    VELMORA_STANDIN_E_IMAGE = 7,        /* image handed back that was not handed out */
    VELMORA_STANDIN_E_CONTROL = 8,      /* unknown named control or register-protocol id */
    VELMORA_STANDIN_E_RANGE = 9,        /* control value outside its range */
    VELMORA_STANDIN_E_NO_DEVICE = 10,   /* no camera attached */
};

/* The calls a failure can be injected into. */
typedef enum VelmoraStandinCall {
    VELMORA_STANDIN_OPEN,
    VELMORA_STANDIN_INIT,
    VELMORA_STANDIN_GET_CONFIG,
    VELMORA_STANDIN_START,
    VELMORA_STANDIN_CAPTURE,
    VELMORA_STANDIN_READ_REG,
    VELMORA_STANDIN_WRITE_REG,
    VELMORA_STANDIN_SET_CTRL,
    VELMORA_STANDIN_CALL_COUNT
} VelmoraStandinCall;

VELMORA_EVK_API void velmora_standin_reset(void);

/* Attaches the camera (until the next reset) and sets what VelmoraGetCameraConfig reports (a
 * description file read at open overrides it). */
VELMORA_EVK_API void velmora_standin_set_camera(uint32_t width, uint32_t height, uint8_t bitWidth,
                                                uint16_t controlCode);

/* Queues one image: size bytes copied from data, or a pattern of the image number when data is
 * NULL. Queued images go out in order before any generated one. */
VELMORA_EVK_API void velmora_standin_queue_image(uint64_t timestamp, const void* data,
                                                 uint32_t size);

/* Generated images (camera-sized, pattern of the image number) when the queue is empty; with
 * generation off a capture waits for a queued image up to its timeout. */
VELMORA_EVK_API void velmora_standin_set_generator(int on, uint64_t firstTimestamp,
                                                   uint64_t period);

/* Fails calls of one kind with code: after `skip` more calls succeed, the next `count` fail
 * without doing anything. Replaces an earlier injection into the same call. */
VELMORA_EVK_API void velmora_standin_inject(VelmoraStandinCall call, int code, int skip, int count);

/* Images handed out by VelmoraCaptureImage and not yet handed back. */
VELMORA_EVK_API int velmora_standin_images_outstanding(void);

/* 1 while a handle is open, 1 while streaming. */
VELMORA_EVK_API int velmora_standin_is_open(void);
VELMORA_EVK_API int velmora_standin_is_streaming(void);

/* Open parameters of the last VelmoraOpenCamera: path copied (empty for NULL) and binary flag. */
VELMORA_EVK_API void velmora_standin_last_open(char* path, size_t pathSize, int* isBinary);

/* Registers. Writes are logged in order (the 0x0401/0x0406 protocol included); the log starts
 * empty at reset and at velmora_standin_clear_writes. A register never written reads 0. */
VELMORA_EVK_API void velmora_standin_set_register(uint32_t address, uint32_t value);
VELMORA_EVK_API uint32_t velmora_standin_register(uint32_t address);
VELMORA_EVK_API size_t velmora_standin_writes(uint32_t* addresses, uint32_t* values, size_t max);
VELMORA_EVK_API void velmora_standin_clear_writes(void);

/* Current value of a register-protocol control (by id) or a named control; 0 when unknown. */
VELMORA_EVK_API int velmora_standin_control_by_id(uint32_t id, int64_t* value);
VELMORA_EVK_API int velmora_standin_named_control(const char* name, int64_t* value);

#ifdef __cplusplus
}
#endif

#endif /* VELMORA_EVK_STANDIN_CONTROL_H */
