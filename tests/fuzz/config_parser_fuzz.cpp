// Camera description files of any content through the exported velmora_parse_config. The input
// lives in an anonymous memory file reached by its /proc path, so every run reads a real file
// the way the evaluation-kit library does. The record must come back consistent and fully
// releasable (ASan reports leaks and overruns).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "velmora_config_parser.h"

namespace {

int InputFile() {
    static const int fd = memfd_create("config_parser_fuzz", 0);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = InputFile();
    if (fd < 0) std::abort();
    if (ftruncate(fd, 0) != 0) std::abort();
    if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);

    CameraConfig config{};
    const int result = velmora_parse_config(path, &config);
    if (result < 0) std::abort();  // the file exists: only 0 or a line number

    for (uint32_t i = 0; i < config.registerCount; i++) {
        if (config.registers[i].count > VELMORA_REGISTER_VALUES) std::abort();
    }
    for (uint32_t i = 0; i < config.controlCount; i++) {
        const ControlEntry& e = config.controls[i];
        if (memchr(e.ctrlName, 0, sizeof e.ctrlName) == nullptr) std::abort();
        if (memchr(e.funcName, 0, sizeof e.funcName) == nullptr) std::abort();
        if (e.code) (void)std::strlen(e.code);
        std::free(e.code);
    }
    std::free(config.controls);
    std::free(config.registers);
    return 0;
}
