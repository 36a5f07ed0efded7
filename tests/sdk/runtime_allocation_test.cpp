// Once a stream runs, a frame through the exported call (frame entry, both workers over the real
// libraries, frame exit and the float planes) takes nothing from the heap, on any thread: neither
// operator new nor malloc and its kin, where the OpenMP runtime allocates a team for a parallel
// region. The pipeline runs on one, two and four processors (as many of these as this machine
// lets the test use): its workers take every processor they may use, and a team of one works
// without opening a parallel region. Under clang's OpenMP runtime, which allocates in every
// region, only the one processor is counted (allocation_counting.h); the others still run.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "counting_heap.h"
#include "cpu_affinity.h"
#include "qo_sdk.h"
#include "sdk_burst.h"
#include "sdk_config_files.h"
#include "temp_workdir.h"

TEST(RuntimeAllocation, NoHeapAllocationPerFrameOnceStreaming) {
    ASSERT_TRUE(qo_test::gHeapCounterInstalled);
    constexpr int kW = 640, kH = 480;
    qo_test::TempWorkDir dir;
    ASSERT_TRUE(qo_test::WriteSdkConfigFiles(dir.path()));
    const std::vector<uint16_t> raw = qo_test::SdkBurst(qo_test::SdkWall(1200.0), kW, kH);
    std::vector<float> depth(size_t{kW} * kH), amp(depth.size()), conf(depth.size());
    int ran = 0;
    for (const int cpus : {1, 2, 4}) {
        // The workers and their teams start inside the scope and keep its processors.
        const qo_test::CpuScope scope(cpus);
        if (!scope) {
            std::printf("%d processors are not available to this test: not run on them\n", cpus);
            continue;
        }
        ++ran;
        QoSDKWrapper* h = nullptr;
        ASSERT_TRUE(QoSDKCreate(&h));
        ASSERT_TRUE(QoSDKInit(h, kW, kH));
        ASSERT_TRUE(QoSDKSetConfig(h, dir.path().c_str()));
        ASSERT_TRUE(QoSDKStart(h));
        // The first frames fill the filters' histories, the libraries' once-only tables and the
        // OpenMP runtime's thread pools.
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(QoSDKGetPhaseImage(h, raw.data(), depth.data(), amp.data(), conf.data()));
        }
        const long before = qo_test::HeapAllocations();
        for (int i = 0; i < 8; ++i) {
            ASSERT_TRUE(QoSDKGetPhaseImage(h, raw.data(), depth.data(), amp.data(), conf.data()));
        }
        const long taken = qo_test::HeapAllocations() - before;
        if (cpus == 1 || qo_test::kRegionsAllocateNothing) {
            EXPECT_EQ(taken, 0) << "on " << cpus << " processors";
        }
        EXPECT_NEAR(depth[size_t{kH / 2} * kW + kW / 2], 1200.0f, 12.0f);
        QoSDKDestroy(&h);
    }
    EXPECT_GE(ran, 1);
}
