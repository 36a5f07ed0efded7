#include "base/log_file.h"

#include <cstdarg>

namespace qo {

void AppendLog(const char* path, const char* fmt, ...) {
    if (path == nullptr || fmt == nullptr) return;
    std::FILE* fp = std::fopen(path, "ab");
    if (fp == nullptr) return;
    va_list args;
    va_start(args, fmt);
    std::vfprintf(fp, fmt, args);
    va_end(args);
    std::fclose(fp);
}

void ResetLog(const char* path) {
    if (path == nullptr) return;
    std::FILE* fp = std::fopen(path, "wb");
    if (fp != nullptr) std::fclose(fp);
}

void StreamLog(std::FILE* fp, const char* fmt, ...) {
    if (fp == nullptr || fmt == nullptr) return;
    va_list args;
    va_start(args, fmt);
    std::vfprintf(fp, fmt, args);
    va_end(args);
}

}  // namespace qo
