#include "module_shape.h"

namespace NAMESPACE_CORR {

bool ModuleWorkSensorStatusValid(const GLB_WORK_SENSOR_STATUS& s) {
    const int rawW = s.usPixelRawResoWidth;
    const int rawH = s.usPixelRawResoHeight;
    // Both raw sizes are checked against 640, the width of the raw grid, as the modules always have.
    return rawW >= 1 && rawW <= kRawWidth && rawH >= 1 && rawH <= kRawWidth && s.usPixelRoiStartX < rawW &&
           s.usPixelRoiStartY < rawH && s.ucPixelLowResoStepX < rawW && s.ucPixelLowResoStepY < rawH &&
           static_cast<uint32_t>(s.ePixelBinningMode) <= 4 && static_cast<uint32_t>(s.ePixelMirrorMode) <= 3;
}

}  // namespace NAMESPACE_CORR
