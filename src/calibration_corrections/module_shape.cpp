/*
 * Two range tests that read nothing but their arguments: one accepts or rejects a working
 * geometry, the other walks a coordinate map and rejects it at the first list index or target out
 * of bounds.
 */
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

bool ModuleMapCovers(const COOR_MAP& m, int width, int height, int64_t caliW, int64_t caliH) {
    const auto within = [](int64_t v, int64_t n) { return v >= 0 && (n == 0 || v < n); };
    for (int i = 0; i < m.iRoiXMapTimes; ++i) {
        for (int x = 0; x < width; ++x) {
            // The 64-bit product cannot wrap, and k is tested before it indexes the list. With a
            // unit length of 320, repeat 1 of x = 5 checks entry 325.
            const int64_t k = int64_t{i} * m.iRoiXMapUnitLen + x;
            if (k < 0 || k >= kRawWidth || !within(m.iRoiXMapLUT[k], caliW)) return false;
        }
    }
    for (int j = 0; j < m.iRoiYMapTimes; ++j) {
        for (int y = 0; y < height; ++y) {
            const int64_t k = int64_t{j} * m.iRoiYMapUnitLen + y;
            if (k < 0 || k >= kRawHeight || !within(m.iRoiYMapLUT[k], caliH)) return false;
        }
    }
    return true;
}

}  // namespace NAMESPACE_CORR
