// Calibration data kept in the camera module's own memory (an EEPROM read through a device file):
// an 80-byte header at byte 0 names the sensor chip and locates a block of calibration data whose
// CRC-32 it carries.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

// The header is read straight into a packed record; its multi-byte fields are little-endian.
static_assert(std::endian::native == std::endian::little, "the memory header needs a little-endian host");

namespace QoSdk {

// Size of the calibration buffer the loader hands out; no calibration block may be larger.
inline constexpr uint32_t kCaliBufferBytes = 320000;

#pragma pack(push, 1)
struct EepromHeader {
    char e2pName[16];            // text, zero-terminated when it fits; only logged
    char chipName[8];            // sensor chip; the first 6 characters must be kEepromChipName
    uint32_t waferId;            // only logged
    uint32_t loftId;             // only logged
    uint32_t crcCheckSum;        // CRC-32 of the calibration data
    uint16_t caliDataStartAddr;  // byte offset of the calibration data in the memory
    uint32_t caliDataLen;        // byte length of the calibration data
    uint8_t workMode;            // the rest is only logged
    uint8_t subWorkMode;
    uint8_t binningMode;
    uint32_t e2pTotalSize;       // memory size; the data must lie inside it
    uint8_t e2pPageSize;
    uint8_t reserved[30];
};
#pragma pack(pop)
static_assert(sizeof(EepromHeader) == 80);

inline constexpr char kEepromChipName[] = "VRT734";

// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, initial value all ones, result
// complemented): "123456789" gives 0xCBF43926.
uint32_t Crc32(std::span<const uint8_t> bytes);

// Reads `length` bytes from byte `offset` of the device file `path` into `dest`. Returns 0 when
// all of them arrived, 2 when the device cannot be opened or sought, or the read fails or ends
// early (`dest` then holds whatever arrived).
int ReadNvm(const char* path, uint32_t offset, uint32_t length, uint8_t* dest);

// Reads the calibration block of the memory at `path` into `dest`, which holds `destCapacity`
// bytes. Returns 0 when the header names the chip, the block lies inside the memory and inside
// `dest`, arrived whole and matches its checksum; `*dataLength` (when given) is then the block's
// length. Returns 2 otherwise; after a checksum mismatch `dest` holds the unchecked bytes.
int ReadFromEeprom(const char* path, uint8_t* dest, uint32_t destCapacity, uint32_t* dataLength);

}  // namespace QoSdk
