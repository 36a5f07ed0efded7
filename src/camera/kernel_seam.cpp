/*
 * Turns libc's convention of a failure result plus errno into results that carry the error
 * themselves, or a null pointer for mappings. Calls that take a path put the configured root in
 * front of it by plain concatenation; calls on a descriptor pass straight through. The seam in use
 * is one process-wide atomic pointer, with a function-local libc seam behind it when none is
 * installed.
 */
#include "kernel_seam.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

namespace Velmora {

LibcKernelSeam::LibcKernelSeam(std::string root) : root_(std::move(root)) {}

// No mode is handed on, so flags must not ask for creation. O_CLOEXEC keeps the descriptor out of
// programs started later.
int LibcKernelSeam::open(const std::string& path, int flags) {
    const int fd = ::open(rooted(path).c_str(), flags | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
}

int LibcKernelSeam::close(int fd) { return ::close(fd) == 0 ? 0 : -errno; }

int LibcKernelSeam::ioctl(int fd, unsigned long request, void* arg) {
    const int r = ::ioctl(fd, request, arg);
    return r >= 0 ? r : -errno;
}

void* LibcKernelSeam::mmap(std::size_t length, int fd, off_t offset) {
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
    return p == MAP_FAILED ? nullptr : p;
}

int LibcKernelSeam::munmap(void* address, std::size_t length) {
    return ::munmap(address, length) == 0 ? 0 : -errno;
}

int LibcKernelSeam::fstat(int fd, struct stat* st) { return ::fstat(fd, st) == 0 ? 0 : -errno; }

int LibcKernelSeam::poll(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, timeoutMs);
    return r >= 0 ? r : -errno;
}

// Reads until end of file or maxBytes, since one read may return less than was asked. A failed
// open leaves *text untouched; a failed read keeps the bytes gathered so far beside the error.
int LibcKernelSeam::readFile(const std::string& path, std::string* text, std::size_t maxBytes) {
    const int fd = ::open(rooted(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -errno;
    text->assign(maxBytes, '\0');
    std::size_t got = 0;
    int err = 0;
    while (got < maxBytes) {
        const ssize_t n = ::read(fd, text->data() + got, maxBytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = -errno;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text->resize(got);
    return err;
}

int LibcKernelSeam::writeFile(const std::string& path, std::string_view text) {
    const int fd = ::open(rooted(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -errno;
    std::size_t done = 0;
    int err = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that makes no progress counts as an I/O error, otherwise the loop would
            // repeat it forever.
            err = n < 0 ? -errno : -EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // Closing can report a delayed write error; an earlier error takes precedence.
    if (::close(fd) != 0 && err == 0) err = -errno;
    return err;
}

int LibcKernelSeam::listDirectory(const std::string& path, std::vector<std::string>* names) {
    DIR* dir = ::opendir(rooted(path).c_str());
    if (dir == nullptr) return -errno;
    names->clear();
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") names->emplace_back(name);
    }
    ::closedir(dir);
    return 0;
}

int LibcKernelSeam::readlink(const std::string& path, std::string* target) {
    char buf[4096];
    const ssize_t n = ::readlink(rooted(path).c_str(), buf, sizeof buf);
    if (n < 0) return -errno;
    // readlink neither terminates nor reports truncation, so a full buffer is ambiguous: 4095
    // bytes are accepted, 4096 are refused.
    if (static_cast<std::size_t>(n) == sizeof buf) return -ENAMETOOLONG;
    target->assign(buf, static_cast<std::size_t>(n));
    return 0;
}

void LibcKernelSeam::sleepFor(std::chrono::microseconds duration) {
    const auto us = duration.count() < 0 ? 0 : duration.count();
    // 1500000 us becomes 1 s and 500000000 ns. nanosleep writes the unslept remainder back into
    // left, so the retry continues with that.
    timespec left{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

namespace {
std::atomic<KernelSeam*> installed{nullptr};
}

void installKernelSeam(KernelSeam* seam) noexcept { installed.store(seam); }

KernelSeam& activeKernelSeam() noexcept {
    static LibcKernelSeam libc;
    KernelSeam* seam = installed.load();
    return seam != nullptr ? *seam : libc;
}

std::string firstLine(std::string_view text) {
    // The explicit length 2 keeps the NUL in the search set. With neither character present, end
    // is npos and substr takes the whole text.
    const std::size_t end = text.find_first_of(std::string_view("\n\0", 2));
    return std::string(text.substr(0, end));
}

}  // namespace Velmora
