/*
 * Checks the conversion of depth counts to millimetres on bare arrays, then drives the
 * post-processing stage behind the correction stage, with fake libraries in place of the real
 * ones. A burst pushed into the shared buffers goes through the raw, correction and output queues
 * as the test calls the two stages in turn on its own thread. The fakes are state shared by the
 * whole program: tests set their result codes to provoke failures and read back what the stage
 * passed to them. Buffers are allocated and both stages configured before the first burst.
 */
#include "pp_algo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "cali_algo.h"
#include "fake_stage_libraries.h"
#include "stage_setup.h"

using namespace QoSdk;
using qo_test::FakeCorr;
using qo_test::FakePp;

namespace {

// Being constexpr lets these unsigned values stand in braces such as int16_t{kW - 1}: that
// narrowing compiles only for a constant that fits the target type.
constexpr uint32_t kW = 320, kH = 240;

class PpAlgoTest : public ::testing::Test {
protected:
    // The fakes are reset first because configuring already leaves traces in them: the sizes, the
    // dynamic parameters and the counts that tests read later. A reset after ConfigParams would
    // wipe these, and none at all would let result codes of an earlier test through.
    void SetUp() override {
        FakeCorr().Reset();
        FakePp().Reset();
        ASSERT_EQ(buffers.AllocImageGroupBuffer(qo_test::StageProfile(kW, kH), kDualFreqWorkMode, 2), STATUS_OK);
        ASSERT_EQ(cali.ConfigParams(qo_test::StageTofConfig(kW, kH), qo_test::StageAlgoConfig()), STATUS_OK);
        ASSERT_EQ(pp.ConfigParams(qo_test::StageTofConfig(kW, kH), qo_test::StageAlgoConfig()), STATUS_OK);
    }

    // One burst through both stages; the result popped from the output queue.
    std::optional<ImageBuffer> Through(uint32_t seq, uint64_t timestamp) {
        // The order matters: the correction stage takes the burst and queues its result, which the
        // post-processing stage then takes. The stages' return values are ignored because tests
        // also send failing frames through here; such a frame must still leave exactly one result.
        // The checks are EXPECT because a fatal ASSERT needs a function returning void.
        EXPECT_TRUE(qo_test::PushBurst(buffers, seq, timestamp));
        cali.ProcCaliAlgo();
        pp.ProcPpAlgo();
        EXPECT_EQ(buffers.ppOutQueue().size(), 1u);
        return buffers.WaitAndPop_ppOut();
    }

    // Declared before the stages that are built on them: members are constructed in this order and
    // destroyed in reverse, so the buffers and the share outlive both stages.
    ImageBufferManager buffers;
    AlgoShare share;
    CaliAlgo cali{qo_test::kFakeCorrectionLibrary, buffers, share};
    PpAlgo pp{qo_test::kFakePostProcLibrary, buffers, share};
};

}  // namespace

// The product is cut, not rounded: 3 x 0.5 = 1.5 gives 1 and 65535 x 0.5 = 32767.5 gives 32767.
// Above the 16-bit range it stops at 65535 (40000 x 2 = 80000), and a negative or NaN product
// gives 0. The neighbours 0xAAAA and 0xBBBB show that a length of 1 touches one pixel.
TEST(DepthCountsToMillimetres, TruncatesAndSaturates) {
    const struct {
        uint16_t count;
        float unit;
        uint16_t mm;
    } cases[] = {
        {0, 0.5f, 0},        {1, 0.5f, 0},       {3, 0.5f, 1},           {1000, 0.5f, 500},
        {65535, 0.5f, 32767}, {1000, 0.25f, 250}, {40000, 2.0f, 65535},   {7, -1.0f, 0},
        {7, std::numeric_limits<float>::quiet_NaN(), 0},                  {7, 1.0f, 7},
    };
    for (const auto& c : cases) {
        uint16_t px[3] = {0xAAAA, c.count, 0xBBBB};
        DepthCountsToMillimetres(px + 1, 1, c.unit);
        EXPECT_EQ(px[1], c.mm) << c.count << " x " << c.unit;
        EXPECT_EQ(px[0], 0xAAAA);
        EXPECT_EQ(px[2], 0xBBBB);
    }
}

TEST(DepthCountsToMillimetres, PlanesOfAnyLengthFollowThePixelRule) {
    // Vector blocks and the tail against the one-pixel rule, over counts that cross the
    // saturation and units that truncate, clamp at 0 or are not a number.
    const float units[] = {0.5f, 0.3333f, 1.0f, 2.5f, -0.75f, 0.0f, std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity()};
    // Pixel 0 holds count 0, so the infinite unit covers two cases: 0 times infinity is NaN, while
    // other counts give infinity.
    for (const float unit : units) {
        for (const uint64_t n : {uint64_t{7}, uint64_t{8}, uint64_t{9}, uint64_t{1003}}) {
            // The extra element lies past the n converted pixels. It stays 0xCDCD in the expected
            // plane, so comparing whole vectors also catches a write beyond the end.
            std::vector<uint16_t> plane(n + 1, 0xCDCD);
            for (uint64_t i = 0; i < n; ++i) plane[i] = static_cast<uint16_t>(i * 2654435761u >> 7);
            std::vector<uint16_t> expected = plane;
            for (uint64_t i = 0; i < n; ++i) DepthCountsToMillimetres(&expected[i], 1, unit);
            DepthCountsToMillimetres(plane.data(), n, unit);
            ASSERT_EQ(plane, expected) << "unit " << unit << ", " << n << " pixels";
        }
    }
}

TEST_F(PpAlgoTest, ConfigurationSizesAndDynamicParameters) {
    EXPECT_EQ(FakePp().lastWidth, int{kW});
    EXPECT_EQ(FakePp().lastHeight, int{kH});
    const PP_DYNPARA& d = FakePp().lastDyn;
    EXPECT_EQ(d.sXL, 0);
    // The right and bottom edges are inclusive, hence 319 and 239 for a 320 x 240 image.
    EXPECT_EQ(d.sXR, int16_t{kW - 1});
    EXPECT_EQ(d.sYB, int16_t{kH - 1});
    EXPECT_EQ(d.eRDOLvl, 2);
    EXPECT_EQ(d.usValidDistMinMM, 100);
    EXPECT_EQ(d.usValidDistMaxMM, 7000);

    // Switched off: a new handle without dynamic parameters. Refused: status 5.
    AlgoCfgParams off = qo_test::StageAlgoConfig();
    off.usePostProcParams = 0;
    // SetUp has already sent dynamic parameters once, so the count is compared with its value here
    // rather than with 0. The single release expected below is that of the handle SetUp made,
    // given up when the stage is configured again.
    const int dyns = FakePp().dyns;
    EXPECT_EQ(pp.ConfigParams(qo_test::StageTofConfig(kW, kH), off), STATUS_OK);
    EXPECT_EQ(FakePp().dyns, dyns);
    EXPECT_EQ(FakePp().releases, 1);
    FakePp().dynSucc = 1;
    EXPECT_EQ(pp.ConfigParams(qo_test::StageTofConfig(kW, kH), qo_test::StageAlgoConfig()), STATUS_GENERIC_ERROR);
    FakePp().initSucc = 2;
    EXPECT_EQ(pp.ConfigParams(qo_test::StageTofConfig(kW, kH), qo_test::StageAlgoConfig()), STATUS_GENERIC_ERROR);
}

// Every post-processing setting reaches its own field of the library's record (a value beyond
// the field: its limit, stage_common_test).
TEST_F(PpAlgoTest, EverySettingReachesItsOwnLibraryField) {
    // The values differ from field to field so that two swapped settings would show. The negative
    // eRDOLvl also checks that the sign survives.
    AlgoCfgParams a = qo_test::StageAlgoConfig();
    a.ppOutPointCloud = 1;
    a.tDenoiseLevel_Depth = 11;
    a.sDenoiseLevel_Depth = 12;
    a.tDenoiseMethod_Depth = 13;
    a.sDenoiseMethod_Depth = 14;
    a.tDenoiseLevel_Gray = 15;
    a.sDenoiseLevel_Gray = 16;
    a.tDenoiseMethod_Gray = 17;
    a.sDenoiseMethod_Gray = 18;
    a.eRDOLvl = -19;
    a.deFlyPixelStyle = 0x14;
    a.deHoles = 21;
    a.thRepairLowConfidence = 0x1FF;
    a.antiALI = 23;
    a.antiMCI = 24;
    a.validDistMin = 0x10019;  // beyond the field
    a.validDistMax = 65535;
    ASSERT_EQ(pp.ConfigParams(qo_test::StageTofConfig(kW, kH), a), STATUS_OK);
    const PP_DYNPARA& d = FakePp().lastDyn;
    EXPECT_EQ(d.ucEnableOutPointCloud, 1);
    EXPECT_EQ(d.eTDenoiseLvl_Depth, 11);
    EXPECT_EQ(d.eSDenoiseLvl_Depth, 12);
    EXPECT_EQ(d.eTDenoiseMethod_Depth, 13);
    EXPECT_EQ(d.eSDenoiseMethod_Depth, 14);
    EXPECT_EQ(d.eTDenoiseLvl_Gray, 15);
    EXPECT_EQ(d.eSDenoiseLvl_Gray, 16);
    EXPECT_EQ(d.eTDenoiseMethod_Gray, 17);
    EXPECT_EQ(d.eSDenoiseMethod_Gray, 18);
    EXPECT_EQ(d.eRDOLvl, -19);
    EXPECT_EQ(d.ucEnableDeFlyPixelStyle, 0x14);
    EXPECT_EQ(d.ucEnableDeHoles, 21);
    EXPECT_EQ(d.ucThRepairLowConfidence, 0xFF);
    EXPECT_EQ(d.ucEnableAntiALI, 23);
    EXPECT_EQ(d.ucEnableAntiMCI, 24);
    // 0x10019 is 65561: clamping gives 65535, whereas keeping the low 16 bits would give 25.
    EXPECT_EQ(d.usValidDistMinMM, 65535);
    EXPECT_EQ(d.usValidDistMaxMM, 65535);
}

TEST_F(PpAlgoTest, DepthLeavesInMillimetresWithTheCountsUnitInTheTrailer) {
    std::optional<ImageBuffer> out = Through(4, 987654321);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->stageStatus, 0u);
    EXPECT_EQ(out->seqId, 4u);
    EXPECT_EQ(FakePp().lastUnit, 0.5f);  // from the mailbox
    const auto* depth = reinterpret_cast<const uint16_t*>(out->depth.data);
    for (uint64_t i : {uint64_t{0}, uint64_t{1}, uint64_t{12345}, uint64_t{kW} * kH - 1}) {
        // The fake's counts are scaled by the unit and truncated on the way out, so the expected
        // value repeats that arithmetic instead of reading the raw count.
        EXPECT_EQ(depth[i], static_cast<uint16_t>(qo_test::FakeDepthAt(i) * 0.5f)) << i;
    }
    DepthParam t;
    // The trailer follows the 16-bit depth pixels, at byte 320 x 240 x 2 = 153600. It is copied
    // out because the byte buffer need not be aligned for a DepthParam.
    std::memcpy(&t, out->depth.data + kW * kH * 2, sizeof t);
    // The unit still describes the library's counts, although the pixels before it are already
    // millimetres; applying it to them again would halve the depth.
    EXPECT_EQ(t.unitOfDepth, 0.5f);
    EXPECT_EQ(t.timestamp, 987654321u);
    EXPECT_EQ(t.modFreqMHZ[0], 120.0f);
    EXPECT_EQ(t.outDepthValueType, uint32_t{DEPTH_VALUE_XYZ});  // the descriptor as the library left it
    EXPECT_EQ(out->confidence.data[kW * kH - 1], 200);  // written straight into the result
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(out->amp.data)[7], 300);
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(out->gray.data)[7], 100);
    EXPECT_EQ(out->flag.data[0], 7);
}

TEST_F(PpAlgoTest, FailuresStillAnswerEveryFrame) {
    // The library fails: a marked result; the next frame is processed normally.
    FakePp().runSucc = PP_ARITH_FAIL_INVALID_INOUTDATAS_POINTER;
    std::optional<ImageBuffer> out = Through(1, 1);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->stageStatus, uint32_t{STATUS_GENERIC_ERROR});
    EXPECT_EQ(out->seqId, 1u);
    FakePp().runSucc = 0;
    out = Through(2, 2);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->stageStatus, 0u);

    // The correction failed: passed on marked, without running the library on it.
    const int runs = FakePp().runs;
    FakeCorr().runSucc = CORR_ARITH_FAIL_CALC_DEPTH;
    out = Through(3, 3);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->stageStatus, uint32_t{STATUS_UNAVAILABLE});
    EXPECT_EQ(out->seqId, 3u);
    EXPECT_EQ(FakePp().runs, runs);

    // A wake-up entry: nothing comes out.
    ASSERT_TRUE(buffers.WaitAndPush_cali());
    EXPECT_EQ(pp.ProcPpAlgo(), STATUS_OK);
    EXPECT_EQ(buffers.ppOutQueue().size(), 0u);
}

TEST_F(PpAlgoTest, WithoutOutputBuffersTheInputIsPassedOnMarked) {
    // This manager never had AllocImageGroupBuffer called, so the stage has no output buffer to
    // fill. It must still queue an answer with the input's seqId, or whoever waits for that frame
    // would get none.
    ImageBufferManager empty;
    PpAlgo bare(qo_test::kFakePostProcLibrary, empty, share);
    ImageBuffer corrected{};
    corrected.seqId = 8;
    ASSERT_TRUE(empty.WaitAndPush_cali(corrected));
    EXPECT_EQ(bare.ProcPpAlgo(), STATUS_UNAVAILABLE);
    std::optional<ImageBuffer> out = empty.WaitAndPop_ppOut();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->seqId, 8u);
    EXPECT_EQ(out->stageStatus, uint32_t{STATUS_UNAVAILABLE});
}

TEST_F(PpAlgoTest, StreamingDefersChangedParametersToTheNextStep) {
    pp.SetStreamingStatus(true);
    AlgoCfgParams changed = qo_test::StageAlgoConfig();
    changed.eRDOLvl = 5;
    const int dyns = FakePp().dyns;
    ASSERT_EQ(pp.ConfigParams(qo_test::StageTofConfig(kW, kH), changed), STATUS_OK);
    // ConfigParams accepts the change but does not call the library while streaming; the count
    // rises only once the next burst goes through, which takes eRDOLvl from 2 to 5.
    EXPECT_EQ(FakePp().dyns, dyns);
    ASSERT_TRUE(Through(0, 0));
    EXPECT_EQ(FakePp().dyns, dyns + 1);
    EXPECT_EQ(FakePp().lastDyn.eRDOLvl, 5);
    // Unchanged parameters while streaming: nothing pending.
    ASSERT_EQ(pp.ConfigParams(qo_test::StageTofConfig(kW, kH), changed), STATUS_OK);
    ASSERT_TRUE(Through(1, 1));
    EXPECT_EQ(FakePp().dyns, dyns + 1);
}

TEST_F(PpAlgoTest, InjectedLibraryFailuresNeverLoseAnAnswer) {
    enum Where { kNone, kCorrInit, kCorrDyn, kCorrRun, kPpInit, kPpDyn, kPpRun };
    for (int where = kNone; where <= kPpRun; ++where) {
        FakeCorr().Reset();
        FakePp().Reset();
        FakeCorr().initSucc = where == kCorrInit ? CORR_INIT_FAIL_INVALID_PARA_USECASEID : 0;
        FakeCorr().dynSucc = where == kCorrDyn ? 1u : 0u;
        FakeCorr().runSucc = where == kCorrRun ? unsigned{CORR_ARITH_FAIL_CALC_DEPTH} : 0u;
        FakePp().initSucc = where == kPpInit ? unsigned{PP_INIT_FAIL_GLB_BUFFER_ALLOCATE} : 0u;
        FakePp().dynSucc = where == kPpDyn ? 1u : 0u;
        FakePp().runSucc = where == kPpRun ? unsigned{PP_ARITH_FAIL_CALC_POINTCLOUD} : 0u;
        // Results are not checked because some rounds make these calls fail on purpose. A refused
        // init must also not leave a stage working as the round before had configured it: its
        // frames are expected to come out marked.
        cali.ConfigParams(qo_test::StageTofConfig(kW, kH), qo_test::StageAlgoConfig());
        pp.ConfigParams(qo_test::StageTofConfig(kW, kH), qo_test::StageAlgoConfig());
        // The two refused dynamic-parameter cases are left out: the handle exists by then, so
        // frames are still processed and come out with status 0.
        const bool fails = where == kCorrInit || where == kCorrRun || where == kPpInit || where == kPpRun;
        for (uint32_t seq = 0; seq < 3; ++seq) {
            std::optional<ImageBuffer> out = Through(seq, seq);
            ASSERT_TRUE(out) << where;
            EXPECT_EQ(out->seqId, seq) << where;
            EXPECT_EQ(out->stageStatus != 0, fails) << where;
        }
        // After three bursts and three popped results nothing may be left in the queues; a
        // leftover entry would be taken for a frame of the next round.
        EXPECT_EQ(buffers.rawQueue().size() + buffers.caliQueue().size() + buffers.ppOutQueue().size(), 0u) << where;
    }
}
