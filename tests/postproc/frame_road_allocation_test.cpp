// Once a stream runs, a frame through the whole road takes no memory: neither from the library's
// allocator (an injected failure stays pending) nor from the heap (malloc and its kin, where
// operator new and the OpenMP runtime end too), at the runtime's settings, the configuration's
// defaults and settings that use every filter, on teams of one, two and four. Under clang's OpenMP
// runtime, which allocates in every parallel region, only the team of one (which opens none) is
// counted (allocation_counting.h); the larger teams still run.
#include <gtest/gtest.h>

#include <vector>

#include "base/team_size.h"
#include "counting_heap.h"
#include "postproc/filters/imgproc_calls.h"
#include "postproc/filters/local_base.h"
#include "pp_scene.h"
#include "qo_postproc.h"
#include "postproc/filters/temporal_denoise.h"

namespace {

// The road's, the dispatch's and the primitives' teams alike.
struct TeamScope {
    explicit TeamScope(int team) {
        NAMESPACE_PP::PP_SetTeamSizeForThisThread(team);
        NAMESPACE_PP::DEN_SetTeamSizeForThisThread(team);
        qo::SetTeamSizeForThisThread(team);
    }
    ~TeamScope() {
        NAMESPACE_PP::PP_SetTeamSizeForThisThread(0);
        NAMESPACE_PP::DEN_SetTeamSizeForThisThread(0);
        qo::SetTeamSizeForThisThread(0);
    }
};

TEST(FrameRoadAllocation, RunningFramesTakeNoMemory) {
    ASSERT_TRUE(qo_test::gHeapCounterInstalled);
    constexpr int W = 64, H = 40;
    struct Setting {
        const char* name;
        PP_DYNPARA p;
        OUT_IMAGE_DATA_TYPE depthOut, grayOut;
    };
    std::vector<Setting> settings;
    settings.push_back({"runtime settings", qo_test::PpRuntimeSettings(W, H), OIMG_DTYPE_UINT16, OIMG_DTYPE_UINT16});
    settings.push_back({"configuration defaults", qo_test::PpConfigDefaults(W, H), OIMG_DTYPE_UINT16,
                        OIMG_DTYPE_UINT16});
    PP_DYNPARA heavy = qo_test::PpConfigDefaults(W, H);
    heavy.eTDenoiseMethod_Depth = heavy.eTDenoiseMethod_Gray = PP_TDENOISE_METHOD_MF;
    heavy.eSDenoiseMethod_Depth = PP_SDENOISE_METHOD_NLM;
    heavy.eSDenoiseMethod_Gray = PP_SDENOISE_METHOD_MF;
    heavy.eRDOLvl = PP_DENOISE_LEVEL_5;
    heavy.ucEnableOutPointCloud = 1;
    settings.push_back({"every filter", heavy, OIMG_DTYPE_DEPTH16, OIMG_DTYPE_UINT8});

    for (int team : {1, 2, 4}) {
        TeamScope scope(team);
        for (Setting& st : settings) {
            unsigned int init = 0, succ = 0, abn = 0;
            void* h = qotppInit(&init, W, H, 0, 0);
            ASSERT_NE(h, nullptr);
            qotppSetDynamicConfig(h, &st.p, W, H, &succ, &abn, 0);
            ASSERT_EQ(succ, 0u);
            std::vector<float> points(static_cast<std::size_t>(W) * H * 3);
            for (unsigned frame = 0; frame < 6; ++frame) {
                qo_test::PpScene s = qo_test::PpScene::Make(W, H, frame);
                PP_DATAS d;
                s.Bind(d);
                s.depthImg.eOutDataType = st.depthOut;
                s.grayImg.eOutDataType = st.grayOut;
                PP_IMG pc{};
                if (st.p.ucEnableOutPointCloud == 1) {
                    pc.pcBuffer = reinterpret_cast<char*>(points.data());
                    pc.usWidth = W;
                    pc.usHeight = H;
                    pc.eOutDataType = OIMG_DTYPE_PC32F;
                    d.pstPointCloud = &pc;
                }
                const long before = qo_test::HeapAllocations();
                NAMESPACE_PP::PP_FailAllocationAfter(0);
                qotppRunPostProcess(h, &d, &succ, &abn, 0);
                const bool pending = NAMESPACE_PP::PP_AllocationFailurePending();
                NAMESPACE_PP::PP_FailAllocationAfter(-1);
                const long taken = qo_test::HeapAllocations() - before;
                EXPECT_EQ(succ, 0u);
                EXPECT_EQ(abn, 0u);
                EXPECT_TRUE(pending) << st.name << ", team " << team << ", frame " << frame;
                // The first two frames build once-only tables (the bilateral filter's intensity table)
                // and start the temporal histories, whose first blend may give the OpenMP runtime a
                // team of a new size.
                if (frame >= 2 && (team == 1 || qo_test::kRegionsAllocateNothing)) {
                    EXPECT_EQ(taken, 0) << st.name << ", team " << team << ", frame " << frame;
                }
            }
            qotppRelease(&h, 0);
        }
    }
}

}  // namespace
