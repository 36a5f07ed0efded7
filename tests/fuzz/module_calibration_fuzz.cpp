// Calibration records read from a camera module's memory: the input is the memory (bytes past
// its end read as 0xFF, as an erased part does) and its first byte scripts which block reads
// fail. Whatever the memory holds, a record is either refused or lies whole in the buffer, with
// a length the reader allows and an id of at most 23 bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "camera/calibration_sources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Velmora;
    if (size < 1) return 0;
    const uint8_t failures = data[0];
    const uint8_t* memory = data + 1;
    const size_t memorySize = size - 1;
    int reads = 0;
    const CalibrationBlockReader reader = [&](int offset, std::span<uint8_t> dest) {
        if (dest.size() < kModuleCalibrationBlockBytes || offset < 0) __builtin_trap();
        if ((failures >> (reads++ % 8)) & 1) return -2;
        for (size_t i = 0; i < kModuleCalibrationBlockBytes; ++i) {
            const size_t at = static_cast<size_t>(offset) + i;
            dest[i] = at < memorySize ? memory[at] : 0xFF;
        }
        return 0;
    };
    std::vector<uint8_t> buffer(kModuleCalibrationMaxBytes);
    const ModuleCalibration found = readModuleCalibration(reader, buffer);
    if (found.length != 0) {
        if (found.location < 0 || found.length < kModuleCalibrationMinBytes || found.length > kModuleCalibrationMaxBytes)
            __builtin_trap();
        if (found.cameraId.size() > kCameraIdBytes) __builtin_trap();
        if (std::memcmp(buffer.data() + 4, "CALI", 4) != 0) __builtin_trap();
    }
    if (reads > 34) __builtin_trap();  // two probes and at most 31 further blocks
    return 0;
}
