// Calibration records of the module memory (two offsets, length checks, whole blocks) and the
// read-only mapping of calibration files.
#include "calibration_sources.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "temp_workdir.h"

namespace Velmora {
namespace {

// A module memory with a record of `length` bytes at `base`; every byte of the memory differs
// from its neighbours so a block read from the wrong place shows.
struct ModuleMemory {
    // Fills the whole memory first and then lays the record header over it, so all bytes outside
    // the header keep the fill pattern. The caller picks a base that leaves room for the record in
    // the 0x8000 bytes.
    ModuleMemory(int base, uint32_t length, const char* id = "VRT-CAM-0123456789ABCDE") : bytes(0x8000) {
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
        auto* record = bytes.data() + base;
        // The length is stored low byte first: 4000 is 0x0FA0, so the record starts with A0 and
        // then 0F.
        record[0] = static_cast<uint8_t>(length);
        record[1] = static_cast<uint8_t>(length >> 8);
        std::memcpy(record + 4, "CALI", 4);
        // The id field is cleared before the copy so that a short id is followed by NULs and not
        // by fill bytes. The copy is capped at the field size, so a longer id is cut and gets no
        // terminator.
        std::memset(record + kCameraIdOffset, 0, kCameraIdBytes);
        std::memcpy(record + kCameraIdOffset, id, std::min(std::strlen(id), kCameraIdBytes));
    }
    // The returned function keeps a pointer to this object, which must outlive it. It copies one
    // full block whatever the size of dest, so dest needs room for a block.
    CalibrationBlockReader reader() {
        return [this](int offset, std::span<uint8_t> dest) {
            offsets.push_back(offset);
            // The offset is recorded before this check, so a failed read still counts in offsets.
            // The default failAt of -1 matches no real offset.
            if (offset == failAt) return -2;
            std::memcpy(dest.data(), bytes.data() + offset, kModuleCalibrationBlockBytes);
            return 0;
        };
    }
    std::vector<uint8_t> bytes;
    std::vector<int> offsets;
    int failAt = -1;
};

std::vector<int> blocksFrom(int base, int count) {
    std::vector<int> o;
    for (int i = 0; i < count; ++i) o.push_back(base + 512 * i);
    return o;
}

// The probe at 0x0050 finds no magic, then 4000 bytes at 0x1850 need eight blocks of 512, the last
// one only partly used. That makes nine reads: the block that showed the magic is kept as the
// first of the eight and not read again.
TEST(ModuleCalibration, SecondOffsetWithFourThousandBytesReadsEightBlocks) {
    ModuleMemory memory(0x1850, 4000);
    std::vector<uint8_t> buffer(kModuleCalibrationMaxBytes);
    const ModuleCalibration found = readModuleCalibration(memory.reader(), buffer);
    EXPECT_EQ(found.location, 1);
    EXPECT_EQ(found.length, 4000u);
    EXPECT_EQ(found.cameraId, "VRT-CAM-0123456789ABCDE");
    std::vector<int> expected{0x0050};
    for (int o : blocksFrom(0x1850, 8)) expected.push_back(o);
    EXPECT_EQ(memory.offsets, expected);
    EXPECT_EQ(0, std::memcmp(buffer.data(), memory.bytes.data() + 0x1850, 4000));
}

TEST(ModuleCalibration, LengthsAndBlockFailures) {
    struct Case {
        const char* what;
        int base;
        uint32_t length;
        int failAt;
        int location;
        uint32_t found;
        int reads;
    };
    // A record with the magic but a bad length still reports its location, with length 0 and no
    // further reads. Lengths from 512 to 16384 are accepted and rounded up to whole blocks, so 513
    // takes two. A failure in a later block ends the search without trying the second offset,
    // while an unreadable first offset moves on to it: one failed read plus two blocks gives
    // three.
    const Case cases[] = {
        {"first offset, one block", 0x0050, 512, -1, 0, 512, 1},
        {"first offset, largest", 0x0050, 16384, -1, 0, 16384, 32},
        {"one byte into a second block", 0x0050, 513, -1, 0, 513, 2},
        {"too short", 0x0050, 511, -1, 0, 0, 1},
        {"too long", 0x1850, 16385, -1, 1, 0, 2},
        {"zero", 0x0050, 0, -1, 0, 0, 1},
        {"a later block fails", 0x0050, 2048, 0x0050 + 1024, 0, 0, 3},
        {"first offset unreadable", 0x1850, 1024, 0x0050, 1, 1024, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModuleMemory memory(c.base, c.length);
        memory.failAt = c.failAt;
        std::vector<uint8_t> buffer(kModuleCalibrationMaxBytes);
        const ModuleCalibration found = readModuleCalibration(memory.reader(), buffer);
        EXPECT_EQ(found.location, c.location);
        EXPECT_EQ(found.length, c.found);
        EXPECT_EQ(static_cast<int>(memory.offsets.size()), c.reads);
        // A refused record must not leave an id behind that a caller could take for a valid one.
        if (c.found == 0) {
            EXPECT_TRUE(found.cameraId.empty());
        }
    }
}

TEST(ModuleCalibration, NoMagicAnywhereIsNoRecordAndAShortBufferReadsNothing) {
    ModuleMemory memory(0x0050, 1024);
    // Only the last letter of the magic is changed, so all four bytes have to be compared. Each of
    // the two offsets is then probed once.
    std::memcpy(memory.bytes.data() + 0x0050 + 4, "CALX", 4);
    std::vector<uint8_t> buffer(kModuleCalibrationMaxBytes);
    ModuleCalibration found = readModuleCalibration(memory.reader(), buffer);
    EXPECT_EQ(found.location, -1);
    EXPECT_EQ(found.length, 0u);
    EXPECT_EQ(memory.offsets, (std::vector<int>{0x0050, 0x1850}));

    ModuleMemory good(0x0050, 1024);
    // The buffer must hold the largest possible record, even though this one has just 1024 bytes.
    // The size is checked before the first read, hence the empty offsets list.
    std::vector<uint8_t> small(kModuleCalibrationMaxBytes - 1);
    found = readModuleCalibration(good.reader(), small);
    EXPECT_EQ(found.length, 0u);
    EXPECT_TRUE(good.offsets.empty());
}

TEST(ModuleCalibration, CameraIdEndsAtItsFirstNul) {
    ModuleMemory memory(0x0050, 600, "SHORT-ID");
    std::vector<uint8_t> buffer(kModuleCalibrationMaxBytes);
    EXPECT_EQ(readModuleCalibration(memory.reader(), buffer).cameraId, "SHORT-ID");
}

TEST(MappedCalibrationFile, MapsRegularNonEmptyFilesOnly) {
    qo_test::TempWorkDir dir;
    // The explicit length of 5 keeps the NUL in the middle; without it the string would end after
    // three bytes.
    std::ofstream("cali.bin", std::ios::binary) << std::string("\x01\x02\x03\0\x05", 5);
    std::ofstream("empty.bin", std::ios::binary);
    std::filesystem::create_directory("folder.bin");

    MappedCalibrationFile file("cali.bin");
    ASSERT_TRUE(file);
    ASSERT_EQ(file.bytes().size(), 5u);
    EXPECT_EQ(file.bytes()[4], 5);
    // The mapping outlives a move of its owner.
    MappedCalibrationFile moved = std::move(file);
    // The moved-from object gives up the mapping, so one owner is left to unmap it.
    EXPECT_FALSE(file);
    EXPECT_EQ(moved.bytes()[0], 1);

    // A mapping of zero length is not possible, so an empty file gives the same false result as a
    // folder or a missing file.
    EXPECT_FALSE(MappedCalibrationFile("empty.bin"));
    EXPECT_FALSE(MappedCalibrationFile("folder.bin"));
    EXPECT_FALSE(MappedCalibrationFile("missing.bin"));
}

}  // namespace
}  // namespace Velmora
