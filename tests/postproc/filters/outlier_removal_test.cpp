// Outlier and fly-pixel removal: level thresholds, the run-of-8 rule against the row
// remainder, classes, repair, borders, and results independent of lanes and team size.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "base/shared_team.h"
#include "postproc/filters/dynamic_buffers.h"
#include "postproc/filters/local_base.h"
#include "postproc/filters/outlier_removal.h"
#include "pp_scene.h"
#include "temp_workdir.h"

using namespace NAMESPACE_PP;

namespace {

// A module block and shared planes as the handle would hold them for w x h.
struct Rig {
    RDO_GLB_BUFFERS* block = nullptr;
    std::vector<uint16_t> expDepth;
    std::vector<FLAG_PIXEL> expFlag;
    GLB_DYN_BUFFERS shared{};

    Rig(int w, int h) {
        block = static_cast<RDO_GLB_BUFFERS*>(RDO_AllocateFixGlbBuffers());
        RDO_InitGlbVars(block);
        EXPECT_TRUE(RDO_AllocateDynGlbBuffers(block, w, h));
        const Global_Dynamic_Buffer_Bytes b = GLB_DynBufferBytes(w, h);
        expDepth.assign(b.pusExpandImgTemp / 2, 0);
        expFlag.assign(b.pucExpandFlagTemp, FLAG_PIXEL{});
        shared.pusExpandImgTemp = expDepth.data();
        shared.pucExpandFlagTemp = expFlag.data();
        shared.stBytes = b;
    }
    ~Rig() {
        void* p = block;
        RDO_ReleaseGlbBuffers(&p);
    }
    RDO_INPARAS In(BBOOL style) { return RDO_INPARAS{block, &shared, style}; }
};

struct Frame {
    int w, h;
    std::vector<uint16_t> depth;
    std::vector<FLAG_PIXEL> flag;
    Frame(int w_, int h_, uint16_t d, uint8_t f = 0) : w(w_), h(h_), depth(w_ * h_, d), flag(w_ * h_) {
        for (auto& x : flag) x.ucFlagValue = f;
    }
    uint16_t& D(int x, int y) { return depth[y * w + x]; }
    uint8_t& F(int x, int y) { return flag[y * w + x].ucFlagValue; }
};

RECT16S Rect(int xl, int yt, int xr, int yb) {
    return RECT16S{static_cast<int16_t>(xl), static_cast<int16_t>(yt), static_cast<int16_t>(xr),
                   static_cast<int16_t>(yb)};
}

void RunModule(Rig& rig, Frame& f, RECT16S roi, int level, BBOOL style, int team = 1,
         RDO_RunKernel runs = RDO_RUNS_VECTOR, float unit = 1.0f) {
    RDO_INPARAS in = rig.In(style);
    RDO_OUTPARAS out{};
    RDO_RemoveDepthOutliers(f.depth.data(), f.flag.data(), &in, f.w, f.h, roi, unit,
                            static_cast<PP_DENOISE_LEVEL>(level), PP_DENOISE_LEVEL_0, 0, &out, 0,
                            team, runs);
    EXPECT_EQ(out.bRepairDepthOutlierSucc, 0);
}

}  // namespace

TEST(OutlierRemoval, LevelThresholdsAndUnits) {
    Rig rig(8, 8);
    struct Case {
        int level;
        int r, box, fly, single;
    } cases[] = {{0, 1, 3, 6, 4}, {1, 1, 3, 6, 4}, {2, 1, 2, 7, 5}, {3, 2, 7, 23, 15},
                 {4, 2, 4, 23, 15}, {5, 2, 3, 23, 15}, {9, 2, 3, 23, 15}};
    for (const Case& c : cases) {
        RDO_LevelThresholds th{};
        ASSERT_TRUE(RDO_CalcLevelThresholds(rig.block->pstGlbVars, static_cast<PP_DENOISE_LEVEL>(c.level),
                                            1.0f, &th));
        EXPECT_EQ(th.r, c.r) << c.level;
        EXPECT_EQ(th.s3DBoxCntTsh, c.box) << c.level;
        EXPECT_EQ(th.iNearFlyPixNumTsh, c.fly) << c.level;
        EXPECT_EQ(th.iNearSingleFPNumTsh, c.single) << c.level;
    }
    RDO_LevelThresholds th{};
    RDO_CalcLevelThresholds(rig.block->pstGlbVars, PP_DENOISE_LEVEL_1, 1.0f, &th);
    EXPECT_EQ(th.usMinLSB, 45);
    EXPECT_EQ(th.usMaxLSB, 500);
    RDO_CalcLevelThresholds(rig.block->pstGlbVars, PP_DENOISE_LEVEL_1, 0.0f, &th);
    EXPECT_EQ(th.usMinLSB, 900) << "a zero unit counts as 0.05 mm";
    RDO_CalcLevelThresholds(rig.block->pstGlbVars, PP_DENOISE_LEVEL_1, 1e-5f, &th);
    EXPECT_EQ(th.usMaxLSB, 65535) << "saturates instead of converting out of range";
    EXPECT_FALSE(RDO_CalcLevelThresholds(nullptr, PP_DENOISE_LEVEL_1, 1.0f, &th));
}

// Level 1, 1 mm per step: depth 320 against neighbours 21 counts away. In a run of 8 the
// threshold is min(320 >> 4, 45) = 20, so six neighbours stand apart and the pixel is a fly
// pixel; in the row remainder it is raised to 45 >> 1 = 22 and none does.
TEST(OutlierRemoval, RunOfEightUsesTheThresholdWithoutLowerBound) {
    for (int regionWidth : {8, 7}) {
        Rig rig(12, 3);
        Frame f(12, 3, 341);
        for (int x = 0; x < 12; ++x) f.D(x, 1) = 320;
        RDO_LevelThresholds th{};
        RDO_CalcLevelThresholds(rig.block->pstGlbVars, PP_DENOISE_LEVEL_1, 1.0f, &th);
        int32_t off[9];
        for (int k = 0; k < 9; ++k) off[k] = (k / 3 - 1) * 12 + (k % 3 - 1);
        RDO_WorkGeometry g{f.depth.data(), nullptr, 12, 3, Rect(1, 1, regionWidth, 1), 0, 12};
        for (RDO_RunKernel runs : {RDO_RUNS_VECTOR, RDO_RUNS_SCALAR}) {
            RDO_FindDepthFlyPixer(f.flag.data(), g, th, off, 1, runs);
            for (int x = 1; x <= regionWidth; ++x)
                EXPECT_EQ(f.F(x, 1), regionWidth == 8 ? 0x40 : 0) << regionWidth << " x " << x;
        }
    }
}

// A zero depth inside a run is always a fly pixel; in the remainder a zero pixel among zeros
// is not (the threshold 22 is never reached).
TEST(OutlierRemoval, ZeroDepthIsAFlyPixelOnlyInsideRuns) {
    Rig rig(16, 3);
    Frame f(16, 3, 0);
    RDO_LevelThresholds th{};
    RDO_CalcLevelThresholds(rig.block->pstGlbVars, PP_DENOISE_LEVEL_1, 1.0f, &th);
    int32_t off[9];
    for (int k = 0; k < 9; ++k) off[k] = (k / 3 - 1) * 16 + (k % 3 - 1);
    RDO_WorkGeometry g{f.depth.data(), nullptr, 16, 3, Rect(1, 1, 14, 1), 0, 16};
    RDO_FindDepthFlyPixer(f.flag.data(), g, th, off, 1, RDO_RUNS_VECTOR);
    for (int x = 1; x <= 14; ++x) EXPECT_EQ(f.F(x, 1), x <= 8 ? 0x40 : 0x00) << x;
}

// Classes from weighted flag sums at level 1 (isolated <= 4 < middling <= 6 < dense): a pixel
// with bit 7 and not bit 6 weighs 2 and is itself only cleared of bits 3, 4 and 6.
TEST(OutlierRemoval, DilationClassesByWeightedSums) {
    struct Case {
        int abnormalNeighbours;
        uint8_t centre;
    } cases[] = {{0, 0x08}, {1, 0x08}, {2, 0x10}, {3, 0x40}};
    for (const Case& c : cases) {
        Rig rig(5, 5);
        Frame f(5, 5, 1000);
        f.F(2, 2) = 0x40 | 0x01 | 0x18;  // own bits 3 and 4 are replaced, bit 0 kept
        const int nb[3][2] = {{1, 1}, {3, 1}, {2, 3}};
        for (int k = 0; k < c.abnormalNeighbours; ++k) f.F(nb[k][0], nb[k][1]) = 0x80 | 0x10;
        std::vector<FLAG_PIXEL> snap = f.flag;
        RDO_LevelThresholds th{};
        RDO_CalcLevelThresholds(rig.block->pstGlbVars, PP_DENOISE_LEVEL_1, 1.0f, &th);
        RDO_WorkGeometry g{f.depth.data(), snap.data(), 5, 5, Rect(1, 1, 3, 3), 0, 5};
        RDO_FlagDilate(f.flag.data(), g, th, rig.block->pucRowCache, rig.block->pusEachColSum);
        EXPECT_EQ(f.F(2, 2), c.centre | 0x01) << c.abnormalNeighbours;
        for (int k = 0; k < c.abnormalNeighbours; ++k) EXPECT_EQ(f.F(nb[k][0], nb[k][1]), 0x80);
    }
}

// An isolated spike takes the median of its sound window (upper middle of 8 values).
TEST(OutlierRemoval, IsolatedSpikeTakesTheNeighbourMedian) {
    for (BBOOL style : {0, 1}) {
        Rig rig(12, 10);
        Frame f(12, 10, 1000);
        const uint16_t around[8] = {1003, 1001, 1007, 1000, 1005, 1002, 1006, 1004};
        int k = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (dx || dy) f.D(5 + dx, 5 + dy) = around[k++];
        f.D(5, 5) = 3000;
        RunModule(rig, f, Rect(0, 0, 11, 9), 1, style);
        EXPECT_EQ(f.D(5, 5), 1004) << "sorted 1000..1007, place 4";
        EXPECT_EQ(f.F(5, 5), 0x08);
        int marked = 0;
        for (const FLAG_PIXEL& p : f.flag) marked += p.ucFlagValue != 0;
        EXPECT_EQ(marked, 1);
    }
}

// Full-frame region: the module works on replicated-border copies, so a corner spike sees
// three copies of itself and five sound pixels, and is repaired from those.
TEST(OutlierRemoval, CornerSpikeSeesReplicatedBorder) {
    Rig rig(9, 9);
    Frame f(9, 9, 2000);
    f.D(0, 0) = 6000;
    f.D(1, 0) = 2010;
    f.D(0, 1) = 2004;
    RunModule(rig, f, Rect(0, 0, 8, 8), 1, 1);
    // Sound values: (1,0) twice (its replica above), (0,1) twice (its replica left), (1,1).
    EXPECT_EQ(f.D(0, 0), 2004);
    EXPECT_EQ(f.F(0, 0), 0x08);
}

// Regression: a pixel marked for repair with no sound pixel in its window kept whatever the
// scratch held from an earlier pixel; it now keeps its own depth. The 2 x 2 spike block sits in
// the corner of a 3 x 3 region whose surroundings carry bit 4 (not a repair source).
TEST(OutlierRemoval, RepairWithoutSoundNeighbourKeepsTheDepth) {
    Rig rig(7, 7);
    Frame f(7, 7, 1000, 0x10);
    for (int y = 2; y <= 3; ++y)
        for (int x = 2; x <= 3; ++x) f.D(x, y) = 5000;
    RunModule(rig, f, Rect(2, 2, 4, 4), 1, 1);
    EXPECT_EQ(f.D(2, 2), 5000) << "no sound neighbour";
    EXPECT_EQ(f.D(3, 2), 1000);
    EXPECT_EQ(f.D(2, 3), 1000);
    EXPECT_EQ(f.D(3, 3), 1000);
    for (int y = 2; y <= 3; ++y)
        for (int x = 2; x <= 3; ++x) EXPECT_EQ(f.F(x, y), 0x08);
    EXPECT_EQ(f.F(1, 1), 0x10) << "outside the region";
}

TEST(OutlierRemoval, RegionSmallerThanTheWindowChangesNothing) {
    Rig rig(20, 20);
    std::mt19937 rng(7);
    Frame f(20, 20, 0);
    for (auto& d : f.depth) d = static_cast<uint16_t>(rng() % 4000);
    const Frame before = f;
    RunModule(rig, f, Rect(3, 3, 6, 12), 3, 0);  // 4 wide, level 3 needs 5
    EXPECT_EQ(f.depth, before.depth);
    for (std::size_t i = 0; i < f.flag.size(); ++i)
        EXPECT_EQ(f.flag[i].ucFlagValue, before.flag[i].ucFlagValue);
}

// Lanes and team size never change a result; pixels outside the region keep depth and flags.
// Spikes in every eighth pixel keep nearly every run busy; one in 97 over low noise leaves most
// runs quiet (skipped by the vector form), and the widest frames span more than one chunk of runs.
TEST(OutlierRemoval, SameResultForLanesAndTeamSizesOnTailWidths) {
    struct Texture {
        unsigned spikeEvery, noise;
    };
    std::mt19937 rng(11);
    for (int w : {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 271, 300}) {
        for (int level : {1, 3}) {
          for (Texture tx : {Texture{8, 40}, Texture{97, 20}}) {
            const int h = 13;
            Frame base(w, h, 0);
            for (int i = 0; i < w * h; ++i) {
                const bool spike = rng() % tx.spikeEvery == 0;
                base.depth[i] = static_cast<uint16_t>(spike ? rng() % 6000 : 1500 + rng() % tx.noise);
                base.flag[i].ucFlagValue = static_cast<uint8_t>(rng() % 4 == 0 ? rng() & 0xFF : 0);
            }
            for (RECT16S roi : {Rect(0, 0, w - 1, h - 1), Rect(w > 4 ? 1 : 0, 2, w - 1, h - 3)}) {
                Frame ref = base;
                {
                    Rig rig(w, h);
                    RunModule(rig, ref, roi, level, 0, 1, RDO_RUNS_SCALAR);
                }
                // The runtime's workers run their teams on the process's shared team.
                for (auto [team, sharedTeam] : {std::pair{1, false}, {3, false}, {4, false}, {4, true}}) {
                    std::optional<qo::SharedTeamScope> scope;
                    if (sharedTeam) scope.emplace();
                    Rig rig(w, h);
                    Frame got = base;
                    RunModule(rig, got, roi, level, 0, team, RDO_RUNS_VECTOR);
                    ASSERT_EQ(got.depth, ref.depth)
                        << "w " << w << " level " << level << " team " << team << " shared " << sharedTeam;
                    for (int i = 0; i < w * h; ++i)
                        ASSERT_EQ(got.flag[i].ucFlagValue, ref.flag[i].ucFlagValue) << i;
                }
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        if (x >= roi.sXL && x <= roi.sXR && y >= roi.sYT && y <= roi.sYB) continue;
                        ASSERT_EQ(ref.D(x, y), base.depth[y * w + x]);
                        ASSERT_EQ(ref.F(x, y), base.flag[y * w + x].ucFlagValue);
                    }
            }
          }
        }
    }
}

TEST(OutlierRemoval, MissingBuffersMakeStepsNoOps) {
    Frame f(10, 10, 1000);
    f.D(5, 5) = 4000;
    RDO_OUTPARAS out{};
    out.bRepairDepthOutlierSucc = 7;
    RDO_RemoveDepthOutliers(f.depth.data(), f.flag.data(), nullptr, 10, 10, Rect(0, 0, 9, 9),
                            1.0f, PP_DENOISE_LEVEL_1, PP_DENOISE_LEVEL_1, 1, &out, 0);
    EXPECT_EQ(out.bRepairDepthOutlierSucc, 0) << "record zeroed";
    EXPECT_EQ(f.D(5, 5), 4000);
    Rig rig(10, 10);
    RDO_INPARAS in = rig.In(1);
    in.pGlbDynBuffers = nullptr;  // no snapshot plane
    RDO_RemoveDepthOutliers(f.depth.data(), f.flag.data(), &in, 10, 10, Rect(0, 0, 9, 9), 1.0f,
                            PP_DENOISE_LEVEL_1, PP_DENOISE_LEVEL_1, 0, &out, 0);
    EXPECT_EQ(f.D(5, 5), 4000);
    EXPECT_EQ(f.F(5, 5), 0);
    // Null depth or empty sizes end the call without touching anything.
    RDO_RemoveDepthOutliers(nullptr, f.flag.data(), &in, 10, 10, Rect(0, 0, 9, 9), 1.0f,
                            PP_DENOISE_LEVEL_1, PP_DENOISE_LEVEL_1, 0, &out, 0);
    RDO_RemoveDepthOutliers(f.depth.data(), f.flag.data(), &in, 0, 10, Rect(0, 0, 9, 9), 1.0f,
                            PP_DENOISE_LEVEL_1, PP_DENOISE_LEVEL_1, 0, &out, 0);
    EXPECT_EQ(f.D(5, 5), 4000);
}

TEST(OutlierRemoval, LifeCycleCountsAndReleases) {
    void* b = RDO_AllocateFixGlbBuffers();
    ASSERT_NE(b, nullptr);
    auto* blk = static_cast<RDO_GLB_BUFFERS*>(b);
    EXPECT_EQ(blk->uiFixBufferBytes, sizeof(RDO_GLB_BUFFERS) + sizeof(RDO_GLBVAR));
    ASSERT_TRUE(RDO_AllocateDynGlbBuffers(b, 40, 30));
    EXPECT_GE(blk->uiDynBufferBytes, 1764u + 161u + 4u * 40 + 40 + 2u * 1764);
    RDO_ReleaseDynBuffers(&b);
    EXPECT_EQ(blk->uiDynBufferBytes, 0u);
    EXPECT_EQ(blk->pusNearData, nullptr);
    PP_FailAllocationAfter(0);
    EXPECT_EQ(RDO_AllocateFixGlbBuffers(), nullptr);
    PP_FailAllocationAfter(1);
    EXPECT_EQ(RDO_AllocateFixGlbBuffers(), nullptr) << "variables missing: block given back";
    PP_FailAllocationAfter(-1);
    RDO_ReleaseGlbBuffers(&b);
    EXPECT_EQ(b, nullptr);
}

TEST(OutlierRemoval, BadInputIsLoggedWhenAsked) {
    qo_test::TempWorkDir dir;
    RDO_OUTPARAS out{};
    std::vector<uint16_t> d(4, 1);
    std::vector<FLAG_PIXEL> fl(4);
    RDO_RemoveDepthOutliers(nullptr, fl.data(), nullptr, 2, 2, Rect(0, 0, 1, 1), 1.0f,
                            PP_DENOISE_LEVEL_1, PP_DENOISE_LEVEL_1, 0, &out, 0);
    EXPECT_FALSE(dir.Exists("vedazi_tofpostproc_run_log.txt")) << "log switch off";
    RDO_RemoveDepthOutliers(nullptr, fl.data(), nullptr, 2, 2, Rect(0, 0, 1, 1), 1.0f,
                            PP_DENOISE_LEVEL_1, PP_DENOISE_LEVEL_1, 0, &out, 1);
    RDO_RemoveDepthOutliers(d.data(), fl.data(), nullptr, 2, -3, Rect(0, 0, 1, 1), 1.0f,
                            PP_DENOISE_LEVEL_1, PP_DENOISE_LEVEL_1, 0, &out, 1);
    EXPECT_EQ(dir.Read("vedazi_tofpostproc_run_log.txt"),
              "\n------ Remove Depth Outliers Fail!\n       Error: input pusDepth == NULL!\n"
              "\n------ Remove Depth Outliers Fail!\n       Error: input iWidthh = 2, iHeight = -3\n");
}

// Outputs pinned by hash: a sloped wall with a box, spikes, holes and random flag bits through
// every level and both styles, on the whole frame (border copies) and inside an odd region (the
// frame itself). A rework of the steps must keep every byte.
TEST(OutlierRemoval, PinnedOutputsAtEveryLevelAndStyle) {
    constexpr int w = 83, h = 45;
    std::mt19937 rng(5);
    Frame base(w, h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool box = x > 25 && x < 55 && y > 10 && y < 30;
            int d = box ? 900 : 1400 + 12 * x + static_cast<int>(rng() % 9);
            if (rng() % 13 == 0) d = static_cast<int>(rng() % 7000);
            if (rng() % 61 == 0) d = 0;
            base.D(x, y) = static_cast<uint16_t>(d);
            base.F(x, y) = static_cast<uint8_t>(rng() % 5 == 0 ? rng() & 0xFF : 0);
        }
    uint64_t hash = qo_test::HashBytes(nullptr, 0);
    for (RECT16S roi : {Rect(0, 0, w - 1, h - 1), Rect(3, 4, w - 6, h - 3)})
        for (int level = 1; level <= 5; ++level)
            for (BBOOL style : {0, 1}) {
                Rig rig(w, h);
                Frame f = base;
                RunModule(rig, f, roi, level, style, 1, RDO_RUNS_VECTOR, 0.5f);
                hash = qo_test::HashBytes(f.depth.data(), f.depth.size() * 2, hash);
                hash = qo_test::HashBytes(f.flag.data(), f.flag.size(), hash);
            }
    EXPECT_EQ(hash, 0x5c71c153b131bd71ull) << std::hex << hash;
}
