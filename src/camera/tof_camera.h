// The camera: one sensor back-end, one processing device and, while streaming, one capture
// thread that reads bursts into the frame cache's staging buffer, lets the device turn each into
// a frame's planes and queues the frame for the caller.
//
// Threads: every public operation runs on the caller's thread, one at a time, except
// requestFrame and releaseFrame, which may run beside any of them (the Python module releases
// the interpreter lock while it waits for a frame). The capture thread touches only the frame
// cache, the sensor's getFrame, the device's conversions and the frame-rate fields, and lives
// between start and stop (or the camera's end).
//
// Ownership: the camera owns its sensor, its device (which borrows the sensor) and its frame
// cache. Frames go to the caller as shared pointers: a frame stays valid memory for as long as
// the caller keeps it, even after a restart or the camera's end; from then on it is retired and
// cannot be handed back.
//
// fork: the capture thread, and the stream it reads, stay the parent's (the device is shared
// across fork: stopping it in a child would stop the parent's stream). A child that inherited a
// streaming camera cannot stop or close it (-1) and its end leaves it as it is.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "camera_export.h"
#include "camera_types.h"
#include "capture_clock.h"
#include "frame_buffers.h"
#include "frame_cache.h"
#include "kernel_seam.h"
#include "processing_device.h"
#include "tof_sensor.h"

namespace Velmora {

// What open asks of the sensor factory.
struct SensorRequest {
    Connection connection = Connection::CSI;
    int index = 0;
    std::string configPath;  // USB only: the description file, empty for the built-in one
    BoardType board = BoardType::UNKNOWN;
};

// The parts a camera is made of. Each empty member takes the driver's own: the CSI and USB
// back-ends, the VGA and HQVGA devices, the monotonic clock and the installed kernel seam (used
// for the board detection and by the CSI back-end).
struct CameraParts {
    std::function<std::unique_ptr<VelmoraTOFSensor>(const SensorRequest&)> makeSensor;
    std::function<std::unique_ptr<VelmoraDevice>(DeviceType, BoardType)> makeDevice;
    std::shared_ptr<CaptureClock> clock;
    KernelSeam* seam = nullptr;
};

// The driver's own processing device for a sensor size class: VelmoraDeviceHQVGA or
// VelmoraDeviceVGA.
std::unique_ptr<VelmoraDevice> makeProcessingDevice(DeviceType type, BoardType board);

class VELMORA_API VelmoraTOFCamera {
public:
    // Regulation: first no sooner than twice this after the thread starts, then at this period.
    static constexpr std::chrono::seconds kRegulationPeriod{3};
    // The capture thread's wait for a ready frame to recycle, and its idle sleep after a failed
    // wait or a sensor error.
    static constexpr std::chrono::milliseconds kRecycleWait{20};
    static constexpr std::chrono::microseconds kIdleSleep{1000};

    // Detects the host board (through the parts' kernel seam).
    VelmoraTOFCamera();
    explicit VelmoraTOFCamera(CameraParts parts);
    // Stops a running capture thread (as stop does), then drops the cache, the device and the
    // sensor in that order; in a forked child of a streaming camera, leaves all of it.
    ~VelmoraTOFCamera();
    VelmoraTOFCamera(const VelmoraTOFCamera&) = delete;
    VelmoraTOFCamera& operator=(const VelmoraTOFCamera&) = delete;

    // Creates and opens the sensor (CSI: "/dev/video<index>"; USB: the kit's camera), then the
    // device that fits its size. -1 while streaming or for an unknown connection; otherwise the
    // first failing step's result. A previous sensor is closed and dropped with its device.
    int open(Connection connection, int index);
    // As open with USB, the sensor reading the description file at path; a null path is -1, and
    // a path of one to three characters throws std::out_of_range (from the sensor's open).
    int openWithFile(const char* path, int index);
    // Second half of both opens: 240 x 180 sensors get the HQVGA device and read four sub-frames
    // per burst, every other size the VGA device. The device's attachSensor result.
    int openPostHandle();
    // Stops first when streaming; the device's close, then the sensor's close result. -1 before
    // an open.
    int close();
    // Re-applies the range, configures and starts the sensor, initialises processing, builds a
    // new frame cache (frames held from the previous stream are retired) and starts the capture
    // thread. 1 (invalid parameter) for a type other than RAW or DEPTH, before anything is
    // touched; -1 before an open or while streaming; a step's failure after the sensor started
    // stops device and sensor again and is returned (-1 from a VGA camera whose depth library
    // refused to start, for instance over a configuration file it cannot use: open the camera
    // again once the cause is gone).
    int start(FrameType type);
    // Joins the capture thread, stops the device, returns the sensor's stop. Requests waiting
    // for a frame return (null once nothing is ready). Throws std::system_error when no capture
    // thread runs; -1, with nothing done, in a forked child of the process that started it.
    int stop();
    // Records the type and builds the frame cache for it. -1 while streaming or for a type other
    // than RAW or DEPTH (the old cache stays).
    int setOutputType(FrameType type);

    // The oldest ready frame, held by the caller until releaseFrame. A negative timeout (ms)
    // waits without limit, 0 polls; null on timeout, before the first start, and once the stream
    // stopped with nothing ready.
    std::shared_ptr<VelmoraFrameBuffer> requestFrame(int16_t timeoutMs);
    // 0, or -1 for a frame this camera's cache did not hand out or already took back.
    int releaseFrame(const VelmoraFrameBuffer* frame);

    // SKIP_FRAME, SKIP_FRAME_LOOP and AUTO_FRAME_RATE stay in the camera: each stores its value
    // and returns 0, in any order (the skip pair is judged where the pattern is applied, see
    // readBurst). Every other control goes to the device; -1 before an open.
    int setControl(Control control, int value);
    // AUTO_FRAME_RATE from the camera (0 or 1); every other control from the device.
    int getControl(Control control, int* value);
    int setControlExt(Control control, const std::string& value);
    int getControlExt(Control control, std::string* value);
    CameraInfo getCameraInfo() const;
    // The device's camera id, empty before an open.
    std::string getCameraID() const;
    int getRawImages(std::span<const uint8_t> burst, std::span<int16_t> raw);
    int getPhaseImage(std::span<const uint8_t> burst, std::span<float> depth, std::span<float> amplitude,
                      std::span<float> confidence);

    // ---- the capture loop and its steps (capture thread; public for the tests) -----------------
    void captureThread();
    // Reads one burst into staging, applies the skip pattern and converts it into the node's
    // frame: 0 delivered, 240 skipped, the sensor's error, or -1 when the conversion failed.
    // The loop runs the two halves apart, taking a frame only once a burst is to be delivered.
    int analysisFrame(std::span<uint8_t> staging, LinkNode* node);
    // Sensor read and skip pattern: 0 when the burst in staging is to be delivered. The pattern
    // delivers loop - skip of every loop frames, spread evenly; a pair that names no such
    // pattern (loop below 1, skip below 0 or not below loop) delivers every frame.
    int readBurst(std::span<uint8_t> staging, uint64_t* timestampMs);
    // Stamps the frame and lets the device fill its planes: 0, or -1 when that failed.
    int convertBurst(std::span<uint8_t> staging, VelmoraFrameBuffer& frame, uint64_t timestampMs);
    // After each delivered frame: smoothed interval (at least 1 ms) and the rate it gives.
    float updateFps();
    // Sets the sensor frame rate to the measured one when they differ by more than a tenth.
    void adjustFrameRate();

    BoardType boardType() const { return boardType_; }
    float measuredFps() const { return fps; }
    // The cache the current (or last) stream uses; null before the first start.
    std::shared_ptr<FrameCache> frameCacheForTest();

private:
    std::shared_ptr<FrameCache> currentCache();
    bool isStreaming() const { return !stopped.load(std::memory_order_seq_cst); }
    // True in a forked child of the process whose capture thread runs.
    bool captureInherited() const;
    void joinCaptureThread();
    void dropSensorAndDevice();
    int openWith(SensorRequest request);

    CameraParts parts;
    CameraInfo info{};
    FrameFormat rawFormat{};
    FrameFormat depthFormat{};
    std::unique_ptr<VelmoraTOFSensor> sensor;
    std::unique_ptr<VelmoraDevice> device;
    // Replaced only while stopped; guarded so a request running beside start sees one or the other.
    std::mutex cacheMutex;
    std::shared_ptr<FrameCache> frameCache;
    std::thread thread;
    pid_t captureProcess = 0;  // the process that started `thread`
    std::atomic<bool> stopped{true};
    BoardType boardType_ = BoardType::UNKNOWN;

    // Skip pattern as set: (loop << 32) | skip, in one word so the capture thread never reads
    // half of a change. Any pair may stand; readBurst judges it.
    std::atomic<uint64_t> skipPattern{uint64_t{1} << 32};
    int32_t skipCounter = 0;                 // capture thread
    std::atomic<bool> autoFrameRate{true};

    // Frame-rate measurement: capture thread only (and tests calling the steps directly).
    float frameInterval = 0.0f;
    float fpsWeight = 0.1f;
    std::atomic<float> fps{0.0f};
    int32_t fpsSamples = 0;
    std::chrono::nanoseconds lastFrameTime{0};
};

}  // namespace Velmora
