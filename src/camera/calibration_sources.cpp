/*
 * Two independent readers deliver calibration data as bytes: one copies a record out of module
 * memory, block by block, into a caller's buffer, the other maps a whole file read-only. The
 * module reader gets its blocks through a callback, so it is tied to no particular bus. Failure
 * shows in the result, as a zero length or a false object.
 */
#include "calibration_sources.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

namespace Velmora {

namespace {

bool hasMagic(std::span<const uint8_t> block) { return std::memcmp(block.data() + 4, "CALI", 4) == 0; }

}  // namespace

ModuleCalibration readModuleCalibration(const CalibrationBlockReader& readBlock, std::span<uint8_t> buffer) {
    // length is set just before the final return, so the earlier returns report 0 even when
    // location already names a match.
    ModuleCalibration found;
    if (buffer.size() < kModuleCalibrationMaxBytes) return found;
    const auto first = buffer.first(kModuleCalibrationBlockBytes);
    // A block that fails to arrive is no record: the next offset is tried.
    for (int i = 0; i < 2 && found.location < 0; ++i) {
        // The marker is looked at only after a successful read, so bytes left by a failed one
        // cannot match.
        if (readBlock(kModuleCalibrationOffsets[i], first) == 0 && hasMagic(first)) found.location = i;
    }
    if (found.location < 0) return found;

    const uint32_t length = uint32_t{buffer[0]} | (uint32_t{buffer[1]} << 8);
    if (length < kModuleCalibrationMinBytes || length > kModuleCalibrationMaxBytes) {
        std::fprintf(stderr, "module calibration length %u outside %u..%u\n", length, kModuleCalibrationMinBytes,
                     kModuleCalibrationMaxBytes);
        return found;
    }
    const int base = kModuleCalibrationOffsets[found.location];
    // Rounds up: 1300 bytes need 3 blocks, and since block 0 is already in place the loop fetches
    // 1 and 2. The largest length, 16384, gives 32 blocks and just fills the smallest buffer
    // accepted.
    const std::size_t blocks = (length + kModuleCalibrationBlockBytes - 1) / kModuleCalibrationBlockBytes;
    for (std::size_t i = 1; i < blocks; ++i) {
        const std::size_t at = kModuleCalibrationBlockBytes * i;
        if (readBlock(base + static_cast<int>(at), buffer.subspan(at, kModuleCalibrationBlockBytes)) != 0) {
            std::fprintf(stderr, "module calibration block %zu of %zu failed\n", i, blocks);
            return found;
        }
    }
    const auto id = buffer.subspan(kCameraIdOffset, kCameraIdBytes);
    const auto* text = reinterpret_cast<const char*>(id.data());
    found.cameraId.assign(text, strnlen(text, id.size()));
    found.length = length;
    return found;
}

MappedCalibrationFile::MappedCalibrationFile(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st{};
    const bool usable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
                        static_cast<uint64_t>(st.st_size) <= std::numeric_limits<uint32_t>::max();
    if (usable) {
        const auto size = static_cast<std::size_t>(st.st_size);
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (mapped != MAP_FAILED) {
            address = mapped;
            length = size;
        }
    }
    // The mapping outlives the descriptor.
    ::close(fd);
}

MappedCalibrationFile::~MappedCalibrationFile() { release(); }

// Emptying the source leaves one owner, so the mapping is released once.
MappedCalibrationFile::MappedCalibrationFile(MappedCalibrationFile&& other) noexcept
    : address(std::exchange(other.address, nullptr)), length(std::exchange(other.length, 0)) {}

MappedCalibrationFile& MappedCalibrationFile::operator=(MappedCalibrationFile&& other) noexcept {
    if (this != &other) {
        // The old mapping must go before its address is overwritten, or it could no longer be
        // unmapped.
        release();
        address = std::exchange(other.address, nullptr);
        length = std::exchange(other.length, 0);
    }
    return *this;
}

void MappedCalibrationFile::release() noexcept {
    if (address != nullptr) ::munmap(address, length);
    address = nullptr;
    length = 0;
}

}  // namespace Velmora
