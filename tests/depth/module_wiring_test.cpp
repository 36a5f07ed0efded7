// The depth modules inside a correction handle: created, given their starting values and
// once steps by the handle's init, usable by one frequency's road, released with the handle.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "correction/parameter_checks.h"
#include "correction_parameters.h"
#include "depth/calc_depth.h"
#include "depth/demotion_blur.h"
#include "depth/phase_diff.h"
#include "depth/sf_pipeline.h"
#include "correction/sf_frame_step.h"

namespace {

using namespace NAMESPACE_CORR;

TEST(DepthModulesInHandle, InitRoadAndRelease) {
    qo_test::FixedParas p;
    unsigned int succ = 0, abnormal = 0;
    GLB_BUFFERS* h = GLB_AllocateGlbBuffersAndInit(&succ, nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(PRE_InitOnce(h, &p.fix, &succ, &abnormal, nullptr, nullptr), PRE_INITONCE_DONE);
    ASSERT_EQ(succ, 0u);

    auto* cd = static_cast<CD_GLB_BUFFERS*>(h->pGlbBuffer_CD);
    auto* dmb = static_cast<DMB_GLB_BUFFERS*>(h->pGlbBuffer_DMB);
    auto* pdp = static_cast<PDP_GLB_BUFFERS*>(h->pGlbBuffer_PDP);
    ASSERT_NE(cd, nullptr);
    ASSERT_NE(dmb, nullptr);
    ASSERT_NE(pdp, nullptr);
    // Depth calculation: the once step of init built the table.
    EXPECT_EQ(cd->pstGlbVars->bHasAtan2LutCreated, 1);
    EXPECT_EQ(cd->pstGlbVars->bEnableInitOnce, 0);
    EXPECT_EQ(cd->pstGlbVars->ucThPhSubLow31, 10);
    // De-motion blur: off, armed, no planes.
    EXPECT_EQ(dmb->pstGlbVars->bEnableDeMotionBlur, 0);
    EXPECT_FLOAT_EQ(dmb->pstGlbVars->fMotionBlurThresh, 0.008f);
    EXPECT_EQ(dmb->pstGlbVars->bEnableInitOnce, 1);
    EXPECT_EQ(dmb->pcOffsetImage, nullptr);
    // Phase differences: the mean is on, with buffers for the input size and both frequencies;
    // no calibration, so no map and no edge codes yet.
    EXPECT_EQ(pdp->pstGlbVars->bEnablePhaseProcess, 1);
    EXPECT_EQ(pdp->pstGlbVars->bEnableInitOnce, 1);
    EXPECT_EQ(pdp->pstGlbVars->pstCoorMap, nullptr);
    EXPECT_EQ(pdp->ucBufferFreqsNum, 2);
    EXPECT_EQ(pdp->uiEachColSumBufferBytes, 642u);
    EXPECT_GE(h->uiDynBufferBytes, pdp->uiDynBufferBytes);

    // One frequency of a 640 x 480 frame: a plane at a quarter cycle (x = 0, y > 0).
    const GLB_FIXVAR& v = *h->pstGlbFixVars;
    const int n = v.usInWidth * v.usInHeight;
    std::vector<std::vector<uint16_t>> ph = {std::vector<uint16_t>(n, 2000), std::vector<uint16_t>(n, 1500),
                                             std::vector<uint16_t>(n, 2000), std::vector<uint16_t>(n, 2500)};
    PDP_INOUTPARAS pd{};
    pd.pThisGlbBuffer = pdp;
    for (int k = 0; k < 4; ++k) pd.pusPhases[k] = ph[k].data();
    pd.psPhaseDiff[0] = h->psPhaseDiff[0];
    pd.psPhaseDiff[1] = h->psPhaseDiff[1];
    pd.usWidth = v.usInWidth;
    pd.usHeight = v.usInHeight;
    pd.ucModFreqsNum = v.ucModFreqsNum;
    pd.ucDepthPhaseNum = 4;
    ASSERT_EQ(PDP_PhaseDiffProcess(&pd, 0), 0u);

    std::vector<int32_t> depth(n, -1);
    std::vector<uint16_t> amp(n);
    std::vector<FLAG_PIXEL> flag(n);
    SP_INPARAS in{};
    in.pstGlbBuffers = h;
    in.psPhaseDiff[0] = h->psPhaseDiff[0];
    in.psPhaseDiff[1] = h->psPhaseDiff[1];
    in.usInWidth = in.usOutWidth = v.usInWidth;
    in.usInHeight = in.usOutHeight = v.usInHeight;
    in.fUnitOfDepth = v.fThisUnitOfDepthMM[0];
    SP_OUTPARAS out{depth.data(), amp.data(), flag.data()};
    uint32_t st = 0;
    SP_RunThisFreqPipeline(&in, &out, &st, nullptr, 0);
    ASSERT_EQ(st, 0u);
    for (int i : {0, 1, n / 2, n - 2, n - 1}) {
        EXPECT_EQ(depth[i], 7500) << i;
        EXPECT_EQ(amp[i], 500) << i;  // (1000 + 1.5) / 2
    }

    // Dynamic switches: de-motion blur on gets its planes at the input size and an armed once
    // step; the 3 x 3 mean (ucEnableDeALI) off frees its buffers; both back again.
    CORR_DYNPARA dyn{};
    PRE_SetDefaultDynamicParas(&dyn);
    dyn.fFusionErrorExpandMinTsh = 0.3f;
    const unsigned int bytesBefore = h->uiDynBufferBytes;
    dyn.ucEnableDeMotionBlur = 1;
    dyn.ucEnableDeALI = 0;
    qotcorrSetDynamicConfig(h, &dyn, &succ, &abnormal, 0);
    ASSERT_EQ(succ, 0u);
    EXPECT_EQ(dmb->pstGlbVars->bEnableDeMotionBlur, 1);
    EXPECT_EQ(dmb->pstGlbVars->bEnableInitOnce, 1);
    EXPECT_EQ(dmb->iImagePixels, n);
    EXPECT_EQ(pdp->pstGlbVars->bEnablePhaseProcess, 0);
    EXPECT_EQ(pdp->psExpandImg, nullptr);
    EXPECT_EQ(h->uiDynBufferBytes, bytesBefore + 2u * n - (640u + 642u * 482u + 3u + 642u));

    dyn.ucEnableDeMotionBlur = 0;
    dyn.ucEnableDeALI = 1;
    qotcorrSetDynamicConfig(h, &dyn, &succ, &abnormal, 0);
    ASSERT_EQ(succ, 0u);
    EXPECT_EQ(dmb->pstGlbVars->bEnableDeMotionBlur, 0);
    EXPECT_EQ(dmb->pcOffsetImage, nullptr);
    EXPECT_EQ(pdp->pstGlbVars->bEnablePhaseProcess, 1);
    EXPECT_EQ(pdp->pstGlbVars->bEnableInitOnce, 1);
    EXPECT_NE(pdp->psExpandImg, nullptr);
    EXPECT_EQ(h->uiDynBufferBytes, bytesBefore);

    GLB_CleanUpGlbBuffersPointer(h);
    EXPECT_EQ(h->pGlbBuffer_CD, nullptr);
    EXPECT_EQ(h->pGlbBuffer_DMB, nullptr);
    EXPECT_EQ(h->pGlbBuffer_PDP, nullptr);
    GLB_Free(h);
}

}  // namespace
