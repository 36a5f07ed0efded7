// The sensor back-end a camera drives: the CSI back-end (V4L2, media controller, I2C) and the
// USB back-end (the evaluation-kit library) implement it. Results are TofErrorCode values as
// ints unless a back-end passes its own through; the capture thread calls getFrame while the
// caller's thread may set controls, so implementations state what they lock.
#pragma once

#include <cstdint>
#include <span>

#include "camera_types.h"

namespace Velmora {

// Control ids of the sensor driver that applyControl writes: the standard exposure and flip
// controls and the driver's own frame-rate control in the user-class private range.
inline constexpr int kControlIdExposure = 0x00980911;
inline constexpr int kControlIdFrameRate = 0x00981906;
inline constexpr int kControlIdHflip = 0x00980914;
inline constexpr int kControlIdVflip = 0x00980915;
// Exposure values the sensor accepts; anything outside is an invalid parameter.
inline constexpr int kExposureMin = 1;
inline constexpr int kExposureMax = 65523;

class VelmoraTOFSensor {
public:
    VelmoraTOFSensor() = default;
    VelmoraTOFSensor(const VelmoraTOFSensor&) = delete;
    VelmoraTOFSensor& operator=(const VelmoraTOFSensor&) = delete;
    virtual ~VelmoraTOFSensor() = default;

    // Opens the device and completes the camera's record (width, height, bit_width, bpp).
    virtual int open(CameraInfo* info) = 0;
    virtual int close() = 0;
    virtual int start() = 0;
    virtual int stop() = 0;
    virtual CameraInfo getCameraInfo() = 0;
    // Reads one burst of `subframes` sub-frames into staging and its capture time (ms) into
    // *timestampMs. staging is borrowed for the call; a back-end never writes past its end.
    virtual int getFrame(std::span<uint8_t> staging, uint64_t* timestampMs) = 0;
    virtual int setControl(Control control, int value) = 0;
    virtual int getControl(Control control, int* value) = 0;
    virtual int readRegister(int address, int* value) = 0;
    virtual int writeRegister(int address, int value) = 0;
    // Raw access to a control of the sensor driver by its numeric id.
    virtual int setControlById(int id, int value) = 0;
    virtual int getControlById(int id, int* value) = 0;

    // Sub-frames read per burst: 1 at construction, 4 once the camera chose the HQVGA device.
    int32_t subframes = 1;

protected:
    // The common control mapping of both back-ends: exposure (1..65523, else
    // VelmoraInvalidParameter), frame rate and the two flips go to setControlById with their
    // driver ids and its result is returned; any other control is VelmoraNotImplemented.
    int applyControl(Control control, int value);
};

}  // namespace Velmora
