// Export marker of the camera driver. The driver is built with hidden visibility like the rest
// of the tree; the module that links it exports only what carries VELMORA_API (the camera
// class, to_str and the I2C helpers).
#pragma once

#if defined(__GNUC__)
#define VELMORA_API __attribute__((visibility("default")))
#else
#define VELMORA_API
#endif
