/*
 * Formats printf-style messages into a file opened and closed within the call, or into a stream
 * the caller keeps open.
 */
#include "base/log_file.h"

#include <cstdarg>

namespace qo {

void AppendLogV(const char* path, const char* fmt, va_list args) {
    if (path == nullptr || fmt == nullptr) return;
    std::FILE* fp = std::fopen(path, "ab");
    if (fp == nullptr) return;
    // This consumes args, so the caller may only va_end it afterwards.
    std::vfprintf(fp, fmt, args);
    std::fclose(fp);
}

void AppendLog(const char* path, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    AppendLogV(path, fmt, args);
    va_end(args);
}

void ResetLog(const char* path) {
    if (path == nullptr) return;
    // Opening with "wb" already empties the file, or creates a missing one.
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
