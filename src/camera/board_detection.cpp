/*
 * Maps the device-tree model string to a board type by substring tests and, on a Rockchip board,
 * also clears an active compact test mode through the same kernel seam.
 */
#include "board_detection.h"

#include <cstdio>
#include <string>

namespace Velmora {

namespace {
constexpr const char* kModelPath = "/sys/firmware/devicetree/base/model";
constexpr const char* kCompactTestPath = "/sys/devices/platform/rkcif-mipi-lvds2/compact_test";
constexpr std::size_t kModelChars = 99;

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
}  // namespace

BoardType boardTypeFromModel(std::string_view model) {
    if (has(model, "Jetson")) {
        if (has(model, "Xavier")) return BoardType::JETSON_XAVIER;
        if (has(model, "TX1") || has(model, "Nano")) return BoardType::JETSON_NANO;
        if (has(model, "Orin")) return BoardType::JETSON_ORIN;
        return BoardType::JETSON_XAVIER;
    }
    if (has(model, " Orin")) return BoardType::JETSON_XAVIER;
    if (has(model, "Raspberry")) {
        // Both spellings are needed: "Raspberry Pi Compute Module 5" does not contain "Pi 5".
        // Other Raspberry models fall through to the general type.
        if (has(model, "Pi 5") || has(model, "Pi Compute Module 5")) return BoardType::RASPBERRY_PI_5;
        return BoardType::RASPBERRY_PI;
    }
    if (has(model, "Radxa ROCK") || has(model, "rv1126b")) return BoardType::ROCKCHIP;
    return BoardType::UNKNOWN;
}

BoardType detectBoardType(KernelSeam& seam) {
    std::string text;
    // An unreadable model file ends detection here, so the compact test node is never touched.
    if (seam.readFile(kModelPath, &text, kModelChars) != 0) return BoardType::UNKNOWN;
    const BoardType board = boardTypeFromModel(firstLine(text));
    if (board == BoardType::ROCKCHIP) {
        int a = 0;
        int b = 0;
        std::string values;
        if (seam.readFile(kCompactTestPath, &values, 64) == 0) {
            // A value that is absent or not a number stays 0.
            std::sscanf(values.c_str(), "%d %d", &a, &b);
        }
        // Only the first two values decide: "0 1 0 0" triggers the reset, "0 0 1 0" does not.
        // After a failed read both stay 0 and nothing is written.
        if (a == 1 || b == 1) {
            // A failed write is only logged; the detected board is still returned.
            if (const int r = seam.writeFile(kCompactTestPath, "0 0 0 0"); r != 0) {
                std::fprintf(stderr, "%s: cannot clear the compact test mode (%d)\n", kCompactTestPath, r);
            }
        }
    }
    return board;
}

}  // namespace Velmora
