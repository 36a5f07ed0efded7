// Sensor pixels between two work pixels: the low-resolution steps, scaled by the binning (1x2
// and 2x2 double the horizontal step, 2x1 and 2x2 the vertical one, 4x4 quadruples both).
#pragma once

#include "base/allocator.h"
#include "base/sensor_geometry.h"
#include "qo_correction.h"
#include "qo_namespaces.h"

namespace NAMESPACE_CORR {

inline void SensorStepsOfWorkPixel(const GLB_WORK_SENSOR_STATUS& s, int* sx, int* sy) {
    *sx = s.ucPixelLowResoStepX;
    *sy = s.ucPixelLowResoStepY;
    switch (s.ePixelBinningMode) {
        case CORR_PIXEL_BINNING_1x2: *sx *= 2; break;
        case CORR_PIXEL_BINNING_2x1: *sy *= 2; break;
        case CORR_PIXEL_BINNING_2x2: *sx *= 2, *sy *= 2; break;
        case CORR_PIXEL_BINNING_4x4: *sx *= 4, *sy *= 4; break;
        default: break;
    }
}

}  // namespace NAMESPACE_CORR
