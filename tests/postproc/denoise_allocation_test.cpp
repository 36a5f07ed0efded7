// Once a stream runs, a frame through the denoise dispatch takes no memory: neither from the
// library's allocator (an injected failure stays pending) nor from the heap (malloc and its kin,
// where operator new and the OpenMP runtime end too), on teams of one, two and four. Under
// clang's OpenMP runtime, which allocates in every parallel region, only the team of one (which
// opens none) is counted (allocation_counting.h); the larger teams still run.
#include <gtest/gtest.h>

#include <vector>

#include "base/team_size.h"
#include "counting_heap.h"
#include "denoise_dispatch.h"
#include "denoise_handle.h"
#include "postproc/filters/local_base.h"
#include "postproc/filters/spatial_denoise.h"


using namespace denoise_fixture;
using namespace qo_pp;

TEST(DenoiseAllocation, RunningFramesTakeNoMemory) {
    ASSERT_TRUE(qo_test::gHeapCounterInstalled);
    constexpr int W = 64, H = 40;
    const PP_DYNPARA settings[] = {
        Params(0, PP_TDENOISE_METHOD_MF, 3, PP_SDENOISE_METHOD_BF),   // depth of the runtime's settings
        Params(3, PP_TDENOISE_METHOD_MF, 3, PP_SDENOISE_METHOD_BF),   // depth of the default file
        Params(5, PP_TDENOISE_METHOD_MF, 5, PP_SDENOISE_METHOD_NLM),  // heaviest
        Params(2, PP_TDENOISE_METHOD_FIR, 2, PP_SDENOISE_METHOD_MF),
    };
    DEN_CTRLPARA ctrl{};
    DEN_SetDefalutCtrlParas(&ctrl);
    std::vector<FLAG_PIXEL> flags(W * H);
    LaneScope restore;
    for (int team : {1, 2, 4}) {
        // The dispatch's team and the primitives' default alike.
        DEN_SetTeamSizeForThisThread(team);
        qo::SetTeamSizeForThisThread(team);
        for (const PP_DYNPARA& p : settings) {
            DenoiseHandle h(W, H, p);
            PP_DYNPARA last{};
            for (int k = 0; k < 6; ++k) {
                auto depth = NoisyFrame(W, H, 2000, 80, k), gray = NoisyFrame(W, H, 500, 40, 9 + k);
                const long before = qo_test::HeapAllocations();
                PP_FailAllocationAfter(0);
                DEN_DeNoise_Depth(h.glb, depth.data(), nullptr, flags.data(), W, H, Whole(W, H),
                                  p.eTDenoiseLvl_Depth, p.eSDenoiseLvl_Depth, p.eTDenoiseMethod_Depth,
                                  p.eSDenoiseMethod_Depth, last.eTDenoiseLvl_Depth,
                                  last.eSDenoiseLvl_Depth, last.eTDenoiseMethod_Depth,
                                  last.eSDenoiseMethod_Depth, 1.0f, ctrl);
                // Gray by every method, the bilateral one with its detail enhancement included.
                DEN_DeNoise_Gray(h.glb, gray.data(), depth.data(), W, H, p.eTDenoiseLvl_Gray,
                                 p.eSDenoiseLvl_Gray, p.eTDenoiseMethod_Gray, p.eSDenoiseMethod_Gray,
                                 last.eTDenoiseLvl_Gray, last.eSDenoiseLvl_Gray,
                                 last.eTDenoiseMethod_Gray, last.eSDenoiseMethod_Gray, ctrl);
                const bool pending = PP_AllocationFailurePending();
                PP_FailAllocationAfter(-1);
                const long taken = qo_test::HeapAllocations() - before;
                EXPECT_TRUE(pending) << "team " << team << ", frame " << k;
                // The first two frames build once-only tables (the bilateral filter's intensity table)
                // and start the temporal histories, whose first blend may give the OpenMP runtime a
                // team of a new size.
                if (k >= 2 && (team == 1 || qo_test::kRegionsAllocateNothing)) {
                    EXPECT_EQ(taken, 0) << "team " << team << ", frame " << k;
                }
                last = p;
            }
        }
    }
    qo::SetTeamSizeForThisThread(0);
    EXPECT_GT(qo_test::HeapAllocations(), 0) << "the counter sees this program's allocations";
}
