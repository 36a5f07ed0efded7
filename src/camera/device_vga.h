// The processing device of every sensor size but 240 x 180: bursts go to libqo4c (through the
// ProcessingLibrary seam), which the device also configures and starts once per process, with
// the default configuration texts and the first calibration source that works.
//
// The library's handle, the flag that processing was initialised and the size and work mode it
// was initialised with are process-wide: every VGA camera of the process shares them. Because
// the pipeline keeps the size and the work mode of its one initialisation, a VGA device refuses
// to change either once processing was initialised, and refuses to start at another size.
//
// Threads: the caller's thread runs the controls, start and stop; the capture thread runs
// getRawImages and getPhaseImage. The process-wide state is guarded by one mutex; the
// intrinsics the capture thread updates are atomics that the caller may read at any time.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "processing_device.h"

namespace Velmora {

class VelmoraDeviceVGA final : public VelmoraDevice {
public:
    explicit VelmoraDeviceVGA(BoardType board) : boardType(board) {}
    // Never touches the library's handle: other cameras may still use it.
    ~VelmoraDeviceVGA() override = default;

    int getDeviceType() override { return static_cast<int>(DeviceType::VGA); }
    std::string getCameraID() override { return cameraId; }
    void getFrameFormats(FrameFormat* raw, FrameFormat* out) override;
    // Creates the process-wide handle on first use; -1 when that fails.
    int attachSensor(VelmoraTOFSensor* sensor) override;
    int close() override { return VelmoraSuccess; }
    int configureSensor() override;
    // Once per process: writes the default texts, initialises and starts the library. -1 when
    // the library refuses (QoSDKStart false: a configuration file missing, malformed or refused
    // by a stage); the handle is then given up, and the next attach creates a new one.
    int initProcessing() override;
    int stop() override { return VelmoraSuccess; }
    int setControl(Control control, int value) override;
    int setControlExt(Control control, const std::string& value) override;
    int getControl(Control control, int* value) override;
    int getControlExt(Control control, std::string* value) override;
    // Copies the burst unchanged; 1, or 0 when either span is shorter than the raw format.
    int getRawImages(std::span<const uint8_t> burst, std::span<int16_t> raw) override;
    // 0 without calling the library when processing is not initialised for this device's size or
    // a span is shorter than its format.
    int getPhaseImage(std::span<const uint8_t> burst, std::span<float> depth, std::span<float> amplitude,
                      std::span<float> confidence) override;

    static constexpr int kDefaultWidth = 640;
    static constexpr int kDefaultHeight = 480;

private:
    // Sub-frames per burst: five for single frequency, ten for dual.
    int subframesNow() const;
    // Burst layout: width x (height + 1) samples per sub-frame, the last row embedded data.
    std::size_t burstSamples() const;
    void setDefaultIntrinsics();
    void loadCalibration();
    int writeFlipBit(int bit, int value);
    int readFlipBit(int bit, int* value);

    BoardType boardType;
    VelmoraTOFSensor* sensor = nullptr;  // borrowed
    std::string configDir;
    std::string cameraId;
    int32_t width = kDefaultWidth;
    int32_t height = kDefaultHeight;
    std::atomic<float> fx{0}, fy{0}, cx{0}, cy{0};
    int32_t frameRate = 0;
    bool frameRateSet = false;
    bool i2cBypass = false;
    bool loadCalibrationData = true;
    // Sub-frames the sensor was configured for; 0 before configureSensor. The raw format and
    // the conversions use this count, never the library's current answer.
    int32_t subframes = 0;
};

}  // namespace Velmora
