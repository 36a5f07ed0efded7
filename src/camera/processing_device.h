// The processing device a camera drives: it turns one burst read by the sensor into a frame's
// planes and answers the controls that concern processing. VelmoraDeviceVGA hands bursts to
// libqo4c; VelmoraDeviceHQVGA computes 240 x 180 depth itself. A device borrows the sensor given
// to attachSensor (the camera owns both and destroys the device first).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "camera_types.h"
#include "tof_sensor.h"

namespace Velmora {

class VelmoraDevice {
public:
    VelmoraDevice() = default;
    VelmoraDevice(const VelmoraDevice&) = delete;
    VelmoraDevice& operator=(const VelmoraDevice&) = delete;
    virtual ~VelmoraDevice() = default;

    // DeviceType value of the device.
    virtual int getDeviceType() = 0;
    virtual std::string getCameraID() = 0;
    // The burst layout the device expects from the sensor (*raw) and the size of the planes it
    // produces (*out).
    virtual void getFrameFormats(FrameFormat* raw, FrameFormat* out) = 0;
    virtual int attachSensor(VelmoraTOFSensor* sensor) = 0;
    virtual int close() = 0;
    // Sets the sensor's format for this device before streaming.
    virtual int configureSensor() = 0;
    virtual int initProcessing() = 0;
    virtual int stop() = 0;
    virtual int setControl(Control control, int value) = 0;
    virtual int setControlExt(Control control, const std::string& value) = 0;
    virtual int getControl(Control control, int* value) = 0;
    virtual int getControlExt(Control control, std::string* value) = 0;
    // Burst (the staging buffer) to the raw plane. Both spans are borrowed for the call; a
    // device refuses spans shorter than its formats rather than reading or writing past them.
    virtual int getRawImages(std::span<const uint8_t> burst, std::span<int16_t> raw) = 0;
    // Burst to the three float planes; 1 on success, 0 on failure.
    virtual int getPhaseImage(std::span<const uint8_t> burst, std::span<float> depth,
                              std::span<float> amplitude, std::span<float> confidence) = 0;
};

}  // namespace Velmora
