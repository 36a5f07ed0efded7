// The post-processing frame road: DEPTH16 packing, the valid-distance limit in counts, Z depth,
// the fallbacks of the depth road (no point cloud, a point-cloud image too small, confidence
// that cannot be computed, planes that could not be had), and a synthetic scene through the
// whole road at several team sizes.
#include "frame_road.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "handle.h"
#include "postproc/filters/imgproc_calls.h"
#include "postproc/filters/local_base.h"
#include "postproc/filters/pp_confidence.h"
#include "pp_scene.h"
#include "qo_postproc.h"
#include "postproc/filters/temporal_denoise.h"

using namespace NAMESPACE_PP;
using qo_test::PpScene;

namespace {

struct Words {
    unsigned int succ = 0xDEAD, abnormal = 0xBEEF;
};

// A handle of the library configured with one parameter set; released at the end.
struct Road {
    void* h = nullptr;
    unsigned int init = 0xFFFF;
    Road(int w, int hh, const PP_DYNPARA& p) {
        h = qotppInit(&init, w, hh, 0, 0);
        Configure(p, w, hh);
    }
    ~Road() { qotppRelease(&h, 0); }
    Road(const Road&) = delete;
    Road& operator=(const Road&) = delete;
    void Configure(PP_DYNPARA p, int w, int hh) {
        Words r;
        qotppSetDynamicConfig(h, &p, w, hh, &r.succ, &r.abnormal, 0);
        EXPECT_EQ(r.succ, 0u);
    }
    Words Run(PP_DATAS& d) {
        Words r;
        qotppRunPostProcess(h, &d, &r.succ, &r.abnormal, 0);
        return r;
    }
    GLB_BUFFERS& Glb() { return *static_cast<GLB_BUFFERS*>(h); }
};

// Every step off: only what the test switches on changes the frame.
PP_DYNPARA Quiet(int w, int h) {
    PP_DYNPARA p{};
    p.sXR = static_cast<int16_t>(w - 1);
    p.sYB = static_cast<int16_t>(h - 1);
    p.ucEnableDeFlyPixelStyle = 1;
    p.usValidDistMaxMM = 60000;
    return p;
}

// Restores the thread's default teams when a test ends.
struct TeamScope {
    explicit TeamScope(int team) {
        PP_SetTeamSizeForThisThread(team);
        DEN_SetTeamSizeForThisThread(team);
    }
    ~TeamScope() {
        PP_SetTeamSizeForThisThread(0);
        DEN_SetTeamSizeForThisThread(0);
    }
};

}  // namespace

TEST(FrameRoad, Depth16PacksMillimetresAndTheConfidenceCode) {
    struct Case {
        uint16_t depth;
        uint8_t conf;
        float unit;
        uint16_t want;
    } cases[] = {
        {1000, 255, 1.0f, 1000},                 // c = 7: full confidence, code 0
        {1000, 254, 1.0f, 1000},                 // 224 .. 254 too
        {1000, 224, 1.0f, 1000},
        {1000, 0, 1.0f, (1 << 13) | 1000},       // 0 .. 31: code 1, no confidence
        {1000, 31, 1.0f, (1 << 13) | 1000},
        {1000, 32, 1.0f, (2 << 13) | 1000},
        {1000, 192, 1.0f, (7 << 13) | 1000},
        {9000, 255, 1.0f, 8191},                 // beyond 13 bits: saturated
        {9000, 100, 1.0f, (4 << 13) | 8191},
        {8191, 255, 1.0f, 8191},
        {4000, 64, 0.5f, (3 << 13) | 2000},      // counts of half a millimetre
        {3, 255, 0.5f, 1},                       // 1.5 mm truncated
        {65535, 255, 0.25f, 8191},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> d(11, c.depth);  // not a multiple of 8
        std::vector<uint8_t> conf(11, c.conf);
        MAINP_Depth_US16_To_DEPTH16(d.data(), conf.data(), c.unit, 11, 1);
        for (uint16_t v : d) EXPECT_EQ(v, c.want) << c.depth << " conf " << int(c.conf) << " unit " << c.unit;
        // Without a sound confidence only the distance is written.
        std::fill(d.begin(), d.end(), c.depth);
        MAINP_Depth_US16_To_DEPTH16(d.data(), conf.data(), c.unit, 11, 0);
        EXPECT_EQ(d[10], c.want & 0x1FFF);
        std::fill(d.begin(), d.end(), c.depth);
        MAINP_Depth_US16_To_DEPTH16(d.data(), nullptr, c.unit, 11, 1);
        EXPECT_EQ(d[0], c.want & 0x1FFF);
    }
}

TEST(FrameRoad, ValidDistanceLimitWorksInCountsAndKeepsDepth) {
    PP_DYNPARA p{};
    p.usValidDistMinMM = 200;
    p.usValidDistMaxMM = 4000;
    // Unit 0.5 mm: valid counts are 400 .. 8000.
    const std::vector<uint16_t> depth = {0, 399, 400, 401, 7999, 8000, 8001, 65535, 5000};
    std::vector<uint8_t> conf(depth.size(), 100);
    std::vector<uint16_t> d = depth;
    MAINP_ValidDepthLimit(d.data(), conf.data(), p, 0.5f, static_cast<int>(d.size()));
    EXPECT_EQ(conf, (std::vector<uint8_t>{0, 0, 100, 100, 100, 100, 0, 0, 100}));
    EXPECT_EQ(d, depth);
    // Limits beyond the 16-bit range of counts hold at its ends.
    p.usValidDistMinMM = 0;
    p.usValidDistMaxMM = 60000;
    std::fill(conf.begin(), conf.end(), 9);
    MAINP_ValidDepthLimit(d.data(), conf.data(), p, 0.25f, static_cast<int>(d.size()));
    EXPECT_EQ(std::count(conf.begin(), conf.end(), 9), static_cast<long>(conf.size()));
    MAINP_ValidDepthLimit(d.data(), nullptr, p, 0.25f, static_cast<int>(d.size()));  // nothing

    // Vector steps and the one-by-one rest agree with the rule on every tail length, for limits
    // inside the range, at its ends, equal, and crossed (nothing inside).
    const struct {
        uint16_t minMM, maxMM;
    } limits[] = {{300, 3000}, {0, 3000}, {300, 40000}, {1000, 1000}, {3000, 300}};
    for (const auto& l : limits) {
        p.usValidDistMinMM = l.minMM;
        p.usValidDistMaxMM = l.maxMM;
        const int lo = std::min(2 * l.minMM, 65535), hi = std::min(2 * l.maxMM, 65535);
        for (int len : {1, 7, 8, 9, 15, 16, 17, 31, 33, 65}) {
            std::vector<uint16_t> dd(len);
            std::vector<uint8_t> cc(len + 8, 77), want(len + 8, 77);
            for (int i = 0; i < len; ++i) {
                dd[i] = static_cast<uint16_t>(i % 5 == 0 ? 2000 : i % 7 == 0 ? 65535 - i : (i * 2654435761u) % 7000);
                if (dd[i] < lo || dd[i] > hi) want[i] = 0;
            }
            MAINP_ValidDepthLimit(dd.data(), cc.data(), p, 0.5f, len);
            EXPECT_EQ(cc, want) << len << " limits " << l.minMM << ".." << l.maxMM;
        }
    }
}

TEST(FrameRoad, RadialDepthBecomesZOfThePoints) {
    for (POINTCLOUD_DATA_TYPE type : {PC_TYPE_PC32F, PC_TYPE_DEPTH_POINT_CLOUD}) {
        const int stride = type == PC_TYPE_PC32F ? 3 : 4;
        const std::vector<float> z = {0.0f, 250.0f, 250.9f, -3.0f, 1e9f, 16383.0f, 100.0f, 7.0f, 8.0f};
        std::vector<float> pc(z.size() * stride, 5.0f);
        for (std::size_t i = 0; i < z.size(); ++i) pc[i * stride + 2] = z[i];
        std::vector<uint16_t> d(z.size(), 1);
        ASSERT_EQ(MAINP_Depth_XYR_To_XYZ(d.data(), reinterpret_cast<char*>(pc.data()), type,
                                         static_cast<int>(d.size()), 0.25f),
                  1);
        EXPECT_EQ(d, (std::vector<uint16_t>{0, 1000, 1003, 0, 65535, 65532, 400, 28, 32}));
    }
    std::vector<uint16_t> d(4, 1);
    std::vector<float> pc(16, 1.0f);
    char* p = reinterpret_cast<char*>(pc.data());
    EXPECT_EQ(MAINP_Depth_XYR_To_XYZ(nullptr, p, PC_TYPE_PC32F, 4, 1.0f), 0);
    EXPECT_EQ(MAINP_Depth_XYR_To_XYZ(d.data(), nullptr, PC_TYPE_PC32F, 4, 1.0f), 0);
    EXPECT_EQ(MAINP_Depth_XYR_To_XYZ(d.data(), p, PC_TYPE_PC32F, 0, 1.0f), 0);
    EXPECT_EQ(MAINP_Depth_XYR_To_XYZ(d.data(), p, static_cast<POINTCLOUD_DATA_TYPE>(2), 4, 1.0f), 0);
    EXPECT_EQ(d, std::vector<uint16_t>(4, 1));
}

// Wanted Z depth needs a point cloud: without one, or with one too small, the depth stays
// radial and says so; with a fitting one it becomes Z.
TEST(FrameRoad, ZDepthOnlyWithAComputedPointCloud) {
    constexpr int W = 24, H = 16;
    PP_DYNPARA p = Quiet(W, H);
    {
        Road road(W, H, p);
        PpScene s = PpScene::Make(W, H, 0);
        PP_DATAS d;
        s.Bind(d);
        const std::vector<uint16_t> before = s.depth;
        Words r = road.Run(d);
        EXPECT_EQ(r.succ, 0u);
        EXPECT_EQ(r.abnormal, 0u);
        EXPECT_EQ(s.depthImg.stInfo.stDepthInfo.eOutDepthValueType, DEPTH_VALUE_XYR);
        EXPECT_EQ(s.depth, before);

        // A point-cloud image with fewer pixels than the depth: reported, never written.
        std::vector<float> small(static_cast<std::size_t>(W) * (H - 1) * 3, -7.0f);
        PP_IMG pc{};
        pc.pcBuffer = reinterpret_cast<char*>(small.data());
        pc.usWidth = W;
        pc.usHeight = H - 1;
        pc.eOutDataType = OIMG_DTYPE_PC32F;
        d.pstPointCloud = &pc;
        r = road.Run(d);
        EXPECT_EQ(r.succ, 0u);
        EXPECT_EQ(r.abnormal, static_cast<unsigned>(PP_ARITH_ABNORMAL_INOUTDATAS_WIDTH_HEIGHT));
        EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](float v) { return v == -7.0f; }));
        EXPECT_EQ(s.depthImg.stInfo.stDepthInfo.eOutDepthValueType, DEPTH_VALUE_XYR);

        // A fitting image while the module holds no buffers (point cloud not configured).
        std::vector<float> fit(static_cast<std::size_t>(W) * H * 3, -7.0f);
        pc.pcBuffer = reinterpret_cast<char*>(fit.data());
        pc.usHeight = H;
        r = road.Run(d);
        EXPECT_EQ(r.succ, static_cast<unsigned>(PP_ARITH_FAIL_CALC_POINTCLOUD));
        EXPECT_EQ(s.depthImg.stInfo.stDepthInfo.eOutDepthValueType, DEPTH_VALUE_XYR);
    }
    p.ucEnableOutPointCloud = 1;
    Road road(W, H, p);
    PpScene s = PpScene::Make(W, H, 0);
    PP_DATAS d;
    s.Bind(d);
    std::vector<float> fit(static_cast<std::size_t>(W) * H * 4, -7.0f);
    PP_IMG pc{};
    pc.pcBuffer = reinterpret_cast<char*>(fit.data());
    pc.usWidth = W;
    pc.usHeight = H;
    pc.eOutDataType = OIMG_DTYPE_DEPTH_POINT_CLOUD;
    d.pstPointCloud = &pc;
    const Words r = road.Run(d);
    EXPECT_EQ(r.succ, 0u);
    EXPECT_EQ(s.depthImg.stInfo.stDepthInfo.eOutDepthValueType, DEPTH_VALUE_XYZ);
    const float k = static_cast<float>(1.0 / s.unitMM);
    for (int i = 0; i < W * H; ++i) {
        const float v = std::min(fit[i * 4 + 2] * k, 65535.0f);
        ASSERT_EQ(s.depth[i], v > 0.0f ? static_cast<uint16_t>(v) : 0) << i;
    }
}

// Confidence that cannot be set up leaves every pixel fully confident, and a missing plane is
// never written through.
TEST(FrameRoad, ConfidenceFallbacks) {
    constexpr int W = 24, H = 16;
    const PP_DYNPARA p = qo_test::PpConfigDefaults(W, H);
    {
        // The module's tables are gone.
        Road road(W, H, p);
        auto* cc = static_cast<CC_GLB_BUFFERS*>(road.Glb().pGlbBuffer_CC);
        ASSERT_NE(cc, nullptr);
        PP_Free(cc->piAmpHist);
        ASSERT_FALSE(CC_IsReady(cc));
        PpScene s = PpScene::Make(W, H, 0);
        PP_DATAS d;
        s.Bind(d);
        const Words r = road.Run(d);
        EXPECT_EQ(r.succ, 0u);
        EXPECT_EQ(r.abnormal, static_cast<unsigned>(PP_ARITH_ABNORMAL_CALC_CONFIDENCE));
        EXPECT_TRUE(std::all_of(s.confidence.begin(), s.confidence.end(), [](uint8_t c) { return c == 255; }));
        EXPECT_FLOAT_EQ(s.confImg.stInfo.stConfidInfo.fConfidenceInt2Float, 1.0f / 255.0f);
    }
    {
        // A unit of depth of 0.
        Road road(W, H, p);
        PpScene s = PpScene::Make(W, H, 0);
        s.unitMM = 0.0f;
        PP_DATAS d;
        s.Bind(d);
        const Words r = road.Run(d);
        EXPECT_EQ(r.abnormal & PP_ARITH_ABNORMAL_CALC_CONFIDENCE, static_cast<unsigned>(PP_ARITH_ABNORMAL_CALC_CONFIDENCE));
        EXPECT_EQ(std::count(s.confidence.begin(), s.confidence.end(), 255), static_cast<long>(W * H));
    }
    // The caller gives no confidence image and the handle's own confidence plane could not be
    // allocated: the step reports and writes nothing.
    bool found = false;
    for (long n = 0; n < 200 && !found; ++n) {
        unsigned int init = 0;
        PP_FailAllocationAfter(n);
        void* h = qotppInit(&init, W, H, 0, 0);
        PP_FailAllocationAfter(-1);
        auto* glb = static_cast<GLB_BUFFERS*>(h);
        if (glb == nullptr || glb->pstGlbDynBuffers == nullptr ||
            glb->pstGlbDynBuffers->pucConfidenceTemp != nullptr || glb->pstGlbDynBuffers->pucFlag == nullptr) {
            qotppRelease(&h, 0);
            continue;
        }
        found = true;
        EXPECT_EQ(init, static_cast<unsigned>(PP_INIT_FAIL_GLB_BUFFER_ALLOCATE));
        PP_DYNPARA q = p;
        Words r;
        qotppSetDynamicConfig(h, &q, W, H, &r.succ, &r.abnormal, 0);
        PpScene s = PpScene::Make(W, H, 0);
        PP_DATAS d;
        s.Bind(d);
        d.pstConfidence = nullptr;
        s.depthImg.eOutDataType = OIMG_DTYPE_DEPTH16;  // packing needs confidence: skipped
        const std::vector<uint16_t> before = s.depth;
        qotppRunPostProcess(h, &d, &r.succ, &r.abnormal, 0);
        EXPECT_EQ(r.succ, 0u);
        EXPECT_EQ(r.abnormal, static_cast<unsigned>(PP_ARITH_ABNORMAL_CALC_CONFIDENCE));
        EXPECT_NE(s.depth, before);  // the rest of the road ran
        qotppRelease(&h, 0);
    }
    EXPECT_TRUE(found);
}

// A frame with only a depth image works in the handle's planes and packs DEPTH16 with the
// confidence computed there: the same result as with the caller's confidence and flag images.
TEST(FrameRoad, DepthAloneUsesTheSharedPlanes) {
    constexpr int W = 37, H = 21;
    const PP_DYNPARA p = qo_test::PpConfigDefaults(W, H);
    Road full(W, H, p), alone(W, H, p);
    for (unsigned frame = 0; frame < 3; ++frame) {
        PpScene a = PpScene::Make(W, H, frame), b = PpScene::Make(W, H, frame);
        PP_DATAS da, db;
        a.Bind(da);
        b.Bind(db);
        a.depthImg.eOutDataType = b.depthImg.eOutDataType = OIMG_DTYPE_DEPTH16;
        std::fill(a.flag.begin(), a.flag.end(), FLAG_PIXEL{});  // the handle's plane starts empty
        db = PP_DATAS{};
        db.pstDepth = &b.depthImg;
        db.pstAmp = &b.ampImg;
        const Words ra = full.Run(da), rb = alone.Run(db);
        EXPECT_EQ(ra.succ, 0u);
        EXPECT_EQ(rb.succ, 0u);
        EXPECT_EQ(ra.abnormal, 0u);
        EXPECT_EQ(rb.abnormal, static_cast<unsigned>(PP_ARITH_ABNORMAL_INVALID_INOUTDATAS_GRAY));
        EXPECT_EQ(a.depth, b.depth) << frame;
        EXPECT_EQ(a.depthImg.stInfo.stDepthInfo.fUnitOfDepthMM, 1.0f);
        EXPECT_EQ(b.depthImg.stInfo.stDepthInfo.fUnitOfDepthMM, 1.0f);
        // Codes other than 0 show that confidence took part.
        EXPECT_TRUE(std::any_of(b.depth.begin(), b.depth.end(), [](uint16_t v) { return (v >> 13) != 0; }));
    }
}

// A DEPTH16 input is worked in the handle's depth plane with its codes dropped, and the result
// comes back into the caller's image.
TEST(FrameRoad, Depth16InputIsProcessedAndReturned) {
    constexpr int W = 30, H = 18;
    PP_DYNPARA p = qo_test::PpConfigDefaults(W, H);
    Road plain(W, H, p), packed(W, H, p);
    for (unsigned frame = 0; frame < 2; ++frame) {
        PpScene a = PpScene::Make(W, H, frame), b = PpScene::Make(W, H, frame);
        a.unitMM = b.unitMM = 1.0f;
        for (std::size_t i = 0; i < a.depth.size(); ++i) {
            a.depth[i] = static_cast<uint16_t>(a.depth[i] / 4);
            b.depth[i] = static_cast<uint16_t>(a.depth[i] | ((i % 8) << 13));
        }
        PP_DATAS da, db;
        a.Bind(da);
        b.Bind(db);
        b.depthImg.eInDataType = OIMG_DTYPE_DEPTH16;
        EXPECT_EQ(plain.Run(da).succ, 0u);
        EXPECT_EQ(packed.Run(db).succ, 0u);
        EXPECT_EQ(a.depth, b.depth);
        EXPECT_EQ(a.confidence, b.confidence);
    }
}

// The fly-pixel repair runs whenever the style is 0, with the level-1 radius at level 0.
TEST(FrameRoad, FlyPixelRepairFollowsTheStyleNotTheLevel) {
    constexpr int W = 20, H = 12;
    for (unsigned char style : {0, 1}) {
        PP_DYNPARA p = Quiet(W, H);
        p.ucEnableDeFlyPixelStyle = style;
        Road road(W, H, p);
        PpScene s = PpScene::Make(W, H, 0);
        std::fill(s.depth.begin(), s.depth.end(), 4000);
        std::fill(s.flag.begin(), s.flag.end(), FLAG_PIXEL{});
        const int i = 5 * W + 9;
        s.depth[i] = 9000;
        s.flag[i].ucFlagValue = 0x10;
        PP_DATAS d;
        s.Bind(d);
        EXPECT_EQ(road.Run(d).succ, 0u);
        EXPECT_EQ(s.depth[i], style == 0 ? 4000 : 9000) << int(style);
    }
}

// The synthetic scene through the whole road, frame after frame, gives the same bytes whatever
// the team size; and the road does its job on it.
TEST(FrameRoad, SceneIsBitIdenticalAcrossTeamSizes) {
    struct Setting {
        const char* name;
        PP_DYNPARA (*make)(int, int);
        OUT_IMAGE_DATA_TYPE depthOut, grayOut;
    };
    const Setting settings[] = {
        {"configuration defaults", qo_test::PpConfigDefaults, OIMG_DTYPE_UINT16, OIMG_DTYPE_UINT16},
        {"runtime settings", qo_test::PpRuntimeSettings, OIMG_DTYPE_UINT16, OIMG_DTYPE_UINT16},
        {"median and non-local means, DEPTH16, 8-bit gray",
         [](int w, int h) {
             PP_DYNPARA p = qo_test::PpConfigDefaults(w, h);
             p.eTDenoiseMethod_Depth = p.eTDenoiseMethod_Gray = PP_TDENOISE_METHOD_MF;
             p.eSDenoiseMethod_Depth = p.eSDenoiseMethod_Gray = PP_SDENOISE_METHOD_NLM;
             p.eRDOLvl = PP_DENOISE_LEVEL_5;
             return p;
         },
         OIMG_DTYPE_DEPTH16, OIMG_DTYPE_UINT8},
        {"spatial median, fly style 1, region",
         [](int w, int h) {
             PP_DYNPARA p = qo_test::PpConfigDefaults(w, h);
             p.eSDenoiseMethod_Depth = p.eSDenoiseMethod_Gray = PP_SDENOISE_METHOD_MF;
             p.ucEnableDeFlyPixelStyle = 1;
             p.sXL = static_cast<int16_t>(w - 4);
             p.sXR = 3;
             p.sYT = 2;
             p.usValidDistMinMM = 900;
             return p;
         },
         OIMG_DTYPE_UINT16, OIMG_DTYPE_UINT16},
    };
    const int sizes[][2] = {{64, 48}, {67, 41}};
    for (const Setting& st : settings) {
        for (const auto& sz : sizes) {
            const int W = sz[0], H = sz[1];
            std::vector<uint64_t> reference;
            for (int team : {1, 2, 4}) {
                TeamScope scope(team);
                Road road(W, H, st.make(W, H));
                std::vector<uint64_t> hashes;
                for (unsigned frame = 0; frame < 4; ++frame) {
                    PpScene s = PpScene::Make(W, H, frame);
                    PP_DATAS d;
                    s.Bind(d);
                    s.depthImg.eOutDataType = st.depthOut;
                    s.grayImg.eOutDataType = st.grayOut;
                    const std::vector<uint16_t> before = s.depth;
                    const Words r = road.Run(d);
                    ASSERT_EQ(r.succ, 0u) << st.name;
                    ASSERT_EQ(r.abnormal, 0u) << st.name;
                    EXPECT_NE(s.depth, before);
                    uint64_t hsh = qo_test::HashBytes(s.depth.data(), s.depth.size() * 2);
                    hsh = qo_test::HashBytes(s.confidence.data(), s.confidence.size(), hsh);
                    hsh = qo_test::HashBytes(s.flag.data(), s.flag.size(), hsh);
                    hsh = qo_test::HashBytes(s.gray.data(), s.gray.size() * 2, hsh);
                    hashes.push_back(hsh);
                    if (st.depthOut == OIMG_DTYPE_UINT16 && team == 1 && frame == 3) {
                        // Most fly pixels of the box's fringe are found, marked and scored low.
                        const std::vector<int> fly = s.FlyPixels();
                        const long found = std::count_if(fly.begin(), fly.end(), [&](int i) {
                            return (s.flag[i].ucFlagValue & 0x58) != 0 && s.confidence[i] < 32;
                        });
                        EXPECT_GT(found * 2, static_cast<long>(fly.size())) << st.name;
                    }
                }
                if (reference.empty()) {
                    reference = hashes;
                } else {
                    EXPECT_EQ(hashes, reference) << st.name << " " << W << " x " << H << " team " << team;
                }
            }
        }
    }
}
