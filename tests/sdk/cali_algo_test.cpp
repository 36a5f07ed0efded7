#include "cali_algo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <latch>
#include <string>
#include <vector>

#include "fake_stage_libraries.h"
#include "log_capture.h"
#include "stage_setup.h"

using namespace QoSdk;
using qo_test::FakeCorr;

namespace {

// Limit for each wait between threads in the reconfiguration test. The held library call uses it
// too, so a failed assertion delays the test's end instead of hanging it.
constexpr auto kWatchdog = std::chrono::seconds(10);

// Owns one complete pipeline per test. The stage keeps working with the manager and the share it
// was constructed with, so both are declared before it: they are built first and destroyed last.
class CaliAlgoTest : public ::testing::Test {
protected:
    // The fake's record is not a member and outlives the fixture. Without the reset, call counts,
    // scripted failures and hooks of an earlier test would show up in the next one.
    void SetUp() override { FakeCorr().Reset(); }

    ImageBufferManager buffers;
    AlgoShare share;
    CaliAlgo stage{qo_test::kFakeCorrectionLibrary, buffers, share};

    // A 320 x 240 dual-frequency pipeline: buffers and a configured stage.
    void ConfigureQvga() {
        // Buffer slots take their size from the profile and the stage from its own configuration,
        // so both calls must name the same size. The test with too small output slots shows what a
        // mismatch leads to.
        ASSERT_EQ(buffers.AllocImageGroupBuffer(qo_test::StageProfile(320, 240), kDualFreqWorkMode, 2), STATUS_OK);
        ASSERT_EQ(stage.ConfigParams(qo_test::StageTofConfig(320, 240), qo_test::StageAlgoConfig()), STATUS_OK);
    }

    // Reads the parameters stored behind the depth samples: at 320 x 240 they start at byte 320 *
    // 240 * 2 = 153600. The offset comes from the stage's current output size, so call this before
    // configuring another size. The bytes are copied out, which needs no alignment of the buffer
    // at that offset.
    DepthParam TrailerOf(const ImageBuffer& f) const {
        DepthParam p;
        std::memcpy(&p, f.depth.data + uint64_t{stage.outWidth()} * stage.outHeight() * 2, sizeof p);
        return p;
    }
};

}  // namespace

// The function returns the number of add-info lines and writes width and height, the height
// including those lines: 480 + 1 = 481, 480 + 16 = 496, 75 + 5 = 80. With binning 4 the image is
// halved but the line count is not, giving 240 + 1 = 241.
TEST(CaliAlgoGeometry, PhaseResolutionAndAddInfoLines) {
    const struct {
        ROI roi;
        uint32_t binning;
        uint16_t width, height, lines;
    } cases[] = {
        {{640, 480, 0, 0, 1, 1}, 0, 640, 481, 1},
        {{640, 480, 0, 0, 1, 1}, 4, 320, 241, 1},  // lines counted on 640 x 480, then halved
        {{638, 480, 0, 0, 1, 1}, 0, 636, 496, 16},  // width down to a multiple of 4; 32-byte rule
        {{3, 480, 0, 0, 1, 1}, 0, 0, 480, 0},      // no column left: no add-info line either
        {{640, 480, 1, 0, 1, 1}, 0, 0, 0, 0},      // "ROI region is too large!"
        {{640, 481, 0, 0, 1, 1}, 0, 0, 0, 0},
        {{640, 480, 0, 0, 0, 1}, 0, 0, 0, 0},      // "ROI step is out of range!"
        {{640, 480, 0, 0, 1, 33}, 0, 0, 0, 0},
        {{100, 75, 0, 0, 1, 1}, 0, 100, 80, 5},    // 2 lines before the 32-byte rule, 5 after
    };
    for (const auto& c : cases) {
        // Starting from 0xFFFF shows that a refused region really gets width 0 written, and does
        // not merely keep a zero the caller had put there.
        uint16_t w = 0xFFFF, h = 0xFFFF;
        EXPECT_EQ(CaliAlgo::CalcSinglePhaseResolution(c.roi, c.binning, w, h), c.lines) << c.roi.xSize;
        EXPECT_EQ(w, c.width) << c.roi.xSize << "/" << c.roi.xStart;
        // A zero width already marks the region as unusable, so the height is not compared for
        // those rows of the table and their height column pins nothing.
        if (c.width != 0) {
            EXPECT_EQ(h, c.height) << c.roi.xSize;
        }
    }
    EXPECT_EQ(CaliAlgo::CalcAddInfoLines(640, 480), 1u);
    EXPECT_EQ(CaliAlgo::CalcAddInfoLines(0, 480), 0u);  // no division by a zero width
}

// One ConfigParams call has to deliver four records to the library: fixed, per-frame, dynamic and
// monitor parameters. The fake keeps the last of each, and this test pins the values for 640 x
// 480.
TEST_F(CaliAlgoTest, DualFrequencyDefaultConfiguration) {
    ASSERT_EQ(stage.ConfigParams(qo_test::StageTofConfig(640, 480), qo_test::StageAlgoConfig()), STATUS_OK);
    const CORR_FIXPARA& fix = FakeCorr().lastFix;
    EXPECT_STREQ(fix.cSensorID, "VRT7340001001001");
    EXPECT_EQ(fix.eUsecaseID, CORR_USECASE_ID_DF_GRAY_BG);
    EXPECT_EQ(fix.ucDepthPhaseNum, 4);
    EXPECT_EQ(fix.usInImgWidth, 640);
    EXPECT_EQ(fix.usOutImgHeight, 480);
    // One add-info line of 640 samples at two bytes each: 640 * 1 * 2 = 1280.
    EXPECT_EQ(fix.uiEbdBytes, 1280u);
    EXPECT_EQ(fix.eIsHasEbd, CORR_EBD_AFTER_IMG);
    EXPECT_EQ(fix.ePixelGrayBgMode, CORR_PIXEL_GRAYBG_MODE_2048UP);
    EXPECT_EQ(fix.eOutBufferType_Depth, OIMG_BUFFER_USER);
    EXPECT_EQ(fix.eOutBufferType_RegRgb, OIMG_BUFFER_USER);
    // No calibration block was set on this stage, so the library gets a null pointer and not an
    // empty block.
    EXPECT_EQ(fix.pcInCaliParas, nullptr);
    EXPECT_EQ(FakeCorr().lastFrm.fModFreqMHZ[0], 120.0f);
    EXPECT_EQ(FakeCorr().lastFrm.fModFreqMHZ[1], 20.0f);
    EXPECT_EQ(FakeCorr().lastFrm.fModFreqMHZ[2], 0.0f);
    EXPECT_EQ(FakeCorr().lastFrm.ucPixelLowResoStepX, 1);
    EXPECT_EQ(stage.depthParam().modFreqMHZ[1], 20.0f);
    EXPECT_TRUE(stage.initialized());

    const CORR_DYNPARA& d = FakeCorr().lastDyn;
    EXPECT_EQ(FakeCorr().dyns, 1);
    EXPECT_FLOAT_EQ(d.fFusionErrorExpandMinTsh, 0.3f);
    // The auto-exposure region is the middle half of the image in each direction: columns 160 to
    // 480 of 640 and rows 120 to 360 of 480.
    EXPECT_EQ(d.usAERoiXMin, 160);
    EXPECT_EQ(d.usAERoiYMax, 360);
    EXPECT_EQ(d.ucEnableRegistration, 1);
    EXPECT_EQ(d.usPresetMaxDist, 4000);

    // The monitor point is stored with monitoring off: the runtime writes no diagnostic files.
    EXPECT_EQ(FakeCorr().monitors, 1);
    EXPECT_EQ(FakeCorr().lastMonitor.ucEnableMonitorPnt, 0);
    EXPECT_EQ(FakeCorr().lastMonitor.usMonitorPntX, 320);
    EXPECT_EQ(FakeCorr().lastMonitor.uiMonitorFrameIdxMax, 5u);
}

// Each mode is a pair of work mode and sub work mode. An unsupported pair still reaches the
// library, as the unknown use case, and the two frequencies follow the work mode: {1, 18} is
// unknown yet keeps 120 and 20, while {5, 11} has none.
TEST_F(CaliAlgoTest, UseCaseFrequenciesAndPhasesPerMode) {
    const struct {
        WorkModeConfig mode;
        CORR_USECASE_ID usecase;
        unsigned char phases;
        float f0, f1;
    } cases[] = {
        {{0, 2}, CORR_USECASE_ID_SF_GRAY, 4, 120, 0},
        {{0, 0}, CORR_USECASE_ID_SF, 2, 120, 0},
        {{1, 10}, CORR_USECASE_ID_DF, 4, 120, 20},
        {{3, 17}, CORR_USECASE_ID_FF_GRAY_BG, 4, 120, 20},
        {{7, 11}, CORR_USECASE_ID_BG, 4, 0, 0},     // background only: no frequency
        {{8, 0}, CORR_USECASE_ID_GRAY, 2, 0, 0},
        {{5, 11}, CORR_USECASE_ID_UNKNOWN, 4, 0, 0},  // unsupported work mode
        {{1, 18}, CORR_USECASE_ID_UNKNOWN, 4, 120, 20},
    };
    for (const auto& c : cases) {
        // Only the fake starts afresh; the stage goes from mode to mode. That way {7, 11}, coming
        // after a dual-frequency mode, also proves that the old 120 and 20 are cleared.
        FakeCorr().Reset();
        // The status is left unchecked on purpose of the table: it compares what was handed over,
        // for supported and unsupported modes alike.
        stage.ConfigParams(qo_test::StageTofConfig(640, 480, c.mode), qo_test::StageAlgoConfig());
        EXPECT_EQ(FakeCorr().lastFix.eUsecaseID, c.usecase) << c.mode.workMode << "/" << c.mode.subWorkMode;
        EXPECT_EQ(FakeCorr().lastFix.ucDepthPhaseNum, c.phases) << c.mode.subWorkMode;
        EXPECT_EQ(stage.depthParam().modFreqMHZ[0], c.f0) << c.mode.workMode;
        EXPECT_EQ(stage.depthParam().modFreqMHZ[1], c.f1) << c.mode.workMode;
    }
}

// Every correction setting reaches its own field of the library's record (a value beyond the
// field: its limit, stage_common_test); the fields the stage decides itself are written whatever
// the settings say.
TEST_F(CaliAlgoTest, EverySettingReachesItsOwnLibraryField) {
    // The settings get distinct values, mostly a running series, so that two swapped fields cannot
    // go unnoticed. The twelve switches take 2 to 13 in the order in which they are read back
    // below.
    AlgoCfgParams a = qo_test::StageAlgoConfig();
    a.corrBP = 2;
    a.corrLens = 3;
    a.corrTemp = 4;
    a.corrOffsetAuto = 5;
    a.corrFPPN = 6;
    a.corrWig = 7;
    a.corrFPN = 8;
    a.corrLUMA = 9;
    a.corrMask = 10;
    a.fillInvalidPixels = 11;
    a.cutInvalidPixels = 12;
    a.corrOffsetManual = 13;
    a.f1CorrOffset = -14;
    // The offsets are signed 16-bit values; the second and fourth sit at the two ends of that
    // range and must arrive unchanged.
    a.f2CorrOffset = -32768;
    a.f3CorrOffset = 16;
    a.f4CorrOffset = 32767;
    a.ae = 0x11;
    a.antiAliCorr = 18;
    // 0x10013 is 65536 + 19. Cutting it to 16 bits would give a plausible 19, so the expected
    // 65535 proves that the value is limited and not truncated.
    a.presetMaxDist = 0x10013;  // beyond the field
    a.fusErrExpMinTsh = 45;
    a.deMotionBlur = 20;
    // Set to the opposite of what the library must receive: the check below still expects
    // registration to be 1.
    a.registration = 0;
    a.sfDeAliasing = 1;
    a.detectWB = 1;
    ASSERT_EQ(stage.ConfigParams(qo_test::StageTofConfig(640, 480), a), STATUS_OK);
    const CORR_DYNPARA& d = FakeCorr().lastDyn;
    const unsigned char switches[] = {d.ucEnableCorrBP,     d.ucEnableCorrLen,   d.ucEnableCorrT,
                                      d.ucEnableCorrOFS,    d.ucEnableCorrFPPN,  d.ucEnableCorrWig,
                                      d.ucEnableCorrFPN,    d.ucEnableCorrLUMA,  d.ucEnableCorrMask,
                                      d.ucEnableLenFillInvalidPixels, d.ucEnableLenCutInalidPixels,
                                      d.ucEnableCorrOffset};
    // Entry i must hold i + 2, for example 2 for the first switch and 13 for the last. The array
    // order therefore has to match the order of the assignments above.
    for (std::size_t i = 0; i < std::size(switches); ++i) EXPECT_EQ(switches[i], i + 2) << "switch " << i;
    EXPECT_EQ(d.sOffsetCorretion[0], -14);
    EXPECT_EQ(d.sOffsetCorretion[1], -32768);
    EXPECT_EQ(d.sOffsetCorretion[2], 16);
    EXPECT_EQ(d.sOffsetCorretion[3], 32767);
    EXPECT_EQ(d.ucEnableAE, 0x11);
    EXPECT_EQ(d.ucEnableDeALI, 18);
    EXPECT_EQ(d.usPresetMaxDist, 65535);
    EXPECT_EQ(d.fFusionErrorExpandMinTsh, 0.45f);
    EXPECT_EQ(d.ucEnableDeMotionBlur, 20);
    // Decided by the stage: no single-frequency correction, registration on, fixed AE thresholds.
    EXPECT_EQ(d.ucEnableCorrSingleDepth, 0);
    EXPECT_EQ(d.ucEnableRegistration, 1);
    EXPECT_EQ(d.usAEOverExposureThres, 240);
    EXPECT_EQ(d.usAEOptAmpThres, 200);
    EXPECT_EQ(d.usAEContrast, 100);
    EXPECT_EQ(d.usAERoiXMin, 160);
    EXPECT_EQ(d.usAERoiYMin, 120);
    EXPECT_EQ(d.usAERoiXMax, 480);
    EXPECT_EQ(d.usAERoiYMax, 360);

    // The threshold's percent is read as unsigned: a negative one becomes a huge threshold.
    a.fusErrExpMinTsh = -1;
    // Dynamic parameters can be sent again by themselves on a configured stage. Here -1 reads as
    // 4294967295 and is then divided by 100, just as 45 became 0.45.
    ASSERT_EQ(stage.ConfigDynamicParams(a), STATUS_OK);
    EXPECT_EQ(FakeCorr().lastDyn.fFusionErrorExpandMinTsh, 4294967295.0f / 100.0f);
}

// Walks through the points at which configuration can stop, using the fake's call counts to show
// how far each attempt got.
TEST_F(CaliAlgoTest, ConfigurationFailuresAndSwitches) {
    // Binning above 4: refused before the library, the earlier handle already released.
    ASSERT_EQ(stage.ConfigParams(qo_test::StageTofConfig(640, 480), qo_test::StageAlgoConfig()), STATUS_OK);
    EXPECT_EQ(stage.ConfigInitalParams(qo_test::StageTofConfig(640, 480, kDualFreqWorkMode, 5),
                                       qo_test::StageAlgoConfig()),
              STATUS_INVALID_ARGUMENT);
    // The count stays at the one init of the successful configuration, while its handle has been
    // released. A refused reconfiguration thus leaves the stage without a handle and not with the
    // old one.
    EXPECT_EQ(FakeCorr().inits, 1);
    EXPECT_EQ(FakeCorr().releases, 1);
    EXPECT_FALSE(stage.initialized());

    // A region the check refuses.
    EXPECT_EQ(stage.ConfigParams(qo_test::StageTofConfig(2, 480), qo_test::StageAlgoConfig()), STATUS_GENERIC_ERROR);

    // The library refuses the fixed parameters: no dynamic parameters follow.
    FakeCorr().Reset();
    FakeCorr().initSucc = CORR_INIT_FAIL_INVALID_PARA_USECASEID;
    EXPECT_EQ(stage.ConfigParams(qo_test::StageTofConfig(640, 480), qo_test::StageAlgoConfig()), STATUS_GENERIC_ERROR);
    EXPECT_EQ(FakeCorr().dyns, 0);

    // Dynamic parameters switched off, or refused.
    FakeCorr().Reset();
    AlgoCfgParams off = qo_test::StageAlgoConfig();
    off.useCorrParams = 0;
    // Switching the correction parameters off counts as success: the library is initialised and
    // simply gets no dynamic record.
    EXPECT_EQ(stage.ConfigParams(qo_test::StageTofConfig(640, 480), off), STATUS_OK);
    EXPECT_EQ(FakeCorr().dyns, 0);
    FakeCorr().dynSucc = 1;
    EXPECT_EQ(stage.ConfigParams(qo_test::StageTofConfig(640, 480), qo_test::StageAlgoConfig()), STATUS_GENERIC_ERROR);

    // The AE region follows the stored configuration's binning.
    FakeCorr().Reset();
    stage.ConfigParams(qo_test::StageTofConfig(640, 480, kDualFreqWorkMode, 3), qo_test::StageAlgoConfig());
    // 319 and 239 are the last column and row of a 320 x 240 image. Without binning the region for
    // the same 640 x 480 ends at 480 and 360.
    EXPECT_EQ(FakeCorr().lastDyn.usAERoiXMax, 319);
    EXPECT_EQ(FakeCorr().lastDyn.usAERoiYMax, 239);
}

// The block carries its own length in its first bytes, and that length must be above zero and no
// more than the bytes handed over.
TEST_F(CaliAlgoTest, CalibrationBlockIsCheckedAgainstItsOwnLength) {
    std::vector<uint8_t> block(64, 0xAB);
    block[0] = 64;
    // The fill value 0xAB has to go from the upper length bytes as well, otherwise the block would
    // claim far more than 64 bytes.
    block[1] = block[2] = block[3] = 0;
    EXPECT_EQ(stage.setCaliData(nullptr, 64), -1);
    EXPECT_EQ(stage.setCaliData(block.data(), 3), -1);   // not even the length field
    EXPECT_EQ(stage.setCaliData(block.data(), 63), -1);  // the block claims one byte more
    block[0] = 0;
    EXPECT_EQ(stage.setCaliData(block.data(), 64), -1);  // a zero length is no block
    ASSERT_EQ(stage.ConfigParams(qo_test::StageTofConfig(640, 480), qo_test::StageAlgoConfig()), STATUS_OK);
    // A refused block must leave no trace: the next configuration still hands the library a null
    // pointer.
    EXPECT_EQ(FakeCorr().lastFix.pcInCaliParas, nullptr);  // nothing was kept

    block[0] = 60;  // a block shorter than the bytes handed over is fine
    ASSERT_EQ(stage.setCaliData(block.data(), 64), 0);
    ASSERT_EQ(stage.ConfigParams(qo_test::StageTofConfig(640, 480), qo_test::StageAlgoConfig()), STATUS_OK);
    const char* kept = FakeCorr().lastFix.pcInCaliParas;
    ASSERT_NE(kept, nullptr);
    // The library receives a pointer, so the stage has to keep bytes of its own that do not depend
    // on the caller's vector.
    EXPECT_NE(static_cast<const void*>(kept), static_cast<const void*>(block.data()));  // a copy
    // All 64 bytes handed over are kept, including the four beyond the claimed length of 60.
    EXPECT_EQ(std::memcmp(kept, block.data(), 64), 0);
}

// Found by fuzzing: without add-info lines the embedded-data pointer of the last sub-frame lay
// one past the burst. Frames without embedded rows hand the library none.
TEST_F(CaliAlgoTest, NoEmbeddedRowsGiveNoEmbeddedDataPointers) {
    ASSERT_EQ(stage.ConfigParams(qo_test::StageTofConfig(64, 8, {0, 2}), qo_test::StageAlgoConfig()), STATUS_OK);
    // Exactly five sub-frames of 64 * 8 * 2 = 1024 bytes, 5120 in all. Image data of the last one
    // ends at byte 5120, where a pointer to embedded data would already be outside the vector.
    std::vector<uint8_t> raw(5 * 64 * 8 * 2);
    ImageBuffer frame{};
    frame.numInputFrames = 1;
    frame.pixelFormat = PIXEL_FORMAT_RAW16;
    // The frame's own line count decides here. A 64 x 8 region would normally carry two lines, and
    // sub-frames of that size would not fit this burst.
    frame.addInfoLines = 0;
    frame.phasesNum = 5;
    frame.raw = {raw.data(), static_cast<uint32_t>(raw.size())};
    CORR_INDATAS in{};
    ASSERT_EQ(stage.fillInputBuffers(&in, frame), STATUS_OK);
    for (uint32_t i = 0; i < in.ucInImagesNum; ++i) {
        EXPECT_NE(in.pcInSubframes[i], nullptr) << i;
        EXPECT_EQ(in.pcInEbds[i], nullptr) << i;
    }
}

// Checks which sub-frame of which sensor frame lands in each input slot. Every sensor frame holds
// five sub-frames, but a mode may use fewer: in {1, 10} slot 4 is the second frame's first
// sub-frame at byte 6400, and the fifth sub-frame at 5120 is skipped. Mode {0, 6} takes just the
// first sub-frame of eight frames.
TEST_F(CaliAlgoTest, SubFrameMappingPerFrameWorkMode) {
    // Region 64 x 8: two add-info lines, sub-frames of 64 x 10 samples (1280 bytes, image 1024).
    constexpr uint32_t kSub = 1280, kImg = 1024, kSubsPerFrame = 5;
    const struct {
        WorkModeConfig mode;
        uint32_t frames;
        std::vector<std::pair<uint32_t, uint32_t>> slots;  // (frame, sub-frame) per input slot
    } cases[] = {
        {{0, 2}, 1, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}}},
        {{1, 10}, 2, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {1, 3}}},
        {{1, 11}, 2, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}}},
        {{2, 14}, 3, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 0}, {2, 1}, {2, 2}, {2, 3}}},
        {{0, 6}, 8, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}}},
        {{7, 0}, 1, {{0, 0}}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(stage.ConfigParams(qo_test::StageTofConfig(64, 8, c.mode), qo_test::StageAlgoConfig()), STATUS_OK);
        std::vector<uint8_t> raw(c.frames * kSubsPerFrame * kSub);
        ImageBuffer frame{};
        frame.numInputFrames = c.frames;
        frame.pixelFormat = PIXEL_FORMAT_RAW16;
        frame.addInfoLines = 2;
        frame.phasesNum = kSubsPerFrame;
        frame.raw = {raw.data(), static_cast<uint32_t>(raw.size())};
        CORR_INDATAS in{};
        // Marks the slots with a non-null value, so that the null check on the unused ones proves
        // the stage clears them itself.
        std::fill(std::begin(in.pcInSubframes), std::end(in.pcInSubframes), reinterpret_cast<char*>(1));
        ASSERT_EQ(stage.fillInputBuffers(&in, frame), STATUS_OK) << c.mode.subWorkMode;
        EXPECT_EQ(in.ucInImagesNum, c.slots.size()) << c.mode.subWorkMode;
        for (uint32_t i = 0; i < 18; ++i) {
            if (i < c.slots.size()) {
                char* expect =
                    reinterpret_cast<char*>(raw.data()) + c.slots[i].first * kSubsPerFrame * kSub + c.slots[i].second * kSub;
                EXPECT_EQ(in.pcInSubframes[i], expect) << "mode " << c.mode.subWorkMode << " slot " << i;
                EXPECT_EQ(in.pcInEbds[i], expect + kImg) << "mode " << c.mode.subWorkMode << " slot " << i;
            } else {
                EXPECT_EQ(in.pcInSubframes[i], nullptr) << "mode " << c.mode.subWorkMode << " slot " << i;
            }
        }

        // Sensor frames one byte shorter than a sub-frame: nothing mapped; no raw frame: nothing.
        frame.raw.size = c.frames * (kSub - 1);
        EXPECT_EQ(stage.fillInputBuffers(&in, frame), STATUS_UNAVAILABLE);
        // The slots still held the pointers of the successful call, so a refusal has to clear them
        // too and not just return an error.
        for (char* p : in.pcInSubframes) EXPECT_EQ(p, nullptr);
        frame.numInputFrames = 0;
        EXPECT_EQ(stage.fillInputBuffers(&in, frame), STATUS_UNAVAILABLE);
    }
}

// Follows one burst all the way: sequence number and timestamp go in with it, and come out in the
// result frame and in the trailer behind its depth.
TEST_F(CaliAlgoTest, StepCorrectsIntoTheOutputFrameAndWritesTheTrailer) {
    ConfigureQvga();
    ASSERT_TRUE(qo_test::PushBurst(buffers, 5, 123456789));
    ASSERT_EQ(stage.ProcCaliAlgo(), STATUS_OK);
    std::optional<ImageBuffer> out = buffers.WaitAndPop_cali();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->stageStatus, 0u);
    EXPECT_EQ(out->inUse, 1u);
    EXPECT_EQ(out->seqId, 5u);
    const auto* depth = reinterpret_cast<const uint16_t*>(out->depth.data);
    EXPECT_EQ(depth[0], qo_test::FakeDepthAt(0));
    // First and last sample together show that the result covers the whole 320 x 240 output.
    EXPECT_EQ(depth[320 * 240 - 1], qo_test::FakeDepthAt(320 * 240 - 1));
    const DepthParam t = TrailerOf(*out);
    EXPECT_EQ(t.unitOfDepth, 0.5f);
    EXPECT_EQ(t.modFreqMHZ[0], 120.0f);
    EXPECT_EQ(t.modFreqMHZ[1], 20.0f);
    EXPECT_EQ(t.lens[1], 529.0f);
    EXPECT_EQ(t.timestamp, 123456789u);
    DepthParam mailbox;
    share.GetDepthParam(mailbox);
    // The share must publish the same parameters as the frame's trailer, byte for byte, so readers
    // of either one agree.
    EXPECT_EQ(std::memcmp(&mailbox, &t, sizeof t), 0);

    // The library read the sub-frames where the frame entry put the burst, without a copy.
    std::shared_ptr<ImageBuffer> capture;
    ASSERT_EQ(buffers.GetInBufsVector(BUFFER_USE_0, capture), STATUS_OK);
    EXPECT_EQ(FakeCorr().lastIn.pcInSubframes[0], reinterpret_cast<char*>(capture->raw.data));
}

// The script mixes single failures, two in a row and recoveries. This shows that a failed burst
// neither swallows its result nor affects the mark of the next one.
TEST_F(CaliAlgoTest, EveryBurstYieldsExactlyOneResultMarkedWhenItFailed) {
    ConfigureQvga();
    const unsigned int script[] = {0, CORR_ARITH_FAIL_CALC_DEPTH, 0, CORR_ARITH_FAIL_ALLOCATE, CORR_ARITH_FAIL_CALC_DEPTH, 0};
    for (uint32_t i = 0; i < std::size(script); ++i) {
        FakeCorr().runSucc = script[i];
        ASSERT_TRUE(qo_test::PushBurst(buffers, i, 1000 + i));
        const Status s = stage.ProcCaliAlgo();
        EXPECT_EQ(s, script[i] == 0 ? STATUS_OK : STATUS_UNAVAILABLE) << i;
        // Checked before the pop, so that each burst is proven to give one result, neither none
        // nor two.
        ASSERT_EQ(buffers.caliQueue().size(), 1u) << i;
        std::optional<ImageBuffer> out = buffers.WaitAndPop_cali();
        ASSERT_TRUE(out);
        EXPECT_EQ(out->seqId, i);
        EXPECT_EQ(out->stageStatus, script[i] == 0 ? 0u : uint32_t{STATUS_UNAVAILABLE}) << i;
        // The trailer sits behind the stage's own output size even when the library wrote nothing.
        EXPECT_EQ(TrailerOf(*out).timestamp, 1000u + i) << i;
    }
}

// The failure word goes to the log in hex. The correction modules the frames go without are
// named when that set changes: the first frame of a table that could not be built, and when
// they are all applied again; frames of an unchanged set add nothing.
TEST_F(CaliAlgoTest, LogsTheFailureInHexAndNamesTheModulesFramesGoWithout) {
    ConfigureQvga();
    // Capturing starts after the configuration, which keeps its messages out of the text searched
    // below.
    qo_test::LogCapture log;
    const unsigned fppn = CORR_ARITH_ABNORMAL_CORRECT_FPPN_FAIL, wig = CORR_ARITH_ABNORMAL_CORRECT_WIG_FAIL;
    const struct {
        unsigned succ, abnormal;
    } frames[] = {
        {CORR_ARITH_FAIL_MODULE_INIT_PRECALC, fppn}, {0, fppn}, {0, fppn},
        {0, fppn | wig | CORR_ARITH_ABNORMAL_DIFFERENT_EBD_AND_CALI_MAX_FREQ},
        {0, CORR_ARITH_ABNORMAL_CORRECT_PHASE_FPPN_FAIL}, {0, 0},
    };
    // The first three frames carry the same set and must give one warning between them. The fourth
    // and fifth each change the set, and the sixth empties it, which brings the message that all
    // modules are applied again.
    for (uint32_t i = 0; i < std::size(frames); ++i) {
        FakeCorr().runSucc = frames[i].succ;
        FakeCorr().runAbnormal = frames[i].abnormal;
        ASSERT_TRUE(qo_test::PushBurst(buffers, i, i));
        stage.ProcCaliAlgo();
        ASSERT_TRUE(buffers.WaitAndPop_cali());
    }
    const std::string text = log.Text();
    EXPECT_TRUE(log.Has("error qotcorrRunCorrection failed, failed code 0x2000000")) << text;
    // The closing bracket and line break belong to the pattern: they tie the match to the flag
    // 0x8000 alone.
    const std::string fppnOnly =
        "warning frames go without the correction of FPPN: the module failed or its calibration could not be used "
        "(abnormal flag 0x8000)\n";
    const std::size_t first = text.find(fppnOnly);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(fppnOnly, first + 1), std::string::npos) << "once for three frames";
    // The flag 0x228000 has three bits set but only two modules are named: the frequency mismatch
    // appears in the number and not in the list.
    EXPECT_TRUE(log.Has("warning frames go without the correction of FPPN, wiggling: the module failed or its "
                        "calibration could not be used (abnormal flag 0x228000)"))
        << text;
    EXPECT_TRUE(log.Has("warning frames go without the correction of two-phase reference: the module failed or "
                        "its calibration could not be used (abnormal flag 0x400000)"))
        << text;
    EXPECT_TRUE(log.Has("info every enabled correction module is applied again")) << text;
}

TEST_F(CaliAlgoTest, StepWithoutHandleOrBuffersStillAnswers) {
    // Never configured: the library refuses the null handle; a failed frame is still pushed.
    ASSERT_EQ(buffers.AllocImageGroupBuffer(qo_test::StageProfile(320, 240), kDualFreqWorkMode, 2), STATUS_OK);
    ASSERT_TRUE(qo_test::PushBurst(buffers, 1, 1));
    stage.ProcCaliAlgo();
    std::optional<ImageBuffer> out = buffers.WaitAndPop_cali();
    ASSERT_TRUE(out);
    EXPECT_NE(out->stageStatus, 0u);

    // A manager without buffers: the burst's descriptor comes back marked.
    ImageBufferManager empty;
    // A second stage on a manager that never allocated anything. With no slot to write to, the
    // burst's own descriptor has to carry the failure to the consumer.
    CaliAlgo bare(qo_test::kFakeCorrectionLibrary, empty, share);
    ImageBuffer burst{};
    burst.seqId = 9;
    ASSERT_TRUE(empty.WaitAndPush_raw(burst));
    EXPECT_EQ(bare.ProcCaliAlgo(), STATUS_UNAVAILABLE);
    out = empty.WaitAndPop_cali();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->seqId, 9u);
    EXPECT_EQ(out->stageStatus, uint32_t{STATUS_UNAVAILABLE});

    // A wake-up entry is no burst: nothing comes out.
    ASSERT_TRUE(empty.WaitAndPush_raw());
    EXPECT_EQ(bare.ProcCaliAlgo(), STATUS_OK);
    EXPECT_EQ(empty.caliQueue().size(), 0u);
}

TEST_F(CaliAlgoTest, OutputSlotsTooSmallForTheConfiguredSizeAreRefused) {
    // Buffers of the first configuration (320 x 240), stage reconfigured for 640 x 480.
    ASSERT_EQ(buffers.AllocImageGroupBuffer(qo_test::StageProfile(320, 240), kDualFreqWorkMode, 2), STATUS_OK);
    // The depth image now needs 640 * 480 * 2 = 614400 bytes, while the slots were sized for a 320
    // x 240 profile.
    ASSERT_EQ(stage.ConfigParams(qo_test::StageTofConfig(640, 480), qo_test::StageAlgoConfig()), STATUS_OK);
    ASSERT_TRUE(qo_test::PushBurst(buffers, 3, 3));
    EXPECT_NE(stage.ProcCaliAlgo(), STATUS_OK);
    // The size has to be compared before the library is called, because the library writes
    // straight into the slot.
    EXPECT_EQ(FakeCorr().runs, 0);  // the library never wrote past the slots
    std::optional<ImageBuffer> out = buffers.WaitAndPop_cali();
    ASSERT_TRUE(out);
    EXPECT_NE(out->stageStatus, 0u);
}

TEST_F(CaliAlgoTest, AutoExposureProposalsReachTheReadOutAndTheConfiguration) {
    AlgoCfgParams algo = qo_test::StageAlgoConfig();
    algo.ae = 1;
    ASSERT_EQ(buffers.AllocImageGroupBuffer(qo_test::StageProfile(320, 240), kDualFreqWorkMode, 2), STATUS_OK);
    ASSERT_EQ(stage.ConfigParams(qo_test::StageTofConfig(320, 240), algo), STATUS_OK);
    const unsigned short times[7] = {100, 200, 300, 400, 500, 600, 700};
    // The fake proposes seven times, but a reader may ask for six at most: a request for seven is
    // refused below.
    std::memcpy(FakeCorr().aeTimes, times, sizeof times);
    ASSERT_TRUE(qo_test::PushBurst(buffers, 0, 0));
    stage.ProcCaliAlgo();
    uint16_t got[6] = {};
    ASSERT_EQ(stage.getCurrIntTime(got, 6), STATUS_OK);
    EXPECT_TRUE(std::equal(got, got + 6, times));
    EXPECT_EQ(stage.getCurrIntTime(got, 7), STATUS_INVALID_ARGUMENT);

    TofConfig cfg{};
    // Values are multiplied by 1000 and dealt out in turn to the two sensor frames: 100 and 200
    // fill column 0, 500 and 600 fill column 2. The 300 and 400 in between do not appear in column
    // 1 of the first frame, which stays 0.
    stage.updateAEIntTime(got, 6, cfg);  // frame work mode 11 of the stored configuration
    EXPECT_EQ(cfg.integrationTimes[0][0], 100000);
    EXPECT_EQ(cfg.integrationTimes[0][2], 500000);
    EXPECT_EQ(cfg.integrationTimes[1][0], 200000);
    EXPECT_EQ(cfg.integrationTimes[1][2], 600000);
    EXPECT_EQ(cfg.integrationTimes[0][1], 0);
}

// Holds a step inside the library call and starts a reconfiguration meanwhile. Reconfiguring
// releases the handle that the running call is using, so it must wait until the step is over.
TEST_F(CaliAlgoTest, ReconfigurationWaitsForTheRunningStep) {
    ConfigureQvga();
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, open = false;
    // Runs inside the library call. It first reports that the step has arrived, then blocks until
    // the test opens it or the watchdog expires.
    FakeCorr().onRun = [&] {
        std::unique_lock lock(m);
        entered = true;
        cv.notify_all();
        cv.wait_for(lock, kWatchdog, [&] { return open; });
    };
    ASSERT_TRUE(qo_test::PushBurst(buffers, 0, 0));
    auto step = std::async(std::launch::async, [&] { return stage.ProcCaliAlgo(); });
    {
        std::unique_lock lock(m);
        // The reconfiguration may start only once the step is known to be inside the library.
        // Otherwise it could finish first and the test would prove nothing.
        ASSERT_TRUE(cv.wait_for(lock, kWatchdog, [&] { return entered; }));
    }
    std::latch reconfiguring(1);
    auto reconfigure = std::async(std::launch::async, [&] {
        reconfiguring.count_down();
        return stage.ConfigParams(qo_test::StageTofConfig(320, 240), qo_test::StageAlgoConfig());
    });
    // Ensures the second thread is already running when the 200 ms begin, so that a timeout is not
    // just a slow thread start.
    reconfiguring.wait();
    // Give an unguarded reconfiguration the chance to release the handle under the step.
    EXPECT_EQ(reconfigure.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    {
        std::lock_guard lock(m);
        // Changed under the mutex, so the waiting call cannot check the flag and then miss the
        // notification before it sleeps.
        open = true;
    }
    cv.notify_all();
    ASSERT_EQ(step.wait_for(kWatchdog), std::future_status::ready);
    ASSERT_EQ(reconfigure.wait_for(kWatchdog), std::future_status::ready);
    EXPECT_EQ(reconfigure.get(), STATUS_OK);
    EXPECT_EQ(FakeCorr().releasesDuringRun.load(), 0);
    // The one release is that of the first configuration's handle, made after the step ended; the
    // new handle is still in use.
    EXPECT_EQ(FakeCorr().releases, 1);
}
