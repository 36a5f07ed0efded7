// A file descriptor owned for one scope, and a read that keeps going through partial reads.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace QoSdk {

class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads until `length` bytes arrived, the file ends or a read fails; returns the bytes that arrived.
inline uint32_t ReadUpTo(int fd, void* dest, uint32_t length) {
    auto* out = static_cast<uint8_t*>(dest);
    uint32_t got = 0;
    while (got < length) {
        const ssize_t n = read(fd, out + got, length - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<uint32_t>(n);
    }
    return got;
}

}  // namespace QoSdk
