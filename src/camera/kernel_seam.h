// The one place where the CSI back-end, the I2C helpers and the board detection touch the
// kernel: device nodes, ioctls, mappings and the sysfs/procfs/device-tree files. Production
// forwards to libc; tests install a scripted fake. Every call reports failure as a negative
// errno, never through the global errno, so a fake does not have to emulate it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Velmora {

class KernelSeam {
public:
    KernelSeam() = default;
    KernelSeam(const KernelSeam&) = delete;
    KernelSeam& operator=(const KernelSeam&) = delete;
    virtual ~KernelSeam() = default;

    // Descriptor (>= 0) or -errno.
    virtual int open(const std::string& path, int flags) = 0;
    virtual int close(int fd) = 0;
    // The request's own non-negative result (I2C_RDWR answers the messages done) or -errno.
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    // A shared read-write mapping of the descriptor, or nullptr.
    virtual void* mmap(std::size_t length, int fd, off_t offset) = 0;
    virtual int munmap(void* address, std::size_t length) = 0;
    virtual int fstat(int fd, struct stat* st) = 0;
    // > 0 when the descriptor has `events`, 0 after timeoutMs without them, or -errno.
    virtual int poll(int fd, short events, int timeoutMs) = 0;
    // At most maxBytes of the file's content into *text; 0 or -errno.
    virtual int readFile(const std::string& path, std::string* text, std::size_t maxBytes) = 0;
    // Replaces the file's content (truncating); 0 or -errno.
    virtual int writeFile(const std::string& path, std::string_view text) = 0;
    // Entry names other than "." and "..", in the order the directory gives them; 0 or -errno.
    virtual int listDirectory(const std::string& path, std::vector<std::string>* names) = 0;
    virtual int readlink(const std::string& path, std::string* target) = 0;
    // Sleeps the whole duration, resuming after a signal.
    virtual void sleepFor(std::chrono::microseconds duration) = 0;
};

// Forwards to libc. Every path is taken below `root` ("" for the real root), so a test can point
// the production code at a directory tree of its own.
class LibcKernelSeam final : public KernelSeam {
public:
    explicit LibcKernelSeam(std::string root = {});

    int open(const std::string& path, int flags) override;
    int close(int fd) override;
    int ioctl(int fd, unsigned long request, void* arg) override;
    void* mmap(std::size_t length, int fd, off_t offset) override;
    int munmap(void* address, std::size_t length) override;
    int fstat(int fd, struct stat* st) override;
    int poll(int fd, short events, int timeoutMs) override;
    int readFile(const std::string& path, std::string* text, std::size_t maxBytes) override;
    int writeFile(const std::string& path, std::string_view text) override;
    int listDirectory(const std::string& path, std::vector<std::string>* names) override;
    int readlink(const std::string& path, std::string* target) override;
    void sleepFor(std::chrono::microseconds duration) override;

private:
    std::string rooted(const std::string& path) const { return root_ + path; }
    std::string root_;
};

// The seam used by objects created from now on (sensors and cameras keep the one they were
// created with). Passing nullptr restores libc. The seam is borrowed: whoever installs one keeps
// it alive until it is replaced and every object made with it is gone.
void installKernelSeam(KernelSeam* seam) noexcept;
KernelSeam& activeKernelSeam() noexcept;

// Text up to the first line break or NUL (device-tree strings end with a NUL, not a newline).
std::string firstLine(std::string_view text);

}  // namespace Velmora
