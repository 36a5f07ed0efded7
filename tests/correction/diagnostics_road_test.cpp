// The correction library's diagnostics through the exported calls on a calibrated dual-frequency
// road: with every switch at 0 no file appears; with them at 1 every log starts with its text and
// the run log describes the latest frame only; the cost-time reports grow frame by frame; the
// monitor point, switched on through the test hook, writes one file per frame of its window and
// the wiggling dumps on the first.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "base/cost_time.h"
#include "burst_builder.h"
#include "cali_block_builder.h"
#include "correction/cost_time_report.h"
#include "correction/debug_state.h"
#include "correction/global_state.h"
#include "correction/monitor_point.h"
#include "correction/parameter_checks.h"
#include "correction_parameters.h"
#include "temp_workdir.h"
#include "tof_scene.h"

using namespace NAMESPACE_CORR;

namespace {

constexpr qo_test::BurstShape kShape{.width = 16, .height = 8, .placement = CORR_EBD_AFTER_IMG, .ebdBytes = 116};
const std::vector<uint16_t> kFreqs = {120, 80};

std::atomic<int64_t> g_ticks{0};
int64_t TickClock() { return g_ticks += 125; }  // every read an eighth of a millisecond later

bool StartsWith(const std::string& s, const std::string& head) { return s.compare(0, head.size(), head) == 0; }
bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
int Count(const std::string& s, const std::string& what) {
    int n = 0;
    for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}
int FilesIn(const std::string& dir) {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

// A calibrated dual-frequency handle (wiggling tables of five points per frequency).
struct Road {
    Road(unsigned char log, unsigned char costLog) {
        qo_test::CaliBlockBuilder b(qo_test::CaliLayout::V3_1, kFreqs);
        b.caliWidth = b.rawWidth = kShape.width;
        b.caliHeight = b.rawHeight = kShape.height;
        b.maxFreqMHz = 960.0f;
        for (int j = 0; j < b.F(); ++j) {
            b.Payload(b.WIG(j), qo_test::WIGTablePayload(false, 0.0f, 5, 1, 1, 0, 250, {1, 2, 3, 2, 1}));
        }
        cali = b.Build();
        qo_test::FitToBurst(paras.fix, CORR_USECASE_ID_DF, 4, kShape);
        // The frequencies are known at init, so the calibration binds its records to them.
        paras.fix.ucEnableFixFrmPara = 1;
        for (std::size_t f = 0; f < kFreqs.size(); ++f) paras.frame.fModFreqMHZ[f] = kFreqs[f];
        paras.fix.pcInCaliParas = reinterpret_cast<char*>(cali.data());
        h = qotcorrInit(&paras.fix, &succ, &abn, log, costLog);
        EXPECT_NE(h, nullptr);
        CORR_DYNPARA dyn{};
        PRE_SetDefaultDynamicParas(&dyn);
        dyn.fFusionErrorExpandMinTsh = 0.3f;
        dyn.ucEnableCorrWig = 1;
        qotcorrSetDynamicConfig(h, &dyn, &succ, &abn, log);
        EXPECT_EQ(succ, 0u);
        depth.eBufferType = OIMG_BUFFER_INNER;
        out.pstOutDepth = &depth;
    }
    ~Road() {
        if (h != nullptr) qotcorrRelease(&h, 0);
    }
    // One frame at 1000 mm on the left half and 1500 mm on the right; its frame id is `id`.
    void Run(unsigned char log, unsigned id) {
        qo_test::TofScene scene;
        scene.freqsMHz = {120, 80};
        scene.distanceMM = [](int x, int) { return x < kShape.width / 2 ? 1000.0 : 1500.0; };
        scene.editRecord = [id](qo_test::EbdFields& f) { f.depth_map_cnt = static_cast<uint16_t>(id); };
        qo_test::Burst burst = scene.Build(CORR_USECASE_ID_DF, kShape);
        succ = abn = 0;
        qotcorrRunCorrection(h, burst.InDatas(), &out, &succ, &abn, log);
    }
    const uint16_t* Depth() const { return reinterpret_cast<const uint16_t*>(depth.pcBuffer); }

    std::vector<uint8_t> cali;
    qo_test::FixedParas paras;
    unsigned succ = 0, abn = 0;
    void* h = nullptr;
    CORR_OIMG depth{};
    CORR_OUTDATAS out{};
};

TEST(DiagnosticsRoad, NothingIsWrittenWithEverySwitchAtZero) {
    qo_test::TempWorkDir dir;
    {
        Road r(0, 0);
        for (unsigned id = 1; id <= 3; ++id) {
            r.Run(0, id);
            ASSERT_EQ(r.succ, 0u);
        }
        qotcorrRelease(&r.h, 0);
        qotcorrRelease(&r.h, 0);  // a second release of the cleared variable
    }
    EXPECT_EQ(FilesIn(dir.path()), 0);
}

TEST(DiagnosticsRoad, EveryLogStartsWithItsTextAndTheRunLogHoldsTheLatestFrame) {
    qo_test::TempWorkDir dir;
    const qo::CostClockFn previous = qo::SetCostClockForTest(&TickClock);
    {
        Road r(1, 1);
        const std::string init = dir.Read("vedazi_vuduzezuzezur_init_log.txt");
        EXPECT_TRUE(StartsWith(init, "\nTof correction algorithm is initializing ...\n\n\nInput fixed parameters:\n"));
        for (const char* part : {"\nSensorType:   VRT7340\n", "\nUsecaseID:    CORR_USECASE_ID_DF (15)\n",
                                 "\nFrame structure:\n", "\nArithWorkMode:    WORK_MODE_DFREQ (5)\n",
                                 "\nInput cali parameters:\n------ bLoadCaliParasSuccFlag:    1\n"}) {
            EXPECT_NE(init.find(part), std::string::npos) << part;
        }
        EXPECT_TRUE(EndsWith(init, "\n\nInitialization successfully!\n"));
        const std::string initCost = dir.Read(kInitCostTimeLog);
        EXPECT_TRUE(StartsWith(initCost, "\nCalculating cost time of qotcorrInit() ...\n\n\n Total Cost Time:"));
        EXPECT_NE(initCost.find("       + InitOnce_InitModuleArithAndPreCalc:    "), std::string::npos);
        EXPECT_EQ(dir.Read(kRunCostTimeLog), "\nThis file has been reset in qotcorrInit() !\n");

        // The dynamic configuration: the record as given and as corrected, and three timings
        // read off the injected clock (start of both stopwatches, two steps, the total).
        const std::string dyn = dir.Read("vedazi_vuduzezuzezur_dynconfig_log.txt");
        EXPECT_TRUE(StartsWith(dyn, "\nTof correction algorithm is setting dynamic parameters ...\n\n"));
        EXPECT_EQ(Count(dyn, "\n       DynamicParas:\n"), 2);
        EXPECT_EQ(dir.Read(kDynConfigCostTimeLog),
                  "\nCalculating cost time of qotcorrSetDynamicConfig() ...\n\n"
                  "------ Check Dynamic Parameters:    0.1250 ms\n"
                  "------ Set Dynamic Parameters:      0.1250 ms\n"
                  "\n Total Cost Time:                 0.5000 ms\n");

        r.Run(1, 41);
        ASSERT_EQ(r.succ, 0u);
        r.Run(1, 42);
        ASSERT_EQ(r.succ, 0u);
        const std::string run = dir.Read("vedazi_vuduzezuzezur_run_log.txt");
        EXPECT_TRUE(StartsWith(run, "\nTof correction algorithm is running ...\n\n"));
        EXPECT_EQ(Count(run, "Tof correction algorithm is running"), 1);
        EXPECT_NE(run.find("\nEBD parameters of F2:\n------ Frame ID:                            42\n"), std::string::npos);
        EXPECT_EQ(run.find("                            41\n"), std::string::npos) << "the first frame is gone";
        EXPECT_NE(run.find("\nArithWorkMode:    WORK_MODE_DFREQ (5)\n"), std::string::npos);
        EXPECT_NE(run.find("\n\nDual frequency work mode run successfully!\n"), std::string::npos);
        EXPECT_TRUE(EndsWith(run, "\n\nTof correction algorithm run successfully!\n"));

        // One report block per frame, two frequencies' lines in stage order.
        const std::string cost = dir.Read(kRunCostTimeLog);
        EXPECT_EQ(Count(cost, "\n--------------------------------------------- Frame: "), 2);
        EXPECT_NE(cost.find("iCostTime_RunCnt  = 2\n"), std::string::npos);
        const std::string block = cost.substr(cost.rfind("Frame: 42"));
        std::size_t at = 0;
        for (const char* label : {"F1 Phase Diff", "F2 Phase Diff", "F1 Pipeline", "F2 Pipeline", "F1 CalcDepthAndAmp",
                                  "F2 CalcDepthAndAmp", "Amplitude Correction", "Flag Correction",
                                  "Multi Frequency Fusion", "Calculate Confidence", "Calculate Point Cloud"}) {
            const std::size_t next = block.find(label, at);
            ASSERT_NE(next, std::string::npos) << label;
            at = next;
        }
        EXPECT_EQ(block.find("F3 "), std::string::npos);
        const DBG_GLBVAR_DYN* stats = DBG_GetGlbVarsDyn(r.h);
        ASSERT_NE(stats, nullptr);
        EXPECT_GT(stats->stCostTimeRun_Max.fCostTimeMS_Total, 0.0f);
        EXPECT_GE(stats->stCostTimeRun.fCostTimeMS_Total, stats->stCostTimeRun.fCostTimeMS_RunWorkMode);

        qotcorrRelease(&r.h, 1);
        EXPECT_EQ(dir.Read("vedazi_vuduzezuzezur_release_log.txt"),
                  "\nTof correction algorithm is releasing ...\n\n\nThe global buffers has been successfully freed!\n");
    }
    qo::SetCostClockForTest(previous);
}

TEST(DiagnosticsRoad, CostAccountingNeedsTheInitLog) {
    qo_test::TempWorkDir dir;
    Road r(0, 1);  // the init summary only; frames are not timed
    r.Run(0, 1);
    ASSERT_EQ(r.succ, 0u);
    EXPECT_EQ(DBG_GetGlbVars(r.h)->bEnableCalcCostTime, 0);
    EXPECT_EQ(DBG_GetGlbVarsDyn(r.h), nullptr);
    EXPECT_EQ(dir.Read(kRunCostTimeLog), "\nThis file has been reset in qotcorrInit() !\n");
    EXPECT_EQ(dir.Read(kInitCostTimeLog),
              "\nCalculating cost time of qotcorrInit() ...\n\n\nAbnormal: the inner char* pGlbBuffer_DBG = NULL\n");
}

std::string MonitorFile(int frame) {
    return "vedazi_vuduzezuzezur_debug_log_monipnt(5_2)_" + std::to_string(frame) + ".txt";
}

TEST(DiagnosticsRoad, MonitorWindowWritesOneFilePerFrameAndDumpsTheWigglingOnItsFirst) {
    qo_test::TempWorkDir dir;
    Road r(0, 0);
    qotcorrdSetMonitorPoint(r.h, CORRD_MONIPNT{1, 5, 2, 5, 7, 3, 3});
    r.Run(0, 1);  // the public call keeps it off
    EXPECT_EQ(FilesIn(dir.path()), 0);

    // Switched on before its window, the monitor turns itself off for good at once; so it is
    // switched on just before frame 5.
    DBG_SetMonitorPointForTest(r.h, CORRD_MONIPNT{1, 5, 2, 5, 7, 3, 3});
    r.Run(0, 2);
    EXPECT_EQ(DBG_GetGlbVars(r.h)->stMonitorPntCtrl.ucEnableMonitorPnt, 0);
    for (unsigned frame = 3; frame <= 8; ++frame) {
        if (frame == 5) DBG_SetMonitorPointForTest(r.h, CORRD_MONIPNT{1, 5, 2, 5, 7, 3, 3});
        r.Run(0, frame);
        ASSERT_EQ(r.succ, 0u) << frame;
        const bool inWindow = frame >= 5 && frame <= 7;
        EXPECT_EQ(dir.Exists(MonitorFile(static_cast<int>(frame)).c_str()), inWindow) << frame;
        if (frame == 5) {
            EXPECT_TRUE(dir.Exists("vedazi_vuduzezuzezur_debug_log_WigglingParas.txt"));
            EXPECT_TRUE(dir.Exists("vedazi_vuduzezuzezur_debug_log_WigglingParas_LUT_0_120MHz.txt"));
            EXPECT_EQ(dir.Read("vedazi_vuduzezuzezur_debug_log_WigglingParas_CaliLUT_1_80MHz.txt"),
                      "0 1\n250 2\n500 3\n750 2\n1000 1\n");
            // The file shows the output depth at the pixel and the 3 x 3 mean around it.
            const std::string m = dir.Read(MonitorFile(5).c_str());
            EXPECT_TRUE(StartsWith(m, "\n\n----------------- Frame:                     5\n"
                                      "iMonitorX,Y:                                 5, 2\n\n"));
            EXPECT_NE(m.find("\n\xc9\xee\xb6\xc8\xbc\xc6\xcb\xe3:\n"), std::string::npos);
            const int p = 2 * kShape.width + 5;
            char line[128];
            std::snprintf(line, sizeof line, "iMonitor_Depth_Out:                          %d LSB, ", r.Depth()[p]);
            EXPECT_NE(m.find(line), std::string::npos) << m;
            long sum = 0;
            for (int y = 2; y <= 4; ++y)
                for (int x = 5; x <= 7; ++x) sum += r.Depth()[y * kShape.width + x];
            std::snprintf(line, sizeof line, "iMonitor_Depth_Neighboor_Mean(3*3):        %d LSB, ",
                          static_cast<int>(static_cast<float>(sum) / 9.0f));
            EXPECT_NE(m.find(line), std::string::npos) << m;
        }
    }
    EXPECT_EQ(DBG_GetGlbVars(r.h)->stMonitorPntCtrl.ucEnableMonitorPnt, 0) << "frame 8 switched it off";
    std::filesystem::remove(std::filesystem::path(dir.path()) / "vedazi_vuduzezuzezur_debug_log_WigglingParas.txt");
    DBG_SetMonitorPointForTest(r.h, CORRD_MONIPNT{1, 16, 0, 0, 100, 3, 3});  // column outside the output
    r.Run(0, 9);
    EXPECT_EQ(DBG_GetGlbVars(r.h)->stMonitorPntCtrl.ucEnableMonitorPnt, 0);
    EXPECT_FALSE(dir.Exists("vedazi_vuduzezuzezur_debug_log_monipnt(16_0)_9.txt"));
}

TEST(DiagnosticsRoad, DebugImagesAreHandedOutAsCopies) {
    Road r(0, 0);
    DBG_GLBVAR* dbg = DBG_GetGlbVars(r.h);
    char* own = static_cast<char*>(GLB_Calloc(4 * 2, 2));
    own[3] = 7;
    dbg->pstDebugImgs[2] = {CORRD_OIMG_NAME_DEPTH_FUSION, own, CORRD_IMG_TYPE_UINT16, 4, 2};
    CORRD_OIMG got[6] = {};
    qotcorrdGetDebugImages(r.h, got);
    ASSERT_NE(got[2].pcBuffer, nullptr);
    EXPECT_NE(got[2].pcBuffer, own);
    EXPECT_EQ(got[2].pcBuffer[3], 7);
    EXPECT_EQ(got[2].usWidth, 4);
    qotcorrdReleaseDebugImages(got);  // frees the copy only
    EXPECT_EQ(dbg->pstDebugImgs[2].pcBuffer, own);
    EXPECT_EQ(own[3], 7);  // still the handle's, freed with it (the leak checker watches)
}

}  // namespace
