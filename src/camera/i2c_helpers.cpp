/*
 * Opens I2C bus devices and adjusts their adapter settings through a kernel seam, reporting
 * failures on stderr. The seam signals an error as a negative errno value, which is negated for
 * the message and returned unchanged to the caller. The C functions at the end use the active
 * seam, while the two namespace functions take theirs as an argument.
 */
#include "i2c_helpers.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "kernel_seam.h"

namespace Velmora {

int i2cOpenDev(KernelSeam& seam, int i2cbus, char* filename, size_t size, int quiet) {
    // The full path is opened even when the caller's buffer is too small for it: a truncated
    // name could open a different bus.
    const std::string path = "/dev/i2c-" + std::to_string(i2cbus);
    // A short buffer receives a cut but terminated name: bus 1 needs 11 bytes, and a buffer of 8
    // gets "/dev/i2". The open below is unaffected.
    if (filename != nullptr && size > 0) std::snprintf(filename, size, "%s", path.c_str());
    const int fd = seam.open(path, O_RDWR);
    // A non-zero quiet suppresses only the messages; the negative result is still returned.
    if (fd < 0 && quiet == 0) {
        const int err = -fd;
        if (err == ENOENT) {
            std::fprintf(stderr, "Error: Could not open file `/dev/i2c-%d': %s\n", i2cbus, std::strerror(err));
        } else {
            std::fprintf(stderr, "Error: Could not open file `%s': %s\n", path.c_str(), std::strerror(err));
            if (err == EACCES) std::fprintf(stderr, "Run as root?\n");
        }
    }
    return fd;
}

int i2cGetFunctionality(KernelSeam& seam, int file, unsigned long* funcs) {
    // The answer goes to a local first, so the caller's variable keeps its value when the request
    // fails, and funcs may be null.
    unsigned long answer = 0;
    const int r = seam.ioctl(file, I2C_FUNCS, &answer);
    if (r < 0) {
        std::fprintf(stderr, "Error: Could not get adapter functionality: %s\n", std::strerror(-r));
        return r;
    }
    if (funcs != nullptr) *funcs = answer;
    return 0;
}

}  // namespace Velmora

using Velmora::activeKernelSeam;

namespace {
// An adapter setting passed by value in the request's argument.
int setAdapterValue(int file, unsigned long request, int value, const char* what) {
    // These requests take the number itself as the ioctl argument, not an address, hence the cast
    // through long to pointer width.
    const int r = activeKernelSeam().ioctl(file, request, reinterpret_cast<void*>(static_cast<long>(value)));
    if (r < 0) {
        std::fprintf(stderr, "Error: Could not set %s to %d: %s\n", what, value, std::strerror(-r));
        return r;
    }
    return 0;
}
}  // namespace

extern "C" {

int i2c_open_i2c_dev(int i2cbus, char* filename, size_t size, int quiet) {
    return Velmora::i2cOpenDev(activeKernelSeam(), i2cbus, filename, size, quiet);
}

int i2c_get_functionality(int file, unsigned long* funcs) {
    return Velmora::i2cGetFunctionality(activeKernelSeam(), file, funcs);
}

// I2C_SLAVE is refused by the kernel while a driver is bound to the address; I2C_SLAVE_FORCE skips
// that check, so both may then talk to the same chip.
int i2c_set_slave_addr(int file, int address, int force) {
    const int r = activeKernelSeam().ioctl(file, force != 0 ? I2C_SLAVE_FORCE : I2C_SLAVE,
                                           reinterpret_cast<void*>(static_cast<long>(address)));
    if (r < 0) {
        std::fprintf(stderr, "Error: Could not set address to 0x%02x: %s\n", address, std::strerror(-r));
        return r;
    }
    return 0;
}

int i2c_set_adapter_timeout(int file, int timeout) {
    // The kernel counts this timeout in units of 10 ms, so 0 selects the default of 3, or 30 ms.
    return setAdapterValue(file, I2C_TIMEOUT, timeout == 0 ? 3 : timeout, "timeout");
}

int i2c_set_adapter_retries(int file, int retries) {
    // Passing 0 selects 2 retries rather than none; other values go through unchanged.
    return setAdapterValue(file, I2C_RETRIES, retries == 0 ? 2 : retries, "retries");
}

}  // extern "C"
