/*
 * Drives one kit camera through a single library handle: open obtains it and records the image
 * format, start and stop bracket streaming, and getFrame turns captured images into consecutive
 * planes of 16-bit samples in staging. The recorded format sizes each burst, so open has to
 * succeed before frames can be read. Controls take one of two routes, chosen by a bypass flag that
 * open derives from the camera's configuration: named library controls, or a pair of register
 * writes. The streaming flag ties the caller's thread to the capture thread.
 */
#include "usb_sensor.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "usb_samples.h"

namespace Velmora {

namespace {

// Largest width or height accepted from the library: every byte count of a burst (2 x width x
// height x 4 sub-frames) then fits an int, as the camera and the conversion count them.
constexpr uint32_t kMaxSide = 8192;

// Register values of the RANGE control: the table for a 2000 mm range and for any other value.
struct RegisterValue {
    uint32_t address;
    uint32_t value;
};
// Both tables need the same length: setRange picks one through a conditional that yields an array
// reference, and arrays of different sizes would decay to pointers its loop cannot walk.
constexpr RegisterValue kRangeShort[] = {{0x216C, 0x08}, {0x2179, 0x0A}, {0x217A, 0x0E}, {0x217B, 0x12}};
constexpr RegisterValue kRangeLong[] = {{0x216C, 0x10}, {0x2179, 0x0E}, {0x217A, 0x16}, {0x217B, 0x1E}};
constexpr int kShortRange = 2000;

// Substitutes a text for a null name, because passing null to printf's %s is undefined.
const char* ErrorName(int code) {
    const char* name = VelmoraErrorName(code);
    return name ? name : "unknown error";
}

}  // namespace

VelmoraTOFUSBSensor::VelmoraTOFUSBSensor(std::string path, int index)
    : configPath(std::move(path)), index(index) {}

// The streaming flag is also set after a failed start, so the library's stop runs in that case
// too, before the handle is closed.
VelmoraTOFUSBSensor::~VelmoraTOFUSBSensor() {
    if (!handle) return;
    if (streaming) VelmoraStopCamera(handle);
    VelmoraCloseCamera(handle);
}

int VelmoraTOFUSBSensor::open(CameraInfo* info) {
    if (!info) return VelmoraInvalidParameter;
    // A handle of an earlier open on this sensor would otherwise be lost with the camera held.
    close();

    VelmoraOpenParam param{};
    VelmoraDefaultParam(&param);
    if (!configPath.empty()) {
        static constexpr char kBinarySuffix[] = ".bin";
        constexpr size_t kSuffixLength = sizeof kBinarySuffix - 1;
        // The suffix test needs four characters: a shorter path is refused as out of range,
        // before the library is called.
        if (configPath.size() < kSuffixLength) {
            throw std::out_of_range("USB camera: configuration path \"" + configPath + "\" is shorter than \"" +
                                    kBinarySuffix + "\"");
        }
        // Compares the last four characters, case included: "kit.bin" has 7, so the test starts at
        // 3 and matches, while "kit.BIN" counts as text.
        const bool binary =
            configPath.compare(configPath.size() - kSuffixLength, kSuffixLength, kBinarySuffix) == 0;
        // Borrowed from the member string, which stays unchanged during the library call.
        param.configPath = configPath.c_str();
        param.isBinaryConfig = binary ? 1 : 0;
    }

    if (const int rc = VelmoraOpenCamera(&handle, &param); rc != 0) {
        std::printf("Error opening camera, rtn_val = %s\n", ErrorName(rc));
        handle = nullptr;
        return VelmoraUnkownError;
    }
    // From here on a failure returns with the handle still held; the next open, close or the
    // destructor releases it.
    if (const int rc = VelmoraInitCamera(handle); rc != 0) {
        std::printf("Error initializing camera, rtn_val = %s\n", ErrorName(rc));
        return VelmoraUnkownError;
    }
    VelmoraCameraConfig config;
    std::memset(&config, 0, sizeof config);
    if (const int rc = VelmoraGetCameraConfig(handle, &config); rc != 0) {
        std::printf("Error getting camera config, rtn_val = %s\n", ErrorName(rc));
        return VelmoraUnkownError;
    }
    // At the limit a burst takes 2 x 8192 x 8192 x 4 = 536870912 bytes, below the int maximum of
    // 2147483647. A zero side would give empty images.
    if (config.width == 0 || config.height == 0 || config.width > kMaxSide || config.height > kMaxSide) {
        std::printf("Error getting camera config, unusable size %ux%u\n", config.width, config.height);
        return VelmoraUnkownError;
    }

    // The caller's record is written only after every check has passed, so a failed open leaves it
    // as it was.
    info->width = static_cast<int32_t>(config.width);
    info->height = static_cast<int32_t>(config.height);
    info->bit_width = config.bitWidth;
    info->bpp = config.bitWidth > 8 ? 2 : 1;
    // Code 24 clears the flag and selects the register protocol. The I2C_BY_PASS control can
    // override this choice until the next successful open derives it again.
    i2cBypass = config.controlCode != kUsbRegisterProtocolCode;
    cameraInfo = *info;
    return VelmoraSuccess;
}

// Repeating it is harmless: with the handle already null, only the flag is cleared again.
int VelmoraTOFUSBSensor::close() {
    if (handle) {
        VelmoraCloseCamera(handle);
        handle = nullptr;
    }
    // A closed camera cannot stream; getFrame must not reach the library with no handle.
    streaming = false;
    return VelmoraSuccess;
}

int VelmoraTOFUSBSensor::start() {
    if (streaming) return VelmoraUnkownError;
    // Set before the library call: a failed start leaves it set, so only stop allows the next.
    streaming = true;
    if (!handle || VelmoraStartCamera(handle) != 0) return VelmoraUnkownError;
    // With the bypass on, the register protocol is not used, so the stored flips are not written.
    if (!i2cBypass) {
        // The flips are re-applied best effort: streaming runs either way, so a failure is told
        // but not returned.
        const int h = applyControl(Control::HFLIP, hflip ? 1 : 0);
        const int v = setControlById(kControlIdVflip, vflip ? 1 : 0);
        if (h != 0 || v != 0) std::fprintf(stderr, "USB camera: flips not re-applied (%d, %d)\n", h, v);
    }
    return VelmoraSuccess;
}

int VelmoraTOFUSBSensor::stop() {
    // Cleared before the library's stop so that a getFrame already running begins no further
    // capture once it sees the flag.
    streaming = false;
    if (handle) VelmoraStopCamera(handle);
    return VelmoraSuccess;
}

CameraInfo VelmoraTOFUSBSensor::getCameraInfo() { return cameraInfo; }

int VelmoraTOFUSBSensor::getFrame(std::span<uint8_t> staging, uint64_t* timestampMs) {
    if (!streaming || subframes < 1) return VelmoraSuccess;
    if (!timestampMs) return VelmoraInvalidParameter;
    const int bitWidth = cameraInfo.bit_width;
    const int bpp = cameraInfo.bpp;
    // Refused before any capture: converting nothing would hand stale staging on as a frame.
    if (!UsbSamplesConvertible(bitWidth, bpp)) return VelmoraUnkownError;
    const size_t samples =
        static_cast<size_t>(cameraInfo.width) * static_cast<size_t>(cameraInfo.height);
    const size_t imageBytes = samples * static_cast<size_t>(bpp);
    const size_t planeBytes = 2 * samples;
    // For 240 x 180 and four sub-frames, samples is 43200, a plane 86400 bytes and the burst
    // 345600 bytes, whatever the source sample size.
    if (staging.size() < planeBytes * static_cast<size_t>(subframes)) return VelmoraInvalidParameter;

    size_t position = 0;
    uint64_t previous = 0;
    int restarts = 0;
    for (int32_t j = 0; j < subframes; ++j) {
        if (!streaming) continue;
        if (!handle || VelmoraCaptureImage(handle, &image, kUsbCaptureTimeoutMs) != 0)
            return VelmoraSystemError;
        // With times 100, 103, 120 the third image is 17 after the second, so it becomes the first
        // of a new burst and is written over plane 0; the loop then collects the rest after it.
        // The subtraction is unsigned, so a time running backwards wraps to a huge gap and also
        // restarts. The 33rd restart in one call fails.
        if (j > 0 && image.timestamp - previous >= kUsbBurstGap) {
            if (++restarts > kUsbMaxBurstRestarts) {
                VelmoraFreeImage(handle, image);
                return VelmoraUnkownError;
            }
            j = 0;
            position = 0;
        }
        // The conversion reads exactly samples x bpp bytes, so an image of another size would be
        // read past its end or leave part of the plane stale.
        if (image.size != imageBytes || (imageBytes > 0 && !image.data)) {
            VelmoraFreeImage(handle, image);
            return VelmoraUnkownError;
        }
        ConvertUsbSamples(static_cast<const uint8_t*>(image.data), staging.data() + position,
                          static_cast<int>(samples), bitWidth, bpp);
        // Taken before the image is freed, since nothing may read it afterwards. The caller ends
        // up with the time of the burst's last image.
        previous = image.timestamp;
        VelmoraFreeImage(handle, image);
        *timestampMs = previous;
        position += planeBytes;
    }
    return VelmoraSuccess;
}

// The first failed write ends the table and fails the control: the range is then unknown.
int VelmoraTOFUSBSensor::setRange(int value) {
    // Only 2000 selects the short table; 1999 or 4000 both get the long one.
    const auto& table = value == kShortRange ? kRangeShort : kRangeLong;
    for (const RegisterValue& r : table) {
        if (!handle || VelmoraWriteSensorReg(handle, r.address, r.value) != 0) return VelmoraSystemError;
    }
    return VelmoraSuccess;
}

int VelmoraTOFUSBSensor::setControl(Control control, int value) {
    switch (control) {
    case Control::RANGE: return setRange(value);
    case Control::EXPOSURE:
    case Control::FRAME_RATE:
        if (i2cBypass) {
            const char* name = control == Control::EXPOSURE ? "setExposure" : "setFramerate";
            return handle && VelmoraSetCtrl(handle, name, value) == 0 ? VelmoraSuccess
                                                                      : VelmoraSystemError;
        }
        return applyControl(control, value);
    // The wish is stored before any write, so it survives a failed or unimplemented call and the
    // next start on the register protocol applies it.
    case Control::HFLIP:
    case Control::VFLIP:
        (control == Control::HFLIP ? hflip : vflip) = value != 0;
        return i2cBypass ? VelmoraNotImplemented : applyControl(control, value);
    case Control::I2C_BY_PASS: i2cBypass = value != 0; return VelmoraSuccess;
    default: return i2cBypass ? VelmoraNotImplemented : applyControl(control, value);
    }
}

int VelmoraTOFUSBSensor::getControl(Control control, int* value) {
    if (!value) return VelmoraInvalidParameter;
    switch (control) {
    case Control::FMT_WIDTH: *value = cameraInfo.width; return VelmoraSuccess;
    case Control::FMT_HEIGHT: *value = cameraInfo.height; return VelmoraSuccess;
    case Control::I2C_BY_PASS: *value = i2cBypass ? 1 : 0; return VelmoraSuccess;
    default: break;
    }
    // Size and bypass state come from memory and are answered on either route; the values below
    // can only be read back through registers.
    if (i2cBypass) return VelmoraNotImplemented;
    switch (control) {
    case Control::EXPOSURE: return getControlById(kControlIdExposure, value);
    case Control::FRAME_RATE: return getControlById(kControlIdFrameRate, value);
    case Control::HFLIP: return getControlById(kControlIdHflip, value);
    case Control::VFLIP: return getControlById(kControlIdVflip, value);
    default: return VelmoraNotImplemented;
    }
}

int VelmoraTOFUSBSensor::readRegister(int address, int* value) {
    if (!value) return VelmoraInvalidParameter;
    uint32_t v = 0;
    // The caller's value is written only after a successful read.
    if (!handle || VelmoraReadSensorReg(handle, static_cast<uint32_t>(address), &v) != 0)
        return VelmoraSystemError;
    *value = static_cast<int>(v);
    return VelmoraSuccess;
}

int VelmoraTOFUSBSensor::writeRegister(int address, int value) {
    if (!handle ||
        VelmoraWriteSensorReg(handle, static_cast<uint32_t>(address), static_cast<uint32_t>(value)) != 0)
        return VelmoraSystemError;
    return VelmoraSuccess;
}

int VelmoraTOFUSBSensor::setControlById(int id, int value) {
    // The select register decides which control the value register refers to, so the two writes
    // must stay in this order with no other select between them. If the select fails, the value is
    // not written, as it could land on the previously selected control.
    if (writeRegister(kUsbControlSelectRegister, id) != 0) return VelmoraSystemError;
    return writeRegister(kUsbControlValueRegister, value);
}

int VelmoraTOFUSBSensor::getControlById(int id, int* value) {
    if (!value) return VelmoraInvalidParameter;
    // Reading needs the same select first; otherwise the value register would answer for whichever
    // control was chosen last.
    if (writeRegister(kUsbControlSelectRegister, id) != 0) return VelmoraSystemError;
    return readRegister(kUsbControlValueRegister, value);
}

}  // namespace Velmora
