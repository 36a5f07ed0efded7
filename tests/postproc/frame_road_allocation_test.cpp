// Once a stream runs, a frame through the whole road takes no memory: neither from the library's
// allocator (an injected failure stays pending) nor from operator new (counted here), at the
// runtime's defaults and at settings that use every filter.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "counting_new.h"
#include "local_base.h"
#include "pp_scene.h"
#include "qo_postproc.h"


TEST(FrameRoadAllocation, RunningFramesTakeNoMemory) {
    constexpr int W = 64, H = 40;
    struct Setting {
        PP_DYNPARA p;
        OUT_IMAGE_DATA_TYPE depthOut, grayOut;
    };
    std::vector<Setting> settings;
    settings.push_back({qo_test::PpRuntimeDefaults(W, H), OIMG_DTYPE_UINT16, OIMG_DTYPE_UINT16});
    PP_DYNPARA heavy = qo_test::PpRuntimeDefaults(W, H);
    heavy.eTDenoiseMethod_Depth = heavy.eTDenoiseMethod_Gray = PP_TDENOISE_METHOD_MF;
    heavy.eSDenoiseMethod_Depth = PP_SDENOISE_METHOD_NLM;
    heavy.eSDenoiseMethod_Gray = PP_SDENOISE_METHOD_MF;
    heavy.eRDOLvl = PP_DENOISE_LEVEL_5;
    heavy.ucEnableOutPointCloud = 1;
    settings.push_back({heavy, OIMG_DTYPE_DEPTH16, OIMG_DTYPE_UINT8});

    for (Setting& st : settings) {
        unsigned int init = 0, succ = 0, abn = 0;
        void* h = qotppInit(&init, W, H, 0, 0);
        ASSERT_NE(h, nullptr);
        qotppSetDynamicConfig(h, &st.p, W, H, &succ, &abn, 0);
        ASSERT_EQ(succ, 0u);
        std::vector<float> points(static_cast<std::size_t>(W) * H * 3);
        for (unsigned frame = 0; frame < 4; ++frame) {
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
            const long before = qo_test::NewCount();
            NAMESPACE_PP::PP_FailAllocationAfter(0);
            qotppRunPostProcess(h, &d, &succ, &abn, 0);
            const bool pending = NAMESPACE_PP::PP_AllocationFailurePending();
            NAMESPACE_PP::PP_FailAllocationAfter(-1);
            EXPECT_EQ(succ, 0u);
            EXPECT_EQ(abn, 0u);
            EXPECT_TRUE(pending) << "frame " << frame;
            // (Under clang's OpenMP runtime the count holds the runtime's: allocation_counting.h.)
            if (qo_test::kRegionsAllocateNothing) {
                EXPECT_EQ(qo_test::NewCount(), before) << "frame " << frame;
            }
        }
        qotppRelease(&h, 0);
    }
}
