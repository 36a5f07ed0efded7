// Once a stream runs, a frame through both stages and the three queues takes nothing from the
// heap (malloc and its kin, where operator new and the OpenMP runtime end too), with the frame's
// float planes lent to the post-processing stage and without, on teams of one, two and four.
// Under clang's OpenMP runtime, which allocates in every parallel region, only the team of one
// (whose exit pass opens none) is counted (allocation_counting.h).
#include <gtest/gtest.h>

#include <vector>

#include "base/team_size.h"
#include "cali_algo.h"
#include "counting_heap.h"
#include "fake_stage_libraries.h"
#include "logger.h"
#include "pp_algo.h"
#include "stage_setup.h"

using namespace QoSdk;

TEST(StageAllocation, NoHeapAllocationPerFrameOnceStreaming) {
    ASSERT_TRUE(qo_test::gHeapCounterInstalled);
    constexpr uint16_t kW = 320, kH = 240;
    qo_test::FakeCorr().Reset();
    qo_test::FakePp().Reset();
    Logger::GetInstance().SetLogLevel("off", true);
    ImageBufferManager buffers;
    AlgoShare share;
    CaliAlgo cali(qo_test::kFakeCorrectionLibrary, buffers, share);
    PpAlgo pp(qo_test::kFakePostProcLibrary, buffers, share);
    ASSERT_EQ(buffers.AllocImageGroupBuffer(qo_test::StageProfile(kW, kH), kDualFreqWorkMode, 2), STATUS_OK);
    ASSERT_EQ(cali.ConfigParams(qo_test::StageTofConfig(kW, kH), qo_test::StageAlgoConfig()), STATUS_OK);
    ASSERT_EQ(pp.ConfigParams(qo_test::StageTofConfig(kW, kH), qo_test::StageAlgoConfig()), STATUS_OK);
    std::vector<float> depth(size_t{kW} * kH), amp(depth.size()), conf(depth.size());
    const FloatPlanes floats{depth.data(), amp.data(), conf.data()};

    auto frame = [&](uint32_t i) {
        qo_test::FakeCorr().runSucc = i % 3 == 2 ? CORR_ARITH_FAIL_CALC_DEPTH : 0;  // failures too
        if (i % 2 == 0) buffers.floatExit().Open(i, floats, depth.size());
        bool ok = qo_test::PushBurst(buffers, i, i);
        cali.ProcCaliAlgo();
        pp.ProcPpAlgo();
        const std::optional<ImageBuffer> out = buffers.WaitAndPop_ppOut();
        buffers.floatExit().Close();
        // A good frame with lent planes has them filled.
        return out.has_value() && ok && (out->floatsFilled == 1) == (i % 2 == 0 && out->stageStatus == STATUS_OK);
    };
    uint32_t seq = 0;
    for (const int team : {1, 2, 4}) {
        qo::SetTeamSizeForThisThread(team);
        // Warm-up, good frames and failed ones: first-use statics, the team's threads.
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(frame(seq++));
        const long before = qo_test::HeapAllocations();
        bool all = true;
        for (int i = 0; i < 12; ++i) all = frame(seq++) && all;
        const long taken = qo_test::HeapAllocations() - before;
        EXPECT_TRUE(all) << "team " << team;
        if (team == 1 || qo_test::kRegionsAllocateNothing) {
            EXPECT_EQ(taken, 0) << "team " << team;
        }
    }
    qo::SetTeamSizeForThisThread(0);
    EXPECT_GT(qo_test::HeapAllocations(), 0) << "the counter sees this program's allocations";
}
