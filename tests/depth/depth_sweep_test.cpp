// Ideal phase samples of known distances over one whole cycle, through the phase differences
// and the single-frequency pipeline, in the four-phase and the two-phase mode.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "depth/calc_depth.h"
#include "depth/phase_diff.h"
#include "depth/sf_pipeline.h"

namespace {

using namespace NAMESPACE_CORR;

constexpr double kFreqMHz = 100.0;
constexpr double kUnitMM = 150000.0071246177 / kFreqMHz / 30000.0;  // mm per distance step
constexpr double kCycleMM = 30000.0 * kUnitMM;

struct Scene {
    explicit Scene(int n) : n(n), ph(4, std::vector<uint16_t>(n)), ref(n), distMM(n) {
        // Sample k of a pixel at phase angle a: A + B cos(a + k pi / 2), so that
        // P0 - P2 = 2B cos a and P3 - P1 = 2B sin a; the two-phase reference is A.
        for (int p = 0; p < n; ++p) {
            distMM[p] = kCycleMM * p / n;
            const double a = 2 * M_PI * distMM[p] / kCycleMM;
            for (int k = 0; k < 4; ++k) ph[k][p] = static_cast<uint16_t>(std::lround(kA + kB * std::cos(a + k * M_PI / 2)));
            ref[p] = kA;
        }
    }
    static constexpr int kA = 2048, kB = 1500;
    int n;
    std::vector<std::vector<uint16_t>> ph;
    std::vector<uint16_t> ref;
    std::vector<double> distMM;
};

// Depth and amplitude of the plain pipeline without corrections.
void Pipeline(const std::vector<int16_t>& x, const std::vector<int16_t>& y, int n, std::vector<int32_t>& depth,
              std::vector<uint16_t>& amp) {
    std::vector<int32_t> lut(kAtan2LutLen), zeroImg(n, 0), zeroWig(10, 0);
    CD_CalcAtan2LUT_DistLSB(lut.data());
    std::vector<FLAG_PIXEL> flag(n);
    depth.assign(n, -1);
    amp.assign(n, 0);
    SP_INPARAS in{};
    in.psPhaseDiff[0] = const_cast<int16_t*>(x.data());
    in.psPhaseDiff[1] = const_cast<int16_t*>(y.data());
    in.usInWidth = in.usOutWidth = static_cast<uint16_t>(n);
    in.usInHeight = in.usOutHeight = 1;
    in.fUnitOfDepth = static_cast<float>(kUnitMM);
    SP_OUTPARAS out{depth.data(), amp.data(), flag.data()};
    SP_FRMPARAS frm{};
    frm.piAtan2LUT = lut.data();
    frm.piLUTErrLSB = zeroWig.data();
    frm.iLUTErrLSBLen = 10;
    frm.piFPPNErrImageLSB = zeroImg.data();
    frm.iTeamSize = 2;
    SP_Pipeline(&in, &out, &frm);
}

void ExpectDistances(const Scene& s, const std::vector<int32_t>& depth, double tolSteps) {
    for (int p = 0; p < s.n; ++p) {
        const double expected = s.distMM[p] / kUnitMM;
        double diff = std::fabs(depth[p] - expected);
        diff = std::min(diff, 30000.0 - diff);  // 0 and 30000 are the same distance
        ASSERT_LE(diff, tolSteps) << "pixel " << p << " at " << s.distMM[p] << " mm";
        ASSERT_GE(depth[p], 0);
        ASSERT_LT(depth[p], 30000);
    }
}

TEST(DepthSweep, FourPhasesThroughThePhaseDifferenceModule) {
    const int n = 1203;  // not a multiple of 8 or 4: both the vector and scalar parts see the sweep
    Scene s(n);
    std::vector<int16_t> x(n), y(n);
    PDP_GLB_BUFFERS* block = PDP_AllocateFixGlbBuffers();
    ASSERT_NE(block, nullptr);
    PDP_INOUTPARAS rec{};
    rec.pThisGlbBuffer = block;
    for (int k = 0; k < 4; ++k) rec.pusPhases[k] = s.ph[k].data();
    rec.psPhaseDiff[0] = x.data();
    rec.psPhaseDiff[1] = y.data();
    rec.usWidth = static_cast<uint16_t>(n);
    rec.usHeight = 1;
    rec.ucDepthPhaseNum = 4;
    ASSERT_EQ(PDP_PhaseDiffProcess(&rec, 0), 0u);  // filter off: no buffers, codes not built

    std::vector<int32_t> depth;
    std::vector<uint16_t> amp;
    Pipeline(x, y, n, depth, amp);
    // Rounded samples move x and y by at most 1 of 2B = 3000 (about 2 steps), the table by 2.
    ExpectDistances(s, depth, 5.0);
    for (int p = 0; p < n; ++p) ASSERT_NEAR(amp[p], Scene::kB, 2) << p;  // (2B + 1.5) / 2
    void* slot = block;
    PDP_ReleaseGlbBuffers(&slot);
}

TEST(DepthSweep, TwoPhasesAgainstTheReference) {
    const int n = 1203;
    Scene s(n);
    std::vector<int16_t> x(n), y(n);
    // x = P0 - R = B cos a, y = R - P1 = B sin a.
    PDP_CalcPhaseDiffPair(s.ph[0].data(), s.ref.data(), s.ref.data(), s.ph[1].data(), x.data(), y.data(), n, 3);
    std::vector<int32_t> depth;
    std::vector<uint16_t> amp;
    Pipeline(x, y, n, depth, amp);
    ExpectDistances(s, depth, 6.0);
    for (int p = 0; p < n; ++p) ASSERT_NEAR(amp[p], Scene::kB / 2, 2) << p;
}

}  // namespace
