/*
 * Drives the loading of the camera and algorithm configuration files, from choosing a section to
 * handing the values to the correction and post-processing stages. FillCameraParas comes first and
 * fills the TofConfig from the file and the frame profile; FillAlgoParas then takes that config,
 * merges the caller's settings with the algorithm file and configures both stages. The stages run
 * on fake libraries that count initialisations, keep the last parameters and can be told to
 * refuse. Failures are checked through the status, the log lines and the values that must stay as
 * they were.
 */
#include "config_loading.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fake_stage_libraries.h"
#include "log_capture.h"
#include "stage_setup.h"
#include "temp_workdir.h"

using namespace QoSdk;
using qo_test::FakeCorr;
using qo_test::FakePp;

namespace {

// A bare file name has an empty parent path, for which "." is used; "conf/ConfigCamera.json" gets
// its directory created first. An existing file is overwritten.
void Write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path().empty() ? "." : path.parent_path());
    std::ofstream(path) << text;
}

// The two Double sections share WorkMode 1 and SubWorkMode 11 and differ in MirrorMode, 2 against
// 3, which reveals the one that was chosen. The key above the first section belongs to the unnamed
// section.
const char kCameraText[] =
    "FrameSeqSchedule1=3\n"
    "[Signle-4PHASE_GRAY]\nWorkMode=0\nSubWorkMode=2\nMirrorMode=1\n"
    "[Double-4PHASE_GRAY_4PHASE_BG]\nWorkMode=1\nSubWorkMode=11\nMirrorMode=2\nFrameSeqSchedule1=258\n"
    "[Double-copy]\nWorkMode=1\nSubWorkMode=11\nMirrorMode=3\n"
    "[PLL]\nfreq0=100\nfreq1=80\n"
    "[EBDType]\nebdType=4\n";

// ValidDistMax is set to differ from the 6000 in User, so the tests can see whose value wins.
const char kAlgorithmText[] =
    "[OutPutParamsPP]\nOutFlag=yes\n"
    "[PostProcParams]\nValidDistMax=9000\n"
    "[FusionParams]\nPresetMaxDist=5000\n";

// Only the pointer to the directory is stored, so the string behind it must outlive the returned
// settings.
AlgoParamsCfgByUser User(const char* dir) {
    AlgoParamsCfgByUser u{};
    u.eRDOLvl = 3;
    u.ucEnableDeHoles = 5;
    u.usValidDistMinMM = 50;
    u.usValidDistMaxMM = 6000;
    u.pcConfigDir = dir;
    return u;
}

// Members are built in declaration order: buffers and share must stay ahead of cali and pp, whose
// constructors take them. The work directory comes first and is therefore destroyed last.
class ConfigLoadingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fakes are reached through functions rather than owned by the fixture, so counts and
        // success words are cleared before each test.
        FakeCorr().Reset();
        FakePp().Reset();
        // The config has no storage of its own for the directory text; it points into this
        // fixture's array, where an accepted directory is written.
        cfg.configDirText = dirText;
    }

    qo_test::TempWorkDir workdir;
    char dirText[kTofConfigTextBytes] = {};
    TofConfig cfg{};
    AlgoCfgParams algo{};
    ImageBufferManager buffers;
    AlgoShare share;
    CaliAlgo cali{qo_test::kFakeCorrectionLibrary, buffers, share};
    PpAlgo pp{qo_test::kFakePostProcLibrary, buffers, share};
};

}  // namespace

TEST_F(ConfigLoadingTest, SectionChoiceFirstMatchWinsAndMissingKeysReadZero) {
    Write("ConfigCamera.json", kCameraText);
    fileHelper reader;
    ASSERT_EQ(reader.Load("ConfigCamera.json"), 0);
    std::string name;
    // Both Double sections fit this mode, and the one that stands first in the file is returned.
    EXPECT_EQ(CheckWorkMode(&reader, kDualFreqWorkMode, &name), STATUS_OK);
    EXPECT_EQ(name, "Double-4PHASE_GRAY_4PHASE_BG");
    EXPECT_EQ(CheckWorkMode(&reader, kSingleFreqWorkMode, &name), STATUS_OK);
    EXPECT_EQ(name, "Signle-4PHASE_GRAY");
    // Absent keys count as 0, so the unnamed section satisfies {0, 0}. The name held the previous
    // match until now, which shows that the empty result was really written.
    EXPECT_EQ(CheckWorkMode(&reader, {0, 0}, &name), STATUS_OK);
    EXPECT_EQ(name, "");  // the unnamed section lacks both keys
    EXPECT_EQ(CheckWorkMode(&reader, {2, 14}, &name), STATUS_GENERIC_ERROR);

    const AlgoParamsCfgByUser user = User("");
    FrameProfile profile = qo_test::StageProfile(640, 480);
    profile.binningMode = 3;
    ASSERT_EQ(FillCameraParas(&user, kDualFreqWorkMode, profile, &cfg), STATUS_OK);
    // The first Double section has 2 here and its copy has 3, so this confirms that the same
    // section supplied the values.
    EXPECT_EQ(cfg.mirrorMode, 2);
    // 258 is 0x102, so its low byte is 2. The unnamed section's 3 for the same key is not used.
    EXPECT_EQ(cfg.frameSeqSchedule[1], 2);  // 258 keeps its low 8 bits
    EXPECT_EQ(cfg.freq0, 100);
    EXPECT_EQ(cfg.ebdType, 4);
    EXPECT_EQ(cfg.roi.xSize, 640);
    EXPECT_EQ(cfg.fps, 60u);
    EXPECT_EQ(cfg.binningMode, 3u);

    // Kept to show that a mode without a section leaves the earlier values in place. CheckWorkMode
    // reports that case as a generic error, but FillCameraParas turns it into unavailable.
    const TofConfig before = cfg;
    qo_test::LogCapture log;
    EXPECT_EQ(FillCameraParas(&user, {2, 14}, profile, &cfg), STATUS_UNAVAILABLE);
    EXPECT_TRUE(log.Has("error Not existed workMode 2 and frameMode 14 case, please check!")) << log.Text();
    EXPECT_EQ(cfg.mirrorMode, before.mirrorMode);
    EXPECT_EQ(cfg.freq0, before.freq0);
}

TEST_F(ConfigLoadingTest, DirectoryFirstThenWorkingDirectoryThenNothing) {
    const AlgoParamsCfgByUser user = User("conf");
    const FrameProfile profile = qo_test::StageProfile(320, 240);
    Write("ConfigCamera.json", std::string(kCameraText));
    Write("conf/ConfigCamera.json", "[D]\nWorkMode=1\nSubWorkMode=11\n");  // no PLL: defaults
    ASSERT_EQ(FillCameraParas(&user, kDualFreqWorkMode, profile, &cfg), STATUS_OK);
    // The working directory's file has 100, 80 and 4 for these, so the defaults show that the two
    // files are not merged: the first one found is used alone.
    EXPECT_EQ(cfg.freq0, 120);
    EXPECT_EQ(cfg.freq1, 20);
    EXPECT_EQ(cfg.ebdType, 2);

    // With the directory's copy gone, the same call must fall back to the working directory, and
    // the log must tell of both the retry and the success.
    std::filesystem::remove("conf/ConfigCamera.json");
    qo_test::LogCapture log;
    ASSERT_EQ(FillCameraParas(&user, kDualFreqWorkMode, profile, &cfg), STATUS_OK);
    EXPECT_EQ(cfg.freq0, 100);
    EXPECT_TRUE(log.Has("info try again conf/ConfigCamera.json")) << log.Text();
    EXPECT_TRUE(log.Has("info load ConfigCamera.json success")) << log.Text();

    std::filesystem::remove("ConfigCamera.json");
    EXPECT_EQ(FillCameraParas(&user, kDualFreqWorkMode, profile, &cfg), STATUS_UNAVAILABLE);
    EXPECT_TRUE(log.Has("error can't load ConfigCamera.json")) << log.Text();
    // No algorithm file was written in this test, so this load fails as well, before either stage
    // is touched.
    EXPECT_EQ(FillAlgoParas(&user, &cfg, &algo, cali, pp), STATUS_UNAVAILABLE);
    EXPECT_EQ(FakeCorr().inits + FakePp().inits, 0);  // neither stage configured
}

TEST_F(ConfigLoadingTest, CallerSettingsWinAndBothStagesAreConfigured) {
    Write("ConfigCamera.json", kCameraText);
    Write("ConfigAlgorithm.json", kAlgorithmText);
    const AlgoParamsCfgByUser user = User("");
    ASSERT_EQ(FillCameraParas(&user, kDualFreqWorkMode, qo_test::StageProfile(320, 240), &cfg), STATUS_OK);
    // Preset to a known value, because the file's word for this flag can't be parsed and must
    // leave it unchanged.
    algo.ppOutFlag = 0;
    ASSERT_EQ(FillAlgoParas(&user, &cfg, &algo, cali, pp), STATUS_OK);
    EXPECT_EQ(algo.validDistMax, 6000);  // the file's 9000 never reaches the stages
    EXPECT_EQ(algo.validDistMin, 50);
    EXPECT_EQ(algo.eRDOLvl, 3);
    // The caller passed 5; any such non-zero value is expected to arrive as plain 1.
    EXPECT_EQ(algo.deHoles, 1);
    EXPECT_EQ(algo.presetMaxDist, 5000);
    EXPECT_EQ(algo.ppOutFlag, 0);  // "yes" is no flag word: the earlier value stays
    EXPECT_EQ(FakeCorr().inits, 1);
    // This width comes from the frame profile by way of cfg, which is why FillCameraParas has to
    // run before FillAlgoParas.
    EXPECT_EQ(FakeCorr().lastFix.usOutImgWidth, 320);
    EXPECT_EQ(FakeCorr().lastDyn.usPresetMaxDist, 5000);
    EXPECT_EQ(FakePp().inits, 1);
    EXPECT_EQ(FakePp().lastDyn.eRDOLvl, 3);
    EXPECT_EQ(FakePp().lastDyn.usValidDistMaxMM, 6000);
    EXPECT_STREQ(cfg.configDirText, "");
}

TEST_F(ConfigLoadingTest, DirectoryTooLongForItsTextIsRefused) {
    Write("ConfigCamera.json", kCameraText);
    Write("ConfigAlgorithm.json", kAlgorithmText);
    // The array needs one byte for the terminator, so a text of kTofConfigTextBytes - 1 characters
    // is the longest that fits and one more is refused.
    const std::string fits(kTofConfigTextBytes - 1, 'd');
    const std::string tooLong(kTofConfigTextBytes, 'd');

    // No such directory exists, yet the load succeeds: the length is what gets a directory
    // refused, not its absence.
    AlgoParamsCfgByUser user = User(fits.c_str());
    ASSERT_EQ(FillCameraParas(&user, kDualFreqWorkMode, qo_test::StageProfile(320, 240), &cfg), STATUS_OK);
    ASSERT_EQ(FillAlgoParas(&user, &cfg, &algo, cali, pp), STATUS_OK);  // found in the working directory
    EXPECT_EQ(std::string(cfg.configDirText), fits);

    qo_test::LogCapture log;
    user = User(tooLong.c_str());
    const AlgoCfgParams before = algo;
    EXPECT_EQ(FillAlgoParas(&user, &cfg, &algo, cali, pp), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(FillCameraParas(&user, kDualFreqWorkMode, qo_test::StageProfile(320, 240), &cfg),
              STATUS_INVALID_ARGUMENT);
    EXPECT_TRUE(log.Has("error configuration directory longer than 199 characters; refused")) << log.Text();
    EXPECT_EQ(std::string(cfg.configDirText), fits);  // the text was not touched
    EXPECT_EQ(algo.eRDOLvl, before.eRDOLvl);
    EXPECT_EQ(FakeCorr().inits, 1);  // only the accepted call configured the stages
}

// A stage whose library refuses its part fails the load with an error line naming the stage, the
// call and its success word; the other stage is configured all the same, and once the cause is
// gone the same load succeeds.
TEST_F(ConfigLoadingTest, AStageThatRefusesItsConfigurationFailsTheLoadAndSaysWhy) {
    Write("ConfigCamera.json", kCameraText);
    Write("ConfigAlgorithm.json", kAlgorithmText);
    const AlgoParamsCfgByUser user = User("");
    ASSERT_EQ(FillCameraParas(&user, kDualFreqWorkMode, qo_test::StageProfile(320, 240), &cfg), STATUS_OK);
    // Each row points at one success word inside a fake, where a non-zero value makes that call
    // fail. The expected line carries the same value in hexadecimal, so 0x10 has to appear as
    // 0x10.
    const struct {
        unsigned int* word;
        unsigned int value;
        const char* line;
    } cases[] = {
        {&FakeCorr().initSucc, CORR_INIT_FAIL_INVALID_PARA_MOD_FREQ,
         "error correction stage refused its configuration: qotcorrInit success word 0x800"},
        {&FakeCorr().dynSucc, 0x4, "error correction stage refused its configuration: qotcorrSetDynamicConfig success word 0x4"},
        {&FakePp().initSucc, 0x2, "error post-processing stage refused its configuration: qotppInit success word 0x2"},
        {&FakePp().dynSucc, 0x10,
         "error post-processing stage refused its configuration: qotppSetDynamicConfig success word 0x10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        *c.word = c.value;
        // The counters keep growing over the rows, so each check is made against the count taken
        // just before the call.
        const int corrInits = FakeCorr().inits, ppInits = FakePp().inits;
        {
            // The inner scope ends this capture before the next one starts, so the refusal logged
            // here can't show up in the text searched after the retry.
            const qo_test::LogCapture log;
            EXPECT_EQ(FillAlgoParas(&user, &cfg, &algo, cali, pp), STATUS_GENERIC_ERROR);
            EXPECT_TRUE(log.Has(c.line)) << log.Text();
        }
        EXPECT_EQ(FakeCorr().inits, corrInits + 1);
        // This count rises even in the rows where the correction stage has refused, so the first
        // failure must not cut the configuration short.
        EXPECT_EQ(FakePp().inits, ppInits + 1);
        *c.word = 0;
        // With the word back at 0 the same call must succeed without a refusal line, which shows
        // that the failed attempt left nothing behind that blocks a retry.
        const qo_test::LogCapture log;
        EXPECT_EQ(FillAlgoParas(&user, &cfg, &algo, cali, pp), STATUS_OK);
        EXPECT_EQ(log.Text().find("refused"), std::string::npos) << log.Text();
    }
}
