#include "base/lanes.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <vector>

namespace {

using qo::lanes::ForBlocksThenTail;
using qo::lanes::ForEach;
using qo::lanes::LanePath;

// Every pixel is visited once, by the vector body exactly on whole blocks from 0 and by the
// scalar body from where the blocks stop, whatever the team.
TEST(LaneDriver, BlocksThenTailCoverEveryPixelOnce) {
    constexpr int kBlock = 8;
    for (int n : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 1000, 1001}) {
        for (int team : {1, 2, 3, 8}) {
            for (LanePath path : {LanePath::kVector, LanePath::kScalarOnly}) {
                std::vector<std::atomic<int>> byVector(n), byScalar(n);
                ForBlocksThenTail<kBlock>(
                    n, team, path,
                    [&](int p) {
                        ASSERT_EQ(p % kBlock, 0);
                        ASSERT_LE(p + kBlock, n);
                        for (int i = p; i < p + kBlock; ++i) ++byVector[i];
                    },
                    [&](int p) { ++byScalar[p]; });
                const int vecEnd = path == LanePath::kVector ? n / kBlock * kBlock : 0;
                for (int i = 0; i < n; ++i) {
                    ASSERT_EQ(byVector[i].load(), i < vecEnd ? 1 : 0) << n << " " << team << " " << i;
                    ASSERT_EQ(byScalar[i].load(), i < vecEnd ? 0 : 1) << n << " " << team << " " << i;
                }
            }
        }
    }
}

// A team of one, or too little work, never opens a parallel region.
TEST(LaneDriver, SmallTeamsAndSmallWorkRunInline) {
    for (auto [count, team] : {std::pair{100000, 1}, {100000, 0}, {qo::lanes::kMinUnitsPerRegion - 1, 8}}) {
        std::atomic<int> inParallel{0}, visited{0};
        ForEach(count, team, [&](int) {
            inParallel += omp_in_parallel() ? 1 : 0;
            ++visited;
        });
        EXPECT_EQ(inParallel.load(), 0) << count << " " << team;
        EXPECT_EQ(visited.load(), count);
    }
}

}  // namespace
