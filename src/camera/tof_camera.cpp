/*
 * Runs a sensor and a processing device as one camera. Opening picks the device from the frame
 * size in the camera info; starting configures both, builds a frame cache and launches one capture
 * thread. That thread reads each burst into the cache's staging buffer, converts it into a frame
 * and publishes it for callers to request and release. The cache pointer is swapped under a mutex,
 * while the stop flag, skip pattern and rate settings are exchanged through atomics. The thread
 * must be joined before the device or sensor is stopped or destroyed.
 */
#include "tof_camera.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include <unistd.h>

#include "board_detection.h"
#include "csi_sensor.h"
#include "device_hqvga.h"
#include "device_vga.h"
#include "usb_sensor.h"

namespace Velmora {
namespace {

// The steady clock is monotonic, so changes to the wall clock cannot distort frame intervals or
// the regulation period.
class SteadyCaptureClock final : public CaptureClock {
public:
    std::chrono::nanoseconds now() override { return std::chrono::steady_clock::now().time_since_epoch(); }
    void sleepFor(std::chrono::microseconds duration) override { std::this_thread::sleep_for(duration); }
};

// Index 2 on CSI gives "/dev/video2"; even the longest int fits the 32 bytes. A connection value
// outside the two cases yields null, which openWith turns into -1.
std::unique_ptr<VelmoraTOFSensor> MakeDriverSensor(const SensorRequest& request, KernelSeam& seam) {
    switch (request.connection) {
    case Connection::CSI: {
        char node[32];
        std::snprintf(node, sizeof node, "/dev/video%d", request.index);
        return std::make_unique<VelmoraTOFCSISensor>(node, request.board, seam);
    }
    case Connection::USB: return std::make_unique<VelmoraTOFUSBSensor>(request.configPath, request.index);
    }
    return nullptr;
}

constexpr int kHqvgaWidth = 240;
constexpr int kHqvgaHeight = 180;
constexpr int kHqvgaSubframes = 4;

bool IsFrameType(FrameType type) { return type == FrameType::RAW || type == FrameType::DEPTH; }

// The value indexes the table directly, so the names must stay in the enum's order. The unsigned
// cast turns a negative value into a large index, which ends as "unknown".
const char* FrameTypeName(FrameType type) {
    static constexpr const char* kNames[] = {"RAW", "CONFIDENCE", "DEPTH", "AMPLITUDE", "CACHE"};
    const auto i = static_cast<std::size_t>(static_cast<uint32_t>(type));
    return i < std::size(kNames) ? kNames[i] : "unknown";
}

}  // namespace

std::shared_ptr<CaptureClock> steadyCaptureClock() {
    static const auto clock = std::make_shared<SteadyCaptureClock>();
    return clock;
}

std::unique_ptr<VelmoraDevice> makeProcessingDevice(DeviceType type, BoardType board) {
    if (type == DeviceType::HQVGA) return std::make_unique<VelmoraDeviceHQVGA>(board);
    return std::make_unique<VelmoraDeviceVGA>(board);
}

VelmoraTOFCamera::VelmoraTOFCamera() : VelmoraTOFCamera(CameraParts{}) {}

// Fills in whatever the caller left empty. The seam comes first because the default sensor factory
// captures it and board detection reads through it; it is fixed here, so a seam installed later
// does not affect this camera.
VelmoraTOFCamera::VelmoraTOFCamera(CameraParts given) : parts(std::move(given)) {
    if (parts.seam == nullptr) parts.seam = &activeKernelSeam();
    if (!parts.clock) parts.clock = steadyCaptureClock();
    if (!parts.makeDevice) parts.makeDevice = makeProcessingDevice;
    if (!parts.makeSensor) {
        KernelSeam* seam = parts.seam;
        parts.makeSensor = [seam](const SensorRequest& request) { return MakeDriverSensor(request, *seam); };
    }
    boardType_ = detectBoardType(*parts.seam);
    lastFrameTime = parts.clock->now();
}

// Tears down from user to used: the thread is joined first because it works on the cache, device
// and sensor, then the cache is retired, then device and sensor go. An exception from stop is
// caught because one leaving a destructor ends the process.
VelmoraTOFCamera::~VelmoraTOFCamera() {
    if (captureInherited()) {
        // The thread, the locks it held and the stream are the parent's: nothing is joined,
        // stopped, closed or freed (the thread object, never joined, must not be destroyed).
        new std::thread(std::move(thread));
        new std::shared_ptr<FrameCache>(std::move(frameCache));
        static_cast<void>(device.release());
        static_cast<void>(sensor.release());
        return;
    }
    if (thread.joinable()) {
        try {
            stop();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "VelmoraTOFCamera: stop at destruction failed: %s\n", e.what());
        }
    }
    std::shared_ptr<FrameCache> cache;
    {
        // The pointer is moved out under the lock, but the cache is retired after the lock is
        // released, so cacheMutex is not held during that call.
        std::lock_guard lock(cacheMutex);
        cache = std::move(frameCache);
    }
    if (cache) cache->retire();
    dropSensorAndDevice();
}

void VelmoraTOFCamera::dropSensorAndDevice() {
    device.reset();  // borrows the sensor
    sensor.reset();
}

// Returns an owning copy, so a caller still working on a cache keeps it alive while setOutputType
// or the destructor replaces the member.
std::shared_ptr<FrameCache> VelmoraTOFCamera::currentCache() {
    std::lock_guard lock(cacheMutex);
    return frameCache;
}

std::shared_ptr<FrameCache> VelmoraTOFCamera::frameCacheForTest() { return currentCache(); }

int VelmoraTOFCamera::open(Connection connection, int index) {
    SensorRequest request;
    request.connection = connection;
    request.index = index;
    return openWith(std::move(request));
}

int VelmoraTOFCamera::openWithFile(const char* path, int index) {
    if (path == nullptr) return -1;
    SensorRequest request;
    request.connection = Connection::USB;
    request.index = index;
    request.configPath = path;
    return openWith(std::move(request));
}

int VelmoraTOFCamera::openWith(SensorRequest request) {
    // Replacing the sensor under a running capture thread would free what the thread reads.
    if (isStreaming()) return -1;
    if (request.connection != Connection::CSI && request.connection != Connection::USB) return -1;
    info.index = request.index;
    info.connect = request.connection;
    request.board = boardType_;
    // The new sensor is made before the old one is touched, so a factory that yields null leaves
    // the previous sensor and device in place.
    std::unique_ptr<VelmoraTOFSensor> created = parts.makeSensor(request);
    if (!created) return -1;
    // The old device points at the old sensor: both go, the sensor closed first so a replaced
    // camera frees its device node or kit handle.
    device.reset();
    if (sensor) sensor->close();
    sensor = std::move(created);
    // When this open fails the new sensor stays but there is no device, so start and close answer
    // -1 until a later open succeeds.
    if (const int r = sensor->open(&info); r != 0) return r;
    return openPostHandle();
}

// Reads the width and height in info, so it must follow the sensor's open. Just the exact pair 240
// x 180 selects HQVGA and sets four subframes; for other sizes the sensor's own subframe count
// stands.
int VelmoraTOFCamera::openPostHandle() {
    if (!sensor) return -1;
    DeviceType type = DeviceType::VGA;
    if (info.width == kHqvgaWidth && info.height == kHqvgaHeight) {
        sensor->subframes = kHqvgaSubframes;
        type = DeviceType::HQVGA;
    }
    info.device_type = type;
    device.reset();
    device = parts.makeDevice(type, boardType_);
    if (!device) return VelmoraUnkownDevice;
    return device->attachSensor(sensor.get());
}

// A fork copies the thread object but not the running thread, so in the child it still looks
// joinable although there is nothing to join. Comparing the process that started the thread with
// the current one tells the two apart.
bool VelmoraTOFCamera::captureInherited() const { return thread.joinable() && captureProcess != getpid(); }

// Ends a running stream first, then closes the device before the sensor it borrows. Both objects
// are kept, and the result is the sensor's.
int VelmoraTOFCamera::close() {
    if (!sensor || !device || captureInherited()) return -1;
    if (isStreaming()) stop();
    device->close();
    return sensor->close();
}

// The order matters: range and sensor format are set before the sensor starts, processing is
// initialised after it, and the cache is sized before the thread that fills it exists. A failure
// before the sensor runs returns directly; later ones go through undo.
int VelmoraTOFCamera::start(FrameType type) {
    // CONFIDENCE and AMPLITUDE arrive as planes of DEPTH frames; no stream delivers them (or the
    // staging CACHE) alone.
    if (!IsFrameType(type)) {
        std::fprintf(stderr, "VelmoraTOFCamera: start: frame type %s cannot be streamed; start RAW or DEPTH\n",
                     FrameTypeName(type));
        return VelmoraInvalidParameter;
    }
    if (!sensor || !device || isStreaming()) return -1;
    int range = 0;
    // The current range is read and written back before the format is configured; if it cannot be
    // read, range 0 is applied.
    if (getControl(Control::RANGE, &range) != 0) range = 0;
    setControl(Control::RANGE, range);
    if (const int r = device->configureSensor(); r != 0) return r;
    if (const int r = sensor->start(); r != 0) return r;
    // Stops both parts and passes the original error through, so a failing stop cannot hide why
    // the start failed.
    const auto undo = [this](int r) {
        device->stop();
        sensor->stop();
        return r;
    };
    if (const int r = device->initProcessing(); r != 0) return undo(r);
    // The size is taken again from the running sensor because setOutputType computes the staging
    // buffer from info.
    const CameraInfo reported = sensor->getCameraInfo();
    info.width = reported.width;
    info.height = reported.height;
    info.bit_width = reported.bit_width;
    info.bpp = reported.bpp;
    info.type = type;
    try {
        if (const int r = setOutputType(type); r != 0) return undo(r);
        skipCounter = 0;
        // Must be cleared before the thread is created, or its loop could see the old flag and end
        // at once.
        stopped.store(false, std::memory_order_seq_cst);
        thread = std::thread([this] { captureThread(); });
        captureProcess = getpid();
    } catch (const std::exception& e) {
        // No memory for the frames, or no thread: the stream does not start.
        stopped.store(true, std::memory_order_seq_cst);
        std::fprintf(stderr, "VelmoraTOFCamera: start failed: %s\n", e.what());
        return undo(VelmoraSystemError);
    }
    return 0;
}

// Raises the flag, waits for the loop to finish its current pass, and ends the cache's stream only
// then, when no further frame can be published. Throws std::system_error when there is no thread
// to join.
void VelmoraTOFCamera::joinCaptureThread() {
    if (!thread.joinable()) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), "stop: no capture thread");
    }
    stopped.store(true, std::memory_order_seq_cst);
    thread.join();
    if (const auto cache = currentCache()) cache->endStream();
}

// Joining first guarantees that the capture thread is no longer inside the device or sensor when
// they stop. Without a running thread the join throws, so callers check for a stream first or
// catch.
int VelmoraTOFCamera::stop() {
    if (captureInherited()) return -1;
    joinCaptureThread();
    device->stop();
    return sensor->stop();
}

// Builds a cache for the chosen type and swaps it in. The staging height covers all subframes: 240
// x 180 with four subframes gives a 240 x 720 burst. The new cache is allocated before the swap,
// so running out of memory leaves the old one current.
int VelmoraTOFCamera::setOutputType(FrameType type) {
    if (isStreaming() || !sensor || !device) return -1;
    if (!IsFrameType(type)) return -1;
    info.type = type;
    CameraInfo burst = info;
    burst.height *= sensor->subframes;
    device->getFrameFormats(&rawFormat, &depthFormat);
    const FrameFormat& format = type == FrameType::DEPTH ? depthFormat : rawFormat;
    FrameFormat typed = format;
    typed.type = type;
    auto cache = std::make_shared<FrameCache>(typed, burst.width, burst.height);
    std::shared_ptr<FrameCache> old;
    {
        std::lock_guard lock(cacheMutex);
        old = std::exchange(frameCache, std::move(cache));
    }
    if (old) old->retire();
    return 0;
}

std::shared_ptr<VelmoraFrameBuffer> VelmoraTOFCamera::requestFrame(int16_t timeoutMs) {
    const auto cache = currentCache();
    if (!cache) return nullptr;
    return cache->request(timeoutMs);
}

int VelmoraTOFCamera::releaseFrame(const VelmoraFrameBuffer* frame) {
    const auto cache = currentCache();
    if (!cache || frame == nullptr) return -1;
    return cache->release(frame);
}

// The skip count sits in the low 32 bits of skipPattern and the loop length in the high 32, so the
// capture thread gets both with one load. Skip 1 and loop 3 are stored as 0x0000000300000001. Each
// setter keeps the other half.
int VelmoraTOFCamera::setControl(Control control, int value) {
    constexpr uint64_t kSkipBits = 0xFFFFFFFFu;
    const uint64_t pattern = skipPattern.load();
    const uint64_t bits = static_cast<uint32_t>(value);
    switch (control) {
    case Control::SKIP_FRAME: skipPattern.store((pattern & ~kSkipBits) | bits); return 0;
    case Control::SKIP_FRAME_LOOP: skipPattern.store((pattern & kSkipBits) | (bits << 32)); return 0;
    case Control::AUTO_FRAME_RATE: autoFrameRate.store(value != 0); return 0;
    default: return device ? device->setControl(control, value) : -1;
    }
}

int VelmoraTOFCamera::getControl(Control control, int* value) {
    if (value == nullptr) return VelmoraInvalidParameter;
    if (control == Control::AUTO_FRAME_RATE) {
        *value = autoFrameRate.load() ? 1 : 0;
        return 0;
    }
    return device ? device->getControl(control, value) : -1;
}

int VelmoraTOFCamera::setControlExt(Control control, const std::string& value) {
    return device ? device->setControlExt(control, value) : -1;
}

int VelmoraTOFCamera::getControlExt(Control control, std::string* value) {
    if (value == nullptr) return VelmoraInvalidParameter;
    return device ? device->getControlExt(control, value) : -1;
}

CameraInfo VelmoraTOFCamera::getCameraInfo() const { return info; }

std::string VelmoraTOFCamera::getCameraID() const { return device ? device->getCameraID() : std::string(); }

int VelmoraTOFCamera::getRawImages(std::span<const uint8_t> burst, std::span<int16_t> raw) {
    return device ? device->getRawImages(burst, raw) : -1;
}

int VelmoraTOFCamera::getPhaseImage(std::span<const uint8_t> burst, std::span<float> depth, std::span<float> amplitude,
                                    std::span<float> confidence) {
    // Without a device the answer is 0, not -1, because this call follows the device's convention
    // of 1 for success and 0 for failure.
    return device ? device->getPhaseImage(burst, depth, amplitude, confidence) : 0;
}

// Each pass reads a burst, obtains a node, converts into it and publishes it. A node taken from
// the cache must leave the pass through publish or giveBack, or the cache would lose that frame
// for good. The local cache pointer keeps the staging memory alive for the thread's whole life.
void VelmoraTOFCamera::captureThread() {
    const std::shared_ptr<FrameCache> cache = currentCache();
    CaptureClock& clock = *parts.clock;
    const std::span<uint8_t> staging = cache->staging();
    // Restarts the interval measurement, so time spent stopped does not count as one very long
    // frame.
    lastFrameTime = clock.now();
    // The base starts one period ahead, so the first adjustment waits for two periods and gives
    // the measured rate time to settle; later ones follow after one.
    auto regulationBase = clock.now() + kRegulationPeriod;
    bool toldAllHeld = false;
    while (!stopped.load(std::memory_order_seq_cst)) {
        if (autoFrameRate.load() && clock.now() > regulationBase + kRegulationPeriod) {
            adjustFrameRate();
            regulationBase = clock.now();
        }
        // The burst comes first: a ready frame is given up only for a newer one, never for a
        // read that failed or a frame the skip pattern drops.
        uint64_t timestampMs = 0;
        if (const int r = readBurst(staging, &timestampMs); r != 0) {
            // A sensor that fails at once (unplugged, not streaming) would otherwise spin.
            if (r != VelmoraSkipFrame) clock.sleepFor(kIdleSleep);
            continue;
        }
        LinkNode* node = cache->takeFree();
        // With no free frame, the oldest unread one is reused, so a slow caller loses old frames
        // rather than new ones.
        if (node == nullptr) node = cache->takeOldestReady(kRecycleWait);
        if (node == nullptr) {
            // Every frame is with the caller: this burst is dropped. To the caller that looks
            // like a camera gone quiet (requests time out), so say why, once per stream.
            if (!toldAllHeld) {
                std::fprintf(stderr,
                             "VelmoraTOFCamera: warning: all %d frames are held by the caller; bursts are dropped "
                             "until one is handed back with releaseFrame\n",
                             static_cast<int>(FrameCache::kCapacity));
                toldAllHeld = true;
            }
            clock.sleepFor(kIdleSleep);
            continue;
        }
        // Starts as a failure so that a conversion that throws takes the giveBack path. The
        // exception is caught here because one leaving the thread function would end the process.
        int r = -1;
        try {
            r = convertBurst(staging, *node->frame, timestampMs);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "VelmoraTOFCamera: frame conversion failed: %s\n", e.what());
        }
        if (r != 0) {
            cache->giveBack(node);
            continue;
        }
        // Counted just for converted frames, so the measured rate is the delivered one, without
        // skipped or dropped bursts.
        updateFps();
        cache->publish(node);
    }
}

// Reads and converts a single burst into the given node without publishing it or updating the
// rate. A skipped frame comes back as VelmoraSkipFrame, leaving the node's frame unchanged.
int VelmoraTOFCamera::analysisFrame(std::span<uint8_t> staging, LinkNode* node) {
    uint64_t timestampMs = 0;
    if (const int r = readBurst(staging, &timestampMs); r != 0) return r;
    return convertBurst(staging, *node->frame, timestampMs);
}

int VelmoraTOFCamera::readBurst(std::span<uint8_t> staging, uint64_t* timestampMs) {
    *timestampMs = 0;
    // A failed read returns before the counter moves, so errors do not shift the skip pattern.
    if (const int r = sensor->getFrame(staging, timestampMs); r != 0) return r;
    // K = loop - skip of every loop frames are delivered, spread evenly over the loop. The two
    // controls are set one at a time, so the pair may name no pattern for a while (or for
    // good): a loop below 1 would divide by zero and a skip of the whole loop would deliver
    // nothing, so such a pair, like a negative skip, delivers every frame.
    const uint64_t pattern = skipPattern.load();
    const auto skip = static_cast<int32_t>(static_cast<uint32_t>(pattern));
    const auto loop = static_cast<int32_t>(static_cast<uint32_t>(pattern >> 32));
    if (loop < 1 || skip < 0 || skip >= loop) return 0;
    skipCounter = (skipCounter + 1) % loop;  // below loop before, so the sum cannot overflow
    const auto c = static_cast<uint64_t>(skipCounter);
    const auto keep = static_cast<uint64_t>(loop - skip);
    const auto l = static_cast<uint64_t>(loop);
    // A frame is delivered when c * keep / loop steps up to the next whole number. With loop 5 and
    // skip 3, keep is 2 and c runs 1, 2, 3, 4, 0: the results are skip, deliver, skip, deliver,
    // skip. The 64-bit products cannot overflow for 32-bit inputs.
    if ((c * keep) / l == (c * keep + keep) / l) return VelmoraSkipFrame;
    return 0;
}

int VelmoraTOFCamera::convertBurst(std::span<uint8_t> staging, VelmoraFrameBuffer& frame, uint64_t timestampMs) {
    frame.setTimestamp(timestampMs);
    FrameFormat format;
    switch (info.type) {
    case FrameType::RAW: {
        if (frame.getFormat(FrameType::RAW, &format) != 0) return -1;
        auto* raw = static_cast<int16_t*>(frame.getData(FrameType::RAW));
        // The factors are widened before multiplying, so the element count is not computed in int.
        device->getRawImages(staging, {raw, static_cast<std::size_t>(format.width) * static_cast<std::size_t>(format.height)});
        return 0;
    }
    case FrameType::DEPTH: {
        if (frame.getFormat(FrameType::DEPTH, &format) != 0) return -1;
        const std::size_t n = static_cast<std::size_t>(format.width) * static_cast<std::size_t>(format.height);
        const int r = device->getPhaseImage(staging, {static_cast<float*>(frame.getData(FrameType::DEPTH)), n},
                                            {static_cast<float*>(frame.getData(FrameType::AMPLITUDE)), n},
                                            {static_cast<float*>(frame.getData(FrameType::CONFIDENCE)), n});
        // Translates the device's 1 for success into the 0 used here; just the low byte of the
        // result is compared.
        return (r & 0xFF) == 1 ? 0 : -1;
    }
    default: return -1;
    }
}

// Smooths the frame interval rather than the rate. The first sample is taken as it is, and after
// the first blend each new one weighs 1/30: an average of 33 ms and a new gap of 63 ms give 2.1 +
// 31.9 = 34 ms, about 29.4 frames per second.
float VelmoraTOFCamera::updateFps() {
    const auto now = parts.clock->now();
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastFrameTime).count();
    lastFrameTime = now;
    // Two frames within one millisecond would give an infinite rate: one millisecond at least.
    const float dt = static_cast<float>(elapsedMs < 1 ? 1 : elapsedMs);
    if (fpsSamples == 0) {
        frameInterval = dt;
    } else {
        const float v = dt * fpsWeight + (1.0f - fpsWeight) * frameInterval;
        if (std::isfinite(v)) {
            frameInterval = v;
            fpsWeight = 1.0f / 30.0f;
        }
    }
    ++fpsSamples;
    const float rate = 1000.0f / frameInterval;
    fps.store(rate);
    return rate;
}

// Moves the sensor's frame rate to the measured one when they differ by more than a tenth, and by
// more than 1 at low rates. At a setting of 30 the threshold is 3: a measured 27.2 becomes 27 and
// changes nothing, while 26.8 becomes 26 and is applied. The lower limit of 1 prevents a request
// for rate 0.
void VelmoraTOFCamera::adjustFrameRate() {
    int target = static_cast<int>(std::floor(fps.load()));
    if (target < 1) target = 1;
    int current = 0;
    getControl(Control::FRAME_RATE, &current);
    int threshold = current / 10;
    if (threshold < 1) threshold = 1;
    if (std::abs(target - current) > threshold) setControl(Control::FRAME_RATE, target);
}

}  // namespace Velmora
