// Frames of a window that starts where the calibration grid starts but is smaller than it (a
// window at (0, 0) of a full-sensor calibration, or a region calibrated with its own start): each
// output pixel must take its own calibrated value, so such a frame comes out byte for byte as
// under a calibration cut exactly to the window. Every per-pixel table of those pixel modes is
// covered: the FPPN error image and residual, the two-phase reference, the gray FPN image and the
// valid-area mask image.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "calibrated_road.h"
#include "cali_block_builder.h"
#include "correction/correction_handle.h"

using namespace NAMESPACE_CORR;
using qo_test::CaliBlockBuilder;
using qo_test::CaliLayout;

namespace {

constexpr qo_test::BurstShape kShape{.width = 16, .height = 8, .placement = CORR_EBD_AFTER_IMG, .ebdBytes = 116};
constexpr int kPixels = 16 * 8;

double TrueMM(int x, int y) { return 900.0 + 20.0 * x + 5.0 * y; }
// The sensor's two-phase level at calibration-grid pixel (x, y).
double LevelOf(int x, int y) { return 1980 + (7 * x + 3 * y) % 90; }

template <class T>
std::vector<uint8_t> Bytes(const std::vector<T>& v) {
    std::vector<uint8_t> b(v.size() * sizeof(T));
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

// Values of every calibration-grid pixel (x, y) of a w x h grid, row by row.
template <class T>
std::vector<T> Grid(int w, int h, const std::function<int(int, int)>& value) {
    std::vector<T> v(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) v[static_cast<std::size_t>(y) * w + x] = static_cast<T>(value(x, y));
    return v;
}

// One per-pixel table: its payload on a w x h grid and the phases of the frames it serves.
struct Table {
    const char* name;
    unsigned char phases;
    std::function<void(CaliBlockBuilder&, int w, int h)> payload;
    unsigned failBit;  // the frame's abnormal bit when the table is missing (0: none)
};

std::vector<Table> Tables() {
    const auto fppnImage = [](CaliBlockBuilder& b, int w, int h) {
        const auto img = Grid<int16_t>(w, h, [](int x, int y) { return 300 + 40 * x - 30 * y + 70 * ((x * y) % 4); });
        b.Payload(b.FPPN(), qo_test::FPPNPayload(false, 1, 0, 0.0f, {qo_test::FPPNFit{}}, 10, 1, Bytes(img)));
    };
    const auto fppnResidual = [](CaliBlockBuilder& b, int w, int h) {
        const qo_test::FPPNFit fit{.mode = 3, .paras = {10, 1, 2, 0, 0, 0, 0.01f, 0, 0, -0.02f}};
        const auto r = Grid<int8_t>(w, h, [](int x, int y) { return (7 * x + 13 * y) % 41 - 20; });
        b.Payload(b.FPPN(), qo_test::FPPNPayload(false, 3, 0, 0.0f, {fit}, 2, 0, Bytes(r)));
    };
    const auto reference = [](CaliBlockBuilder& b, int w, int h) {
        b.is2PhaseMode = 1;
        b.Payload(b.PhaseFPPN(), qo_test::PhaseFPPNPayload(Grid<uint16_t>(w, h, [](int x, int y) {
                      return static_cast<int>(LevelOf(x, y));
                  })));
    };
    const auto grayFpn = [](CaliBlockBuilder& b, int w, int h) {
        b.Payload(b.FPN(), qo_test::FPNPayload(false, 2, Grid<int16_t>(w, h, [](int x, int y) {
                      return 5 * x - 3 * y + 11 * ((x * y) % 7);
                  })));
    };
    const auto maskImage = [](CaliBlockBuilder& b, int w, int h) {
        // One bit per pixel, lowest first: set inside the valid area.
        std::vector<uint8_t> bits(static_cast<std::size_t>(w) * h / 8, 0);
        for (int i = 0; i < w * h; ++i)
            if ((3 * (i % w) + 5 * (i / w)) % 7 != 0) bits[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
        b.Payload(b.MASK(), qo_test::MaskImagePayload(bits));
    };
    return {
        {"valid-area mask image", 4, maskImage, 0},
        {"FPPN error image", 4, fppnImage, CORR_ARITH_ABNORMAL_CORRECT_FPPN_FAIL},
        {"FPPN surface and residual image", 4, fppnResidual, CORR_ARITH_ABNORMAL_CORRECT_FPPN_FAIL},
        {"two-phase reference", 2, reference, CORR_ARITH_ABNORMAL_CORRECT_PHASE_FPPN_FAIL},
        {"gray FPN image", 4, grayFpn, CORR_ARITH_ABNORMAL_CORRECT_FPN_FAIL},
    };
}

// Where a calibration grid lies on the sensor: its size, its raw frame and its start.
struct Grid2D {
    uint16_t w, h, rawW, rawH, startX, startY;
};

// The grid with the table's payload, or (payload false) with none.
std::vector<uint8_t> Calibration(const Table& t, const Grid2D& g, bool payload) {
    CaliBlockBuilder b(CaliLayout::V3_1, {80});
    b.caliWidth = g.w;
    b.caliHeight = g.h;
    b.rawWidth = g.rawW;
    b.rawHeight = g.rawH;
    b.startX = g.startX;
    b.startY = g.startY;
    b.maxFreqMHz = 960.0f;
    b.errPrecisionMM = 0.1f;
    if (payload) t.payload(b, g.w, g.h);
    return b.Build();
}

// One frame of the window through a handle of this calibration: its depth, gray and flag images.
struct Outputs {
    std::vector<uint16_t> depth, gray;
    std::vector<uint8_t> flag;
    CALI_CORR_PIXEL_MODE mode;
};

Outputs RunWindow(const Table& t, const Grid2D& g, bool payload = true) {
    qo_test::CalibratedRoad r(Calibration(t, g, payload), CORR_USECASE_ID_SF_GRAY, t.phases, kShape, {});
    EXPECT_NE(r.h, nullptr);
    if (r.h == nullptr) return {};
    CORR_OIMG gray{}, flag{};
    gray.eBufferType = flag.eBufferType = OIMG_BUFFER_INNER;
    r.out.pstOutGray = &gray;
    r.out.pstOutFlag = &flag;
    qo_test::TofScene scene;
    scene.freqsMHz = {80};
    scene.distanceMM = TrueMM;
    scene.phases = t.phases;
    if (t.phases == 2) scene.level = LevelOf;
    scene.editRecord = [&g](qo_test::EbdFields& f) {
        f.x_start = g.startX;
        f.y_start = g.startY;
    };
    r.Run(scene);
    EXPECT_EQ(r.succ, 0u);
    if (payload) {
        EXPECT_EQ(r.abn & t.failBit, 0u) << "the table is built and used";
    }
    const auto* d = reinterpret_cast<const uint16_t*>(r.depth.pcBuffer);
    const auto* gr = reinterpret_cast<const uint16_t*>(gray.pcBuffer);
    const auto* fl = reinterpret_cast<const uint8_t*>(flag.pcBuffer);
    if (d == nullptr || gr == nullptr || fl == nullptr) {
        ADD_FAILURE() << "no output";
        return {};
    }
    return {{d, d + kPixels}, {gr, gr + kPixels}, {fl, fl + kPixels},
            static_cast<GLB_BUFFERS*>(r.h)->pstGlbFixVars->eCaliCorrPixelMode};
}

TEST(CalibrationWindowRoad, AWindowAtTheCalibrationStartTakesEachPixelsOwnValues) {
    struct Case {
        const char* what;
        CALI_CORR_PIXEL_MODE mode;
        Grid2D bigger, exact;  // a grid larger than the 16 x 8 window, and one cut to it
    };
    const Case cases[] = {
        {"full-sensor calibration, window at (0, 0)", CALI_CORR_FULL_OFF, {32, 16, 32, 16, 0, 0},
         {16, 8, 16, 8, 0, 0}},
        {"region calibrated from (8, 4), window from there", CALI_CORR_RR_ONLY, {32, 16, 48, 24, 8, 4},
         {16, 8, 48, 24, 8, 4}},
    };
    for (const Table& t : Tables()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(t.name) + ", " + c.what);
            const Outputs bigger = RunWindow(t, c.bigger);
            const Outputs exact = RunWindow(t, c.exact);
            ASSERT_EQ(bigger.mode, c.mode);
            ASSERT_EQ(exact.mode, c.mode);
            ASSERT_EQ(bigger.depth.size(), static_cast<std::size_t>(kPixels));
            ASSERT_EQ(exact.depth.size(), static_cast<std::size_t>(kPixels));
            EXPECT_EQ(bigger.depth, exact.depth);
            EXPECT_EQ(bigger.gray, exact.gray);
            EXPECT_EQ(bigger.flag, exact.flag);
            const Outputs without = RunWindow(t, c.exact, false);
            EXPECT_FALSE(without.depth == exact.depth && without.gray == exact.gray && without.flag == exact.flag)
                << "the table shows in the outputs";
        }
    }
}

}  // namespace
