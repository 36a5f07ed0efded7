/*
 * Tests the stage that repairs motion blur in four phase images. Each pixel keeps a running level,
 * stored as a signed byte relative to 4096. A pixel is marked when its sums P0 + P2 and P1 + P3
 * differ too much, and its P0 and P1 are then rebuilt from the level and from P2 and P3.
 * DMB_DeMotionBlurProcess seeds the level once, then marks, then repairs; several tests call one
 * of these steps directly on planes they have set up.
 */
#include "depth/demotion_blur.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

using namespace NAMESPACE_CORR;

// A switched-on module for w x h phases, as the dynamic configuration leaves it.
struct Dmb {
    // rec holds raw pointers into ph and to the block, so the phase vectors must not be resized,
    // and a copied Dmb would release the same block twice.
    Dmb(int w, int h) : w(w), h(h), ph(4, std::vector<uint16_t>(w * h, 1000)) {
        block = DMB_AllocateFixGlbBuffers();
        DMB_AllocateDynGlbBuffers(block, w, h);
        block->pstGlbVars->fMotionBlurThresh = 0.008f;
        block->pstGlbVars->bEnableInitOnce = 1;
        block->pstGlbVars->bEnableDeMotionBlur = 1;
        rec.pThisGlbBuffer = block;
        for (int i = 0; i < 4; ++i) rec.pusPhases[i] = ph[i].data();
        rec.usWidth = static_cast<uint16_t>(w);
        rec.usHeight = static_cast<uint16_t>(h);
        rec.ucDepthPhaseNum = 4;
    }
    ~Dmb() {
        void* slot = block;
        DMB_ReleaseGlbBuffers(&slot);
    }
    // Phase sums of pixel p: P0 + P2 = s02, P1 + P3 = s13.
    void SetSums(int p, int s02, int s13) {
        // P2 and P3 are fixed because repair leaves them alone; s02 must be at least 2000 and s13
        // at least 2100, or the casts wrap.
        ph[2][p] = 2000;
        ph[0][p] = static_cast<uint16_t>(s02 - 2000);
        ph[3][p] = 2100;
        ph[1][p] = static_cast<uint16_t>(s13 - 2100);
    }
    // One signed byte covers levels 3968 to 4223.
    int Level(int p) const { return block->pcOffsetImage[p] + 4096; }
    bool Marked(int p) const { return block->pstMarkImage[p].ucIsPhSubLow31 == 1; }

    int w, h;
    std::vector<std::vector<uint16_t>> ph;
    DMB_GLB_BUFFERS* block;
    DMB_INOUTPARAS rec{};
};

TEST(DeMotionBlur, LifeCycleCounts) {
    Dmb d(5, 3);
    EXPECT_EQ(d.block->uiFixBufferBytes, sizeof(DMB_GLB_BUFFERS) + sizeof(DMB_GLBVAR));
    // Two bytes per pixel: one for the level offset, one for the mark.
    EXPECT_EQ(d.block->uiDynBufferBytes, 2u * 15);
    EXPECT_EQ(d.block->iImagePixels, 15);
    DMB_AllocateDynGlbBuffers(d.block, 0, 3);  // replaces: nothing allocated
    EXPECT_EQ(d.block->pcOffsetImage, nullptr);
    EXPECT_EQ(d.block->uiDynBufferBytes, 0u);
    DMB_AllocateDynGlbBuffers(d.block, 5, 3);
    void* slot = d.block;
    // Unlike the full release, this keeps the block and the slot, so planes can be allocated
    // again.
    DMB_ReleaseDynBuffers(&slot);
    EXPECT_EQ(slot, d.block);
    EXPECT_EQ(d.block->pstMarkImage, nullptr);
    DMB_AllocateDynGlbBuffers(d.block, 5, 3);
}

TEST(DeMotionBlur, NothingHappensWhenOffOrTwoPhasesOrNoBlock) {
    Dmb d(4, 2);
    // A gap of 100 is well above the threshold, so unchanged phases show that the repair was
    // skipped.
    d.SetSums(0, 4000, 4100);
    const auto before = d.ph;

    d.block->pstGlbVars->bEnableDeMotionBlur = 0;
    EXPECT_EQ(DMB_DeMotionBlurProcess(&d.rec, 0), 0u);
    EXPECT_EQ(d.block->pstGlbVars->bEnableInitOnce, 1);  // not even the once step

    d.block->pstGlbVars->bEnableDeMotionBlur = 1;
    d.rec.ucDepthPhaseNum = 2;
    EXPECT_EQ(DMB_DeMotionBlurProcess(&d.rec, 0), 0u);
    EXPECT_EQ(d.ph, before);
    EXPECT_FALSE(d.Marked(0));

    DMB_INOUTPARAS noBlock = d.rec;
    noBlock.pThisGlbBuffer = nullptr;
    EXPECT_EQ(DMB_DeMotionBlurProcess(&noBlock, 0), static_cast<uint32_t>(DMB_FAIL_INVALID_GLB_VARS_POINTER));
    EXPECT_EQ(DMB_DeMotionBlurProcess(nullptr, 0), static_cast<uint32_t>(DMB_FAIL_INVALID_INPARA));
}

TEST(DeMotionBlur, SeedingFromBackgroundOrPhaseSum) {
    Dmb d(3, 1);
    d.SetSums(0, 4000, 4010);
    d.SetSums(1, 4100, 4100);
    // 7000 / 2 = 3500 is -596 from 4096; its low byte reads as -84, hence 4012.
    std::vector<uint16_t> bg = {8200, 8190, 7000};
    d.rec.pusBg = bg.data();
    ASSERT_TRUE(DMB_CalcPhaseOffsetMean(&d.rec, 3, 1));
    EXPECT_EQ(d.Level(0), 4100);  // bg / 2
    EXPECT_EQ(d.Level(1), 4095);
    EXPECT_EQ(d.Level(2), 3500 + 512);  // only the low byte is kept: 3500 aliases to 4012
    d.rec.pusBg = nullptr;
    ASSERT_TRUE(DMB_CalcPhaseOffsetMean(&d.rec, 3, 1));
    EXPECT_EQ(d.Level(0), (4000 + 4010) / 2);
    EXPECT_EQ(d.Level(1), 4100);

    d.rec.pusPhases[3] = nullptr;
    EXPECT_FALSE(DMB_CalcPhaseOffsetMean(&d.rec, 3, 1));
}

// The first frame after switching on seeds the level; a frame whose level cannot be seeded
// keeps the once step armed and repairs nothing, while marks still run.
TEST(DeMotionBlur, OnceStepSeedsOrRetries) {
    Dmb d(2, 1);
    d.SetSums(0, 4000, 4000);
    d.SetSums(1, 4000, 4100);
    // Halved to 50, this is -4046 from 4096 with low byte 50, so the level becomes 4146. Pixel 1
    // is then rebuilt as 4146 - 2000 = 2146 and 4146 - 2100 = 2046.
    std::vector<uint16_t> bg = {100, 100};
    d.rec.pusBg = bg.data();

    // With the planes gone the level cannot be seeded, so the once step has to stay armed for the
    // frame after reallocation.
    DMB_ReleaseDynBuffers(&d.rec.pThisGlbBuffer);
    EXPECT_EQ(DMB_DeMotionBlurProcess(&d.rec, 0), static_cast<uint32_t>(DMB_FAIL_INVALID_IN_IMG | DMB_FAIL_INVALID_MOTION_BLUR_MARKS));
    EXPECT_EQ(d.block->pstGlbVars->bEnableInitOnce, 1);
    EXPECT_EQ(d.block->pstGlbVars->bHasPhaseOffsetCreated, 0);

    DMB_AllocateDynGlbBuffers(d.block, 2, 1);
    EXPECT_EQ(DMB_DeMotionBlurProcess(&d.rec, 0), 0u);
    EXPECT_EQ(d.block->pstGlbVars->bEnableInitOnce, 0);
    EXPECT_EQ(d.block->pstGlbVars->bHasPhaseOffsetCreated, 1);
    EXPECT_TRUE(d.Marked(1));
    EXPECT_FALSE(d.Marked(0));
    // Pixel 1 was repaired from the level seeded from the background (100 >> 1).
    EXPECT_EQ(d.ph[0][1], static_cast<uint16_t>(d.Level(1) - 2000));
    EXPECT_EQ(d.ph[1][1], static_cast<uint16_t>(d.Level(1) - 2100));
}

TEST(DeMotionBlur, MarkingThresholdAndLevelUpdate) {
    struct Case {
        int s02, s13;
        bool marked;
    };
    // t = 0.008 of the smaller sum: 4000 * 0.008 = 32; 4040 * 0.008 = 32.3.
    const Case cases[] = {{4000, 4040, true}, {4000, 4030, false}, {4040, 4000, true}, {4030, 4000, false},
                          {4000, 4000, false}, {4000, 4033, true}, {4000, 4032, false}};
    // The comparison is strict: a gap of 32 stays unmarked while 33 is marked.
    for (const Case& c : cases) {
        Dmb d(1, 1);
        d.SetSums(0, c.s02, c.s13);
        d.block->pcOffsetImage[0] = static_cast<int8_t>(4000 - 4096);
        d.block->pstMarkImage[0].ucFlagValue = 0xF0;  // other bits of the plane are kept
        uint32_t st = 0;
        DMB_MotionBlurMarks(&d.rec, &st);
        ASSERT_EQ(st, 0u);
        EXPECT_EQ(d.Marked(0), c.marked) << c.s02 << " " << c.s13;
        EXPECT_EQ(d.block->pstMarkImage[0].ucFlagValue & 0xF0, 0xF0);
        const int m = (c.s02 + c.s13) / 2;
        // The weights add up to 4096, about 65% new mean and 35% old level: 4030 and 4000 have
        // mean 4015, giving 4009. Marked pixels keep the old level, so blur does not drag it.
        const int expected = c.marked ? 4000 : (m * 2662 + 4000 * 1434) >> 12;
        EXPECT_EQ(d.Level(0), expected) << c.s02 << " " << c.s13;
        if (!c.marked && m != 4000) {
            EXPECT_LT(std::abs(d.Level(0) - m), std::abs(4000 - m));
        }
    }
}

TEST(DeMotionBlur, LevelTracksSteadySumsOverFrames) {
    Dmb d(1, 1);
    d.SetSums(0, 4000, 4000);
    ASSERT_EQ(DMB_DeMotionBlurProcess(&d.rec, 0), 0u);  // seeds 4000
    int last = d.Level(0);
    for (int frame = 0; frame < 12; ++frame) {
        d.SetSums(0, 4015, 4016);
        ASSERT_EQ(DMB_DeMotionBlurProcess(&d.rec, 0), 0u);
        EXPECT_GE(d.Level(0), last);
        last = d.Level(0);
    }
    // The shift rounds down, so the blend stalls just short of the mean: 4000, 4009, 4012, 4013,
    // 4014, then no further.
    EXPECT_NEAR(last, 4015, 2);
}

TEST(DeMotionBlur, RepairRebuildsFirstTwoPhasesOfMarkedPixels) {
    Dmb d(2, 1);
    d.SetSums(0, 4000, 4000);
    d.SetSums(1, 4000, 4000);
    // Offset -20 is level 4076, so P0 = 4076 - 2000 and P1 = 4076 - 2100. Both pixels have equal
    // sums; the mark alone decides which one is rebuilt.
    d.block->pcOffsetImage[0] = -20;
    d.block->pcOffsetImage[1] = -20;
    d.block->pstMarkImage[0].ucIsPhSubLow31 = 1;
    uint32_t st = 0;
    DMB_BlurAreaCorrection(&d.rec, &st);
    ASSERT_EQ(st, 0u);
    EXPECT_EQ(d.ph[0][0], 2076);
    EXPECT_EQ(d.ph[1][0], 1976);
    EXPECT_EQ(d.ph[2][0], 2000);
    EXPECT_EQ(d.ph[3][0], 2100);
    EXPECT_EQ(d.ph[0][1], 2000);  // unmarked
    EXPECT_EQ(d.ph[1][1], 1900);
}

// Under digital binning the phases are twice as wide as the output: every mark of the input
// lands in the module's own input-size plane, and an image larger than the planes is refused.
TEST(DeMotionBlur, MarksStayInsideInputSizePlane) {
    Dmb d(16, 2);
    for (int p = 0; p < 32; ++p) d.SetSums(p, 4000, 4200);
    ASSERT_EQ(DMB_DeMotionBlurProcess(&d.rec, 0), 0u);
    for (int p = 0; p < 32; ++p) EXPECT_TRUE(d.Marked(p)) << p;

    // Three rows need 48 pixels but the planes and the phase vectors hold 32, so the refusal must
    // come before the image is read.
    d.rec.usHeight = 3;  // larger than the planes
    const auto before = d.ph;
    EXPECT_EQ(DMB_DeMotionBlurProcess(&d.rec, 0),
              static_cast<uint32_t>(DMB_FAIL_INVALID_INSIZE | DMB_FAIL_INVALID_MOTION_BLUR_MARKS));
    EXPECT_EQ(d.ph, before);
}

}  // namespace
