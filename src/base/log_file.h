// Plain-text diagnostics of the correction library. Every message opens its file for
// appending, writes and closes it again, so a crash never loses a written line and nothing is
// kept open between calls. A file that cannot be opened is skipped silently: logging never
// changes a result. Texts with Chinese explanations are GBK bytes written as escapes in the
// source, so they do not depend on the compiler's character set.
#pragma once

#include <cstdarg>
#include <cstdio>

namespace qo {

// Appends one printf-style message to the file `path` in the working directory.
void AppendLog(const char* path, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// The same with the arguments already gathered.
void AppendLogV(const char* path, const char* fmt, va_list args);

// Truncates `path` (the reset an exported call does when its log switch is 1).
void ResetLog(const char* path);

// printf-style message to an already open stream; nothing when `fp` is null.
void StreamLog(std::FILE* fp, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// A file held open for one scope, for writers of several lines; get() is null when `path` is
// null or the file cannot be opened.
class ScopedFile {
public:
    ScopedFile(const char* path, const char* mode) : fp_(path != nullptr ? std::fopen(path, mode) : nullptr) {}
    ~ScopedFile() {
        if (fp_ != nullptr) std::fclose(fp_);
    }
    ScopedFile(const ScopedFile&) = delete;
    ScopedFile& operator=(const ScopedFile&) = delete;
    std::FILE* get() const { return fp_; }

private:
    std::FILE* fp_;
};

// A log file opened for appending.
class AppendFile : public ScopedFile {
public:
    explicit AppendFile(const char* path) : ScopedFile(path, "a+") {}
};

}  // namespace qo
