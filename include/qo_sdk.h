/* The processing runtime of libqo4c: one handle turns raw sensor bursts into depth, amplitude
 * and confidence planes of 32-bit floats, on two worker threads (correction, then
 * post-processing) behind these calls.
 *
 * Calling order: QoSDKCreate; QoSDKSetLogLevel (optional, after QoSDKCreate); QoSDKSetSingleFreq
 * (optional, before QoSDKInit); QoSDKInit; QoSDKSetCaliData; QoSDKSetConfig (optional, after
 * QoSDKInit); QoSDKStart; then QoSDKGetPhaseImage once per burst, with QoSDKGetIntrinsic after
 * it; QoSDKSetDeFlyPixel and the queries at any time after QoSDKStart; QoSDKDestroy last.
 *
 * Every handle of a process drives the same pipeline, whose frame buffers take the size and the
 * frequency mode of the first QoSDKStart of the process and keep them. The calls returning bool
 * give true for success and false for failure; nothing is thrown across them.
 *
 * Why a call failed: the runtime logs the reason to standard output, but its log is off from
 * QoSDKCreate on (a level set before QoSDKCreate is reset by it). Call QoSDKSetLogLevel("error",
 * true) after QoSDKCreate to see the failures, "info" to see the files QoSDKStart tried as well.
 *
 * Configuration files: QoSDKStart reads "ConfigCamera.json" and "ConfigAlgorithm.json". Despite
 * their names both are INI text: "[section]" headers, key=value lines, "//" comment lines. Each is
 * looked for in the directory of QoSDKSetConfig (without one: "/", the root directory), then in
 * the working directory. ConfigCamera.json needs a section, of any name, whose WorkMode and
 * SubWorkMode are the work mode in force (1 and 11 in dual frequency, 0 and 2 in single
 * frequency), and ebdType=4 in a section [EBDType] for bursts whose embedded-data row follows
 * each sub-frame, as below (without it the embedded data is misread and depth comes out wrong).
 * ConfigAlgorithm.json may be empty: every key has a built-in default. A value beyond what its
 * library field holds (F1CorrOffset above 32767, PresetMaxDist or ValidDistMax above 65535, a
 * switch above 255, a negative distance) is never wrapped: the field's nearest limit is used,
 * with a warning naming the key, and a library that checks the field replaces that limit by its
 * default as any other value out of range.
 *
 * Raw burst of QoSDKGetPhaseImage: the call takes no length and reads exactly
 *     (height + 1) x width x 5 x F   16-bit samples,
 * width and height those of QoSDKInit, F = 1 while QoSDKIsSingleFreq is true and 2 otherwise:
 * F raw frames of five sub-frames, each sub-frame `height` image rows followed by one
 * embedded-data row of `width` samples. A shorter buffer is read past its end. The three output
 * planes hold width x height floats each: depth in whole millimetres (truncated, so a wall at
 * 1500 mm may read 1499), amplitude, confidence 0..255. The call blocks until the burst has passed both
 * stages; the caller keeps ownership of every buffer it passes.
 *
 * Threads: QoSDKGetPhaseImage must not run on two threads at once; the queries,
 * QoSDKSetSingleFreq and QoSDKSetDeFlyPixel may run on another thread meanwhile. QoSDKDestroy
 * may be called while another thread waits in QoSDKGetPhaseImage on the same handle: that call
 * then returns false with its planes untouched (or true, when its frame had already been written
 * into them), and QoSDKDestroy returns once it has left.
 *
 * Process exit: a program may end (return from main, exit()) with handles it never destroyed,
 * and may destroy them from an atexit handler or a global object's destructor: what the
 * pipeline's workers use stays until the process ends.
 *
 * fork: the pipeline's threads stay in the parent, which fork never disturbs. In a child forked
 * after the process began creating a handle (at any moment of its first QoSDKCreate, made on
 * another thread, or later), every call on an inherited handle returns false (-1 for
 * QoSDKGetDeFlyPixel) and logs why, QoSDKDestroy on one sets *handle to null and leaves the
 * handle as it is (without freeing it), and QoSDKCreate returns false at once: the runtime works
 * only in the process that started it. The child may exit at any time; a fork waits for a log
 * line another thread is writing, so the child's lines never wait for its parent's threads. */
#ifndef QO_SDK_H
#define QO_SDK_H

#include <stdbool.h>
#include <stdint.h>

#include "qo_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QoSDKWrapper QoSDKWrapper;

/* Creates a handle into *handle; false (nothing created) for a null pointer, and in a process
 * forked after its parent began creating a handle (head of this file). Sets the runtime's log
 * level to "off", also when QoSDKSetLogLevel raised it before. */
QO_API bool QoSDKCreate(QoSDKWrapper** handle);
/* Stops the pipeline, frees the handle and sets *handle to null; a null *handle only stays null.
 * The pipeline is the one every handle of the process drives: every call on a handle made before
 * then returns false (-1 for QoSDKGetDeFlyPixel), logs why and changes nothing (its calibration
 * block or settings never reach the next pipeline); destroy it too. A later QoSDKCreate builds a
 * new pipeline over the same frame buffers (same size and frequency mode). */
QO_API void QoSDKDestroy(QoSDKWrapper** handle);

/* Frame size of the sensor (QoSDKStart refuses a width that is not a multiple of 4, and a size of
 * 0 or above 640 x 480) and the frequency mode of QoSDKSetSingleFreq for the pipeline. Stores
 * the default settings, which QoSDKStart applies over the same keys of ConfigAlgorithm.json:
 * fly-pixel level 3 and style 1, valid distance 0..4500 mm, spatial depth denoise level 3, the
 * other denoise levels 0, no hole filling, no auto exposure. Forgets an earlier QoSDKSetConfig.
 * True for every non-null handle. */
QO_API bool QoSDKInit(QoSDKWrapper* handle, int32_t width, int32_t height);
/* Hands the calibration block (copied) to the correction stage, which uses it from the next
 * QoSDKStart (or QoSDKSetDeFlyPixel) on. False, with nothing kept, for null data or a block whose
 * stated length (its first four bytes, little-endian) is 0 or more than `size`. */
QO_API bool QoSDKSetCaliData(QoSDKWrapper* handle, const uint8_t* data, uint32_t size);
/* Directory of the two configuration files (copied); a null text changes nothing. A directory
 * of 200 characters or more makes QoSDKStart fail. */
QO_API bool QoSDKSetConfig(QoSDKWrapper* handle, const char* path);
/* Reads both configuration files, configures both stages and starts the workers; a second call
 * reconfigures the running pipeline. False, with the workers not started by this call, when a
 * file is missing or malformed, ConfigCamera.json has no section for the work mode, QoSDKInit
 * gave a size the runtime refuses, the size or frequency mode differs from the frame buffers'
 * (see QoSDKSetSingleFreq), the pipeline was shut down, or a stage's library refuses the
 * configuration (for example freq0=0 or above 321 MHz, or an ebdType other than 0 to 4); the
 * error log then names the stage, the refusing call and its success word. A failed start may
 * still have reconfigured the stages from what it could read: start again, with the files put
 * right, before the next burst; the handle stays usable. */
QO_API bool QoSDKStart(QoSDKWrapper* handle);

/* Single frequency (true) or dual frequency (false, the default). QoSDKIsSingleFreq and the burst
 * size QoSDKGetPhaseImage reads (head of this file) follow at once; the pipeline takes the mode
 * only at the next QoSDKInit and QoSDKStart. Called after QoSDKInit, it therefore has every burst
 * refused (false, nothing processed) until the mode is set back, or until a QoSDKInit and a
 * QoSDKStart take the new mode, which succeeds only before the first QoSDKStart of the process:
 * the frame buffers keep the mode they were made for. Choose the mode before QoSDKInit. */
QO_API void QoSDKSetSingleFreq(QoSDKWrapper* handle, bool single);
QO_API bool QoSDKIsSingleFreq(QoSDKWrapper* handle);

/* Fly-pixel and outlier removal level 0..5 (3 after QoSDKInit): stores it and reconfigures the
 * pipeline, reading both configuration files again. False, level unchanged, for any other level;
 * false, level kept, when that configuration fails. QoSDKGetDeFlyPixel gives the level, -1 for a
 * null handle. */
QO_API bool QoSDKSetDeFlyPixel(QoSDKWrapper* handle, int32_t level);
QO_API int32_t QoSDKGetDeFlyPixel(QoSDKWrapper* handle);

/* One burst (its size: head of this file) through the pipeline into the three planes. True when
 * all three planes were written with the burst's frame. False, with the planes untouched, when
 * any pointer is null, no QoSDKStart has succeeded or the pipeline was shut down, the size of
 * QoSDKInit or the mode of QoSDKSetSingleFreq differs from the frame buffers', a stage failed on
 * the burst, or the handle was inherited across fork (the log says why). */
QO_API bool QoSDKGetPhaseImage(QoSDKWrapper* handle, const uint16_t* raw, float* depth, float* amplitude,
                               float* confidence);
/* fx, fy, cx, cy of the last frame QoSDKGetPhaseImage returned (0 before the first); false for a
 * null pointer. In pixels of the depth plane, the principal point counted from 0 (the first
 * column is x = 0): the centre the depth was undistorted with and the correction library's point
 * cloud uses. The calibration block stores the centre counted from 1, so cx and cy are the stored
 * values less 1. */
QO_API bool QoSDKGetIntrinsic(QoSDKWrapper* handle, float* intrinsics);

/* Log level of the whole process by name ("trace", "debug", "info", "warn", "error", "critical",
 * "off"; lower case; any other name gives "info"; a null name changes nothing). The log goes to
 * standard output; `console` false asks for the file ./log/Mainlog.log instead, which is used
 * only when the console log could not be made. QoSDKCreate sets the level back to "off". */
QO_API void QoSDKSetLogLevel(const char* level, bool console);

/* In place: every sample of a big-endian burst of imageWidth x imageHeight samples (all
 * numPhases sub-frames, each ending with addInfoLines embedded-data rows) becomes its 12-bit
 * value, and each sub-frame's 116 embedded-data bytes are packed into the start of its first
 * embedded-data row; a sub-frame is imageHeight / numPhases rows. False, with nothing changed,
 * for a null burst, numPhases or imageWidth below 1, fewer rows than sub-frames, addInfoLines
 * below 0 or above the rows of a sub-frame, or embedded-data rows of fewer than 116 samples
 * together. */
QO_API bool QoSDKConvertEndian(uint16_t* data, int32_t numPhases, int32_t imageWidth, int32_t imageHeight,
                               int32_t addInfoLines);

#ifdef __cplusplus
}
#endif

#endif /* QO_SDK_H */
