/* The processing runtime of libqo4c: one handle turns raw sensor bursts into depth, amplitude
 * and confidence planes of 32-bit floats, on two worker threads (correction, then
 * post-processing) behind these calls.
 *
 * Calling order: QoSDKCreate; QoSDKSetSingleFreq (optional, before QoSDKInit); QoSDKInit;
 * QoSDKSetCaliData; QoSDKSetConfig (optional); QoSDKStart; then QoSDKGetPhaseImage once per
 * burst, with QoSDKGetIntrinsic after it; QoSDKSetDeFlyPixel and the queries at any time after
 * QoSDKStart; QoSDKDestroy last.
 *
 * Every handle of a process drives the same pipeline. The calls returning bool give true for
 * success and false for failure; nothing is thrown across them. QoSDKStart reads
 * "ConfigCamera.json" and "ConfigAlgorithm.json" from the directory of QoSDKSetConfig, then from
 * the working directory.
 *
 * Raw burst of QoSDKGetPhaseImage: (height + 1) x width x 10 16-bit samples in dual frequency
 * (the default), x 5 in single frequency: sub-frames of `height` image rows, each followed by
 * one embedded-data row. The three output planes hold width x height floats each: depth in
 * millimetres, amplitude, confidence 0..255. The call blocks until the burst has passed both
 * stages; the caller keeps ownership of every buffer it passes.
 *
 * Threads: QoSDKGetPhaseImage must not run on two threads at once; the queries,
 * QoSDKSetSingleFreq and QoSDKSetDeFlyPixel may run on another thread meanwhile. QoSDKDestroy
 * may be called while another thread waits in QoSDKGetPhaseImage on the same handle: that call
 * then returns false, and QoSDKDestroy returns once it has left. After QoSDKDestroy the handle
 * is gone; a pipeline shut down by it does not start again, but a later QoSDKCreate builds a
 * new one. */
#ifndef QO_SDK_H
#define QO_SDK_H

#include <stdbool.h>
#include <stdint.h>

#include "qo_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QoSDKWrapper QoSDKWrapper;

/* Creates a handle into *handle; false (nothing created) for a null pointer. The runtime's log
 * is off until QoSDKSetLogLevel raises it. */
QO_API bool QoSDKCreate(QoSDKWrapper** handle);
/* Stops the pipeline, frees the handle and sets *handle to null; a null *handle only stays null. */
QO_API void QoSDKDestroy(QoSDKWrapper** handle);

/* Frame size of the sensor; stores the default settings (forgetting an earlier QoSDKSetConfig). */
QO_API bool QoSDKInit(QoSDKWrapper* handle, int32_t width, int32_t height);
/* Hands the calibration block (copied) to the correction stage; false when it is refused. */
QO_API bool QoSDKSetCaliData(QoSDKWrapper* handle, const uint8_t* data, uint32_t size);
/* Directory of the two configuration files (copied); a null text changes nothing. */
QO_API bool QoSDKSetConfig(QoSDKWrapper* handle, const char* path);
/* Configures both stages and starts the workers; a second call reconfigures the running
 * pipeline. False when a configuration file could not be used or the pipeline was shut down. */
QO_API bool QoSDKStart(QoSDKWrapper* handle);

/* Single frequency (true) or dual frequency (false, the default) for the next QoSDKInit. */
QO_API void QoSDKSetSingleFreq(QoSDKWrapper* handle, bool single);
QO_API bool QoSDKIsSingleFreq(QoSDKWrapper* handle);

/* Fly-pixel and outlier removal level 0..5; reconfigures the running pipeline. False (level
 * unchanged) for any other level. QoSDKGetDeFlyPixel gives the level, -1 for a null handle. */
QO_API bool QoSDKSetDeFlyPixel(QoSDKWrapper* handle, int32_t level);
QO_API int32_t QoSDKGetDeFlyPixel(QoSDKWrapper* handle);

/* One burst through the pipeline into the three planes. False, with the planes untouched, when
 * any pointer is null, the burst size does not match the running configuration, the pipeline
 * is not running, or the burst could not be processed. */
QO_API bool QoSDKGetPhaseImage(QoSDKWrapper* handle, const uint16_t* raw, float* depth, float* amplitude,
                               float* confidence);
/* fx, fy, cx, cy of the last frame QoSDKGetPhaseImage returned (0 before the first). */
QO_API bool QoSDKGetIntrinsic(QoSDKWrapper* handle, float* intrinsics);

/* Log level by name ("trace", "debug", "info", "warn", "error", "critical", "off"); the first
 * call that creates the log writes to standard output when `console` is true. */
QO_API void QoSDKSetLogLevel(const char* level, bool console);

/* In place: every sample of a big-endian burst of imageWidth x imageHeight samples (all
 * numPhases sub-frames, each ending with addInfoLines embedded-data rows) becomes its 12-bit
 * value, and each sub-frame's 116 embedded-data bytes are packed into the start of its first
 * embedded-data row; a sub-frame is imageHeight / numPhases rows. False, with nothing changed,
 * for a null burst, sizes below 1 (addInfoLines below 0), more embedded-data rows than a
 * sub-frame has, or embedded-data rows of fewer than 116 samples together. */
QO_API bool QoSDKConvertEndian(uint16_t* data, int32_t numPhases, int32_t imageWidth, int32_t imageHeight,
                               int32_t addInfoLines);

#ifdef __cplusplus
}
#endif

#endif /* QO_SDK_H */
