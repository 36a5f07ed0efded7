// The correction library's diagnostics through the exported calls on a calibrated dual-frequency
// road: with every switch at 0 no file appears; with them at 1 every log starts with its text and
// the run log describes the latest frame only; the cost-time reports grow frame by frame; the
// monitor point, switched on through the public debug call, writes one file per frame of its
// window and the wiggling dumps on the first, with the pixel's value after every step of the
// road; the pipeline's steps are timed per frequency.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "burst_builder.h"
#include "cali_block_builder.h"
#include "calibrated_road.h"
#include "correction/cost_time_report.h"
#include "correction/debug_state.h"
#include "correction/correction_handle.h"
#include "correction/monitor_point.h"
#include "correction/parameter_checks.h"
#include "calibration_corrections/wiggling.h"
#include "correction_parameters.h"
#include "scoped_cost_clock.h"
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

// A calibrated handle, dual-frequency unless told otherwise (wiggling tables of five points per
// frequency).
struct Road {
    Road(unsigned char log, unsigned char costLog, CORR_USECASE_ID usecase = CORR_USECASE_ID_DF,
         const std::vector<uint16_t>& freqs = kFreqs)
        : freqs(freqs) {
        qo_test::CaliBlockBuilder b(qo_test::CaliLayout::V3_1, freqs);
        b.caliWidth = b.rawWidth = kShape.width;
        b.caliHeight = b.rawHeight = kShape.height;
        b.maxFreqMHz = 960.0f;
        for (int j = 0; j < b.F(); ++j) {
            b.Payload(b.WIG(j), qo_test::WIGTablePayload(false, 0.0f, 5, 1, 1, 0, 250, {1, 2, 3, 2, 1}));
        }
        cali = b.Build();
        qo_test::FitToBurst(paras.fix, usecase, 4, kShape);
        // The frequencies are known at init, so the calibration binds its records to them.
        paras.fix.ucEnableFixFrmPara = 1;
        for (std::size_t f = 0; f < freqs.size(); ++f) paras.frame.fModFreqMHZ[f] = freqs[f];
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
        scene.freqsMHz.assign(freqs.begin(), freqs.end());
        scene.distanceMM = [](int x, int) { return x < kShape.width / 2 ? 1000.0 : 1500.0; };
        scene.editRecord = [id](qo_test::EbdFields& f) { f.depth_map_cnt = static_cast<uint16_t>(id); };
        qo_test::Burst burst = scene.Build(paras.fix.eUsecaseID, kShape);
        succ = abn = 0;
        qotcorrRunCorrection(h, burst.InDatas(), &out, &succ, &abn, log);
    }
    const uint16_t* Depth() const { return reinterpret_cast<const uint16_t*>(depth.pcBuffer); }

    std::vector<uint16_t> freqs;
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
    const qo_test::ScopedCostClock clock(&TickClock);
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

TEST(DiagnosticsRoad, PipelineStepsOfEveryFrequencyAreTimed) {
    qo_test::TempWorkDir dir;
    const qo_test::ScopedCostClock clock(&TickClock);
    const struct {
        CORR_USECASE_ID usecase;
        std::vector<uint16_t> freqs;
    } roads[] = {{CORR_USECASE_ID_SF, {80}}, {CORR_USECASE_ID_DF, {120, 80}}};
    // The per-frequency stages of the pipeline driver; every clock read is later than the one
    // before, so a stage that ran has a time above 0, one that did not keeps 0.
    constexpr float(DBG_CTIME_RUN::*kStages[])[4] = {
        &DBG_CTIME_RUN::fCostTimeMS_DMB_Total,         &DBG_CTIME_RUN::fCostTimeMS_PDP_Total,
        &DBG_CTIME_RUN::fCostTimeMS_PDP_CalcPhaseDiff, &DBG_CTIME_RUN::fCostTimeMS_SP_Total,
        &DBG_CTIME_RUN::fCostTimeMS_SP_InitModuleParas, &DBG_CTIME_RUN::fCostTimeMS_SP_CalcCorr,
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.freqs.size());
        Road r(1, 1, road.usecase, road.freqs);
        r.Run(0, 1);
        ASSERT_EQ(r.succ, 0u);
        const DBG_GLBVAR_DYN* stats = DBG_GetGlbVarsDyn(r.h);
        ASSERT_NE(stats, nullptr);
        for (auto stage : kStages) {
            for (int f = 0; f < 4; ++f) {
                if (f < static_cast<int>(road.freqs.size())) {
                    EXPECT_GT((stats->stCostTimeRun.*stage)[f], 0.0f) << f;
                } else {
                    EXPECT_EQ((stats->stCostTimeRun.*stage)[f], 0.0f) << f;
                }
            }
        }
    }
}

std::string MonitorFile(int frame) {
    return "vedazi_vuduzezuzezur_debug_log_monipnt(5_2)_" + std::to_string(frame) + ".txt";
}

TEST(DiagnosticsRoad, MonitorWindowWritesOneFilePerFrameAndDumpsTheWigglingOnItsFirst) {
    qo_test::TempWorkDir dir;
    Road r(0, 0);
    qotcorrdSetMonitorPoint(r.h, CORRD_MONIPNT{0, 5, 2, 1, 7, 3, 3});
    r.Run(0, 1);  // switch 0: the window alone monitors nothing
    EXPECT_EQ(FilesIn(dir.path()), 0);

    // Switched on ahead of its window, the monitor waits for it: the frames before it write
    // nothing and record nothing, frames 5, 6 and 7 each write their file, frame 8 ends it.
    qotcorrdSetMonitorPoint(r.h, CORRD_MONIPNT{1, 5, 2, 5, 7, 3, 3});
    for (unsigned frame = 2; frame <= 8; ++frame) {
        r.Run(0, frame);
        ASSERT_EQ(r.succ, 0u) << frame;
        const bool inWindow = frame >= 5 && frame <= 7;
        EXPECT_EQ(dir.Exists(MonitorFile(static_cast<int>(frame)).c_str()), inWindow) << frame;
        EXPECT_EQ(DBG_GetGlbVars(r.h)->stMonitorPntCtrl.ucEnableMonitorPnt, frame <= 7 ? 1 : 0) << frame;
        if (frame < 5) {
            EXPECT_EQ(FilesIn(dir.path()), 0) << frame;
            EXPECT_EQ(DBG_GetGlbVars(r.h)->stMonitorPntInfo.iMonitor_DepthLSB_Out, 0) << "no stage records " << frame;
        }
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
    qotcorrdSetMonitorPoint(r.h, CORRD_MONIPNT{1, 16, 0, 0, 100, 3, 3});  // column outside the output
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

// ---- The monitor point's values through a calibrated road ----------------------------------

// Every error of the depth road calibrated, the same records for each frequency: a wiggling
// table, a temperature drift, a global offset with two column blocks, a fixed-pattern error
// image. Frames at 45 degrees against the calibration's 35.
constexpr float kMonPrecisionMM = 0.1f;
constexpr float kMonGlobalMM = 2.0f, kMonRightBlockMM = 1.5f;
constexpr float kMonCaliDegrees = 35.0f, kMonDriftPerDegree = 7.3f;
constexpr int kMonFrameDegrees = 45;

int MonFppnCount(int x, int y) { return 300 + 40 * x - 30 * y + 70 * ((x * y) % 4); }  // units of 0.01 mm

std::vector<uint8_t> MonitorCalibration(const std::vector<uint16_t>& freqs) {
    qo_test::CaliBlockBuilder b(qo_test::CaliLayout::V3_1, freqs);
    b.caliWidth = b.rawWidth = kShape.width;
    b.caliHeight = b.rawHeight = kShape.height;
    b.maxFreqMHz = 960.0f;
    b.errPrecisionMM = kMonPrecisionMM;
    for (int j = 0; j < b.F(); ++j) {
        b.Payload(b.WIG(j), qo_test::WIGTablePayload(false, 0.0f, 9, 1, 1, 0, 250, {10, 25, 40, 20, 5, 30, 45, 15, 10}));
        b.Payload(b.T(j), qo_test::TPayload(false, 1, 0, kMonCaliDegrees, 0.0f, 0.0f, 1, {kMonDriftPerDegree, 0.0f}));
        b.Payload(b.OFS(j), qo_test::OFSPayload(false, kMonGlobalMM, {0.0f, kMonRightBlockMM}));
    }
    std::vector<int16_t> image(kShape.width * kShape.height);
    for (int y = 0; y < kShape.height; ++y)
        for (int x = 0; x < kShape.width; ++x) image[y * kShape.width + x] = static_cast<int16_t>(MonFppnCount(x, y));
    std::vector<uint8_t> bytes(image.size() * 2);
    std::memcpy(bytes.data(), image.data(), bytes.size());
    b.Payload(b.FPPN(), qo_test::FPPNPayload(false, 1, 0, 0.0f, std::vector<qo_test::FPPNFit>(freqs.size()), 10, 1, bytes));
    return b.Build();
}

// The table arctangent of the depth road, written out again: 4096 entries over the first
// eighth of a turn and the three folds, in distance steps of 30000 per turn.
int32_t TablePhase(int32_t x, int32_t y) {
    static const std::vector<int32_t> lut = [] {
        std::vector<int32_t> t(4096);
        for (int i = 0; i < 4096; ++i) t[i] = static_cast<int32_t>(std::atan2(i, 4095.0) * 4774.64829275686 + 0.5);
        return t;
    }();
    if (y == 0) return x >= 0 ? 0 : 15000;
    int32_t base = 0;
    if (y < 0) x = -x, y = -y, base = 15000;
    if (x <= 0) {
        const int32_t t = x;
        x = y, y = -t, base += 7500;
    }
    if (x <= y) {
        const int32_t sum = x + y;
        y -= x, x = sum, base += 3750;
    }
    return base + lut[4095 * y / x];
}

// One line of the monitor file with a value per frequency.
template <class T>
std::string Line(const char* fmt, const T (&v)[4]) {
    char s[256];
    if constexpr (std::is_floating_point_v<T>) {
        std::snprintf(s, sizeof s, fmt, double{v[0]}, double{v[1]}, double{v[2]}, double{v[3]});
    } else {
        std::snprintf(s, sizeof s, fmt, int{v[0]}, int{v[1]}, int{v[2]}, int{v[3]});
    }
    return s;
}

// The values the file must show for one pixel, worked out from the burst, the calibration and
// the road's own output images; arrays hold one value per frequency of the frame.
struct MonitorExpectation {
    int phase[4][4] = {}, x[4] = {}, y[4] = {}, amp[4] = {};
    int raw[4] = {}, wigErr[4] = {}, wig[4] = {}, ofsErr[4] = {}, ofs[4] = {}, fppnErr[4] = {}, fppn[4] = {};
    int tErr[4] = {}, t[4] = {};
    float rawMM[4] = {}, wigMM[4] = {}, glbMM[4] = {}, blkMM[4] = {}, ofsErrMM[4] = {}, ofsMM[4] = {}, fppnMM[4] = {},
          tErrMM[4] = {}, tMM[4] = {};
};

TEST(DiagnosticsRoad, MonitorFileHoldsThePixelsValuesThroughTheCalibratedRoad) {
    const struct {
        const char* name;
        CORR_USECASE_ID usecase;
        std::vector<uint16_t> freqs;
    } roads[] = {{"one frequency", CORR_USECASE_ID_SF, {80}}, {"two frequencies", CORR_USECASE_ID_DF, {120, 80}}};
    // A pixel of the border row, an interior one, and pixel 0, which every stage but the
    // single-frequency pipeline records (that one records only pixels 0 < p).
    const struct {
        uint16_t x, y;
    } points[] = {{5, 0}, {9, 4}, {0, 0}};
    for (const auto& road : roads) {
        for (const auto& pt : points) {
            SCOPED_TRACE(testing::Message() << road.name << " at " << pt.x << ", " << pt.y);
            qo_test::TempWorkDir dir;
            qo_test::CalibratedRoad r(MonitorCalibration(road.freqs), road.usecase, 4, kShape, road.freqs);
            ASSERT_NE(r.h, nullptr);
            ASSERT_EQ(r.initSucc, 0u);
            qotcorrdSetMonitorPoint(r.h, CORRD_MONIPNT{1, pt.x, pt.y, 1, 1, 3, 3});
            qo_test::TofScene scene;
            scene.freqsMHz.assign(road.freqs.begin(), road.freqs.end());
            scene.distanceMM = [](int x, int y) { return 700.0 + 15.0 * x + 9.0 * y; };
            scene.editRecord = [](qo_test::EbdFields& f) { f.tsensor_data = kMonFrameDegrees; };
            r.Run(scene);
            ASSERT_EQ(r.succ, 0u);
            char name[96];
            std::snprintf(name, sizeof name, "vedazi_vuduzezuzezur_debug_log_monipnt(%d_%d)_1.txt", pt.x, pt.y);
            const std::string file = dir.Read(name);
            ASSERT_FALSE(file.empty());

            const GLB_BUFFERS& h = *static_cast<GLB_BUFFERS*>(r.h);
            const GLB_FIXVAR& v = *h.pstGlbFixVars;
            const auto* wigBlock = static_cast<const CorrectWIG_Global_Buffer_Pointer*>(h.pGlbBuffer_WIG);
            qo_test::Burst burst = scene.Build(road.usecase, kShape);
            const int p = pt.y * kShape.width + pt.x;
            MonitorExpectation e;
            for (int f = 0; f < static_cast<int>(road.freqs.size()); ++f) {
                const int first = qotcorrGetUsecaseThisFreq1stPhIdx(road.usecase, 4, f);
                for (int k = 0; k < 4; ++k) e.phase[k][f] = burst.Image(first + k)[p];
                e.x[f] = e.phase[0][f] - e.phase[2][f];
                e.y[f] = e.phase[3][f] - e.phase[1][f];
                if (p == 0) continue;
                const float u = v.fThisUnitOfDepthMM[f];
                const double ud = u;
                const auto mm = [u](int lsb) { return static_cast<float>(lsb) * u; };
                e.amp[f] = static_cast<int>(std::sqrt(double(e.x[f]) * e.x[f] + double(e.y[f]) * e.y[f]) + 1.5) >> 1;
                e.raw[f] = TablePhase(e.x[f], e.y[f]);
                // The 1 mm wiggling table of the frequency's slot at the raw distance.
                const int c = v.ucEBD2CaliFreqID[f];
                const int len = wigBlock->iStep1mmLUTLen[c];
                const int at = std::clamp(static_cast<int>(static_cast<float>(e.raw[f]) * u + 0.5f) -
                                              wigBlock->iStep1mmLUTXStartMM[c], 0, len - 1);
                e.wigErr[f] = wigBlock->piLUTErrLSB[c][at];
                e.wig[f] = e.raw[f] - e.wigErr[f];
                // Column offsets: the global one, plus the right block's on the right half.
                const float blockMM = pt.x < kShape.width / 2 ? 0.0f : kMonRightBlockMM;
                e.ofsErr[f] = static_cast<int>(std::floor((kMonGlobalMM + blockMM) / ud + 0.5));
                e.ofs[f] = e.wig[f] - e.ofsErr[f];
                e.fppnErr[f] = static_cast<int>(std::floor(MonFppnCount(pt.x, pt.y) * 0.01 / ud + 0.5));
                e.fppn[f] = e.ofs[f] - e.fppnErr[f];
                const double driftMM = (kMonFrameDegrees - kMonCaliDegrees) * kMonDriftPerDegree * kMonPrecisionMM;
                e.tErr[f] = static_cast<int>(driftMM / ud);
                e.t[f] = e.fppn[f] - e.tErr[f];
                e.rawMM[f] = mm(e.raw[f]);
                e.wigMM[f] = mm(e.wig[f]);
                e.glbMM[f] = kMonGlobalMM;
                e.ofsErrMM[f] = mm(e.ofsErr[f]);
                e.blkMM[f] = e.ofsErrMM[f] - kMonGlobalMM;
                e.ofsMM[f] = mm(e.ofs[f]);
                e.fppnMM[f] = mm(e.fppn[f]);
                e.tErrMM[f] = mm(e.tErr[f]);
                e.tMM[f] = mm(e.t[f]);
            }
            const std::string want[] = {
                Line("usMonitor_Phase0(f1, f2, f3, f4):            %d, %d, %d, %d\n", e.phase[0]),
                Line("usMonitor_Phase1(f1, f2, f3, f4):            %d, %d, %d, %d\n", e.phase[1]),
                Line("usMonitor_Phase2(f1, f2, f3, f4):            %d, %d, %d, %d\n", e.phase[2]),
                Line("usMonitor_Phase3(f1, f2, f3, f4):            %d, %d, %d, %d\n", e.phase[3]),
                Line("usMonitor_PhaseDiff31(f1, f2, f3, f4):       %d, %d, %d, %d\n", e.y),
                Line("usMonitor_PhaseDiff20(f1, f2, f3, f4):       %d, %d, %d, %d\n", e.x),
                Line("usMonitor_Amp_Raw(f1, f2, f3, f4):           %d, %d, %d, %d\n", e.amp),
                Line("iMonitor_DepthLSB_Raw(f1, f2, f3, f4):       %d, %d, %d, %d LSB\n", e.raw),
                Line("fMonitor_DepthMM_Raw(f1, f2, f3, f4):        %f, %f, %f, %f mm\n", e.rawMM),
                Line("iMonitor_WIG_Err(f1, f2, f3, f4):            %d, %d, %d, %d LSB\n", e.wigErr),
                Line("iMonitor_DepthLSB_WIG(f1, f2, f3, f4):       %d, %d, %d, %d LSB\n", e.wig),
                Line("fMonitor_DepthMM_WIG(f1, f2, f3, f4):        %f, %f, %f, %f mm\n", e.wigMM),
                Line("fMonitor_GlbOffset_ErrMM(f1, f2, f3, f4):    %f, %f, %f, %f mm\n", e.glbMM),
                Line("fMonitor_BlkOffset_ErrMM(f1, f2, f3, f4):    %f, %f, %f, %f mm\n", e.blkMM),
                Line("fMonitor_OFS_ErrMM(f1, f2, f3, f4):          %f, %f, %f, %f mm\n", e.ofsErrMM),
                Line("iMonitor_OFS_ErrLSB(f1, f2, f3, f4):         %d, %d, %d, %d LSB\n", e.ofsErr),
                Line("iMonitor_DepthLSB_OFS(f1, f2, f3, f4):       %d, %d, %d, %d LSB\n", e.ofs),
                Line("fMonitor_DepthMM_OFS(f1, f2, f3, f4):        %f, %f, %f, %f mm\n", e.ofsMM),
                Line("iMonitor_FPPN_Err(f1, f2, f3, f4):           %d, %d, %d, %d LSB\n", e.fppnErr),
                Line("iMonitor_DepthLSB_FPPN(f1, f2, f3, f4):      %d, %d, %d, %d LSB\n", e.fppn),
                Line("fMonitor_DepthMM_FPPN(f1, f2, f3, f4):       %f, %f, %f, %f mm\n", e.fppnMM),
                Line("iMonitor_T_Err_LSB(f1, f2, f3, f4):          %d, %d, %d, %d LSB\n", e.tErr),
                Line("fMonitor_T_Err_MM(f1, f2, f3, f4):           %f, %f, %f, %f mm\n", e.tErrMM),
                Line("iMonitor_DepthLSB_T(f1, f2, f3, f4):         %d, %d, %d, %d LSB\n", e.t),
                Line("fMonitor_DepthMM_T(f1, f2, f3, f4):          %f, %f, %f, %f mm\n", e.tMM),
            };
            for (const std::string& line : want) EXPECT_NE(file.find(line), std::string::npos) << line << file;

            // After the per-frequency road: the fused depth (two frequencies) agrees with the
            // base frequency's corrected depth to within one fused step, and the second
            // wiggling pass leaves what the fusion buffer holds after the frame; the lens step
            // sees the 16-bit depth, which the road hands out unchanged (no lens or de-aliasing
            // change without their calibration); the near mean is that of the output image.
            const auto* out = reinterpret_cast<const uint16_t*>(r.depth.pcBuffer);
            const float outUnit = v.fUnitOfOutDepth;
            const DBG_MONIPNTINFO& m = DBG_GetGlbVars(r.h)->stMonitorPntInfo;
            char line[160];
            if (road.freqs.size() > 1) {
                const int base = v.ucFusionBaseFreqID;
                const double baseMM = double{v.fThisUnitOfDepthMM[base]} * e.t[base];
                if (p != 0) {
                    EXPECT_NEAR(m.fMonitor_DepthMM_Fusion, baseMM, outUnit);
                }
                EXPECT_GT(m.iMonitor_DepthLSB_Fusion, 0);
                EXPECT_EQ(m.iMonitor_DepthLSB_WIGSEC, h.pstGlbDynBuffers->piDepthFusion[p]);
            }
            std::snprintf(line, sizeof line, "iMonitor_Depth_Fusion:                       %d LSB, %f mm\n",
                          m.iMonitor_DepthLSB_Fusion, static_cast<double>(m.iMonitor_DepthLSB_Fusion * outUnit));
            EXPECT_NE(file.find(line), std::string::npos) << line << file;
            std::snprintf(line, sizeof line, "iMonitor_Depth_WIGSEC:                       %d LSB, %f mm\n",
                          m.iMonitor_DepthLSB_WIGSEC, static_cast<double>(m.iMonitor_DepthLSB_WIGSEC * outUnit));
            EXPECT_NE(file.find(line), std::string::npos) << line << file;
            std::snprintf(line, sizeof line, "iMonitor_Depth_Out:                          %d LSB, %f mm\n", out[p],
                          static_cast<double>(static_cast<float>(out[p]) * outUnit));
            EXPECT_NE(file.find(line), std::string::npos) << line << file;
            std::snprintf(line, sizeof line, "iMonitor_DepthLSB_LEN:                       %d LSB\n"
                          "fMonitor_DepthMM_LEN:                        %f mm\n", out[p],
                          static_cast<double>(static_cast<float>(out[p]) * outUnit));
            EXPECT_NE(file.find(line), std::string::npos) << line << file;
            // The 16-bit depth is the last corrected per-frequency value (one frequency) or the
            // fused one.
            if (p != 0) {
                EXPECT_EQ(out[p], road.freqs.size() > 1 ? m.iMonitor_DepthLSB_WIGSEC : e.t[0]);
            }
            // The 3 x 3 neighbourhood starts at the pixel (one before it only at the border).
            const auto from = [](int at) { return at - 1 < 0 ? 0 : at; };
            long sum = 0;
            int count = 0;
            for (int yy = from(pt.y); yy < from(pt.y) + 3; ++yy)
                for (int xx = from(pt.x); xx < from(pt.x) + 3; ++xx, ++count) sum += out[yy * kShape.width + xx];
            const int near = static_cast<int>(static_cast<float>(sum) / static_cast<float>(count));
            std::snprintf(line, sizeof line, "iMonitor_Depth_Neighboor_Mean(3*3):        %d LSB, %f mm\n", near,
                          static_cast<double>(static_cast<float>(near) * outUnit));
            EXPECT_NE(file.find(line), std::string::npos) << line << file;
        }
    }
}

}  // namespace
