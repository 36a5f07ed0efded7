// Once a stream runs, a frame through the exported call (frame entry, both workers over the real
// libraries, frame exit and the float conversion) takes nothing from the heap, on any thread.
#include <gtest/gtest.h>

#include <vector>

#include "counting_new.h"
#include "qo_sdk.h"
#include "sdk_burst.h"
#include "sdk_config_files.h"
#include "temp_workdir.h"

TEST(RuntimeAllocation, NoHeapAllocationPerFrameOnceStreaming) {
    constexpr int kW = 640, kH = 480;
    qo_test::TempWorkDir dir;
    ASSERT_TRUE(qo_test::WriteSdkConfigFiles(dir.path()));
    const std::vector<uint16_t> raw = qo_test::SdkBurst(qo_test::SdkWall(1200.0), kW, kH);
    std::vector<float> depth(size_t{kW} * kH), amp(depth.size()), conf(depth.size());
    QoSDKWrapper* h = nullptr;
    ASSERT_TRUE(QoSDKCreate(&h));
    ASSERT_TRUE(QoSDKInit(h, kW, kH));
    ASSERT_TRUE(QoSDKSetConfig(h, dir.path().c_str()));
    ASSERT_TRUE(QoSDKStart(h));
    // The first frames fill the filters' histories and the libraries' once-only tables.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(QoSDKGetPhaseImage(h, raw.data(), depth.data(), amp.data(), conf.data()));
    const long before = qo_test::NewCount();
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(QoSDKGetPhaseImage(h, raw.data(), depth.data(), amp.data(), conf.data()));
    // (Under clang's OpenMP runtime the count holds the runtime's: allocation_counting.h.)
    if (qo_test::kRegionsAllocateNothing) {
        EXPECT_EQ(qo_test::NewCount() - before, 0);
    }
    EXPECT_NEAR(depth[size_t{kH / 2} * kW + kW / 2], 1200.0f, 12.0f);
    QoSDKDestroy(&h);
}
