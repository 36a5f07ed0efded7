// Once a stream runs, a frame through the exported run call takes no heap memory: nothing from
// malloc and its kin (operator new, the handle's allocator and the OpenMP runtime all end
// there), on any thread, at a team of one and at larger teams. The first two frames may set
// things up; every later frame is counted.
//
// The counter replaces the C allocation functions of this program; under a sanitizer that owns
// them, the sanitizer's allocation hook counts instead.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "base/team_size.h"
#include "road_bench_burst.h"
#include "allocation_counting.h"

namespace {
std::atomic<long> gAllocations{0};
std::atomic<bool> gCounting{false};

void Count() {
    if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

#ifdef QO_TEST_SANITIZER_ALLOCATOR
namespace {
void OnMalloc(const volatile void*, std::size_t) { Count(); }
void OnFree(const volatile void*) {}
const bool gHooked = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
}  // namespace
#else
// glibc's own entry points, under the names it exports for exactly this use.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t n) {
    Count();
    return __libc_malloc(n);
}
void* calloc(std::size_t c, std::size_t n) {
    Count();
    return __libc_calloc(c, n);
}
void* realloc(void* p, std::size_t n) {
    Count();
    return __libc_realloc(p, n);
}
void* aligned_alloc(std::size_t a, std::size_t n) {
    Count();
    return __libc_memalign(a, n);
}
void* memalign(std::size_t a, std::size_t n) {
    Count();
    return __libc_memalign(a, n);
}
int posix_memalign(void** out, std::size_t a, std::size_t n) {
    Count();
    void* p = __libc_memalign(a, n);
    if (!p) return 12;  // ENOMEM
    *out = p;
    return 0;
}
void free(void* p) { __libc_free(p); }
}
const bool gHooked = true;
#endif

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
    gAllocations = 0;
    gCounting = true;
    for (int frame = 0; frame < 4; ++frame) qotcorrRunCorrection(cam.handle, &cam.in, &cam.out, &succ, &abn, 0);
    gCounting = false;
    EXPECT_EQ(succ, 0u);
    return gAllocations.load();
}

TEST(FrameAllocation, TheCounterSeesAllocations) {
    ASSERT_TRUE(gHooked);
    gAllocations = 0;
    gCounting = true;
    void* volatile p = std::malloc(24);
    gCounting = false;
    std::free(p);
    EXPECT_EQ(gAllocations.load(), 1);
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
