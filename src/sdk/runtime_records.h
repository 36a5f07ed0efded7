// Small records passed between the exported functions, the frame entry, the configuration
// loaders, the frame-buffer manager and the two stages, and the runtime's status codes.
#pragma once

#include <cstdint>

namespace QoSdk {

// Status of every internal step of the runtime.
enum Status : int32_t {
    STATUS_OK = 0,
    STATUS_BUSY = 1,
    STATUS_UNREACHABLE = 2,
    STATUS_INVALID_ARGUMENT = 3,
    STATUS_UNAVAILABLE = 4,
    STATUS_GENERIC_ERROR = 5,
    STATUS_IOCTL_ERROR = 6,
    STATUS_DATA_IGNORE = 7,
};

// "STATUS_OK" ... "STATUS_DATA_IGNORE"; "UNKNOWN STATUS" for any other value.
const char* StatusText(int32_t status);

// Pixel binning of the capture: 0 for none.
using BinningMode = uint32_t;

// Denoise and outlier-removal levels: 0 off, 1 to 5 stronger filtering.
using DENOISE_LEVEL = uint32_t;

struct ROI {
    uint16_t xSize;
    uint16_t ySize;
    uint16_t xStart;
    uint16_t yStart;
    uint16_t xStep;
    uint16_t yStep;
};

// Capture geometry handed to the frame entry and the buffer manager.
struct FrameProfile {
    uint16_t fps;
    ROI roi;
    BinningMode binningMode;
};

// Work mode (TofWorkMode) then frame work mode (TofFrameWorkMode), as 32-bit values.
struct WorkModeConfig {
    uint32_t workMode;
    uint32_t subWorkMode;
};

// The caller's algorithm settings. The configuration loader copies the first ten fields over
// the values read from "ConfigAlgorithm.json"; none of them has an "unset" value.
struct AlgoParamsCfgByUser {
    uint32_t enableAE;
    DENOISE_LEVEL eTDenoiseLvl_Depth;
    DENOISE_LEVEL eSDenoiseLvl_Depth;
    DENOISE_LEVEL eTDenoiseLvl_Gray;
    DENOISE_LEVEL eSDenoiseLvl_Gray;
    DENOISE_LEVEL eRDOLvl;  // level of outlier and fly-pixel removal
    uint32_t eDeFlyPixelStyle;
    uint8_t ucEnableDeHoles;
    uint32_t usValidDistMinMM;
    uint32_t usValidDistMaxMM;
    const char* pcConfigDir;  // configuration directory; borrowed, never owned by the runtime
};

// What refused a stage's last configuration: the library call and the success word it reported,
// or no call (and word 0) when the stage refused it itself, or nothing refused it.
struct ConfigRefusal {
    const char* call = nullptr;
    unsigned int word = 0;
};

}  // namespace QoSdk
