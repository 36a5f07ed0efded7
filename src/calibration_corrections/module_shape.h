// What every calibration-correction module has in common.
//
// A module is a set of plain functions around one block that lives in the correction handle:
// the block starts with its fixed and dynamic byte counts and a pointer to its variables, then
// owns its calibration record and its per-image tables. Life cycle: allocate the block, set the
// variable defaults (which arm the once step), receive the calibration record from the reader,
// allocate the per-image tables; then per call: per-frame checks, once step, pre-calculation of
// the tables for the working geometry, correction; release at the end.
//
// Every module returns a 32-bit success word of its own enumeration, 0 meaning success. The five
// lowest bits mean the same in every module (below); the higher bits are the module's own.
#pragma once

#include <cstdint>

#include "base/cost_time.h"
#include "base/sensor_geometry.h"
#include "qo_namespaces.h"

namespace NAMESPACE_CORR {

inline constexpr uint32_t kModuleInvalidInImg = 1;          // image pointer null
inline constexpr uint32_t kModuleInvalidInPara = 2;         // input record null
inline constexpr uint32_t kModuleInvalidGlbBuffer = 4;      // module block or work buffer missing
inline constexpr uint32_t kModuleInvalidGlbVarsPointer = 8; // variables missing
inline constexpr uint32_t kModuleInvalidInSize = 16;        // width x height not in 1..307200

// Step timings of a module entry in milliseconds (0 with timing off): the timing record of the
// modules that have no extra fields.
typedef struct ModuleCostTimes {
    float fCostTimeMS_Total;
    float fCostTimeMS_InitEach;
    float fCostTimeMS_InitOnce;
    float fCostTimeMS_PreCalculate;
    float fCostTimeMS_Correct;
} ModuleCostTimes;

// True when width x height lies in 1..kMaxImagePixels (640 x 480).
constexpr bool ModuleSizeValid(int iWidth, int iHeight) {
    const long long pixels = static_cast<long long>(iWidth) * iHeight;
    return pixels >= 1 && pixels <= kMaxImagePixels;
}

// The working-geometry test of the modules that carry it: raw size in 1..640, region start and
// low-resolution steps inside the raw size, binning and mirror modes known.
bool ModuleWorkSensorStatusValid(const GLB_WORK_SENSOR_STATUS& stStatus);

// Every table index the map's counts cover for a width x height output lies inside its lists,
// and every column and row it names inside caliW x caliH (no bound where 0 is given).
bool ModuleMapCovers(const COOR_MAP& m, int width, int height, int64_t caliW, int64_t caliH);

// The plain pixel modes (1 to 3) lay the output on the calibration grid from the grid's own
// start: output pixel (x, y) is calibration pixel (x, y), whose value sits at y * caliW + x of the
// caliW x caliH grid. True when the grid, of which `count` values are held, covers the
// width x height output.
constexpr bool ModuleGridHoldsOutput(int64_t caliW, int64_t caliH, int64_t count, int width, int height) {
    return width >= 1 && height >= 1 && caliW >= width && caliH >= height && caliW * caliH <= count;
}

// out[y * width + x] = convert(grid[y * caliW + x]) for the width x height output: each output
// pixel takes its own calibrated value (the caller has checked ModuleGridHoldsOutput).
template <class Out, class In, class Convert>
void ModuleTakeOutputFromGrid(Out* out, int width, int height, const In* grid, int64_t caliW, Convert convert) {
    for (int y = 0; y < height; ++y) {
        const In* row = grid + y * caliW;
        Out* dst = out + int64_t{y} * width;
        for (int x = 0; x < width; ++x) dst[x] = convert(row[x]);
    }
}

// A per-frequency module's whole correction in the one order: per-frame checks (any bit
// returns), then, only while the module is on, once step, table build and correction, returning
// at the first step that leaves a bit. A given timing record is zeroed first and, when bTimed,
// receives each step's milliseconds and the total. Each step ORs into the status word it gets.
template <class Info, class InitEach, class Enabled, class InitOnce, class PreCalc, class Correct>
uint32_t RunWholeCorrection(bool bTimed, Info* pstInfo, InitEach initEach, Enabled enabled, InitOnce initOnce,
                            PreCalc preCalc, Correct correct) {
    Info ignored{};
    Info& info = pstInfo != nullptr ? *pstInfo : ignored;
    info = Info{};
    CostTimer total(bTimed);
    CostTimer lap(bTimed);
    uint32_t succ = 0;
    initEach(succ);
    info.fCostTimeMS_InitEach = lap.Lap();
    if (succ != 0) return succ;
    if (enabled()) {
        initOnce(succ);
        info.fCostTimeMS_InitOnce = lap.Lap();
        if (succ != 0) return succ;
        preCalc(succ);
        info.fCostTimeMS_PreCalculate = lap.Lap();
        if (succ != 0) return succ;
        correct();
        info.fCostTimeMS_Correct = lap.Lap();
    }
    info.fCostTimeMS_Total = total.Lap();
    return succ;
}

}  // namespace NAMESPACE_CORR
