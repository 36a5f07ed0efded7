// Outputs of the post-processing road pinned by hash: the synthetic scene (plane, box, fly
// fringe, holes, noise) through the exported run call under several settings, four frames each,
// every plane the road writes hashed (FNV-1a, 64 bits). Rework of the kernels, their lanes and
// their threading must keep every byte; a change here is a change of behaviour and needs a
// reason of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pp_scene.h"
#include "qo_postproc.h"
#include "postproc/filters/temporal_denoise.h"

using qo_test::PpScene;

namespace {

struct Setting {
    const char* name;
    int width, height;
    PP_DYNPARA (*make)(int, int);
    OUT_IMAGE_DATA_TYPE depthOut, grayOut;
    bool withDepth;  // without it the gray is filtered by itself, with detail enhancement
    uint64_t want;
};

PP_DYNPARA Defaults(int w, int h) {
    return qo_test::PpConfigDefaults(w, h);
}

PP_DYNPARA Runtime(int w, int h) {
    return qo_test::PpRuntimeSettings(w, h);
}

// The depth's spatial bilateral at every window size (levels 1, 3 and 5: 3 x 3, 4 x 4, 5 x 5)
// and the gray joint filter at levels 2 and 5.
template <int kLevel>
PP_DYNPARA BilateralAt(int w, int h) {
    PP_DYNPARA p = qo_test::PpConfigDefaults(w, h);
    p.eSDenoiseLvl_Depth = static_cast<PP_DENOISE_LEVEL>(kLevel);
    p.eSDenoiseLvl_Gray = static_cast<PP_DENOISE_LEVEL>(kLevel == 1 ? 2 : kLevel);
    return p;
}

// Filters inside a region with odd corners: pixels outside pass through.
PP_DYNPARA BilateralInRegion(int w, int h) {
    PP_DYNPARA p = qo_test::PpConfigDefaults(w, h);
    p.sXL = 5;
    p.sYT = 3;
    p.sXR = static_cast<int16_t>(w - 8);
    p.sYB = static_cast<int16_t>(h - 2);
    p.ucEnableDeFlyPixelStyle = 1;
    return p;
}

PP_DYNPARA NonLocalMeans(int w, int h) {
    PP_DYNPARA p = qo_test::PpConfigDefaults(w, h);
    p.eTDenoiseMethod_Depth = p.eTDenoiseMethod_Gray = PP_TDENOISE_METHOD_MF;
    p.eSDenoiseMethod_Depth = p.eSDenoiseMethod_Gray = PP_SDENOISE_METHOD_NLM;
    p.eRDOLvl = PP_DENOISE_LEVEL_5;
    return p;
}

PP_DYNPARA Median(int w, int h) {
    PP_DYNPARA p = qo_test::PpConfigDefaults(w, h);
    p.eSDenoiseMethod_Depth = p.eSDenoiseMethod_Gray = PP_SDENOISE_METHOD_MF;
    p.ucEnableDeFlyPixelStyle = 1;
    p.usValidDistMinMM = 900;
    return p;
}

uint64_t RunFrames(const Setting& st) {
    unsigned int init = 0, succ = 0, abn = 0;
    void* h = qotppInit(&init, st.width, st.height, 0, 0);
    EXPECT_NE(h, nullptr);
    PP_DYNPARA p = st.make(st.width, st.height);
    qotppSetDynamicConfig(h, &p, st.width, st.height, &succ, &abn, 0);
    EXPECT_EQ(succ, 0u);
    uint64_t hsh = qo_test::HashBytes(nullptr, 0);
    for (unsigned frame = 0; frame < 4; ++frame) {
        PpScene s = PpScene::Make(st.width, st.height, frame);
        PP_DATAS d;
        s.Bind(d);
        s.depthImg.eOutDataType = st.depthOut;
        s.grayImg.eOutDataType = st.grayOut;
        if (!st.withDepth) d.pstDepth = nullptr;
        succ = abn = 0;
        qotppRunPostProcess(h, &d, &succ, &abn, 0);
        EXPECT_EQ(succ, 0u);
        if (st.withDepth) {
            EXPECT_EQ(abn, 0u);
            hsh = qo_test::HashBytes(s.depth.data(), s.depth.size() * 2, hsh);
            hsh = qo_test::HashBytes(s.confidence.data(), s.confidence.size(), hsh);
            hsh = qo_test::HashBytes(s.flag.data(), s.flag.size(), hsh);
        }
        hsh = qo_test::HashBytes(s.gray.data(), s.gray.size() * 2, hsh);
    }
    qotppRelease(&h, 0);
    return hsh;
}

TEST(RoadOutputHash, SceneThroughTheRoad) {
    constexpr auto U16 = OIMG_DTYPE_UINT16, D16 = OIMG_DTYPE_DEPTH16, U8 = OIMG_DTYPE_UINT8;
    const Setting settings[] = {
        // The benchmark's frame: the configuration's defaults and the runtime's settings at 640 x 480.
        {"configuration defaults VGA", 640, 480, Defaults, U16, U16, true, 0x1c6e3ef171865d5dull},
        {"configuration defaults", 67, 41, Defaults, U16, U16, true, 0x92dea46e242650b6ull},
        {"runtime settings VGA", 640, 480, Runtime, U16, U16, true, 0xf10c9e753b67c3c1ull},
        {"runtime settings", 67, 41, Runtime, U16, U16, true, 0x008f0f9854cdde2aull},
        {"bilateral level 1", 67, 41, BilateralAt<1>, U16, U16, true, 0x5b9fcae34480159dull},
        {"bilateral level 5", 67, 41, BilateralAt<5>, U16, U16, true, 0xee0ae2f36e388d1cull},
        {"bilateral level 5 VGA", 640, 480, BilateralAt<5>, U16, U16, true, 0x97dc85445efeed70ull},
        {"bilateral in a region", 67, 41, BilateralInRegion, D16, U8, true, 0x5de27bff7ab9bd63ull},
        {"gray alone, enhanced", 67, 41, Defaults, U16, U16, false, 0x4164db014c949b19ull},
        {"gray alone level 5 VGA", 640, 480, BilateralAt<5>, U16, U8, false, 0xb41597fa1f231acfull},
        {"non-local means, DEPTH16, 8-bit gray", 67, 41, NonLocalMeans, D16, U8, true, 0x505223882f76d243ull},
        {"median", 67, 41, Median, U16, U16, true, 0xabbbe30c579979aaull},
    };
    for (const Setting& st : settings) {
        const uint64_t got = RunFrames(st);
        char shown[32];
        std::snprintf(shown, sizeof shown, "0x%016llxull", static_cast<unsigned long long>(got));
        EXPECT_EQ(got, st.want) << st.name << ": " << shown;
    }
}

// The same bytes with every kernel on one lane and on a team of three.
TEST(RoadOutputHash, OneLaneAndTeamsGiveThePinnedBytes) {
    const Setting st{"configuration defaults", 67, 41, Defaults, OIMG_DTYPE_UINT16, OIMG_DTYPE_UINT16, true, 0};
    const uint64_t want = RunFrames(st);
    const Setting gray{"gray alone", 67, 41, BilateralAt<5>, OIMG_DTYPE_UINT16, OIMG_DTYPE_UINT16, false, 0};
    const uint64_t wantGray = RunFrames(gray);
    for (int team : {1, 3}) {
        NAMESPACE_PP::DEN_SetTeamSizeForThisThread(team);
        NAMESPACE_PP::DEN_SetOneLaneForThisThread(team == 1);
        EXPECT_EQ(RunFrames(st), want) << "team " << team;
        EXPECT_EQ(RunFrames(gray), wantGray) << "team " << team;
        NAMESPACE_PP::DEN_SetOneLaneForThisThread(false);
        NAMESPACE_PP::DEN_SetTeamSizeForThisThread(0);
    }
}

}  // namespace
