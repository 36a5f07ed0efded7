/*
 * Checks the index tables that tell an output pixel which calibration columns and rows it covers,
 * and which phase pixel it comes from under mirroring. RawMaps calls the calibration map builder
 * directly on plain arrays, while MapHandle wires up enough of a handle for the builders that take
 * sizes and modes from one. A calibration map is stored as runs laid end to end: the first run
 * holds one index per output pixel, and with binning a second run of equal length holds the
 * partners. The mirror fillers are compared with a formula for single pixels, with marker values
 * around the map to reveal stray writes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

#include "correction/coordinate_maps.h"
#include "pixel_buffers.h"

using namespace NAMESPACE_CORR;

namespace {

struct RawMaps {
    std::vector<int> x, y, xt, yt;
    int unitX = -1, unitY = -1, timesX = -1, timesY = -1;
    bool ok = false;

    // Buffers sized exactly as the handle allocates them (CW, and CH + 1), so ASan sees any
    // write past them.
    RawMaps(int w, int h, CORR_PIXEL_BINNING_MODE b, int mx, int my, int sx, int sy)
        : x(w), y(h + 1), xt(w), yt(h + 1) {
        // The last two arrays are working space for the builder. The casts narrow the test's ints,
        // so steps must stay within an unsigned char and starts within an unsigned short.
        ok = GLB_GetCoordinateMapOut2Cali(w, h, b, static_cast<unsigned char>(mx), static_cast<unsigned char>(my),
                                          static_cast<unsigned short>(sx), static_cast<unsigned short>(sy), x.data(),
                                          y.data(), xt.data(), yt.data(), &unitX, &unitY, &timesX, &timesY);
    }
    // Use this after checking ok. When a build is refused the counts may still be -1, and -1 * -1
    // = 1 would yield a list of one meaningless entry.
    std::vector<int> Cols() const { return {x.begin(), x.begin() + unitX * timesX}; }
    std::vector<int> Rows() const { return {y.begin(), y.begin() + unitY * timesY}; }
};

// Both ends are included when the step lands on them: Seq(0, 14, 2) has the eight entries 0 to 14.
// A negative step counts down, and a step of 0 must not be passed because the loop would not
// advance.
std::vector<int> Seq(int from, int to, int step = 1) {
    std::vector<int> v;
    for (int i = from; step > 0 ? i <= to : i >= to; i += step) v.push_back(i);
    return v;
}

std::vector<int> Concat(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// 16 columns in pairs give 8 output columns and two runs. Output column 3 finds its first column
// at entry 3, which is 6, and its partner at entry 8 + 3, which is 7. Rows work alike, with 12 / 2
// = 6.
TEST(CoordinateMapOut2Cali, TwoByTwoBinningPairsNeighbours) {
    const RawMaps m(16, 12, CORR_PIXEL_BINNING_2x2, 1, 1, 0, 0);
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.unitX, 8);
    EXPECT_EQ(m.timesX, 2);
    EXPECT_EQ(m.Cols(), Concat(Seq(0, 14, 2), Seq(1, 15, 2)));
    EXPECT_EQ(m.unitY, 6);
    EXPECT_EQ(m.timesY, 2);
    EXPECT_EQ(m.Rows(), Concat(Seq(0, 10, 2), Seq(1, 11, 2)));
}

// The start cuts off the front of the grid: 16 - 3 = 13 columns and 12 - 2 = 10 rows remain.
// Entries are calibration indexes, so they begin at the start position and not at 0.
TEST(CoordinateMapOut2Cali, RegionStartWithoutBinning) {
    const RawMaps m(16, 12, CORR_PIXEL_BINNING_OFF, 1, 1, 3, 2);
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.unitX, 13);
    EXPECT_EQ(m.timesX, 1);
    EXPECT_EQ(m.Cols(), Seq(3, 15));
    EXPECT_EQ(m.unitY, 10);
    EXPECT_EQ(m.Rows(), Seq(2, 11));
}

TEST(CoordinateMapOut2Cali, StepsAndRowBinningWithSteps) {
    // Steps 3 and 2 from (1, 1): columns 1, 4, ..., 13; rows 1, 3, ..., 11 paired with 0, 2, ..., 10.
    const RawMaps m(16, 12, CORR_PIXEL_BINNING_2x1, 3, 2, 1, 1);
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.Cols(), Seq(1, 13, 3));
    EXPECT_EQ(m.unitY, 6);
    EXPECT_EQ(m.timesY, 2);
    // The partner is the other row of the pair (0, 1), (2, 3) and so on, so row 1 gets 0 and not
    // 2. Always taking the next row would send row 11 to row 12, off this image.
    EXPECT_EQ(m.Rows(), Concat(Seq(1, 11, 2), Seq(0, 10, 2)));
}

// Two-row binning over an odd number of rows pairs the last row with the row after it; that
// row lies past the calibration image and the map one entry past the calibration height.
TEST(CoordinateMapOut2Cali, OddCalibrationHeightStaysInBounds) {
    struct Case {
        int h, my, sy;
    };
    // The cases mix odd heights with odd starts and larger steps, and go down to a single row,
    // where the row has no neighbour at all.
    const Case cases[] = {{13, 1, 0}, {13, 1, 1}, {12, 1, 1}, {13, 2, 0}, {11, 3, 1}, {1, 1, 0}, {479, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "height " << c.h << " step " << c.my << " start " << c.sy);
        const RawMaps m(8, c.h, CORR_PIXEL_BINNING_2x2, 1, c.my, 0, c.sy);
        ASSERT_TRUE(m.ok);
        ASSERT_EQ(m.timesY, 2);
        // Both runs together may use one entry more than the height. Height 13 rounds up to 7
        // pairs, and 7 * 2 = 14 fills the 13 + 1 entries of the array to the last; an array of
        // just the height would overflow.
        ASSERT_LE(m.unitY * 2, c.h + 1);
        for (int row : m.Rows()) {
            EXPECT_GE(row, 0);
            EXPECT_LT(row, c.h);
        }
    }
    // Height 13 from row 0: rows 0, 2, ..., 12, partners 1, 3, ..., 11 and 12 itself.
    const RawMaps m(8, 13, CORR_PIXEL_BINNING_2x1, 1, 1, 0, 0);
    EXPECT_EQ(m.unitY, 7);
    EXPECT_EQ(m.Rows(), Concat(Seq(0, 12, 2), Concat(Seq(1, 11, 2), {12})));
}

// A start equal to the width or the height is the first position outside, so it leaves no column
// or row to map. A width of 0 is refused for the same reason.
TEST(CoordinateMapOut2Cali, RegionOutsideTheCalibrationIsRefused) {
    EXPECT_FALSE(RawMaps(16, 12, CORR_PIXEL_BINNING_OFF, 1, 1, 16, 0).ok);
    EXPECT_FALSE(RawMaps(16, 12, CORR_PIXEL_BINNING_OFF, 1, 1, 0, 12).ok);
    EXPECT_FALSE(RawMaps(0, 12, CORR_PIXEL_BINNING_OFF, 1, 1, 0, 0).ok);
}

namespace {

// A handle with just what the map builders read.
struct MapHandle {
    GLB_BUFFERS h{};
    GLB_FIXVAR v{};
    GLB_DYN_BUFFERS d{};
    COOR_MAP map{};
    std::vector<int> x, y, xt, yt, phase;

    // The handle points at members of this object and into its vectors, so an instance must stay
    // where it was built; a copy would still refer to the original's storage.
    MapHandle(int caliW, int caliH, int outW, int outH) : x(caliW), y(caliH + 1), xt(caliW), yt(caliH + 1) {
        h.pGlbBufferAddress = &h;
        h.pstGlbFixVars = &v;
        h.pstGlbDynBuffers = &d;
        h.pstThis2CalicCoorMap = &map;
        d.piXMapLUTOfCaliWidth = x.data();
        d.piYMapLUTOfCaliHeight = y.data();
        d.piXMapLUTTempOfCaliWidth = xt.data();
        d.piYMapLUTTempOfCaliHeight = yt.data();
        v.stCaliSensorStatus.usCaliWidth = static_cast<unsigned short>(caliW);
        v.stCaliSensorStatus.usCaliHeight = static_cast<unsigned short>(caliH);
        // Input and output begin with equal sizes. A test of the binned phase map has to set a
        // larger input width afterwards.
        v.usInWidth = v.usOutWidth = static_cast<unsigned short>(outW);
        v.usInHeight = v.usOutHeight = static_cast<unsigned short>(outH);
        // -7 cannot be a valid index, so an entry that was not written stays recognisable.
        phase.assign(static_cast<std::size_t>(outW) * outH, -7);
        d.piOut2PhaseCoorMap = phase.data();
    }
};

}  // namespace

TEST(CoordinateMapOut2Cali, HandleMapCropsToTheOutput) {
    MapHandle m(16, 12, 8, 6);
    m.v.eCaliCorrPixelMode = CALI_FULL_OFF_ONLY;
    m.v.stWorkSensorStatus.ePixelBinningMode = CORR_PIXEL_BINNING_2x2;
    ASSERT_EQ(GLB_CalcOut2CaliCoorMap(&m.h, &m.v, &m.map), 1);
    EXPECT_EQ(m.map.iRoiXMapUnitLen, 8);
    EXPECT_EQ(m.map.iRoiYMapUnitLen, 6);
    EXPECT_EQ(m.map.iRoiXMapTimes, 2);
    EXPECT_EQ(std::vector<int>(m.map.iRoiXMapLUT, m.map.iRoiXMapLUT + 16), Concat(Seq(0, 14, 2), Seq(1, 15, 2)));
    EXPECT_EQ(std::vector<int>(m.map.iRoiYMapLUT, m.map.iRoiYMapLUT + 12), Concat(Seq(0, 10, 2), Seq(1, 11, 2)));

    // A smaller output keeps the first columns of each half.
    MapHandle s(16, 12, 5, 6);
    s.v.eCaliCorrPixelMode = CALI_FULL_OFF_ONLY;
    s.v.stWorkSensorStatus.ePixelBinningMode = CORR_PIXEL_BINNING_2x2;
    ASSERT_EQ(GLB_CalcOut2CaliCoorMap(&s.h, &s.v, &s.map), 1);
    // The runs are packed by the output width: the second begins at entry 5, not at entry 8 as in
    // the uncropped map. Code that reads the map must therefore step by iRoiXMapUnitLen and not by
    // the binned calibration width.
    EXPECT_EQ(std::vector<int>(s.map.iRoiXMapLUT, s.map.iRoiXMapLUT + 10), Concat(Seq(0, 8, 2), Seq(1, 9, 2)));

    // Any other pixel mode maps one to one.
    MapHandle id(16, 12, 16, 12);
    id.v.eCaliCorrPixelMode = CALI_CORR_FULL_OFF;
    ASSERT_EQ(GLB_CalcOut2CaliCoorMap(&id.h, &id.v, &id.map), 1);
    EXPECT_EQ(id.map.iRoiXMapTimes, 1);
    EXPECT_EQ(std::vector<int>(id.map.iRoiYMapLUT, id.map.iRoiYMapLUT + 12), Seq(0, 11));
}

TEST(CoordinateMapOut2Cali, RefusedBuildLeavesTheMapAsItWas) {
    MapHandle m(16, 12, 9, 6);  // 9 columns do not fit 8 binned ones
    m.v.eCaliCorrPixelMode = CALI_FULL_OFF_ONLY;
    m.v.stWorkSensorStatus.ePixelBinningMode = CORR_PIXEL_BINNING_2x2;
    // 77 marks the old contents. Finding it in both the length and the first entry shows that the
    // fit is checked before the map is touched, so a caller keeps its previous map after a
    // refusal.
    m.map.iRoiXMapUnitLen = 77;
    m.map.iRoiXMapLUT[0] = 77;
    EXPECT_EQ(GLB_CalcOut2CaliCoorMap(&m.h, &m.v, &m.map), 0);
    EXPECT_EQ(m.map.iRoiXMapUnitLen, 77);
    EXPECT_EQ(m.map.iRoiXMapLUT[0], 77);

    // A calibration height of 0 and a missing row table are reported in the same way, by returning
    // 0.
    MapHandle zero(16, 12, 8, 6);
    zero.v.stCaliSensorStatus.usCaliHeight = 0;
    EXPECT_EQ(GLB_CalcOut2CaliCoorMap(&zero.h, &zero.v, &zero.map), 0);
    MapHandle missing(16, 12, 8, 6);
    missing.d.piYMapLUTOfCaliHeight = nullptr;
    EXPECT_EQ(GLB_CalcOut2CaliCoorMap(&missing.h, &missing.v, &missing.map), 0);
}

// ---------------------------------------------------------------------------------------------
// Output-to-phase map
// ---------------------------------------------------------------------------------------------

namespace {

// The rule per output pixel, written independently of the row ramps.
int PhaseRule(CORR_PIXEL_MIRROR_MODE mirror, bool binning, int inW, int inH, int outW, int outH, int r, int c) {
    const int i = r * outW + c;
    if (!binning) {
        switch (mirror) {
        case CORR_PIXEL_MIRROR_UD: return (outH - 1 - r) * outW + c;
        case CORR_PIXEL_MIRROR_LR: return r * outW + (outW - 1 - c);
        // Turning both axes reverses the whole image, so the index counts back from the last
        // pixel: on a 4 x 3 output, entry 0 is 11 and entry 11 is 0.
        default: return outW * outH - 1 - i;
        }
    }
    // With binning, an output column covers two input columns and the map names the left one.
    // Mirrored left to right at input width 8, column 0 maps to 8 - 2 = 6 and column 3 maps to 0.
    switch (mirror) {
    case CORR_PIXEL_MIRROR_UD: return (inH - 1 - r) * inW + 2 * c;
    case CORR_PIXEL_MIRROR_LR: return r * inW + (inW - 2 - 2 * c);
    // This short form relies on inW being 2 * outW. Then 2 * i equals r * inW + 2 * c, and the
    // result is row inH - 1 - r, column inW - 2 - 2 * c.
    default: return inW * inH - 2 - 2 * i;
    }
}

}  // namespace

TEST(CoordinateMapOut2Phase, FillersEqualTheRuleAtAnyWidthAndAlignment) {
    const std::vector<int> widths = qo_test::TailWidthsAnd({320});
    for (bool binning : {false, true}) {
        for (CORR_PIXEL_MIRROR_MODE mirror : {CORR_PIXEL_MIRROR_UD, CORR_PIXEL_MIRROR_LR, CORR_PIXEL_MIRROR_UDLR}) {
            for (int outW : widths) {
                for (int offset : {0, 1, 3}) {  // map start off a 16-byte boundary
                    const int outH = 3;
                    // Just the columns are binned: the input is twice as wide as the output but
                    // has the same number of rows.
                    const int inW = binning ? 2 * outW : outW;
                    const int inH = outH;
                    // The map sits between markers, with offset entries in front and four behind.
                    // Both sides are checked after the fill, so a filler that writes whole groups
                    // past an uneven width is caught.
                    std::vector<int> storage(offset + outW * outH + 4, -7);
                    int* map = storage.data() + offset;
                    if (!binning) {
                        if (mirror == CORR_PIXEL_MIRROR_UD) GLB_CalcOut2PhaseCoorMap_UpDown(map, outW, outH);
                        if (mirror == CORR_PIXEL_MIRROR_LR) GLB_CalcOut2PhaseCoorMap_LeftRight(map, outW, outH);
                        if (mirror == CORR_PIXEL_MIRROR_UDLR) GLB_CalcOut2PhaseCoorMap_UpDownLeftRight(map, outW, outH);
                    } else {
                        if (mirror == CORR_PIXEL_MIRROR_UD) GLB_CalcOut2PhaseCoorMapByBinning_UpDown(map, inW, inH, outW, outH);
                        if (mirror == CORR_PIXEL_MIRROR_LR) GLB_CalcOut2PhaseCoorMapByBinning_LeftRight(map, inW, inH, outW, outH);
                        if (mirror == CORR_PIXEL_MIRROR_UDLR) {
                            GLB_CalcOut2PhaseCoorMapByBinning_UpDownLeftRight(map, inW, inH, outW, outH);
                        }
                    }
                    for (int k = 0; k < offset; ++k) ASSERT_EQ(storage[k], -7);
                    for (int r = 0; r < outH; ++r) {
                        for (int c = 0; c < outW; ++c) {
                            ASSERT_EQ(map[r * outW + c], PhaseRule(mirror, binning, inW, inH, outW, outH, r, c))
                                << "mirror " << mirror << " binning " << binning << " width " << outW << " at " << r
                                << "," << c;
                        }
                    }
                    for (int k = 0; k < 4; ++k) ASSERT_EQ(map[outW * outH + k], -7) << "wrote past the map";
                }
            }
        }
    }
}

TEST(CoordinateMapOut2Phase, HandleMapByMirrorAndBinning) {
    // Mirror UD on a 4 x 3 output: entry 0 is 8, entry 11 is 3.
    MapHandle m(16, 12, 4, 3);
    m.v.stWorkSensorStatus.ePixelMirrorMode = CORR_PIXEL_MIRROR_UD;
    ASSERT_EQ(GLB_CalcOut2PhaseCoorMap(&m.h, &m.v), 1);
    // Entry 0 is row 0, which takes row 2: 2 * 4 + 0 = 8. Entry 11 is row 2, column 3, which takes
    // row 0: 0 * 4 + 3 = 3.
    EXPECT_EQ(m.phase[0], 8);
    EXPECT_EQ(m.phase[11], 3);

    // Column binning with a 2:1 width uses the binning fillers.
    MapHandle b(16, 12, 4, 3);
    b.v.usInWidth = 8;
    b.v.stWorkSensorStatus.ePixelBinningMode = CORR_PIXEL_BINNING_1x2;
    b.v.stWorkSensorStatus.ePixelMirrorMode = CORR_PIXEL_MIRROR_LR;
    ASSERT_EQ(GLB_CalcOut2PhaseCoorMap(&b.h, &b.v), 1);
    EXPECT_EQ(b.phase[0], 6);
    // Entry 5 is row 1, column 1. Its row starts at 1 * 8, and the mirrored column is 8 - 2 - 2 *
    // 1 = 4, giving 12.
    EXPECT_EQ(b.phase[5], 8 + 4);

    // Unmirrored, out-of-range mirror, or binning with unequal heights: no map, reported false.
    MapHandle off(16, 12, 4, 3);
    EXPECT_EQ(GLB_CalcOut2PhaseCoorMap(&off.h, &off.v), 0);
    off.v.stWorkSensorStatus.ePixelMirrorMode = static_cast<CORR_PIXEL_MIRROR_MODE>(4);
    EXPECT_EQ(GLB_CalcOut2PhaseCoorMap(&off.h, &off.v), 0);
    // A refused build must not write to the map, so the marker is still in place.
    EXPECT_EQ(off.phase[0], -7);
    // This handle built its map a moment ago, so the new input height of 4 against an output
    // height of 3 is what causes the refusal.
    b.v.usInHeight = 4;
    EXPECT_EQ(GLB_CalcOut2PhaseCoorMap(&b.h, &b.v), 0);
    b.d.piOut2PhaseCoorMap = nullptr;
    EXPECT_EQ(GLB_CalcOut2PhaseCoorMap(&b.h, &b.v), 0);
}
