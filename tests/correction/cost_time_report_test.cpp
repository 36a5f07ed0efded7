// Cost-time statistics on an injected clock: the stopwatch, first / minimum / maximum / mean of
// every time field, the 10000-frame cap, and the report block's lines in their order.
#include <gtest/gtest.h>

#include <string>

#include "base/cost_time.h"
#include "correction/cost_time_report.h"
#include "golden_file.h"
#include "scoped_cost_clock.h"
#include "temp_workdir.h"

using namespace NAMESPACE_CORR;

namespace {

// Time in microseconds, shared by the tests here. It moves only when a test changes it, so the
// measured spans are exact.
int64_t g_nowUSec = 0;
int64_t FakeClock() { return g_nowUSec; }

// Installs the fake clock for one test and puts the wall clock back.
struct FakeClockScope : qo_test::ScopedCostClock {
    // Sets the start one microsecond before a full second, so that even a short span crosses the
    // boundary.
    FakeClockScope() : ScopedCostClock(&FakeClock) { g_nowUSec = 5'999'999; }
};

TEST(CostTime, StopwatchAcrossASecond) {
    FakeClockScope clock;
    COSTTIME watch{};
    DBG_StartCostTime(&watch);
    // The clock now reads 6,001,499, kept as 6 s and 1,499 us. The microsecond part has dropped
    // from 999,999, so the span comes out as 1.5 ms only if the seconds are counted too.
    g_nowUSec += 1'500;  // the span crosses into the next second
    EXPECT_FLOAT_EQ(DBG_StopAndRestartCostTime(&watch), 1.5f);
    EXPECT_EQ(watch.iBeginTimeSec, 6);
    EXPECT_EQ(watch.iBeginTimeUSec, 1'499);
    g_nowUSec += 250;
    // The restart moved the begin time to the last reading, so this measures the 250 us since then
    // and not the whole 1,750.
    EXPECT_FLOAT_EQ(DBG_StopCostTime(&watch), 0.25f);
    EXPECT_EQ(DBG_StopCostTime(nullptr), 0.0f);
    DBG_StartCostTime(nullptr);
}

// Feeds three frames with totals of 4, 2 and 9 ms. Besides the total it follows one array element
// and the last time field, so that a walk over the fields that skips arrays or ends early is
// noticed.
TEST(CostTime, FirstMinMaxMeanOverTheCountedFrames) {
    DBG_GLBVAR_DYN d{};
    const float totals[] = {4.0f, 2.0f, 9.0f};
    for (float t : totals) {
        d.stCostTimeRun = DBG_CTIME_RUN{};
        d.stCostTimeRun.iFreqsNum = 2;
        d.stCostTimeRun.bEnableCostTime_MFF = 1;
        d.stCostTimeRun.fCostTimeMS_Total = t;
        d.stCostTimeRun.fCostTimeMS_PDP_Total[1] = 2 * t;
        d.stCostTimeRun.fCostTimeMS_DepthToDEPTH16 = t + 1;  // the last time field
        DBG_UpdateRunCostTime(&d);
        // After a single frame the first, minimum, maximum and mean must all equal that frame; a
        // minimum still at its zero start value would show up here.
        if (d.uiCostTimeRunCnt == 1) {
            DBG_CTIME_RUN mean{};
            DBG_CalcRunCostTimeMean(&d.stCostTimeRun_Sum, d.uiCostTimeRunCnt, &mean);
            for (const DBG_CTIME_RUN* r : {&d.stCostTimeRun_Frm1st, &d.stCostTimeRun_Min, &d.stCostTimeRun_Max, &mean}) {
                EXPECT_EQ(r->fCostTimeMS_Total, 4.0f);
                EXPECT_EQ(r->fCostTimeMS_PDP_Total[1], 8.0f);
            }
        }
    }
    EXPECT_EQ(d.uiCostTimeRunCnt, 3u);
    EXPECT_EQ(d.stCostTimeRun_Frm1st.fCostTimeMS_Total, 4.0f);
    EXPECT_EQ(d.stCostTimeRun_Min.fCostTimeMS_Total, 2.0f);
    EXPECT_EQ(d.stCostTimeRun_Max.fCostTimeMS_PDP_Total[1], 18.0f);
    // The last field got 5, 3 and 10, so its sum is 18 and its mean 6; the totals add up to 15
    // with a mean of 5.
    EXPECT_EQ(d.stCostTimeRun_Sum.fCostTimeMS_DepthToDEPTH16, 18.0f);
    EXPECT_EQ(d.stCostTimeRun_Sum.iFreqsNum, 0) << "flags and counts of a result stay";
    DBG_CTIME_RUN mean{};
    // Set beforehand to show that the mean writes time fields and leaves the counts of the result
    // alone.
    mean.iFreqsNum = 3;
    DBG_CalcRunCostTimeMean(&d.stCostTimeRun_Sum, d.uiCostTimeRunCnt, &mean);
    EXPECT_FLOAT_EQ(mean.fCostTimeMS_Total, 5.0f);
    EXPECT_FLOAT_EQ(mean.fCostTimeMS_DepthToDEPTH16, 6.0f);
    EXPECT_EQ(mean.iFreqsNum, 3);
    // A count of 0 has no mean: the result is cleared as a whole, including the frequency count
    // that the call above preserved, and nothing is divided.
    DBG_CalcRunCostTimeMean(&d.stCostTimeRun_Sum, 0, &mean);
    EXPECT_EQ(mean.fCostTimeMS_Total + mean.iFreqsNum, 0.0f);
}

TEST(CostTime, StatisticsStopAtTenThousandFrames) {
    DBG_GLBVAR_DYN d{};
    const auto frame = [&](int k) {
        d.stCostTimeRun = DBG_CTIME_RUN{};
        // Repeats 0 to 6, so the extremes 0 and 6 are reached within the first seven frames.
        d.stCostTimeRun.fCostTimeMS_Total = static_cast<float>(k % 7);
        DBG_UpdateRunCostTime(&d);
    };
    for (int k = 0; k < 10000; ++k) frame(k);
    // A full copy of the statistics at the cap, to compare with after two more frames. The first
    // of those would raise the sum by 3, the second would lift the maximum to 100.
    const DBG_GLBVAR_DYN after10000 = d;
    frame(3);  // frame 10001 is reported but counted no more
    d.stCostTimeRun.fCostTimeMS_Total = 100.0f;
    DBG_UpdateRunCostTime(&d);
    EXPECT_EQ(d.uiCostTimeRunCnt, 10000u);
    EXPECT_EQ(d.stCostTimeRun_Sum.fCostTimeMS_Total, after10000.stCostTimeRun_Sum.fCostTimeMS_Total);
    EXPECT_EQ(d.stCostTimeRun_Max.fCostTimeMS_Total, 6.0f);
    EXPECT_EQ(d.stCostTimeRun_Min.fCostTimeMS_Total, 0.0f);
}

// Fills one frame by hand and compares the printed block with a stored text. Values that must not
// be printed are set to striking numbers, 99 for a step not marked as run and 77 for a third
// frequency when the frame has two, so that a leak is easy to see.
TEST(CostTime, ReportBlockLinesInTheirOrder) {
    qo_test::TempWorkDir dir;
    DBG_GLBVAR_DYN d{};
    DBG_CTIME_RUN& r = d.stCostTimeRun;
    r.iFreqsNum = 2;
    r.fCostTimeMS_Total = 10.5f, r.fCostTimeMS_InitEachFrame = 1.25f, r.fCostTimeMS_RunWorkMode = 8.0f;
    r.bEnableCostTime_REG = 1, r.fCostTimeMS_REG = 0.125f;
    r.fCostTimeMS_WB = 99.0f;  // not marked: no line
    r.fCostTimeMS_PDP_Total[0] = 2.0f, r.fCostTimeMS_PDP_Total[1] = 3.0f;
    r.fCostTimeMS_SP_Total[0] = 1.0f, r.fCostTimeMS_SP_Total[1] = 1.5f;
    r.fCostTimeMS_PDP_Total[2] = 77.0f;  // beyond the frame's frequencies
    r.bEnableCostTime_CorrAmp = 1, r.fCostTimeMS_CorrAmp_Total = 0.5f;
    r.bEnableCostTime_MFF = 1, r.fCostTimeMS_MFF = 0.875f;
    r.fCostTimeMS_CC_Total = 0.75f;
    r.bEnableCostTime_CPC = 1, r.fCostTimeMS_CPC_Total = 0.25f;
    // Has to come before the print, since the block also reports the statistics, which are empty
    // until a frame has been counted.
    DBG_UpdateRunCostTime(&d);
    DBG_PrintRunCostTime(&d, CORR_USECASE_ID_DF, WORK_MODE_DFREQ, 7);
    EXPECT_EQ(dir.Read(kRunCostTimeLog), qo_test::ReadGolden(__FILE__, "run_cost_time_block.txt"));

    // A count past the per-frequency arrays prints four frequencies at most.
    std::remove(kRunCostTimeLog);
    r.iFreqsNum = 9;
    DBG_PrintRunCostTime(&d, CORR_USECASE_ID_DF, WORK_MODE_DFREQ, 7);
    const std::string text = dir.Read(kRunCostTimeLog);
    EXPECT_NE(text.find("F4 Pipeline"), std::string::npos);
    EXPECT_EQ(text.find("F5 "), std::string::npos);
}

TEST(CostTime, InitSummaryAndMissingRecords) {
    qo_test::TempWorkDir dir;
    DBG_GLB_BUFFERS block{};
    DBG_GLBVAR_DYN records{};
    // Filled by position, so a change in the order of the record's fields silently shifts these
    // values and breaks the comparison with the stored text.
    records.stCostTimeInit = {0, 0, 0, 0, 0.5f, 0.25f, 1.75f, 0.125f, 1.0f, 1.875f};
    block.pstGlbVarsDyn = &records;
    // With the switch at 0 the call must not even create the file; the same arguments with 1 write
    // the summary.
    DBG_UpdateCostTime_Init(0, &block, 9.0f, 1.0f, 2.0f, 5.5f);
    EXPECT_FALSE(dir.Exists(kInitCostTimeLog));
    DBG_UpdateCostTime_Init(1, &block, 9.0f, 1.0f, 2.0f, 5.5f);
    EXPECT_EQ(dir.Read(kInitCostTimeLog), qo_test::ReadGolden(__FILE__, "init_cost_time.txt"));
    // The last argument is also stored in the record, not just printed.
    EXPECT_EQ(records.stCostTimeInit.fCostTimeMS_PRE_InitOnce, 5.5f);
    std::remove(kInitCostTimeLog);
    // Without records there is nothing to summarise, and the call writes a note in place of the
    // summary. The file was removed first, so the note is its whole content.
    block.pstGlbVarsDyn = nullptr;
    DBG_UpdateCostTime_Init(1, &block, 9.0f, 1.0f, 2.0f, 5.5f);
    EXPECT_EQ(dir.Read(kInitCostTimeLog), "\nAbnormal: the inner char* pGlbBuffer_DBG = NULL\n");
    // The frame and dynamic-configuration steps do nothing without their records.
    DBG_UpdateRunCosttime_BeforeReturn(nullptr, nullptr, &records, CORR_USECASE_ID_DF, WORK_MODE_DFREQ, 1);
    DBG_UpdateCostTime_Dyn_Total(nullptr, nullptr);
    EXPECT_FALSE(dir.Exists(kRunCostTimeLog));
    EXPECT_FALSE(dir.Exists(kDynConfigCostTimeLog));
}

}  // namespace
