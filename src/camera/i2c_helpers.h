// Small I2C character-device helpers, exported with plain C names. Each prints its message on
// standard error and returns minus the error number on failure, 0 on success (the open returns
// the descriptor). They reach the kernel through the active kernel seam.
#pragma once

#include <cstddef>

#include "camera_export.h"

namespace Velmora {
class KernelSeam;
// The first two helpers over a given seam; the sensor uses these with the seam it was made with.
int i2cOpenDev(KernelSeam& seam, int i2cbus, char* filename, size_t size, int quiet);
int i2cGetFunctionality(KernelSeam& seam, int file, unsigned long* funcs);
}  // namespace Velmora

extern "C" {

// Formats "/dev/i2c-<bus>" into filename (truncated to size, may be null) and opens it
// read-write. quiet != 0 suppresses the messages.
VELMORA_API int i2c_open_i2c_dev(int i2cbus, char* filename, size_t size, int quiet);
// I2C_FUNCS into *funcs.
VELMORA_API int i2c_get_functionality(int file, unsigned long* funcs);
// I2C_SLAVE_FORCE when force != 0, else I2C_SLAVE.
VELMORA_API int i2c_set_slave_addr(int file, int address, int force);
// I2C_TIMEOUT; 0 asks for the default of 3.
VELMORA_API int i2c_set_adapter_timeout(int file, int timeout);
// I2C_RETRIES; 0 asks for the default of 2.
VELMORA_API int i2c_set_adapter_retries(int file, int retries);
}
