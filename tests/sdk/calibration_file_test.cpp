/*
 * Exercises the choice of a calibration file by name and the loading of calibration data from an
 * EEPROM image or from such a file. The tests write real files under relative names while a
 * TempWorkDir is alive, then call the loader through Load, which gathers its outputs in a
 * LoadResult. Across the tests, status 0 means data was delivered, 2 a source that was found but
 * refused or unreadable, 3 a null argument and 4 that nothing qualified. Outputs are preset to
 * recognisable values, so a test can tell an untouched output from a written one.
 */
#include "sdk/calibration_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "sdk/calibration_memory.h"
#include "temp_workdir.h"

using namespace QoSdk;

namespace {

using NameField = std::array<char, kCaliBinFileNameBytes>;

// Copies at most size - 1 characters into a zeroed array, so the last byte stays a terminator and
// the field can be compared as a C string.
NameField Named(const char* text) {
    NameField f{};
    std::strncpy(f.data(), text, f.size() - 1);
    return f;
}

// Byte i is i * 13 + seed cut to 8 bits: seed 5 gives 5, 18, 31. Two seeds that differ by less
// than 256 give different bytes at every position, so data from one source can't pass for the
// other's.
std::vector<char> Pattern(size_t n, int seed) {
    std::vector<char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<char>(i * 13 + seed);
    return v;
}

void WriteFile(const std::string& name, const std::vector<char>& bytes) {
    // The stream is a temporary, so it is flushed and closed when this statement ends and the
    // bytes are in place before the caller goes on.
    std::ofstream(name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// An EEPROM image holding `data` as its calibration block.
void WriteEeprom(const char* name, const std::vector<char>& data) {
    EepromHeader h{};
    std::memcpy(h.chipName, "VRT7340", 7);
    // The block starts right behind the header, which makes the total size below exactly header
    // plus data.
    h.caliDataStartAddr = sizeof h;
    h.caliDataLen = static_cast<uint32_t>(data.size());
    h.e2pTotalSize = static_cast<uint32_t>(sizeof h + data.size());
    // The checksum covers the data block alone; the header's fields are not part of it.
    h.crcCheckSum = Crc32({reinterpret_cast<const uint8_t*>(data.data()), data.size()});
    std::vector<char> image(sizeof h);
    std::memcpy(image.data(), &h, sizeof h);
    image.insert(image.end(), data.begin(), data.end());
    WriteFile(name, image);
}

// Owns what LoadBinFile hands out.
struct LoadResult {
    char* buffer = nullptr;
    uint32_t length = 0;
    NameField name = Named("before");
    int status = -1;
    // The buffer goes back through free, so whatever replaces it must come from the malloc family.
    // A test may also preset it with malloc.
    ~LoadResult() { std::free(buffer); }
};

void Load(LoadResult& r, const char* eepromPath = "") { r.status = LoadBinFile(eepromPath, &r.buffer, &r.length, r.name); }

// The ASSERT leaves only this helper when the load failed, which keeps memcmp away from a buffer
// without data; the calling test still carries on.
void ExpectLoaded(const LoadResult& r, const std::vector<char>& data, const char* name) {
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.length, data.size());
    EXPECT_EQ(std::memcmp(r.buffer, data.data(), data.size()), 0);
    EXPECT_STREQ(r.name.data(), name);
}

}  // namespace

TEST(CaliBinFileName, PrefixAndExtensionAreCaseSensitive) {
    struct Case {
        const char* name;
        bool qualifies;
    } cases[] = {
        {"Cali_VRT73.bin", true},
        {"Cali_VRT7340_0012.bin", true},
        {"Cali_VRT7340.old.bin", true},
        {"cali_VRT7340.bin", false},
        {"CALI_VRT7340.bin", false},
        {"Cali_VRT7340.BIN", false},
        {"Cali_VRT7340.bin.bak", false},
        {"Cali_VRT7340.bins", false},
        {"Cali_VRT7340bin", false},
        {"Cali_VRT73", false},
        {"Cali_VRT7", false},
        {"x.bin", false},
        {"_Cali_VRT7340.bin", false},
        {"", false},
    };
    // The name is added to the message because a failure in the loop would otherwise not show
    // which row broke.
    for (const Case& c : cases) EXPECT_EQ(IsCaliBinFileName(c.name), c.qualifies) << c.name;
}

TEST(GetCaliBinFileName, TakesAQualifyingRegularFileOnly) {
    qo_test::TempWorkDir dir;
    NameField name = Named("previous");
    EXPECT_EQ(GetCaliBinFileName(name), 4);
    EXPECT_STREQ(name.data(), "previous");

    // None of these four entries may be taken: two have a wrong prefix or extension, while the
    // directory and the dangling link have qualifying names and fail on their type alone.
    WriteFile("cali_VRT7340.bin", {'x'});
    WriteFile("Cali_VRT7340.txt", {'x'});
    mkdir("Cali_VRT7340_dir.bin", 0700);
    symlink("missing", "Cali_VRT7340_link.bin");
    EXPECT_EQ(GetCaliBinFileName(name), 4);
    EXPECT_STREQ(name.data(), "previous");

    WriteFile("Cali_VRT7340_A.bin", {'x'});
    EXPECT_EQ(GetCaliBinFileName(name), 0);
    EXPECT_STREQ(name.data(), "Cali_VRT7340_A.bin");
}

// The name field holds 199 characters and the terminator; a longer name is passed over, not cut.
TEST(GetCaliBinFileName, NameThatDoesNotFitIsSkipped) {
    qo_test::TempWorkDir dir;
    // Builds a name of exactly n characters; the 4 is the length of ".bin". n must be at least the
    // prefix length plus 4, or the unsigned subtraction wraps.
    const auto NameOfLength = [](size_t n) {
        std::string s = kCaliBinFilePrefix;
        s.append(n - s.size() - 4, 'x');
        return s + ".bin";
    };
    NameField name = Named("previous");
    WriteFile(NameOfLength(200), {'x'});
    EXPECT_EQ(GetCaliBinFileName(name), 4);
    EXPECT_STREQ(name.data(), "previous");

    // The 200-character file is still in the directory, so success here also shows that an unfit
    // name doesn't end the search.
    const std::string fits = NameOfLength(199);
    WriteFile(fits, {'x'});
    EXPECT_EQ(GetCaliBinFileName(name), 0);
    EXPECT_EQ(std::string(name.data()), fits);
}

TEST(LoadBinFile, NullArgument) {
    NameField name{};
    EXPECT_EQ(LoadBinFile("", nullptr, nullptr, name), 3);
}

TEST(LoadBinFile, NothingFoundIsReportedAndOldBufferReplaced) {
    qo_test::TempWorkDir dir;
    LoadResult r;
    r.buffer = static_cast<char*>(std::malloc(16));  // released by the call (a leak shows under ASan)
    Load(r);
    EXPECT_EQ(r.status, 4);
    // Even a failed load leaves the caller with a buffer to free, while length 0 says it holds
    // nothing.
    EXPECT_NE(r.buffer, nullptr);
    EXPECT_STREQ(r.name.data(), "before");
    EXPECT_EQ(r.length, 0u);
}

// A file is read whole up to the buffer's size; a longer or empty one is refused, not cut.
TEST(LoadBinFile, FileSizes) {
    struct Case {
        size_t bytes;
        int status;
    } cases[] = {{1, 0}, {1000, 0}, {kCaliBufferBytes, 0}, {kCaliBufferBytes + 1, 2}, {0, 2}};
    for (const Case& c : cases) {
        qo_test::TempWorkDir dir;
        const auto data = Pattern(c.bytes, 5);
        WriteFile("Cali_VRT7340_0001.bin", data);
        LoadResult r;
        Load(r);
        // Adds the byte count to failures reported from inside ExpectLoaded, whose own lines are
        // the same for each size.
        SCOPED_TRACE(c.bytes);
        if (c.status == 0) {
            ExpectLoaded(r, data, "Cali_VRT7340_0001.bin");
        } else {
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.length, 0u);
            EXPECT_STREQ(r.name.data(), "Cali_VRT7340_0001.bin");  // found, then refused
        }
    }
}

TEST(LoadBinFile, UnreadableFileIsAFailure) {
    if (geteuid() == 0) GTEST_SKIP() << "running as root: file permissions do not stop the read";
    qo_test::TempWorkDir dir;
    WriteFile("Cali_VRT7340.bin", Pattern(100, 1));
    chmod("Cali_VRT7340.bin", 0);
    LoadResult r;
    Load(r);
    EXPECT_EQ(r.status, 2);
}

TEST(LoadBinFile, MemoryComesBeforeTheFile) {
    qo_test::TempWorkDir dir;
    // Length and seed both differ between the sources, so the result shows which one was used.
    const auto fromMemory = Pattern(700, 1);
    const auto fromFile = Pattern(900, 2);
    WriteEeprom("eeprom", fromMemory);
    WriteFile("Cali_VRT7340.bin", fromFile);

    LoadResult r;
    Load(r, "eeprom");
    // The name keeps its preset value because no file was taken.
    ExpectLoaded(r, fromMemory, "before");

    // A memory that fails its check falls back to the file.
    std::fstream f("eeprom", std::ios::in | std::ios::out | std::ios::binary);
    // Opening for both reading and writing keeps the existing contents; writing alone would
    // truncate the image, and the fallback would then be caused by a short device.
    f.seekp(100);
    f.put('\x5A');
    // Closing flushes the changed byte, which must reach the file before the second load reads it.
    f.close();
    LoadResult fallback;
    Load(fallback, "eeprom");
    ExpectLoaded(fallback, fromFile, "Cali_VRT7340.bin");
}
