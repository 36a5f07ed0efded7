// Once a stream runs, a frame through both stages and the three queues takes nothing from the
// heap. Every allocation of this test program is counted.
#include <gtest/gtest.h>

#include "cali_algo.h"
#include "counting_new.h"
#include "fake_stage_libraries.h"
#include "logger.h"
#include "pp_algo.h"
#include "stage_setup.h"

using namespace QoSdk;

TEST(StageAllocation, NoHeapAllocationPerFrameOnceStreaming) {
    qo_test::FakeCorr().Reset();
    qo_test::FakePp().Reset();
    Logger::GetInstance().SetLogLevel("off", true);
    ImageBufferManager buffers;
    AlgoShare share;
    CaliAlgo cali(qo_test::kFakeCorrectionLibrary, buffers, share);
    PpAlgo pp(qo_test::kFakePostProcLibrary, buffers, share);
    ASSERT_EQ(buffers.AllocImageGroupBuffer(qo_test::StageProfile(320, 240), kDualFreqWorkMode, 2), STATUS_OK);
    ASSERT_EQ(cali.ConfigParams(qo_test::StageTofConfig(320, 240), qo_test::StageAlgoConfig()), STATUS_OK);
    ASSERT_EQ(pp.ConfigParams(qo_test::StageTofConfig(320, 240), qo_test::StageAlgoConfig()), STATUS_OK);

    auto frame = [&](uint32_t i) {
        qo_test::FakeCorr().runSucc = i % 3 == 2 ? CORR_ARITH_FAIL_CALC_DEPTH : 0;  // failures too
        bool ok = qo_test::PushBurst(buffers, i, i);
        cali.ProcCaliAlgo();
        pp.ProcPpAlgo();
        ok = buffers.WaitAndPop_ppOut().has_value() && ok;
        return ok;
    };
    ASSERT_TRUE(frame(0));  // warm-up: first-use statics
    const long before = qo_test::NewCount();
    bool all = true;
    for (uint32_t i = 1; i <= 20; ++i) all = frame(i) && all;
    const long during = qo_test::NewCount() - before;
    EXPECT_TRUE(all);
    EXPECT_EQ(during, 0);
    EXPECT_GT(qo_test::NewCount(), 0) << "the counter sees this program's allocations";
}
