// Gray and background frames through the exported calls with a calibration: bursts without phase
// sub-frames that take their layout from their own embedded data (region, steps, mirror) must
// come out exactly as with the same layout given at init.
#include <gtest/gtest.h>

#include <vector>

#include "burst_builder.h"
#include "cali_block_builder.h"
#include "calibrated_road.h"
#include "correction/correction_handle.h"
#include "correction/parameter_checks.h"
#include "correction_parameters.h"

using namespace NAMESPACE_CORR;

namespace {

constexpr int kW = 16, kH = 8;               // the frames: a region of
constexpr int kCaliW = 32, kCaliH = 16;      // the whole sensor, as calibrated
constexpr uint16_t kStartX = 8, kStartY = 4;  // where the region starts

// Every gray module with values that differ from pixel to pixel, so that a correction taken at
// the wrong calibration pixel shows: fixed-pattern errors, lens-shading gains, bad pixels and a
// distorted lens.
std::vector<uint8_t> GrayCalibration() {
    qo_test::CaliBlockBuilder b(qo_test::CaliLayout::V3_1, {80});
    b.caliWidth = b.rawWidth = kCaliW;
    b.caliHeight = b.rawHeight = kCaliH;
    b.maxFreqMHz = 960.0f;
    b.WithAllModules();
    std::vector<int16_t> fpn(kCaliW * kCaliH);
    for (int i = 0; i < kCaliW * kCaliH; ++i) fpn[i] = static_cast<int16_t>((i % kCaliW) * 5 - (i / kCaliW) * 3);
    b.Payload(b.FPN(), qo_test::FPNPayload(false, 2, fpn));
    std::vector<float> gains((kCaliW / 2) * (kCaliH / 2));
    for (std::size_t i = 0; i < gains.size(); ++i) gains[i] = 1.0f + 0.02f * static_cast<float>(i % 7);
    b.Payload(b.LUMA(), qo_test::LUMAPayload(1, 2, 2, gains));
    b.Payload(b.BP(), qo_test::BPPayload({{19, 5}, {11, 9}, {-3, 20}}));  // two points and column 20
    const float lens[9] = {40.0f, 40.0f, 17.0f, 9.0f, -0.2f, 0.05f, 0.0f, 0.0f, 0.0f};
    b.Payload(b.LEN(), qo_test::LENPayload(lens, 1.0f, 0.0f));
    return b.Build();
}

// One handle of a gray or background use case with caller buffers for its outputs, its layout
// either given at init (`fixed`) or read from each frame's embedded data.
struct GrayRoad {
    GrayRoad(CORR_USECASE_ID usecase, const std::vector<uint8_t>& block, bool fixed) : cali(block) {
        const qo_test::BurstShape shape = Shape(fixed);
        qo_test::FitToBurst(paras.fix, usecase, 4, shape);
        paras.fix.eOutBufferType_Gray = paras.fix.eOutBufferType_Bg = OIMG_BUFFER_USER;
        paras.fix.pcInCaliParas = reinterpret_cast<char*>(cali.data());
        if (fixed) qo_test::FixFrameAtInit(paras, paras.frame, {}, {kStartX, kStartY, 1, CORR_PIXEL_MIRROR_LR});
        unsigned s = 0, a = 0;
        h = qotcorrInit(&paras.fix, &s, &a, 0, 0);
        CORR_DYNPARA dyn{};
        PRE_SetDefaultDynamicParas(&dyn);
        dyn.fFusionErrorExpandMinTsh = 0.3f;
        if (h != nullptr) qotcorrSetDynamicConfig(h, &dyn, &s, &a, 0);
        for (auto [img, px] : {std::pair{&gray, &grayPx}, {&bg, &bgPx}}) {
            px->assign(kW * kH, 0);
            img->eBufferType = OIMG_BUFFER_USER;
            img->pcBuffer = reinterpret_cast<char*>(px->data());
        }
        out.pstOutGray = &gray;
        out.pstOutBg[0] = &bg;

        // Gray and background images that differ from pixel to pixel; the embedded data names
        // the region and the mirror.
        burst = qo_test::Burst::ForUsecase(usecase, 4, shape);
        for (int i = 0; i < burst.shape().subFrames; ++i) {
            uint16_t* img = burst.Image(i);
            for (int p = 0; p < kW * kH; ++p) img[p] = static_cast<uint16_t>(600 + 9 * (p % kW) + 4 * (p / kW) + 50 * i);
        }
        if (!fixed) {
            qo_test::EbdFields f = qo_test::SensorRecord(3);
            f.x_start = kStartX;
            f.y_start = kStartY;
            f.h_mirror = 1;  // left-right
            burst.SetAllRecords(f);
        }
    }
    ~GrayRoad() { qotcorrRelease(&h, 0); }
    GrayRoad(const GrayRoad&) = delete;
    GrayRoad& operator=(const GrayRoad&) = delete;

    // The layout given at init needs no embedded data.
    static qo_test::BurstShape Shape(bool fixed) {
        return fixed ? qo_test::BurstShape{.width = kW, .height = kH}
                     : qo_test::BurstShape{.width = kW, .height = kH, .placement = CORR_EBD_AFTER_IMG, .ebdBytes = 116};
    }
    void Run() { qotcorrRunCorrection(h, burst.InDatas(), &out, &succ, &abn, 0); }
    const GLB_WORK_SENSOR_STATUS& Geometry() const {
        return static_cast<GLB_BUFFERS*>(h)->pstGlbFixVars->stWorkSensorStatus;
    }

    std::vector<uint8_t> cali;
    qo_test::FixedParas paras;
    void* h = nullptr;
    qo_test::Burst burst{qo_test::BurstShape{}};
    CORR_OIMG gray{}, bg{};
    CORR_OUTDATAS out{};
    std::vector<uint16_t> grayPx, bgPx;
    unsigned succ = 0, abn = 0;
};

TEST(GrayRoad, FramesWithoutPhasesTakeTheGeometryOfTheirOwnBlocks) {
    const std::vector<uint8_t> cali = GrayCalibration();
    struct Case {
        const char* what;
        CORR_USECASE_ID usecase;
        bool hasGray;
    };
    const Case cases[] = {
        {"gray only", CORR_USECASE_ID_GRAY, true},
        {"gray and background", CORR_USECASE_ID_GRAY_BG, true},
        {"background only", CORR_USECASE_ID_BG, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GrayRoad given(c.usecase, cali, true);
        GrayRoad embedded(c.usecase, cali, false);
        ASSERT_NE(given.h, nullptr);
        ASSERT_NE(embedded.h, nullptr);
        for (int frame = 0; frame < 2; ++frame) {
            SCOPED_TRACE(frame);
            given.Run();
            embedded.Run();
            ASSERT_EQ(given.succ, 0u);
            ASSERT_EQ(embedded.succ, 0u);
            const GLB_WORK_SENSOR_STATUS& g = embedded.Geometry();
            EXPECT_EQ(g.usPixelRoiStartX, kStartX);
            EXPECT_EQ(g.usPixelRoiStartY, kStartY);
            EXPECT_EQ(g.ucPixelLowResoStepX, 1);
            EXPECT_EQ(g.ePixelMirrorMode, CORR_PIXEL_MIRROR_LR);
            EXPECT_EQ(embedded.bgPx, given.bgPx);
            EXPECT_EQ(embedded.grayPx, given.grayPx);
        }
        if (c.hasGray) {
            // The calibration did act on the gray image (the comparison is not of raw copies).
            EXPECT_NE(given.grayPx, std::vector<uint16_t>(given.burst.Image(0), given.burst.Image(0) + kW * kH));
        }
    }
}

}  // namespace
