// Values the Python module and the processing runtime share with the driver, and the texts of
// the result codes.
#include "camera_types.h"

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

namespace Velmora {
namespace {

// Scoped enumerations do not convert to int by themselves, and the table below holds plain pairs
// of int.
template <class E>
constexpr int V(E e) { return static_cast<int>(e); }

// These numbers are used outside the C++ code, so an enumerator inserted in the middle of a list
// would silently change the meaning of those after it. The table picks values on both sides of
// jumps, such as Control::VFLIP at 16 and Control::CONFIG_DIR_EXT at 256, so that a shift shows.
TEST(CameraTypes, ValuesMatchTheModuleVocabulary) {
    const std::pair<int, int> table[] = {
        {VelmoraSuccess, 0}, {VelmoraInvalidParameter, 1}, {VelmoraNoCache, 2},
        {VelmoraUnkownDevice, 3}, {VelmoraNotImplemented, 4}, {VelmoraNoPermission, 5},
        {VelmoraSkipFrame, 240}, {VelmoraSystemError, -2}, {VelmoraUnkownError, -1},
        {V(Connection::CSI), 0}, {V(Connection::USB), 1},
        {V(DeviceType::VGA), 0}, {V(DeviceType::HQVGA), 1},
        {V(FrameType::RAW), 0}, {V(FrameType::CONFIDENCE), 1}, {V(FrameType::DEPTH), 2},
        {V(FrameType::AMPLITUDE), 3}, {V(FrameType::CACHE), 4},
        {V(Control::RANGE), 0}, {V(Control::EXPOSURE), 5}, {V(Control::AUTO_FRAME_RATE), 9},
        {V(Control::INTRINSIC_CY), 13}, {V(Control::VFLIP), 16},
        {V(Control::CONFIG_DIR_EXT), 256}, {V(Control::I2C_BUS_NUM), 260},
        {V(TofWorkMode::BG_OUTDOOR), 7}, {V(TofWorkMode::CUSTOM3), 11},
        {V(TofFrameWorkMode::DOUBLE_FREQ_4PHASE_GRAY_4PHASE_BG), 11},
        {V(TofFrameWorkMode::QUAD_FREQ_4PHASE_GRAY_4PHASE_BG_4PHASE_GRAY_4PHASE_BG), 17},
        {V(TofFrameWorkMode::BG_OUTDOOR), 18}, {V(TofFrameWorkMode::CUSTOM), 20},
        {V(BoardType::UNKNOWN), 0}, {V(BoardType::JETSON_NANO), 2}, {V(BoardType::JETSON_ORIN), 4},
        {V(BoardType::RASPBERRY_PI), 6}, {V(BoardType::RASPBERRY_PI_5), 7}, {V(BoardType::ROCKCHIP), 8},
    };
    // Both sides are bare integers in a failure message, so the index is what leads back to the
    // enumerator; entry 9, for example, is Connection::CSI.
    for (std::size_t i = 0; i < std::size(table); i++) EXPECT_EQ(table[i].first, table[i].second) << "entry " << i;
    static_assert(sizeof(TofErrorCode) == 4 && sizeof(Control) == 4 && sizeof(BoardType) == 4);
}

// Code that reads these records by offset breaks if a field moves or changes size. With type at 12
// and bpp at 28, exactly twelve bytes lie between them, room for three 32-bit fields.
TEST(CameraTypes, RecordsKeepTheirFieldOrder) {
    // CameraInfo: eight signed 32-bit fields in order; FrameFormat ends in a 64-bit timestamp.
    EXPECT_EQ(offsetof(CameraInfo, index), 0u);
    EXPECT_EQ(offsetof(CameraInfo, connect), 4u);
    EXPECT_EQ(offsetof(CameraInfo, device_type), 8u);
    EXPECT_EQ(offsetof(CameraInfo, type), 12u);
    EXPECT_EQ(offsetof(CameraInfo, bpp), 28u);
    EXPECT_EQ(offsetof(FrameFormat, type), 8u);
    EXPECT_EQ(sizeof(FrameFormat::timestamp), 8u);
    // Declared without braces on purpose: the zero timestamp has to come from the type's own
    // initializer. CameraInfo{} below is value-initialized instead.
    FrameFormat f;
    EXPECT_EQ(f.timestamp, 0u);
    EXPECT_EQ(CameraInfo{}.width, 0);
}

// Falling back to "Unknown error" is not limited to numbers without an enumerator.
// VelmoraNoPermission (5) and VelmoraUnkownError (-1) are named codes and get that text too, while
// 6, -22 and 241 show the fallback for numbers outside the table of codes.
TEST(CameraTypes, ToStrNamesKnownCodesAndCallsTheRestUnknown) {
    const std::pair<int, const char*> table[] = {
        {0, "Success"}, {1, "Invalid parameter"}, {2, "No cache"}, {3, "Unkown device"},
        {4, "Not implemented"}, {240, "Skip frame"}, {-2, "System error"},
        {5, "Unknown error"}, {-1, "Unknown error"}, {6, "Unknown error"}, {-22, "Unknown error"},
        {241, "Unknown error"},
    };
    for (const auto& [code, text] : table) {
        // Compares the characters; comparing the pointers would depend on where the literals are
        // stored.
        EXPECT_STREQ(to_str(static_cast<TofErrorCode>(code)), text) << "code " << code;
    }
}

// The module exposes the runtime's own work modes, not a copy that could drift from them, with
// the signed 32 bits of the driver's other enumerations.
TEST(CameraTypes, WorkModesAreTheRuntimesOwn) {
    // These checks run at compile time, so a mismatch stops the build and the test body does
    // nothing when run. A separate enumeration with equal values would still fail is_same.
    static_assert(std::is_same_v<TofWorkMode, QoSdk::TofWorkMode>);
    static_assert(std::is_same_v<TofFrameWorkMode, QoSdk::TofFrameWorkMode>);
    static_assert(std::is_same_v<std::underlying_type_t<TofWorkMode>, int32_t>);
    static_assert(std::is_same_v<std::underlying_type_t<TofFrameWorkMode>, int32_t>);
}

}  // namespace
}  // namespace Velmora
