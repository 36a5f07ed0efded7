/*
 * Builds two kinds of lookup table: a column map and a row map from output to calibration image,
 * and a per-pixel map from mirrored output to input phase data. The first path fills raw ramps
 * over the calibration size, rearranges them for binning, checks the output size against them and
 * copies their leading part into the caller's COOR_MAP. On a binned axis the map holds two blocks
 * of one unit length, and entry i of both blocks belongs to output i. The second path chooses a
 * filler that supplies just a row start and a column step to a shared SIMD loop. The raw maps live
 * in the handle's dynamic buffers and are overwritten by later builds, so two builds must not
 * share a handle concurrently.
 */
#include "correction/coordinate_maps.h"

#include <algorithm>
#include <cstdint>

#include "base/simd128.h"

namespace NAMESPACE_CORR {
namespace {

// ---------------------------------------------------------------------------------------------
// Output-to-calibration map
// ---------------------------------------------------------------------------------------------

// Rows one axis of a raw map covers: every mx-th row from `start`, or all rows.
int FillAxis(int size, int start, int step, int* map, int* temp) {
    int unit = size;
    // Counts the samples that stay inside the axis, a partial last step included: size 10, start
    // 1, step 3 gives (10 - 1 - 1) / 3 + 1 = 3 entries, 1, 4 and 7. It needs step >= 1 and start <
    // size, which the caller ensures.
    if (start != 0 || step > 1) unit = (size - start - 1) / step + 1;
    for (int i = 0; i < unit; ++i) {
        const int v = (start != 0 || step > 1) ? start + i * step : i;
        map[i] = v;
        temp[i] = v;
    }
    return unit;
}

// ---------------------------------------------------------------------------------------------
// Output-to-phase map: every row is a ramp a + b * c over the output columns.
// ---------------------------------------------------------------------------------------------

struct ScalarRamp {
    static constexpr int kLanes = 1;
    int value, step;
    ScalarRamp(int a, int b, int c) : value(a + b * c), step(b) {}
    void Store(int* p) {
        *p = value;
        value += step;
    }
};

// Holds four neighbouring columns of the ramp at once. Each store moves every lane on by four
// columns, hence the step of 4 * b: with a = 0, b = 2, c = 0 the lanes go from 0, 2, 4, 6 to 8,
// 10, 12, 14.
struct VectorRamp {
    static constexpr int kLanes = 4;
    cv::v_int32x4 value, step;
    VectorRamp(int a, int b, int c)
        : value(a + b * c, a + b * (c + 1), a + b * (c + 2), a + b * (c + 3)), step(cv::v_setall_s32(4 * b)) {}
    void Store(int* p) {
        cv::v_store(p, value);
        value = value + step;
    }
};

// Writes whole groups of kLanes entries from column c and returns the first column not written, so
// the next run can resume there. With fewer than kLanes columns left it writes nothing and returns
// c unchanged.
template <class Ramp>
int FillRun(int* row, int c, int end, int a, int b) {
    Ramp ramp(a, b, c);
    for (; c + Ramp::kLanes <= end; c += Ramp::kLanes) ramp.Store(row + c);
    return c;
}

// Scalar lead-in to a 16-byte boundary, four entries per vector store, scalar tail.
void FillRow(int* row, int width, int a, int b) {
    const auto misalign = reinterpret_cast<std::uintptr_t>(row) % 16;
    // An address 8 bytes past a boundary needs (16 - 8) / 4 = 2 scalar entries first; the minimum
    // keeps a narrow row from being overrun. Where the split falls does not alter the values,
    // because each run computes its start from its own column.
    const int lead = misalign == 0 ? 0 : std::min(width, static_cast<int>((16 - misalign) / sizeof(int)));
    int c = FillRun<ScalarRamp>(row, 0, lead, a, b);
    c = FillRun<VectorRamp>(row, c, width, a, b);
    FillRun<ScalarRamp>(row, c, width, a, b);
}

// Row r of the map holds rowStart(r) + b * c.
template <class RowStart>
void FillMap(int* piMap, int iOutWidth, int iOutHeight, int b, RowStart rowStart) {
    if (piMap == nullptr || iOutWidth < 1 || iOutHeight < 1) return;
    for (int r = 0; r < iOutHeight; ++r) FillRow(piMap + r * iOutWidth, iOutWidth, rowStart(r), b);
}

}  // namespace

bool GLB_GetCoordinateMapOut2Cali(int iCaliImgWidth, int iCaliImgHeight,
                                  CORR_PIXEL_BINNING_MODE eOutPixelBinningMode,
                                  unsigned char ucOutPixelLowResoMultipleX,
                                  unsigned char ucOutPixelLowResoMultipleY,
                                  unsigned short usOutPixelStartRawX, unsigned short usOutPixelStartRawY,
                                  int* piXMapLUT, int* piYMapLUT, int* piXMapLUTTemp, int* piYMapLUTTemp,
                                  int* piXMapUnitLen, int* piYMapUnitLen, int* piXMapTimes,
                                  int* piYMapTimes) {
    if (piXMapLUT == nullptr || piYMapLUT == nullptr || piXMapLUTTemp == nullptr ||
        piYMapLUTTemp == nullptr || piXMapUnitLen == nullptr || piYMapUnitLen == nullptr ||
        piXMapTimes == nullptr || piYMapTimes == nullptr) {
        return false;
    }
    // A region start outside the calibration image maps nothing.
    if (iCaliImgWidth < 1 || iCaliImgHeight < 1 || usOutPixelStartRawX >= iCaliImgWidth ||
        usOutPixelStartRawY >= iCaliImgHeight) {
        return false;
    }
    // A multiple of 0 counts as 1, which also keeps the division in FillAxis valid.
    const int mx = std::max<int>(ucOutPixelLowResoMultipleX, 1);
    const int my = std::max<int>(ucOutPixelLowResoMultipleY, 1);
    // Both arrays receive the same ramp. The binning steps below rewrite the map while reading the
    // temp copy, so no source entry is lost before it is used.
    int unitX = FillAxis(iCaliImgWidth, usOutPixelStartRawX, mx, piXMapLUT, piXMapLUTTemp);
    int unitY = FillAxis(iCaliImgHeight, usOutPixelStartRawY, my, piYMapLUT, piYMapLUTTemp);
    int timesX = 1, timesY = 1;

    if (eOutPixelBinningMode == CORR_PIXEL_BINNING_2x1 || eOutPixelBinningMode == CORR_PIXEL_BINNING_2x2) {
        timesY = 2;
        // The partner of the last row of an odd calibration height would be one past the image;
        // it is clamped to the last row, which then pairs with itself.
        const int lastRow = iCaliImgHeight - 1;
        // Rows pair as (0,1), (2,3) and so on by their position in the calibration image, not by
        // the region start: row 4 gives 5 and row 5 gives 4.
        const auto partner = [lastRow](int v) { return std::min((v & 1) ? v - 1 : v + 1, lastRow); };
        const int n = unitY;
        if (my <= 1) {
            const int k = (n + 1) / 2;
            // q is the number of output rows and the offset of the second block. An even count
            // from an odd start straddles the pairs and needs one more output row: start 1 and
            // height 5 list rows 1 to 4, so k = 2 and q = 3. The two blocks then take 2 * q = 6
            // entries, which is why the row map needs height + 1.
            const int q = (n & 1) ? k : n / 2 + (piYMapLUTTemp[0] & 1);
            for (int i = 0; i < k; ++i) {
                piYMapLUT[i] = piYMapLUTTemp[2 * i];
                piYMapLUT[q + i] = partner(piYMapLUTTemp[2 * i]);
            }
            // Fills the last slot of both blocks, which the loop above does not reach when an even
            // count starts on an odd row. In that example the loop yields the pairs (1,0) and
            // (3,2), and this step adds (4,4), its second row clamped from 5 to 4.
            if (q == n / 2 + 1) {
                piYMapLUT[q - 1] = piYMapLUTTemp[n - 1];
                piYMapLUT[2 * q - 1] = std::min(piYMapLUTTemp[n - 1] + 1, lastRow);
            }
            unitY = q;
        } else {
            // With row skipping, each listed row is already one output row, so the unit length
            // stays n and just the partners are appended: rows 0, 4 give 0, 4, 1, 5.
            for (int i = 0; i < n; ++i) piYMapLUT[n + i] = partner(piYMapLUTTemp[i]);
        }
    }
    if (eOutPixelBinningMode == CORR_PIXEL_BINNING_1x2 || eOutPixelBinningMode == CORR_PIXEL_BINNING_2x2) {
        timesX = 2;
        // Columns pair by their place in the list, unlike rows, and an odd last column is dropped:
        // nine columns from 0 give 0, 2, 4, 6 and then 1, 3, 5, 7. A single column leaves a unit
        // length of 0, which GLB_CalcOut2CaliCoorMap rejects through its size check.
        unitX /= 2;
        for (int i = 0; i < unitX; ++i) {
            piXMapLUT[i] = piXMapLUTTemp[2 * i];
            piXMapLUT[unitX + i] = piXMapLUTTemp[2 * i + 1];
        }
    }
    *piXMapUnitLen = unitX;
    *piYMapUnitLen = unitY;
    *piXMapTimes = timesX;
    *piYMapTimes = timesY;
    return true;
}

void GLB_GetCoordinateMapInROI(int iXMapUnitLen, int iYMapUnitLen, int iXMapTimes, int iYMapTimes,
                               const int* piXMapLUT, const int* piYMapLUT, RECT16S rsThisROIRect,
                               int* piRoiXMapLUT, int* piRoiYMapLUT, int* piRoiXMapUnitLen,
                               int* piRoiYMapUnitLen, int* piRoiXMapTimes, int* piRoiYMapTimes) {
    const int lenX = rsThisROIRect.sXR - rsThisROIRect.sXL + 1;
    const int lenY = rsThisROIRect.sYB - rsThisROIRect.sYT + 1;
    // Each block is cropped separately and packed at the new length, so the offset of the second
    // block changes from iXMapUnitLen to lenX. With unit length 4 and columns 1 to 2, its first
    // entry is read from index 5 and written to index 2.
    for (int t = 0; t < iXMapTimes; ++t) {
        for (int c = 0; c < lenX; ++c) piRoiXMapLUT[t * lenX + c] = piXMapLUT[t * iXMapUnitLen + rsThisROIRect.sXL + c];
    }
    for (int t = 0; t < iYMapTimes; ++t) {
        for (int r = 0; r < lenY; ++r) piRoiYMapLUT[t * lenY + r] = piYMapLUT[t * iYMapUnitLen + rsThisROIRect.sYT + r];
    }
    *piRoiXMapUnitLen = lenX;
    *piRoiYMapUnitLen = lenY;
    *piRoiXMapTimes = iXMapTimes;
    *piRoiYMapTimes = iYMapTimes;
}

BBOOL GLB_CalcOut2CaliCoorMap(GLB_BUFFERS* pstGlbBuffers, GLB_FIXVAR* pstGlbFixVars, COOR_MAP* pstCoorMap) {
    if (pstGlbBuffers == nullptr || pstGlbFixVars == nullptr || pstCoorMap == nullptr) return 0;
    GLB_DYN_BUFFERS* dyn = pstGlbBuffers->pstGlbDynBuffers;
    if (dyn == nullptr || dyn->piXMapLUTOfCaliWidth == nullptr || dyn->piYMapLUTOfCaliHeight == nullptr ||
        dyn->piXMapLUTTempOfCaliWidth == nullptr || dyn->piYMapLUTTempOfCaliHeight == nullptr) {
        return 0;
    }
    const GLB_CALI_SENSOR_STATUS& cali = pstGlbFixVars->stCaliSensorStatus;
    if (cali.usCaliWidth == 0 || cali.usCaliHeight == 0) return 0;

    int unitX = 0, unitY = 0, timesX = 1, timesY = 1;
    if (pstGlbFixVars->eCaliCorrPixelMode == CALI_FULL_OFF_ONLY) {
        const GLB_WORK_SENSOR_STATUS& work = pstGlbFixVars->stWorkSensorStatus;
        if (!GLB_GetCoordinateMapOut2Cali(cali.usCaliWidth, cali.usCaliHeight, work.ePixelBinningMode,
                                          work.ucPixelLowResoStepX, work.ucPixelLowResoStepY,
                                          work.usPixelRoiStartX, work.usPixelRoiStartY,
                                          dyn->piXMapLUTOfCaliWidth, dyn->piYMapLUTOfCaliHeight,
                                          dyn->piXMapLUTTempOfCaliWidth, dyn->piYMapLUTTempOfCaliHeight,
                                          &unitX, &unitY, &timesX, &timesY)) {
            return 0;
        }
    } else {
        // In the other pixel modes output and calibration pixels coincide, so the maps are
        // identities with one block each; work binning, skipping and region start are not applied.
        for (int i = 0; i < cali.usCaliWidth; ++i) dyn->piXMapLUTOfCaliWidth[i] = i;
        for (int j = 0; j < cali.usCaliHeight; ++j) dyn->piYMapLUTOfCaliHeight[j] = j;
        unitX = cali.usCaliWidth;
        unitY = cali.usCaliHeight;
    }

    const int outW = pstGlbFixVars->usOutWidth;
    const int outH = pstGlbFixVars->usOutHeight;
    // This must come before the crop, which does no checking of its own. The unit lengths bound
    // what is read from the raw maps; the products with the block counts bound what is written to
    // the tables, since a binned axis stores two entries per output position.
    if (outW < 1 || outH < 1 || outW > unitX || outH > unitY || outW * timesX > kRawWidth ||
        outH * timesY > kRawHeight) {
        return 0;
    }
    const RECT16S roi{0, 0, static_cast<int16_t>(outW - 1), static_cast<int16_t>(outH - 1)};
    GLB_GetCoordinateMapInROI(unitX, unitY, timesX, timesY, dyn->piXMapLUTOfCaliWidth,
                              dyn->piYMapLUTOfCaliHeight, roi, pstCoorMap->iRoiXMapLUT,
                              pstCoorMap->iRoiYMapLUT, &pstCoorMap->iRoiXMapUnitLen,
                              &pstCoorMap->iRoiYMapUnitLen, &pstCoorMap->iRoiXMapTimes,
                              &pstCoorMap->iRoiYMapTimes);
    return 1;
}

// Rows run from last to first with columns in order: a 4 x 3 map starts 8, 9, 10, 11.
void GLB_CalcOut2PhaseCoorMap_UpDown(int* piMap, int iOutWidth, int iOutHeight) {
    FillMap(piMap, iOutWidth, iOutHeight, 1, [=](int r) { return (iOutHeight - 1 - r) * iOutWidth; });
}

// Each row starts at its last pixel and counts down: a 4 x 3 map starts 3, 2, 1, 0.
void GLB_CalcOut2PhaseCoorMap_LeftRight(int* piMap, int iOutWidth, int iOutHeight) {
    FillMap(piMap, iOutWidth, iOutHeight, -1, [=](int r) { return r * iOutWidth + iOutWidth - 1; });
}

// Turning both axes reverses the whole index sequence, so a 4 x 3 map simply counts down from 11
// to 0.
void GLB_CalcOut2PhaseCoorMap_UpDownLeftRight(int* piMap, int iOutWidth, int iOutHeight) {
    const int n = iOutWidth * iOutHeight;
    FillMap(piMap, iOutWidth, iOutHeight, -1, [=](int r) { return n - 1 - r * iOutWidth; });
}

// The row start uses the input stride and the column step is 2: for an 8 x 3 input and 4 output
// columns, row 0 is 16, 18, 20, 22.
void GLB_CalcOut2PhaseCoorMapByBinning_UpDown(int* piMap, int iInWidth, int iInHeight, int iOutWidth,
                                              int iOutHeight) {
    FillMap(piMap, iOutWidth, iOutHeight, 2, [=](int r) { return (iInHeight - 1 - r) * iInWidth; });
}

void GLB_CalcOut2PhaseCoorMapByBinning_LeftRight(int* piMap, int iInWidth, int /*iInHeight*/,
                                                 int iOutWidth, int iOutHeight) {
    // Starting at inW - 2 selects the first column of the last pair: an input width of 8 gives 6,
    // 4, 2, 0 in row 0.
    FillMap(piMap, iOutWidth, iOutHeight, -2, [=](int r) { return r * iInWidth + iInWidth - 2; });
}

// Relies on inW = 2 * outW, so that going back 2 * outW per output row is exactly one input row.
// An 8 x 3 input gives 22, 20, 18, 16 and then 14, 12, 10, 8.
void GLB_CalcOut2PhaseCoorMapByBinning_UpDownLeftRight(int* piMap, int iInWidth, int iInHeight,
                                                       int iOutWidth, int iOutHeight) {
    // inW * inH - 2 - 2 * (r * outW + c)
    FillMap(piMap, iOutWidth, iOutHeight, -2,
            [=](int r) { return iInWidth * iInHeight - 2 - 2 * r * iOutWidth; });
}

BBOOL GLB_CalcOut2PhaseCoorMap(GLB_BUFFERS* pstGlbBuffers, GLB_FIXVAR* pstGlbFixVars) {
    if (pstGlbBuffers == nullptr || pstGlbFixVars == nullptr || pstGlbBuffers->pstGlbDynBuffers == nullptr ||
        pstGlbBuffers->pstGlbDynBuffers->piOut2PhaseCoorMap == nullptr) {
        return 0;
    }
    const GLB_WORK_SENSOR_STATUS& work = pstGlbFixVars->stWorkSensorStatus;
    // Unmirrored work needs no map; the callers report that as a failed build.
    if (work.ePixelMirrorMode <= CORR_PIXEL_MIRROR_OFF || work.ePixelMirrorMode > CORR_PIXEL_MIRROR_UDLR) return 0;
    int* map = pstGlbBuffers->pstGlbDynBuffers->piOut2PhaseCoorMap;
    const int inW = pstGlbFixVars->usInWidth, inH = pstGlbFixVars->usInHeight;
    const int outW = pstGlbFixVars->usOutWidth, outH = pstGlbFixVars->usOutHeight;
    if (outW < 1 || outH < 1) return 0;

    const bool columnBinning = work.ePixelBinningMode == CORR_PIXEL_BINNING_1x2 ||
                               work.ePixelBinningMode == CORR_PIXEL_BINNING_2x2;
    // The stride-2 fillers apply just when the input really is twice as wide. Column binning with
    // any other width falls through to the plain fillers, which index by output size and ignore
    // the input size.
    if (columnBinning && inW == 2 * outW) {
        if (inH != outH) return 0;
        switch (work.ePixelMirrorMode) {
        case CORR_PIXEL_MIRROR_UD: GLB_CalcOut2PhaseCoorMapByBinning_UpDown(map, inW, inH, outW, outH); break;
        case CORR_PIXEL_MIRROR_LR: GLB_CalcOut2PhaseCoorMapByBinning_LeftRight(map, inW, inH, outW, outH); break;
        default: GLB_CalcOut2PhaseCoorMapByBinning_UpDownLeftRight(map, inW, inH, outW, outH); break;
        }
        return 1;
    }
    switch (work.ePixelMirrorMode) {
    case CORR_PIXEL_MIRROR_UD: GLB_CalcOut2PhaseCoorMap_UpDown(map, outW, outH); break;
    case CORR_PIXEL_MIRROR_LR: GLB_CalcOut2PhaseCoorMap_LeftRight(map, outW, outH); break;
    // The range check on the mirror mode has already turned away values outside the enabled modes,
    // so this branch handles mirroring on both axes.
    default: GLB_CalcOut2PhaseCoorMap_UpDownLeftRight(map, outW, outH); break;
    }
    return 1;
}

}  // namespace NAMESPACE_CORR
