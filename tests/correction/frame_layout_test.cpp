/*
 * Pins down the frame-layout helpers by comparing their answers with hand-written tables: the
 * sub-frame layout of a use case, the work mode, the calibration text version, the binning type
 * and the match between calibration and work grid. For the layouts, an expected row is built from
 * the id and the phase count P, the same id is sent through the real call into the same struct,
 * and the two are compared field by field. The other tests loop over local case arrays and share
 * no state. Apart from one function-local static table, nothing outlives a test, so the tests can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "correction/frame_layout.h"

using namespace NAMESPACE_CORR;

namespace {

// The burst layout of a use case for P phases per frequency, written out as the layout table
// reads (-1: none).
struct Layout {
    // subFrames is the length of the whole burst. bgPhase is 1 in rows where a frequency has a
    // second run of P images, whose starts are in bgPh, and 0 otherwise.
    int subFrames, freqs, bgPhase, bgNum;
    // Zero-based index of a frequency's first phase image; its P images follow without a gap, so
    // {0, P} with P = 4 means images 0-3 and 4-7.
    std::array<int, 4> phase;
    std::array<int, 4> bgPh;
    // Two slots because a burst can hold two background images, for example one before and one
    // after the phases; a single background uses the first slot.
    std::array<int, 2> bg;
    int gray;
};
// Unused entries must be exactly -1, because the arrays are compared whole and not just up to the
// frequency or background count.
constexpr std::array<int, 4> N4{-1, -1, -1, -1};
constexpr std::array<int, 2> N2{-1, -1};

// The position of a row is its use case id, so rows must stay in id order, 0 to 32; inserting or
// moving one shifts the expectations of those after it.
const std::vector<std::function<Layout(int)>>& ExpectedLayouts() {
    // Rows are functions of P because the indices depend on the phase count. The static is built
    // on first use, and the returned reference stays valid for the rest of the run.
    static const std::vector<std::function<Layout(int)>> rows = {
        [](int) { return Layout{0, 0, 0, 0, N4, N4, N2, -1}; },  // 0: unknown
        [](int) { return Layout{1, 0, 0, 0, N4, N4, N2, 0}; },
        [](int) { return Layout{1, 0, 0, 1, N4, N4, {0, -1}, -1}; },
        [](int) { return Layout{2, 0, 0, 1, N4, N4, {1, -1}, 0}; },
        [](int) { return Layout{2, 0, 0, 1, N4, N4, {0, -1}, 1}; },
        [](int P) { return Layout{P, 1, 0, 0, {0, -1, -1, -1}, N4, N2, -1}; },
        [](int P) { return Layout{P + 1, 1, 0, 0, {0, -1, -1, -1}, N4, N2, P}; },
        [](int P) { return Layout{P + 1, 1, 0, 1, {0, -1, -1, -1}, N4, {P, -1}, -1}; },
        [](int P) { return Layout{P + 2, 1, 0, 1, {0, -1, -1, -1}, N4, {P + 1, -1}, P}; },
        [](int P) { return Layout{P + 2, 1, 0, 1, {0, -1, -1, -1}, N4, {P, -1}, P + 1}; },
        [](int P) { return Layout{P + 3, 1, 0, 2, {3, -1, -1, -1}, N4, {0, 2}, 1}; },
        [](int P) { return Layout{P + 3, 1, 0, 2, {1, -1, -1, -1}, N4, {0, P + 1}, P + 2}; },
        [](int P) { return Layout{P + 4, 1, 0, 2, {2, -1, -1, -1}, N4, {1, P + 3}, 0}; },
        [](int P) { return Layout{2 * P, 1, 1, 0, {0, -1, -1, -1}, {P, -1, -1, -1}, N2, -1}; },
        [](int P) { return Layout{2 * P + 1, 1, 1, 0, {0, -1, -1, -1}, {P, -1, -1, -1}, N2, 2 * P}; },
        [](int P) { return Layout{2 * P, 2, 0, 0, {0, P, -1, -1}, N4, N2, -1}; },
        [](int P) { return Layout{2 * P + 1, 2, 0, 0, {0, P, -1, -1}, N4, N2, 2 * P}; },
        [](int P) { return Layout{2 * P + 1, 2, 0, 1, {0, P, -1, -1}, N4, {2 * P, -1}, -1}; },
        [](int P) { return Layout{2 * P + 2, 2, 0, 1, {0, P + 1, -1, -1}, N4, {2 * P + 1, -1}, P}; },
        [](int P) { return Layout{2 * P + 2, 2, 0, 1, {0, P + 1, -1, -1}, N4, {P, -1}, 2 * P + 1}; },
        [](int P) { return Layout{4 * P, 2, 1, 0, {0, 2 * P, -1, -1}, {P, 3 * P, -1, -1}, N2, -1}; },
        [](int P) { return Layout{4 * P + 1, 2, 1, 0, {0, 2 * P, -1, -1}, {P, 3 * P + 1, -1, -1}, N2, 3 * P}; },
        [](int P) {
            // With P = 4 this burst fills 18 images: phases 0-3, gray 4, second run 5-8, then for
            // the other frequency phases 9-12, background 13, second run 14-17.
            return Layout{4 * P + 2, 2, 1, 1, {0, 2 * P + 1, -1, -1}, {P + 1, 3 * P + 2, -1, -1}, {3 * P + 1, -1}, P};
        },
        [](int P) { return Layout{3 * P, 3, 0, 0, {0, P, 2 * P, -1}, N4, N2, -1}; },
        [](int P) { return Layout{3 * P + 1, 3, 0, 0, {0, P, 2 * P, -1}, N4, N2, 3 * P}; },
        [](int P) { return Layout{3 * P + 1, 3, 0, 1, {0, P, 2 * P, -1}, N4, {3 * P, -1}, -1}; },
        [](int P) { return Layout{3 * P + 2, 3, 0, 1, {0, P, 2 * P + 1, -1}, N4, {3 * P + 1, -1}, 2 * P}; },
        [](int P) { return Layout{3 * P + 2, 3, 0, 1, {0, P, 2 * P + 1, -1}, N4, {2 * P, -1}, 3 * P + 1}; },
        [](int P) { return Layout{4 * P, 4, 0, 0, {0, P, 2 * P, 3 * P}, N4, N2, -1}; },
        [](int P) { return Layout{4 * P + 1, 4, 0, 0, {0, P, 2 * P, 3 * P}, N4, N2, 4 * P}; },
        [](int P) { return Layout{4 * P + 1, 4, 0, 1, {0, P, 2 * P, 3 * P}, N4, {4 * P, -1}, -1}; },
        [](int P) { return Layout{4 * P + 2, 4, 0, 1, {0, P, 2 * P, 3 * P + 1}, N4, {4 * P + 1, -1}, 3 * P}; },
        [](int P) { return Layout{4 * P + 2, 4, 0, 1, {0, P, 2 * P, 3 * P + 1}, N4, {3 * P, -1}, 4 * P + 1}; },
    };
    return rows;
}

Layout Query(int id, int p) {
    // The 99s are not valid answers here, so a count the call forgets to write shows up as a
    // mismatch. Only phaseNum carries input, although it too is passed by pointer.
    unsigned char sub = 99, freqs = 99, phaseNum = static_cast<unsigned char>(p), bgPh = 99, bgNum = 99;
    // Starting from 7 instead of -1 makes the call write the -1 of unused entries itself.
    signed char phase[4] = {7, 7, 7, 7}, bgPhase[4] = {7, 7, 7, 7}, bg[2] = {7, 7}, gray = 7;
    GLB_GetThisUsecaseFrameMode(static_cast<unsigned char>(id), &sub, &freqs, &phaseNum, &bgPh, &bgNum, phase,
                                bgPhase, bg, &gray);
    EXPECT_EQ(phaseNum, p) << "the phase count is read, never written";
    // The values are signed char, so -1 is still -1 after widening to int and compares equal to
    // the table.
    return Layout{sub, freqs, bgPh, bgNum, {phase[0], phase[1], phase[2], phase[3]},
                  {bgPhase[0], bgPhase[1], bgPhase[2], bgPhase[3]}, {bg[0], bg[1]}, gray};
}

// Non-fatal checks, so one wrong row reports its differing fields together; the caller's trace
// message supplies the id and P.
void ExpectLayout(const Layout& got, const Layout& want) {
    EXPECT_EQ(got.subFrames, want.subFrames);
    EXPECT_EQ(got.freqs, want.freqs);
    EXPECT_EQ(got.bgPhase, want.bgPhase);
    EXPECT_EQ(got.bgNum, want.bgNum);
    EXPECT_EQ(got.phase, want.phase);
    EXPECT_EQ(got.bgPh, want.bgPh);
    EXPECT_EQ(got.bg, want.bg);
    EXPECT_EQ(got.gray, want.gray);
}

}  // namespace

TEST(UsecaseTable, EveryIdForBothPhaseCounts) {
    for (int p : {2, 4}) {
        // Id 33 is one past the last row and must be answered like id 0. The table is therefore
        // not indexed with it below, which would read out of bounds.
        for (int id = 0; id <= 33; ++id) {
            SCOPED_TRACE(::testing::Message() << "id " << id << " P " << p);
            const Layout want = id <= 32 ? ExpectedLayouts()[id](p) : ExpectedLayouts()[0](p);
            ExpectLayout(Query(id, p), want);
            // The two short queries must agree with the full layout, otherwise a caller could size
            // a burst differently from how it is indexed.
            EXPECT_EQ(GLB_GetThisUsecaseImagesNum(static_cast<unsigned char>(id), static_cast<unsigned char>(p)),
                      want.subFrames);
            EXPECT_EQ(GLB_GetThisUsecaseModFreqsNum(static_cast<unsigned char>(id)), want.freqs);
        }
    }
    // The largest bursts: 18 sub-frames.
    EXPECT_EQ(GLB_GetThisUsecaseImagesNum(CORR_USECASE_ID_DF_BGPH_BG_GRAY, 4), 18);
    // 255 is the largest id an unsigned char can hold; an unknown id has zero images.
    EXPECT_EQ(GLB_GetThisUsecaseImagesNum(255, 4), 0);
}

TEST(UsecaseTable, MissingOutputPointerLeavesEverythingUntouched) {
    unsigned char sub = 99, freqs = 99, p = 4, bgPh = 99;
    signed char phase[4] = {7, 7, 7, 7}, bgPhase[4] = {7, 7, 7, 7}, gray = 7;
    // Both the background count and the background index array are null here, and the outputs must
    // keep their starting values.
    GLB_GetThisUsecaseFrameMode(CORR_USECASE_ID_SF, &sub, &freqs, &p, &bgPh, nullptr, phase, bgPhase, nullptr, &gray);
    EXPECT_EQ(sub, 99);
    EXPECT_EQ(phase[0], 7);
    // The background count alone may be missing.
    signed char bg[2] = {7, 7};
    // The variables still hold 99 and 7 from above, so the values checked next come from this
    // call. With P = 4 the burst has P + 1 = 5 images and the background is at index 4.
    GLB_GetThisUsecaseFrameMode(CORR_USECASE_ID_SF_BG, &sub, &freqs, &p, &bgPh, nullptr, phase, bgPhase, bg, &gray);
    EXPECT_EQ(sub, 5);
    EXPECT_EQ(bg[0], 4);
}

TEST(WorkMode, FromFrequenciesGrayAndBackgrounds) {
    struct Case {
        int freqs, gray, bg;
        ARITH_WORK_MODE mode;
    };
    // One to four frequencies decide the mode alone, whatever gray and background say: {2, 1, 1}
    // is still dual frequency. Gray and background matter only at zero frequencies, and five is
    // unknown rather than clamped.
    const Case cases[] = {
        {1, 0, 0, WORK_MODE_SFREQ}, {2, 1, 1, WORK_MODE_DFREQ}, {3, 0, 0, WORK_MODE_TFREQ},
        {4, 1, 0, WORK_MODE_FFREQ}, {5, 0, 0, WORK_MODE_UNKNOWN}, {0, 1, 2, WORK_MODE_GRAY_BG},
        {0, 1, 0, WORK_MODE_GRAY},  {0, 0, 1, WORK_MODE_BG},      {0, 0, 0, WORK_MODE_UNKNOWN},
        {0, 2, 0, WORK_MODE_UNKNOWN},  // the gray flag counts only as 1
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GLB_SetArithWorkMode(c.freqs, c.gray, c.bg), c.mode) << c.freqs << " " << c.gray << " " << c.bg;
    }
}

TEST(CaliParasVersion, RecognisesTheTextAtByteFour) {
    struct Case {
        const char* text;
        CALI_PARAS_VERSION version;
    };
    // The first four bytes are ignored, and a tag at byte 0 is not accepted. The first and third
    // rows share CALI0300, so the longer text with " V1" has to be told apart before the shorter
    // one matches.
    const Case cases[] = {
        {"xxxxCALI0300 V1", CALI_PARAS_V3_1},  // begins like the older layout
        {"xxxxCALI0301....", CALI_PARAS_V3_1},
        {"xxxxCALI0300....", CALI_PARAS_V3},
        {"xxxxCALI0302....", CALI_PARAS_UNKNOWN},
        {"CALI0300........", CALI_PARAS_UNKNOWN},
    };
    for (const Case& c : cases) EXPECT_EQ(GLB_GetCaliParasVersion(c.text), c.version) << c.text;
    EXPECT_EQ(GLB_GetCaliParasVersion(nullptr), CALI_PARAS_UNKNOWN);
}

TEST(CaliBinningType, CorrectedFromTheSizeRatio) {
    struct Case {
        int rawW, rawH, w, h, stored, want;
    };
    // The ratio of raw to calibrated size decides, not the stored type. The mode names give rows
    // first: 640/320 = 2 across and 480/480 = 1 down is 1x2. For 213 x 160 the integer ratios are
    // 3 and 3, which is no known binning, so the type becomes OFF.
    const Case cases[] = {
        {640, 480, 320, 480, CORR_PIXEL_BINNING_OFF, CORR_PIXEL_BINNING_1x2},
        {640, 480, 640, 240, CORR_PIXEL_BINNING_OFF, CORR_PIXEL_BINNING_2x1},
        {640, 480, 320, 240, CORR_PIXEL_BINNING_4x4, CORR_PIXEL_BINNING_2x2},
        {640, 480, 160, 120, CORR_PIXEL_BINNING_OFF, CORR_PIXEL_BINNING_4x4},
        {640, 480, 640, 480, CORR_PIXEL_BINNING_2x2, CORR_PIXEL_BINNING_OFF},
        {640, 480, 213, 160, CORR_PIXEL_BINNING_2x2, CORR_PIXEL_BINNING_OFF},  // 3 x 3: no binning
        {640, 480, 0, 480, CORR_PIXEL_BINNING_2x2, CORR_PIXEL_BINNING_2x2},    // zero size: unchanged
    };
    for (const Case& c : cases) {
        // The type is corrected in place, so a case starts from its own copy of the stored value.
        unsigned char type = static_cast<unsigned char>(c.stored);
        GLB_CheckAndCorrectCaliBinningType(&type, c.rawW, c.rawH, c.w, c.h, nullptr);
        EXPECT_EQ(type, c.want) << c.w << "x" << c.h;
    }
}

TEST(PixelModeMatch, CalibrationAgainstWorkGrid) {
    // The calibrated size stays 640 x 480 in these cases, even with binning; only the region
    // start, the low-resolution step and the binning vary.
    const auto cali = [](int sx, int sy, int mx, int my, CORR_PIXEL_BINNING_MODE b) {
        GLB_CALI_SENSOR_STATUS s{};
        s.usCaliWidth = 640;
        s.usCaliHeight = 480;
        s.usCaliPixelRoiStartX = static_cast<unsigned short>(sx);
        s.usCaliPixelRoiStartY = static_cast<unsigned short>(sy);
        s.ucCaliPixelLowResoStepX = static_cast<unsigned char>(mx);
        s.ucCaliPixelLowResoStepY = static_cast<unsigned char>(my);
        s.eCaliBinningMode = b;
        return s;
    };
    // The work status gets no size here; the output width and height go to the call as separate
    // arguments.
    const auto work = [](int sx, int sy, int mx, int my, CORR_PIXEL_BINNING_MODE b) {
        GLB_WORK_SENSOR_STATUS s{};
        s.usPixelRoiStartX = static_cast<unsigned short>(sx);
        s.usPixelRoiStartY = static_cast<unsigned short>(sy);
        s.ucPixelLowResoStepX = static_cast<unsigned char>(mx);
        s.ucPixelLowResoStepY = static_cast<unsigned char>(my);
        s.ePixelBinningMode = b;
        return s;
    };
    struct Case {
        GLB_CALI_SENSOR_STATUS c;
        GLB_WORK_SENSOR_STATUS w;
        int outW, outH;
        CALI_CORR_PIXEL_MODE want;
    };
    const auto off = CORR_PIXEL_BINNING_OFF;
    const auto b22 = CORR_PIXEL_BINNING_2x2;
    // A full, unbinned calibration also serves cropped, binned or stepped work grids. A binned one
    // needs the same binning and both region starts at zero. One taken on a region with steps
    // needs equal start, step and binning, and an output no larger than the calibration, so width
    // 641 against 640 fails. The 316 x 238 output is (640 - 8) / 2 by (480 - 4) / 2.
    const Case cases[] = {
        {cali(0, 0, 1, 1, off), work(0, 0, 1, 1, off), 640, 480, CALI_CORR_FULL_OFF},
        {cali(0, 0, 1, 1, off), work(8, 0, 1, 1, off), 632, 480, CALI_FULL_OFF_ONLY},
        {cali(0, 0, 1, 1, off), work(0, 0, 1, 1, b22), 320, 480, CALI_FULL_OFF_ONLY},
        {cali(0, 0, 1, 1, off), work(0, 0, 2, 1, off), 320, 480, CALI_FULL_OFF_ONLY},
        {cali(0, 0, 1, 1, b22), work(0, 0, 1, 1, b22), 320, 480, CALI_CORR_BINNING_ONLY},
        {cali(0, 0, 1, 1, b22), work(0, 0, 1, 1, CORR_PIXEL_BINNING_1x2), 320, 480, CALI_CORR_DISMATCH},
        {cali(0, 0, 1, 1, b22), work(4, 0, 1, 1, b22), 320, 480, CALI_CORR_DISMATCH},
        {cali(2, 0, 1, 1, b22), work(0, 0, 1, 1, b22), 320, 480, CALI_CORR_DISMATCH},
        {cali(8, 4, 2, 2, off), work(8, 4, 2, 2, off), 316, 238, CALI_CORR_RR_ONLY},
        {cali(8, 4, 2, 2, off), work(8, 4, 2, 2, off), 641, 238, CALI_CORR_DISMATCH},  // output wider
        {cali(8, 4, 2, 2, off), work(8, 4, 2, 1, off), 316, 238, CALI_CORR_DISMATCH},
        {cali(8, 4, 2, 2, off), work(0, 0, 1, 1, off), 640, 480, CALI_CORR_DISMATCH},
        {cali(8, 4, 2, 2, off), work(8, 4, 2, 2, b22), 316, 238, CALI_CORR_DISMATCH},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // The index is printed on failure because several cases share the same sizes and expected
        // mode.
        EXPECT_EQ(GLB_IsCaliAndCorrPixelModeMatch(&c.c, &c.w, static_cast<unsigned short>(c.outW),
                                                  static_cast<unsigned short>(c.outH)),
                  c.want)
            << "case " << i;
    }
}
