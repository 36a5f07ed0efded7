// Sensor back-end for cameras of the USB evaluation kit, over the kit's library
// (velmora_evk_sdk.h). It converts the delivered samples into 12-bit-aligned 16-bit samples in
// the staging buffer and maps the camera controls either onto the library's named controls
// ("setExposure", "setFramerate") or onto the camera's register protocol: the control id written
// to register 0x0401, its value read or written through register 0x0406.
//
// Threads: the caller's thread opens, starts, stops and sets controls; the capture thread calls
// getFrame. The back-end takes no lock; whether the library accepts a control call during a
// capture is the library's matter. Only the streaming flag, read by getFrame and cleared by stop,
// is shared, and it is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "tof_sensor.h"
#include "velmora_evk_sdk.h"

namespace Velmora {

// Registers of the camera's control protocol: a control id goes to the select register, its value
// through the value register.
inline constexpr uint32_t kUsbControlSelectRegister = 0x0401;
inline constexpr uint32_t kUsbControlValueRegister = 0x0406;
// Configuration code of a camera that takes exposure and frame rate through the register
// protocol; any other code means the library's named controls.
inline constexpr uint16_t kUsbRegisterProtocolCode = 24;
// Capture timeout per image, ms.
inline constexpr int kUsbCaptureTimeoutMs = 2000;
// Two images of one burst further apart than this (timestamp units) start the burst again.
inline constexpr uint64_t kUsbBurstGap = 6;
// Restarts one getFrame call accepts before it gives the capture thread its turn back, so a
// camera whose every image is late cannot hold the thread (and a stop that joins it) forever.
inline constexpr int kUsbMaxBurstRestarts = 32;

class VelmoraTOFUSBSensor final : public VelmoraTOFSensor {
public:
    // configPath: a description file for the library, empty for its built-in one. index is kept
    // for the record only; the library opens its one camera.
    VelmoraTOFUSBSensor(std::string configPath, int index);
    // Stops and closes a handle still open, so a replaced sensor frees the camera.
    ~VelmoraTOFUSBSensor() override;

    // Opens the library's camera with the description file (binary when its name ends ".bin").
    // A non-empty path shorter than four characters throws std::out_of_range.
    int open(CameraInfo* info) override;
    int close() override;
    int start() override;
    int stop() override;
    CameraInfo getCameraInfo() override;
    // One burst of `subframes` images; staging must hold subframes x width x height 16-bit
    // samples. Outside streaming nothing is read or written.
    int getFrame(std::span<uint8_t> staging, uint64_t* timestampMs) override;
    int setControl(Control control, int value) override;
    int getControl(Control control, int* value) override;
    int readRegister(int address, int* value) override;
    int writeRegister(int address, int value) override;
    int setControlById(int id, int value) override;
    int getControlById(int id, int* value) override;

private:
    int setRange(int value);

    VelmoraEvkHandle handle = nullptr;
    VelmoraImage image{};
    CameraInfo cameraInfo{};
    std::atomic<bool> streaming{false};
    bool i2cBypass = false;
    bool hflip = false;
    bool vflip = false;
    std::string configPath;
    [[maybe_unused]] int32_t index;  // kept for the record; the library opens its one camera
};

}  // namespace Velmora
