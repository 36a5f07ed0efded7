// Vocabulary of the camera driver: the enumerations the Python module exposes, the host board
// type and the two value records. Every enumeration is 32-bit signed, as the module and the
// records carry them.
#pragma once

#include <cstdint>
#include <type_traits>

#include "camera_export.h"
#include "sdk/tof_work_modes.h"

namespace Velmora {

// Results of the driver's operations. Operations return these as plain ints, and other values
// (a sensor's or the system's own) pass through unchanged, so this one stays unscoped: any int
// converts back without a cast and to_str names what it knows.
enum TofErrorCode : int32_t {
    VelmoraSuccess = 0,
    VelmoraInvalidParameter = 1,
    VelmoraNoCache = 2,
    VelmoraUnkownDevice = 3,
    VelmoraNotImplemented = 4,
    VelmoraNoPermission = 5,
    VelmoraSkipFrame = 240,
    VelmoraSystemError = -2,
    VelmoraUnkownError = -1,
};

enum class Connection : int32_t { CSI = 0, USB = 1 };

enum class DeviceType : int32_t { VGA = 0, HQVGA = 1 };

enum class FrameType : int32_t { RAW = 0, CONFIDENCE = 1, DEPTH = 2, AMPLITUDE = 3, CACHE = 4 };

enum class Control : int32_t {
    RANGE = 0,
    FMT_WIDTH = 1,
    FMT_HEIGHT = 2,
    MODE = 3,
    FRAME_MODE = 4,
    EXPOSURE = 5,
    FRAME_RATE = 6,
    SKIP_FRAME = 7,
    SKIP_FRAME_LOOP = 8,
    AUTO_FRAME_RATE = 9,
    INTRINSIC_FX = 10,
    INTRINSIC_FY = 11,
    INTRINSIC_CX = 12,
    INTRINSIC_CY = 13,
    DENOISE = 14,
    HFLIP = 15,
    VFLIP = 16,
    CONFIG_DIR_EXT = 256,
    LOAD_CALI_DATA = 257,
    SAVE_CALI_DATA = 258,
    I2C_BY_PASS = 259,
    I2C_BUS_NUM = 260,
};

// Public vocabulary only: no camera operation takes or returns the two work-mode enumerations;
// the module exposes the processing runtime's own.
using QoSdk::TofFrameWorkMode;
using QoSdk::TofWorkMode;

// Host board, detected once by the camera and handed to the sensor and the device it creates.
// 1 and 5 are not used.
enum class BoardType : int32_t {
    UNKNOWN = 0,
    JETSON_NANO = 2,
    JETSON_XAVIER = 3,
    JETSON_ORIN = 4,
    RASPBERRY_PI = 6,
    RASPBERRY_PI_5 = 7,
    ROCKCHIP = 8,
};

// Eight signed 32-bit fields in this order. index and connect are the camera's; the sensor's
// open fills width, height, bit_width and bpp; the camera records device_type and type.
struct CameraInfo {
    int32_t index = 0;
    Connection connect = Connection::CSI;
    DeviceType device_type = DeviceType::VGA;
    FrameType type = FrameType::RAW;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bit_width = 0;
    int32_t bpp = 0;
};

// Size and kind of one plane; timestamp is the sensor's capture time in milliseconds.
struct FrameFormat {
    int32_t width = 0;
    int32_t height = 0;
    FrameType type = FrameType::RAW;
    uint64_t timestamp = 0;
};

static_assert(sizeof(CameraInfo) == 8 * sizeof(int32_t) && std::is_standard_layout_v<CameraInfo>);
static_assert(std::is_standard_layout_v<FrameFormat>);

// Fixed text of a result code; every value without a text of its own (5 and -1 included) is
// "Unknown error". The returned text is static.
VELMORA_API const char* to_str(TofErrorCode code) noexcept;

}  // namespace Velmora
