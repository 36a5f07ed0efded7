/*
 * Checks that a work sensor status describes a usable raw size of 1 to 640 per axis, with start
 * and step below that size and known modes.
 */
#include "module_shape.h"

namespace NAMESPACE_CORR {

bool ModuleWorkSensorStatusValid(const GLB_WORK_SENSOR_STATUS& s) {
    const int rawW = s.usPixelRawResoWidth;
    const int rawH = s.usPixelRawResoHeight;
    // The unsigned casts turn a negative mode into a huge number, so one comparison covers both
    // ends.
    return rawW >= 1 && rawW <= 640 && rawH >= 1 && rawH <= 640 && s.usPixelRoiStartX < rawW &&
           s.usPixelRoiStartY < rawH && s.ucPixelLowResoStepX < rawW && s.ucPixelLowResoStepY < rawH &&
           static_cast<uint32_t>(s.ePixelBinningMode) <= 4 && static_cast<uint32_t>(s.ePixelMirrorMode) <= 3;
}

}  // namespace NAMESPACE_CORR
