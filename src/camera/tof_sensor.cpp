/*
 * Maps the four controls both back-ends share onto driver ids and writes them through the
 * back-end's own setControlById. Exposure is checked first, so 0 or 65524 never reaches the
 * driver.
 */
#include "tof_sensor.h"

namespace Velmora {

int VelmoraTOFSensor::applyControl(Control control, int value) {
    switch (control) {
    case Control::EXPOSURE:
        if (value < kExposureMin || value > kExposureMax) return VelmoraInvalidParameter;
        return setControlById(kControlIdExposure, value);
    case Control::FRAME_RATE: return setControlById(kControlIdFrameRate, value);
    case Control::HFLIP: return setControlById(kControlIdHflip, value);
    case Control::VFLIP: return setControlById(kControlIdVflip, value);
    default: return VelmoraNotImplemented;
    }
}

}  // namespace Velmora
