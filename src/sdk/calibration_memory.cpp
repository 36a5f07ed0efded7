#include "calibration_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string_view>

#include "file_descriptor.h"
#include "utility_log.h"

namespace QoSdk {

namespace {

constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

constexpr int kReadFailed = 2;

// Header texts need not be terminated; never read past their field.
template <size_t N>
std::string_view FieldText(const char (&field)[N]) {
    return std::string_view(field, strnlen(field, N));
}

}  // namespace

uint32_t Crc32(std::span<const uint8_t> bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t b : bytes) c = kCrcTable[(c ^ b) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

int ReadNvm(const char* path, uint32_t offset, uint32_t length, uint8_t* dest) {
    const UniqueFd fd(path != nullptr ? open(path, O_RDONLY | O_CLOEXEC) : -1);
    if (fd.get() < 0 || (length > 0 && dest == nullptr)) {
        UtilityLog(UtilityLogLevel::info, "readNvm {} failed!", path != nullptr ? path : "(null)");
        return kReadFailed;
    }
    UtilityLog(UtilityLogLevel::info, "readNvm open success");
    if (lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
        UtilityLog(UtilityLogLevel::info, "readNvm {} failed!", path);
        return kReadFailed;
    }
    const uint32_t got = ReadUpTo(fd.get(), dest, length);
    // A memory that ends before the asked length has not delivered the data; the bytes that did
    // arrive are no header or block to go on with.
    if (got < length) {
        UtilityLog(UtilityLogLevel::error, "failed to read from eeprom, {} < {}", got, length);
        return kReadFailed;
    }
    UtilityLog(UtilityLogLevel::info, "readNvm {} bytes success", got);
    return 0;
}

int ReadFromEeprom(const char* path, uint8_t* dest, uint32_t destCapacity, uint32_t* dataLength) {
    const char* shownPath = path != nullptr ? path : "(null)";
    UtilityLog(UtilityLogLevel::info, "readFromEeprom read from eeprom {}", shownPath);

    EepromHeader h{};
    if (ReadNvm(path, 0, sizeof h, reinterpret_cast<uint8_t*>(&h)) != 0) {
        UtilityLog(UtilityLogLevel::error, "failed to read from eeprom {}", shownPath);
        return kReadFailed;
    }
    // Header fields go to the log as values (unary +): a reference to a packed field may be
    // misaligned.
    UtilityLog(UtilityLogLevel::info, "*********EEPROM INFO*********");
    UtilityLog(UtilityLogLevel::info, "e2pName: {}", FieldText(h.e2pName));
    UtilityLog(UtilityLogLevel::info, "chipName: {}", FieldText(h.chipName));
    UtilityLog(UtilityLogLevel::info, "waferId: 0x{:08x}", +h.waferId);
    UtilityLog(UtilityLogLevel::info, "loftId: 0x{:08x}", +h.loftId);
    UtilityLog(UtilityLogLevel::info, "crcCheckSum: 0x{:08x}", +h.crcCheckSum);
    UtilityLog(UtilityLogLevel::info, "caliDataStartAddr: 0x{:04x}", +h.caliDataStartAddr);
    UtilityLog(UtilityLogLevel::info, "caliDataLen: {}", +h.caliDataLen);
    UtilityLog(UtilityLogLevel::info, "workMode: {}", +h.workMode);
    UtilityLog(UtilityLogLevel::info, "subWorkMode: {}", +h.subWorkMode);
    UtilityLog(UtilityLogLevel::info, "binningMode: {}", +h.binningMode);
    UtilityLog(UtilityLogLevel::info, "e2pTotalSize: {}", +h.e2pTotalSize);
    UtilityLog(UtilityLogLevel::info, "e2pPageSize: {}", +h.e2pPageSize);
    UtilityLog(UtilityLogLevel::info, "******************************");

    if (std::memcmp(h.chipName, kEepromChipName, sizeof kEepromChipName - 1) != 0) {
        UtilityLog(UtilityLogLevel::error, "read chipName {} is error", FieldText(h.chipName));
        return kReadFailed;
    }
    // The length comes from the device: it must fit the caller's buffer and the memory it
    // claims to be in, and an empty block is no calibration.
    const uint64_t dataEnd = uint64_t{h.caliDataStartAddr} + h.caliDataLen;
    if (h.caliDataLen == 0 || h.caliDataLen > destCapacity || dataEnd > h.e2pTotalSize || dest == nullptr) {
        UtilityLog(UtilityLogLevel::error, "eeprom cali data {} bytes at 0x{:04x} does not fit memory {} or buffer {}",
                   +h.caliDataLen, +h.caliDataStartAddr, +h.e2pTotalSize, destCapacity);
        return kReadFailed;
    }
    if (ReadNvm(path, h.caliDataStartAddr, h.caliDataLen, dest) != 0) {
        UtilityLog(UtilityLogLevel::error, "failed to read cali data from eeprom {}", shownPath);
        return kReadFailed;
    }
    const uint32_t crc = Crc32({dest, h.caliDataLen});
    if (crc != h.crcCheckSum) {
        UtilityLog(UtilityLogLevel::error, "calc eeprom checksum {} != {}", crc, +h.crcCheckSum);
        return kReadFailed;
    }
    if (dataLength != nullptr) *dataLength = h.caliDataLen;
    return 0;
}

}  // namespace QoSdk
