// Where the VGA device finds the calibration data it hands to libqo4c, in this order: the camera
// module's own memory (CSI cameras), the file named by TOF_CALIBRATION_PATH, then "cali.bin" in
// the working directory. This file holds the readers; the device chains them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace Velmora {

// Module memory: the record starts at one of two offsets, in blocks of 512 bytes. Its bytes 0..1
// are its whole length (little-endian), bytes 4..7 read "CALI", bytes 29..51 the camera's id.
inline constexpr int kModuleCalibrationOffsets[2] = {0x0050, 0x1850};
inline constexpr std::size_t kModuleCalibrationBlockBytes = 512;
inline constexpr uint32_t kModuleCalibrationMinBytes = 512;
inline constexpr uint32_t kModuleCalibrationMaxBytes = 16384;
inline constexpr std::size_t kCameraIdOffset = 29;
inline constexpr std::size_t kCameraIdBytes = 23;

inline constexpr char kCalibrationPathVariable[] = "TOF_CALIBRATION_PATH";
inline constexpr char kCalibrationFileName[] = "cali.bin";

// Reads the 512-byte block at a memory offset into the destination; 0 on success.
using CalibrationBlockReader = std::function<int(int offset, std::span<uint8_t> destination)>;

struct ModuleCalibration {
    // Index into kModuleCalibrationOffsets of the block that reads "CALI"; -1 when neither does.
    int location = -1;
    // Length of the record now at the start of the buffer; 0 when the memory holds none that
    // could be read whole.
    uint32_t length = 0;
    // Up to the first NUL of the 23 id bytes.
    std::string cameraId;
};

// Reads the record into `buffer` (at least kModuleCalibrationMaxBytes, else nothing is read): the
// block at the first offset, else the one at the second; a length outside 512..16384 or a block
// that fails to arrive leaves length 0. Bytes past the record are unspecified.
ModuleCalibration readModuleCalibration(const CalibrationBlockReader& readBlock, std::span<uint8_t> buffer);

// A calibration file mapped read-only for the life of the object. Empty when the path cannot be
// opened, is not a regular file, is empty or is larger than a 32-bit length can describe.
class MappedCalibrationFile {
public:
    MappedCalibrationFile() = default;
    explicit MappedCalibrationFile(const char* path);
    ~MappedCalibrationFile();
    MappedCalibrationFile(MappedCalibrationFile&& other) noexcept;
    MappedCalibrationFile& operator=(MappedCalibrationFile&& other) noexcept;

    std::span<const uint8_t> bytes() const { return {static_cast<const uint8_t*>(address), length}; }
    explicit operator bool() const { return address != nullptr; }

private:
    void release() noexcept;
    void* address = nullptr;
    std::size_t length = 0;
};

}  // namespace Velmora
