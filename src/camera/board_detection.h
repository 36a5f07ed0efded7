// Host-board detection, done once when a camera is constructed: the device-tree model line picks
// the capture variant the sensor and the device use.
#pragma once

#include <string_view>

#include "camera_types.h"
#include "kernel_seam.h"

namespace Velmora {

// Classifies a model line by substring tests; the order of the tests is the rule ("Nano" wins
// over "Orin" on a Jetson line, a line without "Jetson" but with " Orin" is a Xavier).
BoardType boardTypeFromModel(std::string_view model);

// Reads the first line (at most 99 characters) of the device-tree model; UNKNOWN when it cannot
// be read. On ROCKCHIP boards it also clears the receiver's compact test mode when either of its
// first two values is 1, since the camera's frames are not delivered in that mode.
BoardType detectBoardType(KernelSeam& seam);

}  // namespace Velmora
