// Once a stream runs, a frame through both stages and the three queues takes nothing from the
// heap. Every allocation of this test program is counted while the window is open.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "cali_algo.h"
#include "fake_stage_libraries.h"
#include "logger.h"
#include "pp_algo.h"
#include "stage_setup.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t n) {
    if (counting) ++allocations;
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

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
    counting = true;
    bool all = true;
    for (uint32_t i = 1; i <= 20; ++i) all = frame(i) && all;
    counting = false;
    EXPECT_TRUE(all);
    EXPECT_EQ(allocations.load(), 0);
}
