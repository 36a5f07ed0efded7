// Entry point of the module: cameras with the driver's own sensors and processing devices.
// The interpreter-version check and the "initialization failed" import error come with the
// module macro.
#include <memory>

#include "camera_bindings.h"

PYBIND11_MODULE(VelmoraDepthCamera, m) {
    Velmora::bindCameraModule(m, [] { return std::make_unique<Velmora::VelmoraTOFCamera>(); });
}
