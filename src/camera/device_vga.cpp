#include "device_vga.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <unistd.h>

#include "calibration_sources.h"
#include "csi_sensor.h"
#include "default_configs.h"
#include "processing_library.h"

namespace Velmora {

namespace {

// Registers of the camera module reached directly when the sensor driver lets I2C through.
constexpr int kExposureRegisters[] = {0x0480, 0x0485, 0x0484, 0x0489};
constexpr int kFlipRegister = 0x0402;
constexpr int kHflipBit = 13;
constexpr int kVflipBit = 14;
constexpr int kBypassFrameRateRegister = 0x0429;  // frame period in ticks of a 90 MHz clock
constexpr int kFrameRateRegister = 0x0633;
constexpr uint32_t kFrameClockHz = 90000000;
constexpr uint32_t kExposureTicksPerUnit = 18;
// The exposure field of the registers is 16 bits wide: larger values would wrap.
constexpr int kBypassExposureMax = 0xFFFF / kExposureTicksPerUnit;

constexpr int kSubframesSingle = 5;
constexpr int kSubframesDual = 10;

// Field of view of the module's lens: the sizes' focal lengths are width / kFovX and
// height / kFovY pixels, the principal point the image centre.
constexpr double kFovX = 1.257031090597562;
constexpr double kFovY = 0.9411285624245028;

// An intrinsic in hundredths of a pixel, truncated. Whatever the library reports, the answer is
// an int: beyond its range it saturates, and NaN answers 0.
int hundredthsOf(float f) {
    const float v = 100.0f * f;
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v < -2147483648.0f) return INT32_MIN;
    return static_cast<int>(v);
}

// State shared by every VGA device of the process; see device_vga.h.
struct SharedProcessing {
    std::mutex mutex;
    ProcessingLibrary* installed = nullptr;  // null: qo4cLibrary()
    bool handleCreated = false;
    bool initialised = false;
    bool exitHookRegistered = false;
    pid_t exitHookProcess = 0;  // the process whose exit destroys the handle
    // Size of the one initialisation.
    int32_t width = 0;
    int32_t height = 0;
};

SharedProcessing& shared() {
    static SharedProcessing state;
    return state;
}

// Caller holds the mutex.
ProcessingLibrary& library(SharedProcessing& s) { return s.installed != nullptr ? *s.installed : qo4cLibrary(); }

// Caller holds the mutex.
void destroyHandle(SharedProcessing& s) {
    if (s.handleCreated) library(s).destroy();
    s.handleCreated = false;
    s.initialised = false;
    s.width = 0;
    s.height = 0;
}

void exitHook() {
    SharedProcessing& s = shared();
    // A forked child inherits the hook with the handle, whose pipeline (and the lock, should a
    // thread of the parent have held it at the fork) is the parent's: it leaves both.
    if (getpid() != s.exitHookProcess) return;
    const std::lock_guard lock(s.mutex);
    destroyHandle(s);
}

bool knownSize(int32_t width, int32_t height) {
    return (width == 640 && height == 480) || (width == 320 && height == 240);
}

bool fits(std::size_t available, std::size_t needed) { return available >= needed; }

}  // namespace

void installProcessingLibrary(ProcessingLibrary* library) noexcept {
    SharedProcessing& s = shared();
    const std::lock_guard lock(s.mutex);
    destroyHandle(s);
    s.installed = library;
}

int VelmoraDeviceVGA::subframesNow() const {
    if (subframes != 0) return subframes;
    SharedProcessing& s = shared();
    const std::lock_guard lock(s.mutex);
    return library(s).isSingleFreq() ? kSubframesSingle : kSubframesDual;
}

std::size_t VelmoraDeviceVGA::burstSamples() const {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height + 1) *
           static_cast<std::size_t>(subframesNow());
}

void VelmoraDeviceVGA::getFrameFormats(FrameFormat* raw, FrameFormat* out) {
    if (raw != nullptr) {
        raw->width = width;
        raw->height = (height + 1) * subframesNow();
        raw->type = FrameType::DEPTH;
    }
    if (out != nullptr) {
        out->width = width;
        out->height = height;
    }
}

int VelmoraDeviceVGA::attachSensor(VelmoraTOFSensor* attached) {
    if (attached == nullptr) return VelmoraInvalidParameter;
    sensor = attached;
    int bypass = 0;
    if (sensor->getControl(Control::I2C_BY_PASS, &bypass) != 0) bypass = 0;
    i2cBypass = bypass != 0;

    SharedProcessing& s = shared();
    const std::lock_guard lock(s.mutex);
    if (!s.handleCreated) {
        if (!library(s).create()) return VelmoraUnkownError;
        s.handleCreated = true;
    }
    return VelmoraSuccess;
}

int VelmoraDeviceVGA::configureSensor() {
    if (sensor == nullptr) return VelmoraUnkownError;
    {
        SharedProcessing& s = shared();
        const std::lock_guard lock(s.mutex);
        if (s.initialised && (width != s.width || height != s.height)) {
            std::fprintf(stderr, "processing runs at %dx%d; a %dx%d camera cannot join it\n", s.width, s.height, width,
                         height);
            return VelmoraInvalidParameter;
        }
        subframes = library(s).isSingleFreq() ? kSubframesSingle : kSubframesDual;
    }
    sensor->setControl(Control::FMT_WIDTH, width);
    sensor->setControl(Control::FMT_HEIGHT, (height + 1) * subframes);
    return VelmoraSuccess;
}

void VelmoraDeviceVGA::setDefaultIntrinsics() {
    if (knownSize(width, height)) {
        fx = static_cast<float>(width / kFovX);
        fy = static_cast<float>(height / kFovY);
        cx = static_cast<float>(width * 0.5);
        cy = static_cast<float>(height * 0.5);
    } else {
        fx = fy = cx = cy = 0.0f;
    }
}

// The first source that yields bytes the library accepts; a refused source falls through to
// the next one like a missing one, and with none the library runs uncalibrated. Caller holds
// the process-wide mutex.
void VelmoraDeviceVGA::loadCalibration() {
    ProcessingLibrary& lib = library(shared());
    if (auto* csi = dynamic_cast<VelmoraTOFCSISensor*>(sensor); csi != nullptr && loadCalibrationData) {
        const std::span<uint8_t> buffer = csi->calibrationData();
        const ModuleCalibration found = readModuleCalibration(
            [csi](int offset, std::span<uint8_t> block) { return csi->readCalibrationBlock(offset, block); }, buffer);
        if (found.location >= 0) csi->calibrationLocation = static_cast<uint8_t>(found.location);
        if (found.length != 0) {
            cameraId = found.cameraId;
            if (lib.setCaliData(buffer.first(found.length))) return;
            std::fprintf(stderr, "calibration of the module memory refused\n");
        }
    }
    const char* fromEnvironment = std::getenv(kCalibrationPathVariable);
    for (const char* path : {fromEnvironment, kCalibrationFileName}) {
        if (path == nullptr || *path == '\0') continue;
        const MappedCalibrationFile file(path);
        if (!file) continue;
        // The library keeps its own copy; the mapping ends with this scope.
        if (lib.setCaliData(file.bytes())) return;
        std::fprintf(stderr, "calibration file %s refused\n", path);
    }
    std::fprintf(stderr, "no calibration data: depth runs uncalibrated\n");
}

int VelmoraDeviceVGA::initProcessing() {
    SharedProcessing& s = shared();
    const std::lock_guard lock(s.mutex);
    if (s.initialised) {
        return width == s.width && height == s.height ? VelmoraSuccess : VelmoraInvalidParameter;
    }
    if (!s.handleCreated) {
        std::fprintf(stderr, "no processing handle: open the camera again\n");
        return VelmoraUnkownError;
    }
    ProcessingLibrary& lib = library(s);
    // Any failure below leaves the flag down, so a later start tries again instead of
    // streaming through a handle that was never started or is gone.
    if (writeDefaultConfigFiles() != 0) return VelmoraUnkownError;
    if (!lib.init(width, height)) {
        destroyHandle(s);
        return VelmoraUnkownError;
    }
    loadCalibration();
    if (!configDir.empty()) lib.setConfig(configDir);
    if (!lib.start()) {
        destroyHandle(s);
        return VelmoraUnkownError;
    }
    // Registered once the library has built everything it keeps for the process, so the hook
    // runs before any of that is torn down at exit.
    if (!s.exitHookRegistered) {
        s.exitHookProcess = getpid();
        s.exitHookRegistered = std::atexit(exitHook) == 0;
    }
    s.initialised = true;
    s.width = width;
    s.height = height;
    setDefaultIntrinsics();
    return VelmoraSuccess;
}

int VelmoraDeviceVGA::getRawImages(std::span<const uint8_t> burst, std::span<int16_t> raw) {
    const std::size_t samples = burstSamples();
    if (!fits(burst.size() / sizeof(int16_t), samples) || !fits(raw.size(), samples)) return 0;
    std::memcpy(raw.data(), burst.data(), samples * sizeof(int16_t));
    return 1;
}

int VelmoraDeviceVGA::getPhaseImage(std::span<const uint8_t> burst, std::span<float> depth,
                                    std::span<float> amplitude, std::span<float> confidence) {
    SharedProcessing& s = shared();
    ProcessingLibrary* lib = nullptr;
    {
        const std::lock_guard lock(s.mutex);
        // The library writes planes of the size it was initialised with and reads a burst of
        // its work mode: both must be what this device's spans hold.
        if (!s.initialised || width != s.width || height != s.height || subframes == 0) return 0;
        lib = &library(s);
    }
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (!fits(burst.size() / sizeof(uint16_t), burstSamples()) || !fits(depth.size(), pixels) ||
        !fits(amplitude.size(), pixels) || !fits(confidence.size(), pixels)) {
        return 0;
    }
    // The staging buffer is a byte block; the library reads it as 16-bit samples.
    const auto* samples = reinterpret_cast<const uint16_t*>(burst.data());
    const int r = lib->getPhaseImage(samples, depth.data(), amplitude.data(), confidence.data()) ? 1 : 0;
    float lens[4] = {};
    if (lib->getIntrinsic(lens)) {
        fx = lens[0];
        fy = lens[1];
        cx = lens[2];
        cy = lens[3];
    }
    return r;
}

int VelmoraDeviceVGA::readFlipBit(int bit, int* value) {
    int reg = 0;
    if (const int r = sensor->readRegister(kFlipRegister, &reg); r != 0) return r;
    *value = (reg >> bit) & 1;
    return VelmoraSuccess;
}

int VelmoraDeviceVGA::writeFlipBit(int bit, int value) {
    int reg = 0;
    if (const int r = sensor->readRegister(kFlipRegister, &reg); r != 0) return r;
    const uint32_t mask = uint32_t{1} << bit;
    const uint32_t next = (static_cast<uint32_t>(reg) & ~mask) | ((static_cast<uint32_t>(value) & 1u) << bit);
    return sensor->writeRegister(kFlipRegister, static_cast<int>(next));
}

int VelmoraDeviceVGA::setControl(Control control, int value) {
    SharedProcessing& s = shared();
    switch (control) {
    case Control::FMT_WIDTH:
    case Control::FMT_HEIGHT: {
        const bool isWidth = control == Control::FMT_WIDTH;
        if (isWidth ? (value != 640 && value != 320) : (value != 480 && value != 240)) return VelmoraInvalidParameter;
        const std::lock_guard lock(s.mutex);
        // The pipeline's planes keep the size of its one initialisation (and the capture thread
        // may be reading this device's size): only that size is taken, so that a second camera
        // set to it can join.
        if (s.initialised && value != (isWidth ? s.width : s.height)) return VelmoraInvalidParameter;
        int32_t& size = isWidth ? width : height;
        if (size != value) {
            size = value;
            setDefaultIntrinsics();
        }
        return VelmoraSuccess;
    }
    case Control::MODE: {
        if (value != 0 && value != 1) return VelmoraInvalidParameter;
        const bool single = value == 0;
        const std::lock_guard lock(s.mutex);
        ProcessingLibrary& lib = library(s);
        // The pipeline keeps the work mode of its one initialisation, and a streaming sensor the
        // burst length it was configured for: once processing runs, the mode stays.
        if (s.initialised) return lib.isSingleFreq() == single ? VelmoraSuccess : VelmoraInvalidParameter;
        lib.setSingleFreq(single);
        return VelmoraSuccess;
    }
    case Control::DENOISE: {
        const std::lock_guard lock(s.mutex);
        return library(s).setDeFlyPixel(value) ? VelmoraSuccess : VelmoraUnkownError;
    }
    case Control::LOAD_CALI_DATA: loadCalibrationData = value != 0; return VelmoraSuccess;
    case Control::EXPOSURE:
    case Control::FRAME_RATE:
    case Control::HFLIP:
    case Control::VFLIP: break;  // reach the sensor, below
    default: return VelmoraInvalidParameter;
    }

    if (sensor == nullptr) return VelmoraUnkownError;
    switch (control) {
    case Control::EXPOSURE: {
        const int r = sensor->setControl(Control::EXPOSURE, value);
        if (r != VelmoraNotImplemented || !i2cBypass) return r;
        if (value < 1 || value > kBypassExposureMax) return VelmoraInvalidParameter;
        const uint32_t ticks = static_cast<uint32_t>(value) * kExposureTicksPerUnit;
        for (const int address : kExposureRegisters) {
            int reg = 0;
            if (const int rr = sensor->readRegister(address, &reg); rr != 0) return rr;
            const uint32_t next = (static_cast<uint32_t>(reg) & 0xFFFF0000u) | ticks;
            if (const int rw = sensor->writeRegister(address, static_cast<int>(next)); rw != 0) return rw;
        }
        return VelmoraSuccess;
    }
    case Control::FRAME_RATE: {
        // Zero or less is no rate (and would divide by zero below).
        if (value <= 0) return VelmoraInvalidParameter;
        const int r = i2cBypass
                          ? sensor->writeRegister(kBypassFrameRateRegister,
                                                  static_cast<int>(kFrameClockHz / static_cast<uint32_t>(value)))
                          : sensor->writeRegister(kFrameRateRegister, value);
        if (r == 0) {
            frameRate = value;
            frameRateSet = true;
        }
        return r;
    }
    case Control::HFLIP:
    case Control::VFLIP:
        if (!i2cBypass) return sensor->setControl(control, value);
        return writeFlipBit(control == Control::HFLIP ? kHflipBit : kVflipBit, value);
    default: return VelmoraInvalidParameter;
    }
}

int VelmoraDeviceVGA::getControl(Control control, int* value) {
    if (value == nullptr) return VelmoraInvalidParameter;
    SharedProcessing& s = shared();
    const auto hundredths = [value](float f) {
        *value = hundredthsOf(f);
        return VelmoraSuccess;
    };
    switch (control) {
    case Control::RANGE:
    case Control::MODE: {
        const std::lock_guard lock(s.mutex);
        const bool single = library(s).isSingleFreq();
        *value = control == Control::RANGE ? (single ? 1250 : 4500) : (single ? 0 : 1);
        return VelmoraSuccess;
    }
    case Control::FMT_WIDTH: *value = width; return VelmoraSuccess;
    case Control::FMT_HEIGHT: *value = height; return VelmoraSuccess;
    case Control::FRAME_MODE: return VelmoraNotImplemented;
    case Control::FRAME_RATE: {
        if (frameRateSet) {
            *value = frameRate;
            return VelmoraSuccess;
        }
        const std::lock_guard lock(s.mutex);
        const bool single = library(s).isSingleFreq();
        if (width == 640 && height == 480) {
            *value = single ? 40 : 20;
        } else if (width == 320 && height == 240) {
            *value = single ? 72 : 36;
        } else {
            return VelmoraInvalidParameter;
        }
        return VelmoraSuccess;
    }
    case Control::INTRINSIC_FX: return hundredths(fx);
    case Control::INTRINSIC_FY: return hundredths(fy);
    case Control::INTRINSIC_CX: return hundredths(cx);
    case Control::INTRINSIC_CY: return hundredths(cy);
    case Control::DENOISE: {
        const std::lock_guard lock(s.mutex);
        const int level = library(s).getDeFlyPixel();
        if (level == -1) return VelmoraUnkownError;
        *value = level;
        return VelmoraSuccess;
    }
    case Control::LOAD_CALI_DATA: *value = loadCalibrationData ? 1 : 0; return VelmoraSuccess;
    default: break;
    }

    if (sensor == nullptr) return VelmoraUnkownError;
    switch (control) {
    case Control::EXPOSURE: {
        const int r = sensor->getControl(Control::EXPOSURE, value);
        if (r != VelmoraNotImplemented || !i2cBypass) return r;
        int reg = 0;
        if (const int rr = sensor->readRegister(kExposureRegisters[0], &reg); rr != 0) return rr;
        *value = static_cast<int>((static_cast<uint32_t>(reg) & 0xFFFFu) / kExposureTicksPerUnit);
        return VelmoraSuccess;
    }
    case Control::HFLIP:
    case Control::VFLIP:
        if (!i2cBypass) return sensor->getControl(control, value);
        return readFlipBit(control == Control::HFLIP ? kHflipBit : kVflipBit, value);
    default: return sensor->getControl(control, value);
    }
}

int VelmoraDeviceVGA::setControlExt(Control control, const std::string& value) {
    if (control != Control::CONFIG_DIR_EXT) return VelmoraInvalidParameter;
    configDir = value;
    return VelmoraSuccess;
}

int VelmoraDeviceVGA::getControlExt(Control control, std::string* value) {
    if (control != Control::CONFIG_DIR_EXT || value == nullptr) return VelmoraInvalidParameter;
    *value = configDir;
    return VelmoraSuccess;
}

}  // namespace Velmora
