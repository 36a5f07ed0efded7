// Once a stream runs, a frame through the denoise dispatch takes no memory: neither from the
// library's allocator (an injected failure stays pending) nor from operator new (counted here).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "denoise_handle.h"
#include "counting_new.h"
#include "local_base.h"
#include "spatial_denoise.h"


using namespace denoise_fixture;
using namespace qo_pp;

TEST(DenoiseAllocation, RunningFramesTakeNoMemory) {
    constexpr int W = 64, H = 40;
    const PP_DYNPARA settings[] = {
        Params(3, PP_TDENOISE_METHOD_MF, 3, PP_SDENOISE_METHOD_BF),   // depth of the defaults
        Params(5, PP_TDENOISE_METHOD_MF, 5, PP_SDENOISE_METHOD_NLM),  // heaviest
        Params(2, PP_TDENOISE_METHOD_FIR, 2, PP_SDENOISE_METHOD_MF),
    };
    DEN_CTRLPARA ctrl{};
    DEN_SetDefalutCtrlParas(&ctrl);
    std::vector<FLAG_PIXEL> flags(W * H);
    for (const PP_DYNPARA& p : settings) {
        DenoiseHandle h(W, H, p);
        PP_DYNPARA last{};
        for (int k = 0; k < 4; ++k) {
            auto depth = NoisyFrame(W, H, 2000, 80, k), gray = NoisyFrame(W, H, 500, 40, 9 + k);
            const long before = qo_test::NewCount();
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
            EXPECT_TRUE(pending) << "frame " << k;
            // (Under clang's OpenMP runtime the count holds the runtime's: allocation_counting.h.)
            if (qo_test::kRegionsAllocateNothing) {
                EXPECT_EQ(qo_test::NewCount(), before) << "frame " << k;
            }
            last = p;
        }
    }
    EXPECT_GT(qo_test::NewCount(), 0) << "the counter sees this program's allocations";
}
