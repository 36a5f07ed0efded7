// Once a stream runs, a frame through the exported run call takes no heap memory: nothing from
// malloc and its kin (operator new, the handle's allocator and the OpenMP runtime all end
// there), on any thread, at a team of one and at larger teams. The first two frames may set
// things up; every later frame is counted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "base/team_size.h"
#include "counting_heap.h"
#include "road_bench_burst.h"

namespace {

struct TeamScope {
    explicit TeamScope(int team) { qo::SetTeamSizeForThisThread(team); }
    ~TeamScope() { qo::SetTeamSizeForThisThread(0); }
};

// Allocations of frames 3 .. 6 of the whole-frame benchmark's burst on a team of `team`, with or
// without the benchmark's calibration.
long AllocationsOfRunningFrames(int team, bool calibrated = false, bool layoutFromFrames = false) {
    const std::vector<uint8_t> cali = calibrated ? qo_test::RoadBenchCalibration() : std::vector<uint8_t>{};
    TeamScope scope(team);
    qo_test::DualFrequencyCamera cam(calibrated ? &cali : nullptr, layoutFromFrames);
    unsigned succ = 0, abn = 0;
    for (int frame = 0; frame < 2; ++frame) qotcorrRunCorrection(cam.handle, &cam.in, &cam.out, &succ, &abn, 0);
    const long before = qo_test::HeapAllocations();
    for (int frame = 0; frame < 4; ++frame) qotcorrRunCorrection(cam.handle, &cam.in, &cam.out, &succ, &abn, 0);
    const long taken = qo_test::HeapAllocations() - before;
    EXPECT_EQ(succ, 0u);
    return taken;
}

TEST(FrameAllocation, TheCounterSeesAllocations) {
    ASSERT_TRUE(qo_test::gHeapCounterInstalled);
    const long before = qo_test::HeapAllocations();
    void* volatile p = std::malloc(24);
    const long taken = qo_test::HeapAllocations() - before;
    std::free(p);
    EXPECT_EQ(taken, 1);
}

// Under clang's OpenMP runtime only the team of one is counted (allocation_counting.h); the
// larger teams still run.
void ExpectNoAllocations(std::initializer_list<int> teams, bool calibrated, bool layoutFromFrames = false) {
    for (int team : teams) {
        const long allocations = AllocationsOfRunningFrames(team, calibrated, layoutFromFrames);
        if (team == 1 || qo_test::kRegionsAllocateNothing) {
            EXPECT_EQ(allocations, 0) << "team of " << team
                                      << (layoutFromFrames ? ", layout from the frames" : ", layout at init");
        }
    }
}

TEST(FrameAllocation, RunningFramesTakeNoHeapMemory) { ExpectNoAllocations({1, 2, 3}, false); }

TEST(FrameAllocation, RunningCalibratedFramesTakeNoHeapMemory) {
    for (bool fromFrames : {false, true}) ExpectNoAllocations({1, 2}, true, fromFrames);
}

}  // namespace
