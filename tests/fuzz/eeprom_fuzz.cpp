// The module's memory as the calibration reader sees it: any bytes behind the device path. A
// block is accepted only whole, inside the buffer and with its checksum.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "logger.h"
#include "sdk/calibration_memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Silent: a log line carries the time, which would make the coverage, and with it the inputs
    // a fixed seed tries, depend on the clock.
    static const bool quiet = (Logger::GetInstance().SetLogLevel("off", true), true);
    (void)quiet;
    static std::vector<uint8_t> dest(QoSdk::kCaliBufferBytes);
    const int fd = memfd_create("eeprom", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    uint32_t length = 0;
    if (QoSdk::ReadFromEeprom(path, dest.data(), QoSdk::kCaliBufferBytes, &length) == 0) {
        QoSdk::EepromHeader h;
        std::memcpy(&h, data, sizeof h);
        if (length == 0 || length > QoSdk::kCaliBufferBytes || length != h.caliDataLen ||
            uint64_t{h.caliDataStartAddr} + length > size ||
            std::memcmp(dest.data(), data + h.caliDataStartAddr, length) != 0 ||
            QoSdk::Crc32({dest.data(), length}) != h.crcCheckSum)
            __builtin_trap();
    }
    close(fd);
    return 0;
}
