// The monitor point's neighbourhood means and its per-frame file: which pixels a neighbourhood
// covers at the borders, that an empty one is not read as the whole image, that a full-size
// neighbourhood of large depths does not overflow, and the "true" distance of a negative depth.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "correction/monitor_point.h"
#include "temp_workdir.h"

using namespace NAMESPACE_CORR;

namespace {

// Each pixel holds its column times 10: a mean tells which columns were read.
std::vector<uint16_t> Columns(int w, int h) {
    std::vector<uint16_t> img(static_cast<std::size_t>(w) * h);
    for (int i = 0; i < w * h; ++i) img[i] = static_cast<uint16_t>(10 * (i % w));
    return img;
}

TEST(MonitorPoint, NearMeanCoversItsColumnsAndSkipsAnEmptyNeighbourhood) {
    constexpr int kW = 20, kH = 6;
    const std::vector<uint16_t> img = Columns(kW, kH);
    struct Case {
        uint16_t x, y, w, h;
        int mean;  // mean column times 10
    } cases[] = {
        {10, 3, 5, 1, 110},  // columns 9 .. 13
        {1, 3, 5, 3, 20},    // columns 0 .. 4
        {19, 0, 4, 4, 185},  // columns 18 .. 19 (the right edge)
        {7, 2, 0, 3, 0},     // no column: 0, not the whole image's 95
        {7, 2, 3, 0, 0},
    };
    for (const Case& c : cases) {
        DBG_MONIPNTINFO info{};
        const CORRD_MONIPNT ctrl{1, c.x, c.y, 0, 0, c.w, c.h};
        DBG_UpdateMonitorPntInfo_OutDepthNearMean(&info, &ctrl, kW, kH, img.data(), 0.5f);
        EXPECT_EQ(info.iMonitor_DepthLSB_Out_NearMean, c.mean) << c.x << " " << c.w;
        EXPECT_EQ(info.fMonitor_DepthMM_Out_NearMean, 0.5f * c.mean);
    }
    // A pixel past the image leaves the record alone.
    DBG_MONIPNTINFO info{};
    info.iMonitor_DepthLSB_Out_NearMean = 42;
    const CORRD_MONIPNT outside{1, 3, kH, 0, 0, 3, 3};
    DBG_UpdateMonitorPntInfo_OutDepthNearMean(&info, &outside, kW, kH, img.data(), 1.0f);
    EXPECT_EQ(info.iMonitor_DepthLSB_Out_NearMean, 42);
    DBG_UpdateMonitorPntInfo_OutDepthNearMean(&info, nullptr, kW, kH, img.data(), 1.0f);
}

TEST(MonitorPoint, PositionMeanSumsInSixtyFourBits) {
    constexpr int kW = 640, kH = 480;
    const std::vector<uint16_t> full(kW * kH, 65535);
    EXPECT_EQ(DBG_CalcMonitorPosNearMean(full.data(), kW, kH, 320, 240, 2 * kW, 2 * kH), 65535.0f);
    const std::vector<uint16_t> img = Columns(20, 4);
    // Starts iNearW / 2 before the pixel (unlike the output near-mean): columns 8 .. 12.
    EXPECT_EQ(DBG_CalcMonitorPosNearMean(img.data(), 20, 4, 10, 1, 5, 1), 100.0f);
    EXPECT_EQ(DBG_CalcMonitorPosNearMean(nullptr, 20, 4, 10, 1, 5, 1), 0.0f);
}

TEST(MonitorPoint, NegativeRawDepthPrintsOneCycleFurther) {
    qo_test::TempWorkDir dir;
    DBG_GLBVAR dbg{};
    dbg.stMonitorPntCtrl = CORRD_MONIPNT{1, 1, 2, 3, 3, 3, 3};
    dbg.stMonitorPntInfo.fMonitor_DepthMM_Raw[0] = -100.0f;
    dbg.stMonitorPntInfo.fMonitor_DepthMM_Raw[1] = -100.0f;  // a frequency the frame does not use
    GLB_FIXVAR v{};
    v.uiArithFrmCnt = 3;
    v.ucModFreqsNum = 1;
    v.fThisUnitOfDepthMM[0] = 0.05f;
    GLB_BUFFERS h{};
    DBG_PrintMonitorPosInfo2Txt(&dbg, &v, &h);
    const std::string text = dir.Read("vedazi_vuduzezuzezur_debug_log_monipnt(1_2)_3.txt");
    char line[160];
    std::snprintf(line, sizeof line, "fMonitor_DepthMM_Raw(f1, f2, f3, f4)_True:   %f, %f, %f, %f mm\n",
                  static_cast<double>(30000 * 0.05f - 100.0f), 0.0, 0.0, 0.0);
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_FALSE(dir.Exists("vedazi_vuduzezuzezur_debug_log_WigglingParas.txt")) << "no wiggling block";

    // Outside the window, with the switch off or without records: no file.
    v.uiArithFrmCnt = 4;
    DBG_PrintMonitorPosInfo2Txt(&dbg, &v, &h);
    dbg.stMonitorPntCtrl.ucEnableMonitorPnt = 0;
    v.uiArithFrmCnt = 3;
    std::remove("vedazi_vuduzezuzezur_debug_log_monipnt(1_2)_3.txt");
    DBG_PrintMonitorPosInfo2Txt(&dbg, &v, &h);
    DBG_PrintMonitorPosInfo2Txt(nullptr, &v, &h);
    EXPECT_FALSE(dir.Exists("vedazi_vuduzezuzezur_debug_log_monipnt(1_2)_4.txt"));
    EXPECT_FALSE(dir.Exists("vedazi_vuduzezuzezur_debug_log_monipnt(1_2)_3.txt"));
}

}  // namespace
