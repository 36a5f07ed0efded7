#include "calibration_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string_view>

#include "file_descriptor.h"
#include "logger.h"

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
        QO_LOG_INFO("readNvm {} failed!", path != nullptr ? path : "(null)");
        return kReadFailed;
    }
    QO_LOG_INFO("readNvm open success");
    if (lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
        QO_LOG_INFO("readNvm {} failed!", path);
        return kReadFailed;
    }
    const uint32_t got = ReadUpTo(fd.get(), dest, length);
    // A memory that ends before the asked length has not delivered the data; the bytes that did
    // arrive are no header or block to go on with.
    if (got < length) {
        QO_LOG_ERROR("failed to read from eeprom, {} < {}", got, length);
        return kReadFailed;
    }
    QO_LOG_INFO("readNvm {} bytes success", got);
    return 0;
}

int ReadFromEeprom(const char* path, uint8_t* dest, uint32_t destCapacity, uint32_t* dataLength) {
    const char* shownPath = path != nullptr ? path : "(null)";
    QO_LOG_INFO("readFromEeprom read from eeprom {}", shownPath);

    EepromHeader h{};
    if (ReadNvm(path, 0, sizeof h, reinterpret_cast<uint8_t*>(&h)) != 0) {
        QO_LOG_ERROR("failed to read from eeprom {}", shownPath);
        return kReadFailed;
    }
    // Header fields go to the log as values (unary +): a reference to a packed field may be
    // misaligned.
    QO_LOG_INFO("*********EEPROM INFO*********");
    QO_LOG_INFO("e2pName: {}", FieldText(h.e2pName));
    QO_LOG_INFO("chipName: {}", FieldText(h.chipName));
    QO_LOG_INFO("waferId: 0x{:08x}", +h.waferId);
    QO_LOG_INFO("loftId: 0x{:08x}", +h.loftId);
    QO_LOG_INFO("crcCheckSum: 0x{:08x}", +h.crcCheckSum);
    QO_LOG_INFO("caliDataStartAddr: 0x{:04x}", +h.caliDataStartAddr);
    QO_LOG_INFO("caliDataLen: {}", +h.caliDataLen);
    QO_LOG_INFO("workMode: {}", +h.workMode);
    QO_LOG_INFO("subWorkMode: {}", +h.subWorkMode);
    QO_LOG_INFO("binningMode: {}", +h.binningMode);
    QO_LOG_INFO("e2pTotalSize: {}", +h.e2pTotalSize);
    QO_LOG_INFO("e2pPageSize: {}", +h.e2pPageSize);
    QO_LOG_INFO("******************************");

    if (std::memcmp(h.chipName, kEepromChipName, sizeof kEepromChipName - 1) != 0) {
        QO_LOG_ERROR("read chipName {} is error", FieldText(h.chipName));
        return kReadFailed;
    }
    // The length comes from the device: it must fit the caller's buffer and the memory it
    // claims to be in, and an empty block is no calibration.
    const uint64_t dataEnd = uint64_t{h.caliDataStartAddr} + h.caliDataLen;
    if (h.caliDataLen == 0 || h.caliDataLen > destCapacity || dataEnd > h.e2pTotalSize || dest == nullptr) {
        QO_LOG_ERROR("eeprom cali data {} bytes at 0x{:04x} does not fit memory {} or buffer {}",
                   +h.caliDataLen, +h.caliDataStartAddr, +h.e2pTotalSize, destCapacity);
        return kReadFailed;
    }
    if (ReadNvm(path, h.caliDataStartAddr, h.caliDataLen, dest) != 0) {
        QO_LOG_ERROR("failed to read cali data from eeprom {}", shownPath);
        return kReadFailed;
    }
    const uint32_t crc = Crc32({dest, h.caliDataLen});
    if (crc != h.crcCheckSum) {
        QO_LOG_ERROR("calc eeprom checksum {} != {}", crc, +h.crcCheckSum);
        return kReadFailed;
    }
    if (dataLength != nullptr) *dataLength = h.caliDataLen;
    return 0;
}

}  // namespace QoSdk
