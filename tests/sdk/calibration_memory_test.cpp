/*
 * Checks the reading of a calibration block from an EEPROM-like device, with ordinary files
 * standing in for the device. MemoryImage builds a consistent header and data block in memory; a
 * test may then spoil one aspect before Write puts it on disk for ReadFromEeprom. The checksum,
 * the header layout and the raw ReadNvm access have tests of their own. Destination buffers are
 * prefilled with 0xEE, so bytes that were written where none should be become visible.
 */
#include "sdk/calibration_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "temp_workdir.h"

using namespace QoSdk;

namespace {

// A view of the text without its terminator; nothing is copied, so the text must outlive the span.
std::span<const uint8_t> Bytes(const char* text) { return {reinterpret_cast<const uint8_t*>(text), std::strlen(text)}; }

// A memory image: header at byte 0, `data` at `start`, padded to `total` bytes (the header's
// e2pTotalSize unless a case overrides it).
struct MemoryImage {
    EepromHeader header{};
    std::vector<uint8_t> data;
    uint32_t total = 0;

    // Leaves a valid image: length 1000 at start 0x100 gives a total of 256 + 1000 = 1256 bytes.
    // The start must not be less than the header size, or Write would copy the data over the
    // header.
    MemoryImage(uint32_t length, uint16_t start) : data(length) {
        for (uint32_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
        std::memcpy(header.e2pName, "module-eeprom-01", 16);  // no terminator: the field is full
        std::memcpy(header.chipName, "VRT7340A", 8);
        // Computed once, here. A later change to the data leaves this value stale, which is how a
        // case provokes a checksum mismatch.
        header.crcCheckSum = Crc32(data);
        header.caliDataStartAddr = start;
        header.caliDataLen = length;
        total = start + length;
        header.e2pTotalSize = total;
    }

    // Lays out header and data at full size and only then shortens the image, so cutTo imitates a
    // device that ends early while the header still claims everything. With 1256 bytes, cutTo
    // 0x100 + 999 = 1255 drops just the last data byte; SIZE_MAX drops nothing.
    void Write(const char* path, size_t cutTo = SIZE_MAX) const {
        // At least the header's size, so that the memcpy below stays inside the vector even for a
        // small total.
        std::vector<uint8_t> image(std::max<size_t>(total, sizeof header));
        std::memcpy(image.data(), &header, sizeof header);
        std::copy(data.begin(), data.end(), image.begin() + header.caliDataStartAddr);
        image.resize(std::min(image.size(), cutTo));
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    }
};

}  // namespace

// The first value is the usual check value of the common CRC-32. The zero bytes guard against a
// variant that starts from zero, for which any run of zeros would give 0.
TEST(Crc32, StandardCheckValues) {
    EXPECT_EQ(Crc32(Bytes("123456789")), 0xCBF43926u);
    EXPECT_EQ(Crc32(Bytes("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
    EXPECT_EQ(Crc32({}), 0u);
    const uint8_t zeros[4] = {};
    EXPECT_EQ(Crc32(zeros), 0x2144DF1Cu);
}

// The fields are copied to and from raw device bytes, so their offsets are part of the format. The
// 4-byte length at 38 and total size at 45 are not aligned, which holds only while the struct is
// packed.
TEST(EepromHeader, PackedLayout) {
    EXPECT_EQ(offsetof(EepromHeader, chipName), 16u);
    EXPECT_EQ(offsetof(EepromHeader, crcCheckSum), 32u);
    EXPECT_EQ(offsetof(EepromHeader, caliDataStartAddr), 36u);
    EXPECT_EQ(offsetof(EepromHeader, caliDataLen), 38u);
    EXPECT_EQ(offsetof(EepromHeader, workMode), 42u);
    EXPECT_EQ(offsetof(EepromHeader, e2pTotalSize), 45u);
    EXPECT_EQ(offsetof(EepromHeader, e2pPageSize), 49u);
}

// The arguments after the path are offset and byte count: offset 3 with count 4 gives "3456". A
// read that can't deliver the full count fails with 2, as does a null destination.
TEST(ReadNvm, ReadsAtOffsetAndFailsOnMissingDeviceOrShortRead) {
    qo_test::TempWorkDir dir;
    std::ofstream("nvm", std::ios::binary) << "0123456789";
    uint8_t buf[8] = {};
    EXPECT_EQ(ReadNvm("nvm", 3, 4, buf), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "3456");

    EXPECT_EQ(ReadNvm("nvm", 8, 4, buf), 2);  // two bytes left: not the data asked for
    EXPECT_EQ(ReadNvm("nvm", 100, 1, buf), 2);
    EXPECT_EQ(ReadNvm("absent", 0, 1, buf), 2);
    EXPECT_EQ(ReadNvm("", 0, 1, buf), 2);
    EXPECT_EQ(ReadNvm(nullptr, 0, 1, buf), 2);
    EXPECT_EQ(ReadNvm("nvm", 0, 1, nullptr), 2);
}

TEST(ReadFromEeprom, GoodImageGivesItsBlock) {
    qo_test::TempWorkDir dir;
    const MemoryImage img(1000, 0x100);
    img.Write("eeprom");
    std::vector<uint8_t> dest(kCaliBufferBytes, 0xEE);
    uint32_t length = 0;
    ASSERT_EQ(ReadFromEeprom("eeprom", dest.data(), kCaliBufferBytes, &length), 0);
    EXPECT_EQ(length, 1000u);
    EXPECT_TRUE(std::equal(img.data.begin(), img.data.end(), dest.begin()));
    // The block fills indexes 0 to 999, so an intact byte 1000 shows that nothing was written past
    // it.
    EXPECT_EQ(dest[1000], 0xEE);
    // The length output is optional: null is accepted and the read still succeeds.
    EXPECT_EQ(ReadFromEeprom("eeprom", dest.data(), kCaliBufferBytes, nullptr), 0);
}

// Every malformed memory is refused with 2; the block's length is checked before anything is
// read into the caller's buffer.
TEST(ReadFromEeprom, MalformedMemoryIsRefused) {
    // The spoil function changes a finished image, so what it doesn't touch stays consistent.
    // destWritten marks the faults that show only once the block is being read or checked; for
    // those the destination's contents are left unchecked.
    struct Case {
        const char* what;
        void (*spoil)(MemoryImage&);
        size_t cutTo;
        bool destWritten;
    } cases[] = {
        {"other chip", [](MemoryImage& m) { std::memcpy(m.header.chipName, "VRT735", 6); }, SIZE_MAX, false},
        {"chip name short", [](MemoryImage& m) { std::memcpy(m.header.chipName, "VRT7\0\0\0\0", 8); }, SIZE_MAX, false},
        {"one data byte changed", [](MemoryImage& m) { m.data[500] ^= 1; }, SIZE_MAX, true},
        {"checksum changed", [](MemoryImage& m) { m.header.crcCheckSum ^= 0x80000000u; }, SIZE_MAX, true},
        {"length beyond the buffer",
         [](MemoryImage& m) {
             // The total size is raised together with the length, so the block still fits the
             // memory's claim and only the buffer limit is broken.
             m.header.caliDataLen = kCaliBufferBytes + 1;
             m.header.e2pTotalSize = 0x100 + kCaliBufferBytes + 1;
         },
         SIZE_MAX, false},
        {"block beyond the memory size", [](MemoryImage& m) { m.header.e2pTotalSize = 0x100 + 999; }, SIZE_MAX, false},
        {"memory size zero", [](MemoryImage& m) { m.header.e2pTotalSize = 0; }, SIZE_MAX, false},
        {"empty block",
         [](MemoryImage& m) {
             // The checksum of no bytes is 0, so it would match here; the refusal has to come from
             // the length itself.
             m.header.caliDataLen = 0;
             m.header.crcCheckSum = 0;
         },
         SIZE_MAX, false},
        {"device shorter than the header", [](MemoryImage&) {}, 40, false},
        {"device ends inside the block", [](MemoryImage&) {}, 0x100 + 999, true},
    };
    for (const Case& c : cases) {
        qo_test::TempWorkDir dir;
        MemoryImage img(1000, 0x100);
        c.spoil(img);
        img.Write("eeprom", c.cutTo);
        std::vector<uint8_t> dest(kCaliBufferBytes, 0xEE);
        uint32_t length = 12345;
        EXPECT_EQ(ReadFromEeprom("eeprom", dest.data(), kCaliBufferBytes, &length), 2) << c.what;
        // The length output is left alone on failure, so a caller must look at the status before
        // using it.
        EXPECT_EQ(length, 12345u) << c.what;
        if (!c.destWritten) {
            EXPECT_TRUE(std::all_of(dest.begin(), dest.end(), [](uint8_t b) { return b == 0xEE; })) << c.what;
        }
    }
}

// The destination has one byte more than the block, as a guard. A capacity of 999 is refused with
// the buffer untouched, while 1000 fits exactly and leaves byte 1000 as it was.
TEST(ReadFromEeprom, BlockMustFitTheCallersBuffer) {
    qo_test::TempWorkDir dir;
    const MemoryImage img(1000, 0x100);
    img.Write("eeprom");
    std::vector<uint8_t> dest(1001, 0xEE);
    EXPECT_EQ(ReadFromEeprom("eeprom", dest.data(), 999, nullptr), 2);
    EXPECT_EQ(dest[0], 0xEE);
    EXPECT_EQ(ReadFromEeprom("eeprom", dest.data(), 1000, nullptr), 0);
    EXPECT_EQ(dest[1000], 0xEE);
    EXPECT_EQ(ReadFromEeprom("eeprom", nullptr, 1000, nullptr), 2);
}

TEST(ReadFromEeprom, MissingDeviceIsRefused) {
    qo_test::TempWorkDir dir;
    std::vector<uint8_t> dest(16);
    EXPECT_EQ(ReadFromEeprom("absent", dest.data(), 16, nullptr), 2);
    EXPECT_EQ(ReadFromEeprom("", dest.data(), 16, nullptr), 2);
    EXPECT_EQ(ReadFromEeprom(nullptr, dest.data(), 16, nullptr), 2);
}
