// The frame block of the run cost-time report.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "diagnostics.h"
#include "temp_workdir.h"

using namespace NAMESPACE_PP;

namespace {

using RunRecord = Debug_CostTimesInfo_RunCorrection;

// The sub-module lines in the road's order, each with the field it prints: a line printed from
// the wrong field or in the wrong place shows here.
TEST(PpCostTimeReport, SubModuleLinesFollowTheRoadWithTheirOwnTimes) {
    // One table drives both the input and the expected text, so a new report line needs just one
    // new row. A null label stands for a blank line.
    const struct {
        const char* label;
        float RunRecord::* field;
    } lines[] = {
        {nullptr, nullptr},
        {"Depth Processing - Total Cost Time:", &RunRecord::fCostTimeMS_RunDepthPostProc},
        {"------ InitImages:", &RunRecord::fCostTimeMS_DepthProc_InitImages},
        {"------ TDeNoise:", &RunRecord::fCostTimeMS_DepthProc_TDeNoise},
        {"------ RepairDepthOutliers:", &RunRecord::fCostTimeMS_DepthProc_RDO},
        {"------ SDeNoise:", &RunRecord::fCostTimeMS_DepthProc_SDeNoise},
        {"------ CalcConfidence:", &RunRecord::fCostTimeMS_DepthProc_CC},
        {"------ DistLimit:", &RunRecord::fCostTimeMS_DepthProc_DistLimit},
        {"------ CalcPointCloud:", &RunRecord::fCostTimeMS_DepthProc_CPC},
        {"------ FreeMemory:", &RunRecord::fCostTimeMS_DepthProc_FreeTempMemory},
        {nullptr, nullptr},
        {"Gray Processing - Total Cost Time:", &RunRecord::fCostTimeMS_RunGrayPostProc},
        {"------ InitImages:", &RunRecord::fCostTimeMS_GrayProc_InitImages},
        {"------ DeNoise:", &RunRecord::fCostTimeMS_GrayProc_DeNoise},
        {"------ FreeMemory:", &RunRecord::fCostTimeMS_GrayProc_FreeTempMemory},
        {nullptr, nullptr},
        {"Calculate Confidence - Total Cost Time:", &RunRecord::fCostTimeMS_CC_Total},
        {nullptr, nullptr},
        {"Calculate Point Cloud - Total Cost Time:", &RunRecord::fCostTimeMS_CPC_Total},
    };
    Debug_Global_Variables_Dynamic v{};
    // Gives the fifteen fields the distinct times 1 to 15 in table order, so a line that prints
    // another row's field shows a wrong number.
    float value = 1.0f;
    for (const auto& l : lines) {
        if (l.field != nullptr) v.stCostTimeRun.*l.field = value++;
    }
    v.stCostTimeRun.bEnableCostTime_CPC = 1;
    // With a count of one the mean equals the sum, so a single value t is expected in all five
    // columns.
    v.uiCostTimeRunCnt = 1;
    // Copies the finished record, so it has to come after the times and the flag are set.
    v.stCostTimeRun_Frm1st = v.stCostTimeRun_Min = v.stCostTimeRun_Max = v.stCostTimeRun_Sum = v.stCostTimeRun;

    std::string expected = "\n\n======================== Sub Modules Cost Time:\n";
    char line[256];
    for (const auto& l : lines) {
        if (l.label == nullptr) {
            expected += "\n";
            continue;
        }
        const float t = v.stCostTimeRun.*l.field;
        // The label is padded on the right to 48 characters, and the min column carries no unit;
        // the comparison is exact, so both matter.
        std::snprintf(line, sizeof line, "%-48s%.4f ms  (mean- %.4f ms,  max- %.4f ms,  min- %.4f,  Frm1st- %.4f ms)\n",
                      l.label, t, t, t, t, t);
        expected += line;
    }

    // Must exist before the report is printed, because the log is read back from this directory.
    qo_test::TempWorkDir dir;
    DBG_PrintRunCostTime(&v, 1);
    const std::string text = dir.Read(kRunCostTimeLog);
    const std::size_t at = text.find("\n\n======================== Sub Modules Cost Time:\n");
    // Stops the test here if the heading is absent, since substr would throw on npos.
    ASSERT_NE(at, std::string::npos);
    // Takes everything from the heading to the end, so this block must also be the last thing in
    // the log.
    EXPECT_EQ(text.substr(at), expected);
}

}  // namespace
