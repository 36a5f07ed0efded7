// Feeds arbitrary bytes to the configuration reader as a file and looks up what it found.
// The reader takes a path, so the input goes into an anonymous in-memory file reached through
// /proc/self/fd. Every outcome is acceptable except a crash, a sanitizer report or a hang.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "file_helper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int fd = memfd_create("config_reader_fuzz", 0);
    if (fd < 0) return 0;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);

    QoSdk::fileHelper reader;
    int32_t status = reader.Load(path);
    if (status != 0 && reader.errorMessage().empty()) __builtin_trap();

    std::vector<std::string> names;
    int32_t count = reader.GetSections(&names);
    if (count != reader.GetSectionNum() || names.empty() || !names.front().empty()) __builtin_trap();

    // Keys to ask for: the usual ones plus the first bytes of the input as a key of its own.
    const std::string own(reinterpret_cast<const char*>(data), size < 16 ? size : 16);
    const char* keys[] = {"WorkMode", "freq0", "OutFlag", ""};
    for (const std::string& section : names) {
        for (const std::string& key : {std::string(keys[0]), std::string(keys[1]), std::string(keys[2]),
                                       std::string(keys[3]), own}) {
            int32_t i = 0;
            double d = 0;
            bool b = false;
            std::string s;
            int32_t si = reader.GetIntValueOrDefault(section, key, &i, 7);
            int32_t sd = reader.GetDoubleValueOrDefault(section, key, &d, 1.5);
            int32_t sb = reader.GetBoolValueOrDefault(section, key, &b, true);
            int32_t ss = reader.GetStringValueOrDefault(section, key, &s, "x");
            // One look-up, four typed views: they agree on whether the key exists.
            if (si != sd || si != sb || si != ss || (si != 0 && si != 8)) __builtin_trap();
        }
    }
    reader.release();
    return 0;
}
