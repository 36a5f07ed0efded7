/*
 * Checks the phase-difference stage against plain scalar loops: x is phase 0 minus phase 2, y is
 * phase 3 minus phase 1, optionally smoothed in place by a 3 x 3 mean that keeps calibration
 * blocks apart. A Pdp owns the images, the global block and the parameter record pointing into
 * them; a typical test alters some fields, calls PDP_PhaseDiffProcess or a single step, then
 * compares planes, monitor values and status bits. The mean depends on edge codes, and those
 * depend on a coordinate map, so a test that expects filtering attaches pstCoorMap to the block
 * before the call.
 */
#include "depth/phase_diff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "pixel_buffers.h"

namespace {

using namespace NAMESPACE_CORR;

// 23130 lies outside -4095..4095, the range of differences between Random's default phases, so an
// element that still holds it was not written.
constexpr int16_t kSentinel = 0x5A5A;

// Independent 3 x 3 mean with replicated borders; a neighbour column across a phase edge of
// the centre column is replaced by the centre column.
std::vector<int16_t> ReferenceMean(const std::vector<int16_t>& img, int w, int h, const std::vector<int16_t>& edge) {
    std::vector<int16_t> out(img.size());
    for (int r = 0; r < h; ++r) {
        for (int x = 0; x < w; ++x) {
            int sum = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    // At the left and right borders the clamp already lands on the centre column:
                    // x = 0 with dx = -1 gives column 0 again.
                    int c = std::clamp(x + dx, 0, w - 1);
                    // Bit 0 of a column's code cuts off its right neighbour, bit 1 its left one.
                    // With code 1 at column 39, the columns summed are 38, 39 and 39, in all three
                    // rows, because codes belong to columns and not to pixels.
                    if ((dx == 1 && (edge[x] & 1)) || (dx == -1 && (edge[x] & 2))) c = x;
                    sum += img[std::clamp(r + dy, 0, h - 1) * w + c];
                }
            }
            // The cast truncates toward zero and does not round: a sum of 17 gives 1 and -17 gives
            // -1. The code under test has to truncate the same way, since results are compared
            // exactly.
            out[r * w + x] = static_cast<int16_t>(static_cast<int>(static_cast<float>(sum) * 0.11111111f));
        }
    }
    return out;
}

// A switched-on module with its buffers for w x h and two frequencies, and one frequency's
// phases and outputs.
struct Pdp {
    // Leaves eight sentinel elements behind each output plane to expose writes past the image. The
    // map is filled but not attached to the block, so the mean stays idle until a test sets
    // pstCoorMap. The record keeps raw pointers into ph, x and y, so those vectors must not
    // reallocate while it is in use.
    Pdp(int w, int h, uint8_t f = 0)
        : w(w), h(h), ph(4, std::vector<uint16_t>(w * h)), x(w * h + 8, kSentinel), y(w * h + 8, kSentinel) {
        // The fixed part has to exist first: the per-size buffers are allocated into it, and the
        // switches below are reached through its pstGlbVars.
        block = PDP_AllocateFixGlbBuffers();
        PDP_AllocateDynGlbBuffers(block, w, h, 2);
        block->pstGlbVars->bEnableInitOnce = 1;
        block->pstGlbVars->bEnablePhaseProcess = 1;
        for (int c = 0; c < kRawWidth; ++c) map.iRoiXMapLUT[c] = 100;  // one calibration block
        rec.pThisGlbBuffer = block;
        for (int i = 0; i < 4; ++i) rec.pusPhases[i] = ph[i].data();
        rec.psPhaseDiff[0] = x.data();
        rec.psPhaseDiff[1] = y.data();
        rec.usWidth = static_cast<uint16_t>(w);
        rec.usHeight = static_cast<uint16_t>(h);
        rec.ucFreqID = f;
        rec.ucModFreqsNum = 2;
        rec.ucDepthPhaseNum = 4;
    }
    ~Pdp() {
        void* slot = block;
        PDP_ReleaseGlbBuffers(&slot);
    }
    // The upper bound is inclusive. With the default of 4095 a difference fits easily in int16, so
    // saturation plays no part in the tests that use it.
    void Random(std::mt19937& rng, int maxPhase = 4095) {
        std::uniform_int_distribution<int> d(0, maxPhase);
        for (auto& p : ph)
            for (auto& v : p) v = static_cast<uint16_t>(d(rng));
    }
    // The uint16 operands are promoted to int before subtracting, so a negative difference comes
    // out exact: 100 - 300 is -200.
    std::vector<int16_t> RawX() const {
        std::vector<int16_t> v(w * h);
        for (int p = 0; p < w * h; ++p) v[p] = static_cast<int16_t>(ph[0][p] - ph[2][p]);
        return v;
    }
    // The order is phase 3 minus phase 1, the reverse of the index order used for x; swapping the
    // operands would flip the sign of the plane.
    std::vector<int16_t> RawY() const {
        std::vector<int16_t> v(w * h);
        for (int p = 0; p < w * h; ++p) v[p] = static_cast<int16_t>(ph[3][p] - ph[1][p]);
        return v;
    }
    // Copies the w * h pixels without the sentinel tail, so the result compares directly with RawX
    // or ReferenceMean.
    std::vector<int16_t> X() const { return {x.begin(), x.begin() + w * h}; }
    std::vector<int16_t> Y() const { return {y.begin(), y.begin() + w * h}; }
    std::vector<int16_t> Edges() const { return {block->piPhaseEdgeFlag, block->piPhaseEdgeFlag + w}; }

    int w, h;
    std::vector<std::vector<uint16_t>> ph;
    std::vector<int16_t> x, y;
    COOR_MAP map{};
    PDP_GLB_BUFFERS* block;
    PDP_INOUTPARAS rec{};
};

const auto& kWidths = qo_test::kTailWidths;

TEST(PhaseDiff, DifferencesAtEveryWidthAndTeamSize) {
    std::mt19937 rng(1);
    for (int w : kWidths) {
        for (int team : {1, 3}) {
            Pdp d(w, 3);
            d.Random(rng);
            // The arguments go in as minuend and subtrahend for x, then the same for y, hence the
            // order 0, 2, 3, 1. The length is the whole image, so rows are not handled separately.
            PDP_CalcPhaseDiffPair(d.ph[0].data(), d.ph[2].data(), d.ph[3].data(), d.ph[1].data(), d.x.data(),
                                  d.y.data(), w * 3, team);
            EXPECT_EQ(d.X(), d.RawX()) << w << " " << team;
            EXPECT_EQ(d.Y(), d.RawY()) << w << " " << team;
            // A vector store that ran over the end of the image instead of leaving the rest to the
            // remainder would overwrite these elements.
            for (int i = w * 3; i < w * 3 + 8; ++i) ASSERT_EQ(d.x[i], kSentinel) << w;
        }
    }
}

// Phases of 32768 and more (never delivered by the sensor) saturate alike in the vector
// blocks and the scalar remainder.
TEST(PhaseDiff, VectorAndRemainderSaturateAlike) {
    // 40000 read as int16 is -25536, so x would be 58303 and saturates to 32767, while y would be
    // -58303 and saturates to -32768. Unsigned inputs would give x = -7233 instead. Nine elements
    // are one more than a 128-bit vector holds, so with such vectors the last one takes the scalar
    // path.
    std::vector<uint16_t> a(9, 32767), b(9, 40000);  // 32767 - (-25536) overflows int16
    std::vector<int16_t> x(9), y(9);
    PDP_CalcPhaseDiffPair(a.data(), b.data(), b.data(), a.data(), x.data(), y.data(), 9, 1);
    for (int p = 0; p < 9; ++p) {
        EXPECT_EQ(x[p], 32767) << p;
        EXPECT_EQ(y[p], -32768) << p;
    }
}

TEST(PhaseDiff, ProcessWithoutFilterAndMonitor) {
    std::mt19937 rng(2);
    Pdp d(11, 3);
    d.Random(rng);
    d.block->pstGlbVars->bEnablePhaseProcess = 0;
    d.rec.bEnableMonitorPnt = 1;
    // Index 25 in an image 11 wide is row 2, column 3, as 2 * 11 + 3 = 25. With the mean off, the
    // monitored difference equals the plane value at that pixel.
    d.rec.iMonitorPnt = 25;
    ASSERT_EQ(PDP_PhaseDiffProcess(&d.rec, 0), 0u);
    EXPECT_EQ(d.X(), d.RawX());
    EXPECT_EQ(d.Y(), d.RawY());
    EXPECT_EQ(d.rec.usMonitor_Phase2, d.ph[2][25]);
    EXPECT_EQ(d.rec.sMonitor_PhaseDiff42, d.Y()[25]);
}

TEST(PhaseDiff, TwoPhasesFormTheirDifferencesAroundTheReference) {
    std::mt19937 rng(5);
    for (int w : {9, 17}) {
        Pdp d(w, 3);
        d.Random(rng);
        const int n = w * 3;
        std::vector<uint16_t> ref(n);
        std::uniform_int_distribution<int> level(1900, 2200);
        for (auto& r : ref) r = static_cast<uint16_t>(level(rng));
        d.block->pstGlbVars->bEnablePhaseProcess = 0;
        d.rec.ucDepthPhaseNum = 2;
        d.rec.pusPhases[2] = d.rec.pusPhases[3] = nullptr;  // two-phase frames have no more
        // The reference stands in for both absent phases: x becomes phase 0 minus reference and y
        // reference minus phase 1. That is why the monitor fields for phases 2 and 3 both report
        // the reference below.
        d.rec.pusPhaseFPPN = ref.data();
        d.rec.iPhaseFPPNLen = n;
        d.rec.bEnableMonitorPnt = 1;
        d.rec.iMonitorPnt = n - 1;
        ASSERT_EQ(PDP_PhaseDiffProcess(&d.rec, 0), 0u) << w;
        for (int p = 0; p < n; ++p) {
            ASSERT_EQ(d.X()[p], d.ph[0][p] - ref[p]) << w << " " << p;
            ASSERT_EQ(d.Y()[p], ref[p] - d.ph[1][p]) << w << " " << p;
        }
        EXPECT_EQ(d.x[n], kSentinel);
        EXPECT_EQ(d.rec.usMonitor_Phase2, ref[n - 1]);
        EXPECT_EQ(d.rec.usMonitor_Phase3, ref[n - 1]);
        EXPECT_EQ(d.rec.sMonitor_PhaseDiff42, d.Y()[n - 1]);

        // A reference shorter than the phase images is not read past its end.
        d.rec.iPhaseFPPNLen = n - 1;
        // One element too few is enough to be refused. The status carries two bits, one for the
        // bad input and one for the step that could not run.
        EXPECT_EQ(PDP_PhaseDiffProcess(&d.rec, 0), PDP_FAIL_INVALID_IN_PHASE_IMG | PDP_FAIL_INVALID_CALC_PHASE_DIFF);
    }
}

// A caller that forms the differences itself gets the planes named instead of written when the
// 3 x 3 mean is off, with the same monitored values and status; with the mean on, the planes are
// written as always and no terms are named.
TEST(PhaseDiff, DifferencesLeftToThePipeline) {
    std::mt19937 rng(8);
    for (const int phases : {4, 2}) {
        for (const int filter : {0, 1}) {
            Pdp written(11, 3), left(11, 3);
            written.Random(rng);
            // Both sides have equal sizes, so the copy reuses the existing storage and the phase
            // pointers already in left.rec stay valid.
            left.ph = written.ph;
            std::vector<uint16_t> ref(33, 2055);
            for (Pdp* d : {&written, &left}) {
                d->block->pstGlbVars->pstCoorMap = &d->map;
                d->block->pstGlbVars->bEnablePhaseProcess = static_cast<BBOOL>(filter);
                d->rec.ucDepthPhaseNum = static_cast<uint8_t>(phases);
                d->rec.pusPhaseFPPN = ref.data();
                d->rec.iPhaseFPPNLen = 33;
                d->rec.bEnableMonitorPnt = 1;
                d->rec.iMonitorPnt = 30;
            }
            left.rec.bLeaveDiffsToPipeline = 1;
            SCOPED_TRACE(testing::Message() << phases << " phases, filter " << filter);
            ASSERT_EQ(PDP_PhaseDiffProcess(&written.rec, 0), 0u);
            ASSERT_EQ(PDP_PhaseDiffProcess(&left.rec, 0), 0u);
            const uint16_t* p2 = phases == 4 ? left.ph[2].data() : ref.data();
            const uint16_t* p3 = phases == 4 ? left.ph[3].data() : ref.data();
            // The terms are listed as minuend and subtrahend of x, then of y. With two phases,
            // entries 1 and 2 are therefore both the reference.
            const uint16_t* expected[4] = {left.ph[0].data(), p2, p3, left.ph[1].data()};
            for (int k = 0; k < 4; ++k) EXPECT_EQ(left.rec.pusDiffTerms[k], filter ? nullptr : expected[k]) << k;
            for (int k = 0; k < 4; ++k) EXPECT_EQ(written.rec.pusDiffTerms[k], nullptr) << k;
            if (filter) {
                EXPECT_EQ(left.X(), written.X());
                EXPECT_EQ(left.Y(), written.Y());
            } else {
                // The comparison covers the entire vector including the tail, so a single written
                // element would show.
                EXPECT_EQ(left.x, std::vector<int16_t>(left.x.size(), kSentinel));
                EXPECT_EQ(left.y, std::vector<int16_t>(left.y.size(), kSentinel));
            }
            // The monitored values have to match even where left's planes were not written, so
            // they cannot simply be read back from those planes.
            EXPECT_EQ(left.rec.usMonitor_Phase0, written.rec.usMonitor_Phase0);
            EXPECT_EQ(left.rec.usMonitor_Phase1, written.rec.usMonitor_Phase1);
            EXPECT_EQ(left.rec.usMonitor_Phase2, written.rec.usMonitor_Phase2);
            EXPECT_EQ(left.rec.usMonitor_Phase3, written.rec.usMonitor_Phase3);
            EXPECT_EQ(left.rec.sMonitor_PhaseDiff31, written.rec.sMonitor_PhaseDiff31);
            EXPECT_EQ(left.rec.sMonitor_PhaseDiff42, written.rec.sMonitor_PhaseDiff42);
            EXPECT_EQ(left.rec.sMonitor_PhaseDiff31_Filter, written.rec.sMonitor_PhaseDiff31_Filter);
        }
    }
    // Inputs the differences could not be formed from fail alike, and name no terms.
    for (int broken = 0; broken < 3; ++broken) {
        Pdp d(9, 2);
        d.block->pstGlbVars->bEnablePhaseProcess = 0;
        d.rec.bLeaveDiffsToPipeline = 1;
        if (broken == 0) d.rec.pusPhases[3] = nullptr;
        // An output plane is still required although nothing would be written to it in this mode.
        if (broken == 1) d.rec.psPhaseDiff[1] = nullptr;
        // Phase pointers 2 and 3 are still set here, yet they do not make up for the absent
        // reference once the phase count is 2.
        if (broken == 2) d.rec.ucDepthPhaseNum = 2;  // no reference
        const uint32_t want[] = {PDP_FAIL_INVALID_IN_PHASE_IMG, PDP_FAIL_INVALID_PHASE_DIFF_BUFFER,
                                 PDP_FAIL_INVALID_IN_PHASE_IMG};
        EXPECT_EQ(PDP_PhaseDiffProcess(&d.rec, 0), want[broken] | PDP_FAIL_INVALID_CALC_PHASE_DIFF) << broken;
        for (const uint16_t* t : d.rec.pusDiffTerms) EXPECT_EQ(t, nullptr) << broken;
    }
}

TEST(PhaseDiff, FailureBits) {
    struct Case {
        const char* what;
        uint32_t expected;
    };
    // Apart from the case without a block, an expected status pairs a cause with the step that
    // failed: forming the differences or running the mean. The mean is reached only after the
    // differences succeed, so its failures do not carry the difference bit.
    const Case cases[] = {
        {"no block", PDP_FAIL_INVALID_GLB_VARS_POINTER},
        {"no phase", PDP_FAIL_INVALID_IN_PHASE_IMG | PDP_FAIL_INVALID_CALC_PHASE_DIFF},
        {"empty", PDP_FAIL_INVALID_INSIZE | PDP_FAIL_INVALID_CALC_PHASE_DIFF},
        {"no output", PDP_FAIL_INVALID_PHASE_DIFF_BUFFER | PDP_FAIL_INVALID_CALC_PHASE_DIFF},
        {"two phases without reference", PDP_FAIL_INVALID_IN_PHASE_IMG | PDP_FAIL_INVALID_CALC_PHASE_DIFF},
        {"no filter buffers", PDP_FAIL_INVALID_ALLOCAT_BUFFER | PDP_FAIL_INVALID_PHASE_DIFF_FILTER},
        {"frequency beyond buffers", PDP_FAIL_INVALID_ALLOCAT_BUFFER | PDP_FAIL_INVALID_PHASE_DIFF_FILTER},
        {"image larger than buffers", PDP_FAIL_INVALID_ALLOCAT_BUFFER | PDP_FAIL_INVALID_PHASE_DIFF_FILTER},
    };
    for (const Case& c : cases) {
        Pdp d(9, 2);
        // Without the map the mean would be skipped with status 0, and the three filter cases
        // could not fail as expected.
        d.block->pstGlbVars->pstCoorMap = &d.map;
        const std::string what = c.what;
        std::vector<uint16_t> big(10 * 2);
        if (what == "no block") d.rec.pThisGlbBuffer = nullptr;
        if (what == "no phase") d.rec.pusPhases[3] = nullptr;
        if (what == "empty") d.rec.usHeight = 0;
        if (what == "no output") d.rec.psPhaseDiff[1] = nullptr;
        if (what == "two phases without reference") d.rec.ucDepthPhaseNum = 2;
        if (what == "no filter buffers") {
            std::free(d.block->piEachColSum);
            // The null makes the buffer count as absent and keeps a dangling pointer from reaching
            // the release in ~Pdp.
            d.block->piEachColSum = nullptr;
        }
        // Buffers were allocated for two frequencies, so the usable ids are 0 and 1 and 2 is the
        // first one outside.
        if (what == "frequency beyond buffers") d.rec.ucFreqID = 2;
        if (what == "image larger than buffers") {
            // Codes built for the allocated width by an earlier frame.
            ASSERT_TRUE(PDP_CreatePhaseEdgeFlag(d.block, CORR_PIXEL_PHASE_MODE_OFF, CORR_PIXEL_BINNING_OFF, 9));
            // Disarming the once step keeps the call from rebuilding the codes for width 10, so
            // the size check of the mean itself is what gets tested.
            d.block->pstGlbVars->bEnableInitOnce = 0;
            std::vector<int16_t> bigX(20), bigY(20);
            for (auto& p : d.rec.pusPhases) p = big.data();
            d.rec.psPhaseDiff[0] = bigX.data();
            d.rec.psPhaseDiff[1] = bigY.data();
            d.rec.usWidth = 10;
            EXPECT_EQ(PDP_PhaseDiffProcess(&d.rec, 0), c.expected) << what;
            // The call above has to happen inside this block, because bigX and bigY end with it
            // and the record points into them.
            continue;
        }
        EXPECT_EQ(PDP_PhaseDiffProcess(&d.rec, 0), c.expected) << what;
    }
    EXPECT_EQ(PDP_PhaseDiffProcess(nullptr, 0), static_cast<uint32_t>(PDP_FAIL_INVALID_INPARA));
}

TEST(PhaseDiff, EdgeCodesFromCalibrationColumns) {
    struct Case {
        const char* what;
        CORR_PIXEL_BINNING_MODE binning;
        int offset;             // map[x] = x + offset
        std::vector<int> right;  // columns with code bit 0 (right neighbour in another block)
    };
    // A boundary falls at multiples of 40 in map columns. Offset 20 moves it to x = 20, so column
    // 19 gets bit 0. With 2x2 binning column x counts as 2x, which reaches 40 at x = 20 and 80 at
    // x = 40.
    const Case cases[] = {
        {"one block", CORR_PIXEL_BINNING_OFF, 0, {}},
        {"edge at 40", CORR_PIXEL_BINNING_OFF, 0, {39}},
        {"shifted", CORR_PIXEL_BINNING_OFF, 20, {19}},
        {"2x2 doubles columns", CORR_PIXEL_BINNING_2x2, 0, {19, 39}},
    };
    for (const Case& c : cases) {
        // Forty columns map to 0..39 and stop just short of the boundary; fifty columns cross it.
        const int w = c.what == std::string("one block") ? 40 : 50;
        Pdp d(w, 1);
        for (int x = 0; x < w; ++x) d.map.iRoiXMapLUT[x] = x + c.offset;
        d.block->pstGlbVars->pstCoorMap = &d.map;
        // Codes are not merely added to: leftovers in the first and last column have to be cleared
        // when the codes are built.
        d.block->piPhaseEdgeFlag[0] = d.block->piPhaseEdgeFlag[w - 1] = 3;  // stale codes
        ASSERT_TRUE(PDP_CreatePhaseEdgeFlag(d.block, CORR_PIXEL_PHASE_MODE_OFF, c.binning, w));
        EXPECT_EQ(d.block->pstGlbVars->bHasPhaseEdgeCreated, 1);
        std::vector<int16_t> expected(w, 0);
        for (int r : c.right) {
            // One boundary marks two columns, since the mean must be stopped from both sides: for
            // r = 39, column 39 gets 1 and column 40 gets 2.
            expected[r] |= 1;
            expected[r + 1] |= 2;
        }
        EXPECT_EQ(d.Edges(), expected) << c.what;
    }
    Pdp d(50, 1);
    EXPECT_FALSE(PDP_CreatePhaseEdgeFlag(d.block, CORR_PIXEL_PHASE_MODE_OFF, CORR_PIXEL_BINNING_OFF, 50));  // no map
    d.block->pstGlbVars->pstCoorMap = &d.map;
    EXPECT_FALSE(PDP_CreatePhaseEdgeFlag(d.block, CORR_PIXEL_PHASE_MODE_OFF, CORR_PIXEL_BINNING_OFF, 51));  // too wide
    EXPECT_EQ(d.block->pstGlbVars->bHasPhaseEdgeCreated, 0);
}

// Both difference images are filtered (whatever the team size), every width and height,
// borders against replicated pixels, with and without phase edges.
TEST(PhaseDiff, MeanFilterMatchesReference) {
    std::mt19937 rng(4);
    for (int w : kWidths) {
        for (int h : {1, 2, 3, 5}) {
            for (int withEdges = 0; withEdges <= 1; ++withEdges) {
                Pdp d(w, h, 1);
                d.Random(rng);
                // The map runs 37, 40, 43 and so on, putting the first boundary between columns 0
                // and 1. A constant 5 keeps the whole width in one block.
                for (int x = 0; x < w; ++x) d.map.iRoiXMapLUT[x] = withEdges ? 37 + 3 * x : 5;
                d.block->pstGlbVars->pstCoorMap = &d.map;
                ASSERT_EQ(PDP_PhaseDiffProcess(&d.rec, 0), 0u);
                EXPECT_EQ(d.block->pstGlbVars->bEnableInitOnce, 0);
                const auto edges = d.Edges();
                if (withEdges && w > 2) {
                    // ReferenceMean uses the codes the module built, so if they were all zero the
                    // comparison would still pass without testing an edge. This makes sure one
                    // exists.
                    ASSERT_NE(edges[1], 0);
                }
                EXPECT_EQ(d.X(), ReferenceMean(d.RawX(), w, h, edges)) << w << "x" << h << " " << withEdges;
                EXPECT_EQ(d.Y(), ReferenceMean(d.RawY(), w, h, edges)) << w << "x" << h << " " << withEdges;
                ASSERT_EQ(d.x[w * h], kSentinel);
                ASSERT_EQ(d.y[w * h], kSentinel);
            }
        }
    }
}

// The mean used to assume a team of exactly two threads, one per image: with one thread the
// quadrature image stayed unfiltered. Every team size filters both.
TEST(PhaseDiff, MeanFilterFiltersBothImagesAtAnyTeamSize) {
    for (int team : {1, 2, 3}) {
        // Seeding inside the loop gives each team size the same phases.
        std::mt19937 rng(8);
        Pdp d(37, 5);
        d.Random(rng);
        for (int x = 0; x < 37; ++x) d.map.iRoiXMapLUT[x] = 30 + x;
        d.block->pstGlbVars->pstCoorMap = &d.map;
        // Calling the mean directly bypasses PDP_PhaseDiffProcess, so the codes and the
        // differences have to be prepared here first. The map starts at 30, which places the
        // boundary between columns 9 and 10.
        ASSERT_TRUE(PDP_CreatePhaseEdgeFlag(d.block, CORR_PIXEL_PHASE_MODE_OFF, CORR_PIXEL_BINNING_OFF, 37));
        PDP_CalcPhaseDiffPair(d.ph[0].data(), d.ph[2].data(), d.ph[3].data(), d.ph[1].data(), d.x.data(), d.y.data(),
                              37 * 5, 1);
        uint32_t st = 0;
        detail::PhaseDiffImgMeanFilter(&d.rec, &st, team);
        ASSERT_EQ(st, 0u);
        EXPECT_EQ(d.X(), ReferenceMean(d.RawX(), 37, 5, d.Edges())) << team;
        EXPECT_EQ(d.Y(), ReferenceMean(d.RawY(), 37, 5, d.Edges())) << team;
    }
}

// Without a coordinate map the once step stays armed and the filter waits; the first frame with
// a map builds the codes and filters.
TEST(PhaseDiff, OnceStepRetriesUntilTheMapExists) {
    std::mt19937 rng(6);
    Pdp d(12, 4);
    d.Random(rng);
    ASSERT_EQ(PDP_PhaseDiffProcess(&d.rec, 0), 0u);
    EXPECT_EQ(d.block->pstGlbVars->bEnableInitOnce, 1);
    EXPECT_EQ(d.X(), d.RawX());
    d.block->pstGlbVars->pstCoorMap = &d.map;
    // The differences are formed afresh from the phases before filtering, so the mean is applied
    // once to raw values and not on top of the first frame's output.
    ASSERT_EQ(PDP_PhaseDiffProcess(&d.rec, 0), 0u);
    EXPECT_EQ(d.block->pstGlbVars->bEnableInitOnce, 0);
    EXPECT_EQ(d.X(), ReferenceMean(d.RawX(), 12, 4, std::vector<int16_t>(12, 0)));
}

TEST(PhaseDiff, LifeCycleCounts) {
    Pdp d(10, 4);
    EXPECT_EQ(d.block->uiFixBufferBytes, sizeof(PDP_GLB_BUFFERS) + sizeof(PDP_GLBVAR));
    // The sum is 97, of which 72 is the 10 x 4 image grown by one pixel on every side: (10 + 2) *
    // (4 + 2).
    EXPECT_EQ(d.block->uiDynBufferBytes, 10u + 12u * 6u + 3u + 12u);
    EXPECT_EQ(d.block->uiExpandImgBufferBytes, 72u);
    void* slot = d.block;
    PDP_ReleaseDynBuffers(&slot);
    // Releasing the per-size buffers leaves the block itself alive, so it can be allocated into
    // again and is still released by ~Pdp.
    EXPECT_EQ(slot, d.block);
    EXPECT_EQ(d.block->uiDynBufferBytes, 0u);
    EXPECT_EQ(d.block->psExpandImg, nullptr);
    // The refusal shows only because the buffers were released before: psExpandImg is already null
    // and has to stay so.
    PDP_AllocateDynGlbBuffers(d.block, 10, 4, 5);  // more frequencies than a frame has
    EXPECT_EQ(d.block->psExpandImg, nullptr);
}

}  // namespace
