// Sensor back-end for cameras on a MIPI-CSI port: the V4L2 capture node (format, memory-mapped
// buffers, streaming), the media controller and sub-devices (found by discovery on Raspberry Pi
// and Rockchip boards; the sensor controls go to the sensor's own sub-device) and the I2C bus of
// the camera module (registers at chip 0x0c and the module's calibration memory). Everything
// reaches the kernel through the KernelSeam given at construction.
//
// Threads: the caller's thread opens, starts, stops and sets controls; the capture thread calls
// getFrame. There is no lock: descriptors and mappings change only in open/start/stop/close,
// which the camera never runs while its capture thread lives, and V4L2 and the I2C core accept
// control and register calls while buffers are dequeued.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <linux/videodev2.h>

#include "csi_unpack.h"
#include "kernel_seam.h"
#include "tof_sensor.h"

// Packed 12-bit greyscale, missing from older system headers.
#ifndef V4L2_PIX_FMT_Y12P
#define V4L2_PIX_FMT_Y12P v4l2_fourcc('Y', '1', '2', 'P')
#endif

namespace Velmora {

// Control ids of the camera's own sensor driver (user-class private range).
inline constexpr int kControlIdRange = 0x00981901;

class VelmoraTOFCSISensor final : public VelmoraTOFSensor {
public:
    static constexpr int kMaxBuffers = 8;
    static constexpr int kMaxSubdevs = 4;
    static constexpr int kChipAddress = 0x0c;
    static constexpr std::size_t kCalibrationBytes = 16384;
    static constexpr std::size_t kCalibrationBlockBytes = 512;
    // How long getFrame waits for a filled buffer before giving up, so a stalled link cannot
    // keep the capture thread (and the camera's stop, which joins it) waiting forever. Longer
    // than the frame interval at the slowest rate the camera sets (1 frame per second).
    static constexpr int kDequeueTimeoutMs = 2000;

    // videoPath: the capture node ("/dev/video<index>"). The seam is borrowed for the sensor's life.
    VelmoraTOFCSISensor(std::string videoPath, BoardType board, KernelSeam& seam = activeKernelSeam());
    // Releases whatever is still held (mappings, descriptors), so a replaced sensor leaks nothing.
    ~VelmoraTOFCSISensor() override;

    int open(CameraInfo* info) override;
    int close() override;
    int start() override;
    int stop() override;
    CameraInfo getCameraInfo() override { return cameraInfo; }
    int getFrame(std::span<uint8_t> staging, uint64_t* timestampMs) override;
    int setControl(Control control, int value) override;
    int getControl(Control control, int* value) override;
    int readRegister(int address, int* value) override;
    int writeRegister(int address, int value) override;
    int setControlById(int id, int value) override;
    int getControlById(int id, int* value) override;

    // Reads one 512-byte block of the module's calibration memory at `offset` into destination
    // (at least 512 bytes, else VelmoraInvalidParameter); 0, or -2 when a transfer fails.
    int readCalibrationBlock(int offset, std::span<uint8_t> destination);
    // The 16384-byte calibration area the VGA device fills; empty before open and after close.
    std::span<uint8_t> calibrationData() { return {calibrationBuffer.get(), calibrationBuffer ? kCalibrationBytes : 0}; }
    // Set by the VGA device: 0 when the calibration memory begins at 0x0050, 1 at 0x1850.
    uint8_t calibrationLocation = 0;

    // What discovery and open found, for the camera and for diagnostics.
    int i2cBusNumber() const { return i2cBus; }
    const char* i2cBusName() const { return i2cBusText; }
    const std::string& mediaNode() const { return mediaPath; }

private:
    struct Mapping {
        void* start = nullptr;
        std::size_t length = 0;
    };

    // All kernel calls go through here: up to `tries` attempts while the call fails with EINTR,
    // EAGAIN or ETIMEDOUT; 0 (or the request's own count) or -errno. A failure is logged with
    // the device node unless quiet.
    int xioctl(int fd, const std::string& node, unsigned long request, const char* name, void* arg,
               bool quiet = false);
    bool usesDiscovery() const;
    int controlFd() const;
    const std::string& controlNode() const;
    int readSysfsName();
    void discoverMedia();
    bool routePi5Links(int mediaFd);
    int openSubdevFor(uint32_t major, uint32_t minor, std::string* node);
    int resolveBus(int* bus);
    int lookupI2cBus(int* bus);
    int querySize(int* width, int* height);
    int setFormat();
    bool releaseBuffers();
    int closeFd(int* fd);
    int transfer(void* messages, int count);

    KernelSeam& seam;
    int videoFd = -1;
    std::array<int, kMaxSubdevs> subdevFds{-1, -1, -1, -1};
    std::array<std::string, kMaxSubdevs> subdevPaths;
    uint8_t sensorSubdev = 0;
    uint8_t subdevCount = 0;
    bool sensorSubdevFound = false;
    char i2cBusText[8] = {};  // at most 7 characters and the terminator
    int32_t i2cBus = 0;
    int i2cFd = -1;
    int16_t chipAddress = kChipAddress;
    std::unique_ptr<uint8_t[]> calibrationBuffer;
    int32_t inputIndex = 0;
    BoardType boardType;
    std::string videoPath;
    std::string mediaPath;
    std::string i2cPath;
    int32_t bufType = 0;
    std::array<Mapping, kMaxBuffers> buffers{};
    int mappedCount = 0;
    bool buffersRequested = false;
    CameraInfo cameraInfo{};
    UnpackRoutine unpack = unpackCopy;
    UnpackLayout layout{};
};

}  // namespace Velmora
