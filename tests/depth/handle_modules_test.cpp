// The depth modules' blocks as the correction handle builds, initialises
// and releases them.
#include <gtest/gtest.h>

#include "correction/correction_handle.h"
#include "correction/parameter_checks.h"
#include "correction_parameters.h"
#include "qo_correction.h"
#include "depth/calc_depth.h"
#include "depth/confidence.h"
#include "depth/demotion_blur.h"
#include "depth/multi_freq_fusion.h"
#include "depth/phase_diff.h"
#include "depth/point_cloud.h"

namespace {

using namespace NAMESPACE_CORR;

// Returns null in two cases: the allocation failed, or PRE_InitOnce reported that it has released
// the handle. In both the caller owns nothing. Otherwise the caller owns the handle, even when
// succ is nonzero, so a test checks succ separately.
GLB_BUFFERS* Build(CORR_FIXPARA* fix, unsigned int* succ) {
    GLB_BUFFERS* h = GLB_AllocateGlbBuffersAndInit(succ, nullptr);
    if (h == nullptr) return nullptr;
    unsigned int abnormal = 0;
    if (PRE_InitOnce(h, fix, succ, &abnormal, nullptr, nullptr) == PRE_INITONCE_HANDLE_RELEASED) return nullptr;
    return h;
}

// The clean-up empties the module slots but leaves the handle itself allocated, so the slots can
// still be read here. GLB_Free has to come last, since it ends the life of h.
void Release(GLB_BUFFERS* h) {
    GLB_CleanUpGlbBuffersPointer(h);
    EXPECT_EQ(h->pGlbBuffer_MFF, nullptr);
    EXPECT_EQ(h->pGlbBuffer_CC, nullptr);
    EXPECT_EQ(h->pGlbBuffer_CPC, nullptr);
    GLB_Free(h);
}

TEST(DepthModulesInHandle, DualFrequencyWithPointCloud) {
    qo_test::FixedParas p;
    unsigned int succ = 0;
    GLB_BUFFERS* h = Build(&p.fix, &succ);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(succ, 0u);
    const int pixels = 640 * 480;

    auto* mff = static_cast<MFF_GLB_BUFFERS*>(h->pGlbBuffer_MFF);
    ASSERT_NE(mff, nullptr);
    EXPECT_EQ(mff->pstGlbVars->usPresetMaxDist, 4000);
    // Still armed after init: the fusion's once step needs the frequencies of a frame and runs
    // with the first fusion.
    EXPECT_EQ(mff->pstGlbVars->bEnableInitOnce, 1);
    EXPECT_EQ(mff->iExpandTimesImgLen, pixels);

    auto* cc = static_cast<CC_GLB_BUFFERS*>(h->pGlbBuffer_CC);
    ASSERT_NE(cc, nullptr);
    EXPECT_EQ(cc->pstGlbVars->ucThRepairLowConfidence, 51);
    EXPECT_NE(cc->piAmpCoefLUT, nullptr);

    // Frame parameters were given at init: the point-cloud map is ready before the first frame,
    // built with the intrinsics used without a lens calibration.
    auto* cpc = static_cast<CPC_GLB_BUFFERS*>(h->pGlbBuffer_CPC);
    ASSERT_NE(cpc, nullptr);
    EXPECT_EQ(cpc->pstGlbVars->bHasThisMapCreated, 1);
    // Unlike the fusion, this once step has already run, so its flag is cleared together with the
    // map being marked as created.
    EXPECT_EQ(cpc->pstGlbVars->bEnableInitOnce, 0);
    // Row 240, column 320 of the 640-wide map, index 153920. The ray through this pixel runs
    // straight along the optical axis, hence (0, 0, 1).
    const Coordinate3D_Float32& centre = cpc->pcoor3fPointCloudMap[240 * 640 + 320];
    EXPECT_EQ(centre.fX, 0.0f);
    EXPECT_EQ(centre.fY, 0.0f);
    EXPECT_EQ(centre.fZ, 1.0f);

    // Per pixel, 4 bytes of cycle count and 12 bytes for the three floats of a map point: 307200 *
    // 16 + 2000 = 4917200. This is a lower bound because the handle's total also counts other
    // modules' buffers.
    EXPECT_GE(h->uiDynBufferBytes, 2000u + pixels * 4u + pixels * 12u);
    Release(h);
}

TEST(DepthModulesInHandle, DynamicConfigurationSetsTheFusionLimits) {
    qo_test::FixedParas p;
    unsigned int succ = 0, abnormal = 0;
    void* h = qotcorrInit(&p.fix, &succ, &abnormal, 0, 0);
    ASSERT_NE(h, nullptr);
    CORR_DYNPARA dyn{};
    // Both values differ from the module's defaults of 4000 and 0.3, so the checks below cannot
    // pass on an untouched block.
    dyn.usPresetMaxDist = 6000;
    dyn.fFusionErrorExpandMinTsh = 0.25f;
    qotcorrSetDynamicConfig(h, &dyn, &succ, &abnormal, 0);
    ASSERT_EQ(succ, 0u);
    // The reference points into the handle's fusion block and must not be used after
    // qotcorrRelease.
    const MFF_GLBVAR& v = *static_cast<MFF_GLB_BUFFERS*>(static_cast<GLB_BUFFERS*>(h)->pGlbBuffer_MFF)->pstGlbVars;
    EXPECT_EQ(v.usPresetMaxDist, 6000);
    EXPECT_FLOAT_EQ(v.fFusionErrorExpandMinTsh, 0.25f);
    qotcorrRelease(&h, 0);
    EXPECT_EQ(h, nullptr);
}

TEST(DepthModulesInHandle, SingleFrequencyWithoutPointCloudHasNoFusionOrMap) {
    qo_test::FixedParas p;
    p.fix.eUsecaseID = CORR_USECASE_ID_SF;
    p.fix.eOutBufferType_PointCloud = OIMG_BUFFER_NULL;
    unsigned int succ = 0;
    GLB_BUFFERS* h = Build(&p.fix, &succ);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->pGlbBuffer_MFF, nullptr);
    EXPECT_EQ(h->pGlbBuffer_CPC, nullptr);
    // Confidence does not depend on the number of frequencies or on the point cloud output, so its
    // block exists here too.
    EXPECT_NE(h->pGlbBuffer_CC, nullptr);
    Release(h);
}

TEST(DepthModulesInHandle, FailedBlockAllocationsLeaveNothingBehind) {
    // Each allocation of the modules' allocators fails once in turn: a block is either whole or
    // absent (LSan checks the rest is freed).
    struct Alloc {
        const char* what;
        void* (*make)();
        void (*release)(void**);
        // Must equal the number of allocations make performs: the loop fails numbers 0 to
        // allocations - 1, so a count set too low leaves the last ones untested.
        int allocations;
    } allocs[] = {
        {"fusion", [] { return static_cast<void*>(MFF_AllocateFixGlbBuffers()); }, MFF_ReleaseGlbBuffers, 3},
        {"confidence", [] { return static_cast<void*>(CC_AllocateFixGlbBuffers()); }, CC_ReleaseGlbBuffers, 2},
        {"point cloud", [] { return static_cast<void*>(CPC_AllocateFixGlbBuffers()); }, CPC_ReleaseGlbBuffers, 2},
        {"depth", [] { return static_cast<void*>(CD_AllocateFixGlbBuffers()); }, CD_ReleaseGlbBuffers, 3},
        {"de-motion blur", [] { return static_cast<void*>(DMB_AllocateFixGlbBuffers()); }, DMB_ReleaseGlbBuffers, 2},
        {"phase differences", [] { return static_cast<void*>(PDP_AllocateFixGlbBuffers()); }, PDP_ReleaseGlbBuffers, 2},
    };
    for (const Alloc& a : allocs)
        for (int k = 0; k < a.allocations; ++k) {
            // Lets k allocations succeed and fails the next one. With k = 2 for the fusion, two
            // succeed and the third fails, so the allocator has to give both back before returning
            // null.
            GLB_FailAllocationAfter(k);
            void* blk = a.make();
            // Disarmed before the checks, so that no later allocation is hit.
            GLB_FailAllocationAfter(-1);
            EXPECT_EQ(blk, nullptr) << a.what << " allocation " << k;
            // With blk null as expected, this also shows that each release function accepts an
            // empty slot.
            a.release(&blk);
        }

    // A failed image leaves the block usable and its byte count unchanged.
    MFF_GLB_BUFFERS* mff = MFF_AllocateFixGlbBuffers();
    GLB_FailAllocationAfter(0);
    MFF_AllocateDynGlbBuffers(mff, 100);
    GLB_FailAllocationAfter(-1);
    EXPECT_EQ(mff->piBaseFreqExpandTimesImg, nullptr);
    EXPECT_EQ(mff->uiDynBufferBytes, 0u);
    void* p = mff;
    MFF_ReleaseGlbBuffers(&p);

    CC_GLB_BUFFERS* cc = CC_AllocateFixGlbBuffers();
    GLB_FailAllocationAfter(0);
    CC_AllocateDynGlbBuffers(cc);
    GLB_FailAllocationAfter(-1);
    EXPECT_EQ(cc->piAmpCoefLUT, nullptr);
    EXPECT_EQ(cc->uiDynBufferBytes, 0u);
    p = cc;
    CC_ReleaseGlbBuffers(&p);

    // The per-image buffers of de-motion blur and phase differences come from the same
    // allocator: each one can be made to fail.
    for (int k = 0; k < 2; ++k) {
        DMB_GLB_BUFFERS* dmb = DMB_AllocateFixGlbBuffers();
        GLB_FailAllocationAfter(k);
        DMB_AllocateDynGlbBuffers(dmb, 8, 4);
        // No failure may still be pending: otherwise allocation k was never reached and the checks
        // below would prove nothing.
        EXPECT_FALSE(GLB_AllocationFailurePending()) << k;
        GLB_FailAllocationAfter(-1);
        // For k = 1 the first plane was already allocated, yet both pointers must be null and the
        // byte count zero: the planes exist together or not at all.
        EXPECT_EQ(dmb->pcOffsetImage, nullptr);
        EXPECT_EQ(dmb->pstMarkImage, nullptr);
        EXPECT_EQ(dmb->uiDynBufferBytes, 0u);
        p = dmb;
        DMB_ReleaseGlbBuffers(&p);
    }
    // Four allocations are failed in turn for an 8 x 4 image with two frequencies. Here only
    // reaching the failure and releasing the partly equipped block are checked, not the state of
    // its buffers.
    for (int k = 0; k < 4; ++k) {
        PDP_GLB_BUFFERS* pdp = PDP_AllocateFixGlbBuffers();
        GLB_FailAllocationAfter(k);
        PDP_AllocateDynGlbBuffers(pdp, 8, 4, 2);
        EXPECT_FALSE(GLB_AllocationFailurePending()) << k;
        GLB_FailAllocationAfter(-1);
        p = pdp;
        PDP_ReleaseGlbBuffers(&p);
        EXPECT_EQ(p, nullptr);
    }
}

}  // namespace
