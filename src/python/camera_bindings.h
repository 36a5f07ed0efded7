// The Python surface of the camera driver: enumerations, value records, frames and the camera.
// A module entry point calls bindCameraModule once with the way it makes cameras.
#pragma once

#include <functional>
#include <memory>

#include <pybind11/pybind11.h>

#include "camera/tof_camera.h"

namespace Velmora {

using CameraMaker = std::function<std::unique_ptr<VelmoraTOFCamera>()>;

inline constexpr const char* kModuleVersion = "0.1.24";

void bindCameraModule(pybind11::module_& m, CameraMaker makeCamera);

}  // namespace Velmora
