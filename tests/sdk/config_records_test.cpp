/*
 * Checks the status texts, the sensor frame count per depth image, the debug dump of a camera
 * record and the two readers that fill an algorithm or camera record from a config file. Pure
 * functions are compared with tables written out here, while logging is checked through a child
 * process whose output comes back as a string. For the readers, the fixture writes text to a file
 * and loads it into a fileHelper, which the reader function then queries. Some records start
 * zeroed and others are preloaded, so that a field the reader wrote can be told from one it left
 * alone.
 */
#include "config_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "logger.h"
#include "runtime_records.h"
#include "temp_workdir.h"

namespace {

using namespace QoSdk;

// The position in the array is the expected code, so the list ties text and number together. The
// two enum checks pin that numbering from the other side: index 4 and index 7 must still be the
// named constants. The bad codes take both neighbours of the valid range, 8 and -1, and both ends
// of int32_t.
TEST(StatusText, NamesTheEightCodesAndNothingElse) {
    const char* const names[] = {"STATUS_OK",          "STATUS_BUSY",          "STATUS_UNREACHABLE",
                                 "STATUS_INVALID_ARGUMENT", "STATUS_UNAVAILABLE", "STATUS_GENERIC_ERROR",
                                 "STATUS_IOCTL_ERROR", "STATUS_DATA_IGNORE"};
    for (int32_t s = 0; s < 8; ++s) EXPECT_STREQ(StatusText(s), names[s]);
    EXPECT_EQ(STATUS_UNAVAILABLE, 4);
    EXPECT_EQ(STATUS_DATA_IGNORE, 7);
    for (int32_t s : {8, -1, INT32_MIN, INT32_MAX}) EXPECT_STREQ(StatusText(s), "UNKNOWN STATUS") << s;
}

TEST(CalcFrameNumPerDepth, EveryWorkModeAndFrameMode) {
    Logger::GetInstance().SetLogLevel("off", true);  // unsupported modes log; the child test checks that
    // Sensor frames per depth frame for frame modes 0..17 with a frequency work mode.
    const uint32_t frames[18] = {1, 1, 1, 1, 2, 2, 8, 1, 1, 1, 2, 2, 4, 4, 3, 3, 4, 4};
    // The loops run past the supported modes on purpose. Work mode 1 with frame mode 11 expects
    // frames[11], which is 2, and frame mode 6 expects 8. Work modes 4 to 6 and 9 to 13 expect 0,
    // as do frame modes from 18 up under work modes 0 to 3.
    for (uint32_t wm = 0; wm <= 13; ++wm) {
        for (uint32_t fm : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 17u, 18u,
                            19u, 20u, 21u, 0xFFFFFFFFu}) {
            uint32_t expected;
            // This has to be tested before wm > 3, since 7 and 8 would otherwise fall into the
            // branch that expects 0.
            if (wm == 7 || wm == 8) {
                expected = 1;  // background and gray-only capture one frame whatever the layout
            } else if (wm > 3) {
                expected = 0;
            } else {
                expected = fm < 18 ? frames[fm] : 0;
            }
            EXPECT_EQ(CalcFrameNumPerDepth(static_cast<TofWorkMode>(wm), static_cast<TofFrameWorkMode>(fm)), expected)
                << "work mode " << wm << ", frame mode " << fm;
        }
    }
    // The two preset pairs go through the same function, so changing a preset to a pair with
    // another frame count fails here.
    EXPECT_EQ(CalcFrameNumPerDepth(static_cast<TofWorkMode>(kDualFreqWorkMode.workMode),
                                   static_cast<TofFrameWorkMode>(kDualFreqWorkMode.subWorkMode)),
              2u);
    EXPECT_EQ(CalcFrameNumPerDepth(static_cast<TofWorkMode>(kSingleFreqWorkMode.workMode),
                                   static_cast<TofFrameWorkMode>(kSingleFreqWorkMode.subWorkMode)),
              1u);
}

TEST(CalcFrameNumPerDepth, OnlyAnUnsupportedWorkModeIsLogged) {
    // The lambda's result comes back as exitCode, and what it prints comes back as r.out. Each
    // call is arranged to add 0 when it is right: the unsupported pairs return 0 and the gray-only
    // call returns 1, from which 1 is taken. Exit code 0 therefore stands for the correct sum.
    auto r = qo_test::RunInChild([] {
        Logger::GetInstance().SetLogLevel("info", true);
        uint32_t sum = CalcFrameNumPerDepth(TofWorkMode::SINGLE_FREQ, TofFrameWorkMode::BG_OUTDOOR);
        sum += CalcFrameNumPerDepth(TofWorkMode::GRAY_ONLY, TofFrameWorkMode::CUSTOM) - 1;
        // The marker splits the output. An unsupported frame mode under a supported work mode, and
        // a custom layout under gray-only, must both stay silent before it; the unsupported work
        // mode after it must log.
        std::printf("--\n");
        sum += CalcFrameNumPerDepth(TofWorkMode::DISTANCE, TofFrameWorkMode::SINGLE_FREQ_4PHASE);
        return static_cast<int>(sum);
    });
    EXPECT_EQ(r.exitCode, 0);
    // rfind with start position 0 can match only at the beginning, so this is a starts-with test:
    // nothing was logged ahead of the marker.
    ASSERT_EQ(r.out.rfind("--\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("[error] [config_records.cpp:"), std::string::npos) << r.out;
    // 22 is the length of the expected tail with its newline, so the message must be the last
    // thing printed.
    EXPECT_EQ(r.out.substr(r.out.size() - 22), "unsupported work mode\n") << r.out;
}

TEST(PrintSensorCfg, OneDebugLinePerGroup) {
    // Everything not set below stays zero, and the values chosen differ within their group, so two
    // fields printed in the wrong order show up in the text.
    TofConfig cfg{};
    cfg.workMode = TofWorkMode::DOUBLE_FREQ;
    cfg.subWorkMode = TofFrameWorkMode::DOUBLE_FREQ_4PHASE_GRAY_4PHASE_BG;
    cfg.integrationTimes[3] = {7, 8, 9};
    cfg.frameSeqSchedule = {3, 2, 1, 0};
    cfg.roi = {640, 480, 0, 0, 1, 1};
    cfg.fps = 30;
    auto r = qo_test::RunInChild([&] {
        Logger::GetInstance();  // level info: nothing of the dump
        printSensorCfg(cfg);
        std::printf("--\n");
        // The same record is dumped again after the marker, now with debug lines let through. The
        // level is the only difference between the two calls.
        Logger::GetInstance().SetLogLevel("debug", true);
        printSensorCfg(cfg);
        return 0;
    });
    ASSERT_EQ(r.out.rfind("--\n", 0), 0u) << r.out;
    // Skips the three characters of the marker, leaving only the log lines to split.
    std::istringstream in(r.out.substr(3));
    std::vector<std::string> texts;  // the message part of each line
    for (std::string line; std::getline(in, line);) {
        EXPECT_NE(line.find("[debug] [config_records.cpp:"), std::string::npos) << line;
        // The search for "] " starts at the file name, which steps over the bracket closing the
        // level tag and finds the one closing the location. Adding 2 then drops the bracket and
        // blank, leaving the bare message.
        texts.push_back(line.substr(line.find("] ", line.find("config_records.cpp:")) + 2));
    }
    // An assert, because the fixed indexes below go up to 47 and would read past a shorter vector.
    ASSERT_EQ(texts.size(), 48u) << r.out;
    EXPECT_EQ(texts[0], "/************VRT7340 config parameters*/");
    EXPECT_EQ(texts[1], "workMode:1, subWorkMode:11");
    // Frame 3's heading is at 29, and its three times 7, 8 and 9 follow from 32 to 34, which shows
    // that integrationTimes[3] is printed under its own frame.
    EXPECT_EQ(texts[29], "//////Frame 3:");
    EXPECT_EQ(texts[32], "phase1To4Time 7");
    EXPECT_EQ(texts[34], "specialPhaseTime 9");
    EXPECT_EQ(texts[38], "seqSchedule:3, 2, 1, 0");
    EXPECT_EQ(texts[39], "mirrorMode:0, phaseMode:0, ledMode:0, seqNumPerDepthMap:0");
    EXPECT_EQ(texts[45], "//////ROI");
    EXPECT_EQ(texts[46], "xSize:640, ySize:480, xStart:0,yStart:0, xStep:1, yStep:1");
    EXPECT_EQ(texts[47], "fps:30, binning mode:0");
}

// Each test gets its own fixture object, but within one test repeated Load calls overwrite the
// same file and reuse the same reader. Tests that load in a loop therefore rely on a load
// replacing what the reader held before. The text is made of sections and key=value lines, despite
// the file's extension.
class ConfigFileTest : public ::testing::Test {
protected:
    fileHelper& Load(const std::string& text) {
        // The temporary stream is destroyed at the end of this statement, so the text is flushed
        // and the file closed before the reader opens it.
        std::ofstream("config.json", std::ios::binary) << text;
        EXPECT_EQ(reader_.Load("config.json"), 0) << reader_.errorMessage();
        return reader_;
    }
    qo_test::TempWorkDir dir_;
    fileHelper reader_;
};

// The algorithm keys in record order: section, key, flag, built-in default.
struct AlgoKeyCase {
    const char* section;
    const char* key;
    // True for keys given as a word such as TRUE or False, false for keys given as a number. Both
    // kinds end up as an int32_t in the record, a flag as 0 or 1.
    bool flag;
    int32_t defaultValue;
};
// A row's index is also the index of its int32_t in the record, so rows must not be sorted or
// regrouped. Key names alone are not unique: OutPointCloud, for one, appears under both
// OutPutParams and OutPutParamsPP.
const AlgoKeyCase kAlgoKeys[] = {
    {"OutPutParams", "OutPointCloud", true, 0},          {"OutPutParams", "OutConfidence", true, 1},
    {"OutPutParams", "OutPointCloudType", false, 0},     {"OutPutParams", "OutDepthValueType", false, 1},
    {"OutPutParams", "OutDepthDataType", false, 0},      {"CorrParams", "CorrBP", true, 1},
    {"CorrParams", "CorrLens", true, 1},                 {"CorrParams", "CorrTemp", true, 1},
    {"CorrParams", "CorrOffsetAuto", true, 0},           {"CorrParams", "CorrFPPN", true, 1},
    {"CorrParams", "CorrWig", true, 1},                  {"CorrParams", "CorrFPN", true, 0},
    {"CorrParams", "CorrLUMA", true, 0},                 {"CorrParams", "CorrMask", true, 0},
    {"CorrParams", "DeMotionBlur", true, 0},             {"CorrParams", "FillInvalidPixels", true, 1},
    {"CorrParams", "CutInvalidPixels", true, 1},         {"CorrParams", "CorrOffsetManual", true, 0},
    {"CorrParams", "F1CorrOffset", false, 0},            {"CorrParams", "F2CorrOffset", false, 0},
    {"CorrParams", "F3CorrOffset", false, 0},            {"CorrParams", "F4CorrOffset", false, 0},
    {"FusionParams", "SFDeAliasing", true, 0},           {"FusionParams", "PresetMaxDist", false, 4000},
    {"FusionParams", "DetectWB", true, 0},               {"FusionParams", "FusErrExpMinTsh", false, 30},
    {"OthersParams", "AE", true, 0},                     {"OthersParams", "AntiAliCorr", true, 1},
    {"OthersParams", "Registration", true, 1},           {"OutPutParamsPP", "OutPointCloud", true, 0},
    {"OutPutParamsPP", "OutConfidence", true, 1},        {"OutPutParamsPP", "OutFlag", true, 1},
    {"OutPutParamsPP", "OutPointCloudType", false, 0},   {"OutPutParamsPP", "OutDepthValueType", false, 1},
    {"OutPutParamsPP", "OutDepthDataType", false, 0},    {"OutPutParamsPP", "OutGrayDataType", false, 1},
    {"DenoisingParams", "TDenoiseLevel_Depth", false, 3}, {"DenoisingParams", "SDenoiseLevel_Depth", false, 3},
    {"DenoisingParams", "TDenoiseMethod_Depth", false, 1}, {"DenoisingParams", "SDenoiseMethod_Depth", false, 1},
    {"DenoisingParams", "TDenoiseLevel_Gray", false, 1}, {"DenoisingParams", "SDenoiseLevel_Gray", false, 1},
    {"DenoisingParams", "TDenoiseMethod_Gray", false, 1}, {"DenoisingParams", "SDenoiseMethod_Gray", false, 1},
    {"RepairParams", "ERDOLvl", false, 3},               {"RepairParams", "DeFlyPixelStyle", true, 0},
    {"RepairParams", "DeHoles", true, 1},                {"RepairParams", "ThRepairLowConfidence", false, 120},
    {"AntiInterferenceParams", "AntiALI", true, 0},      {"AntiInterferenceParams", "AntiMCI", true, 0},
    {"ConfidenceParams", "ValidDistMin", false, 0},      {"ConfidenceParams", "ValidDistMax", false, 7000},
    {"AlgoOnoff", "useCorrParams", false, 1},            {"AlgoOnoff", "usePostProcParams", false, 1},
};

// The record's fields in order, as many as it has: a record that grew has more than the table,
// and the comparisons below fail instead of writing past the copy.
std::vector<int32_t> Fields(const AlgoCfgParams& cfg) {
    // The record is viewed as a plain run of int32_t, which holds as long as it has no field of
    // another size. Copying the bytes avoids reading the struct through a pointer of another type.
    std::vector<int32_t> v(sizeof(cfg) / sizeof(int32_t));
    std::memcpy(v.data(), &cfg, v.size() * sizeof(int32_t));
    return v;
}

std::vector<int32_t> AlgoDefaults() {
    std::vector<int32_t> v;
    for (const auto& k : kAlgoKeys) v.push_back(k.defaultValue);
    return v;
}

TEST_F(ConfigFileTest, AlgorithmRecordTakesEveryDefaultFromAnEmptyFile) {
    AlgoCfgParams cfg{};
    // No section exists in the file, so each value must come from the reader's built-in default.
    // As the record starts zeroed, non-zero defaults such as 4000 for PresetMaxDist prove that the
    // field was written.
    ReadAlgoCfgParams(Load(""), &cfg);
    EXPECT_EQ(Fields(cfg), AlgoDefaults());
}

// Each key alone in its section moves exactly its own field, which proves section, key and
// field belong together.
TEST_F(ConfigFileTest, EveryAlgorithmKeyReachesItsOwnField) {
    // Stops before the loop, as a length difference would otherwise make every row fail with the
    // same mismatch.
    ASSERT_EQ(sizeof(AlgoCfgParams) / sizeof(int32_t), std::size(kAlgoKeys)) << "every field needs its key above";
    for (size_t i = 0; i < std::size(kAlgoKeys); ++i) {
        const AlgoKeyCase& k = kAlgoKeys[i];
        // Picks a value that differs from the row's default. Row 0 is a flag with default 0 and
        // gets 1; row 1 has default 1 and gets 0; row 2 is a number and gets 1002. Adding the
        // index makes each number unique, so a value landing in a neighbour's field is
        // recognisable.
        int32_t value = k.flag ? 1 - k.defaultValue : 1000 + static_cast<int32_t>(i);
        // The two spellings differ in case, so the flags are also checked to accept upper and
        // mixed case.
        std::string word = k.flag ? (value ? "TRUE" : "False") : std::to_string(value);
        AlgoCfgParams cfg{};
        ReadAlgoCfgParams(Load(std::string("[") + k.section + "]\n" + k.key + "=" + word + "\n"), &cfg);
        std::vector<int32_t> expected = AlgoDefaults();
        // Starting from the full defaults and changing one slot also checks that the other fields
        // were not disturbed.
        expected[i] = value;
        EXPECT_EQ(Fields(cfg), expected) << k.section << "/" << k.key;
    }
}

TEST_F(ConfigFileTest, AnUnknownFlagWordKeepsThePreviousValue) {
    AlgoCfgParams cfg{};  // all zero, as before the first read
    // Both keys are present, so their defaults, 1 and 3, must not be used. The unknown word leaves
    // the flag at its earlier 0.
    ReadAlgoCfgParams(Load("[OutPutParamsPP]\nOutFlag=yes\n[RepairParams]\nERDOLvl=yes\n"), &cfg);
    EXPECT_EQ(cfg.ppOutFlag, 0);
    EXPECT_EQ(cfg.eRDOLvl, 0);  // an integer key reads a non-number as 0
    cfg.ppOutFlag = 1;
    // The reader still holds the loaded text, so it is read again without a new load. The flag now
    // starts at 1 and must stay 1, which rules out that the word was simply taken as false.
    ReadAlgoCfgParams(reader_, &cfg);
    EXPECT_EQ(cfg.ppOutFlag, 1);
}

// The single-valued camera fields in record order, then freq0, freq1 and ebdType.
std::vector<int32_t> CameraScalars(const TofConfig& c) {
    return {c.mirrorMode,  c.phaseMode,     c.enableLedMod, c.seqNumPerDepthMap, c.mipiFsFePos,
            c.seqRepeatMode, c.triggerMode, c.slaveTrigOnPosLevel, c.tSensorMode, c.performClkChanges,
            c.freq0,       c.freq1,         c.ebdType};
}

TEST_F(ConfigFileTest, CameraRecordTakesEveryDefaultAndLeavesTheProfileFields) {
    TofConfig cfg{};
    char text[8] = "x";
    // These fields get values the file does not mention, so any write by the reader would show.
    // The checks at the end expect them back unchanged.
    cfg.roi = {1, 2, 3, 4, 5, 6};
    cfg.fps = 77;
    cfg.binningMode = 3;
    cfg.configDirText = text;
    // WorkMode=1 stands under [Other], a section the call does not name. Picking it up would give
    // DOUBLE_FREQ instead of the expected default SINGLE_FREQ.
    ReadTofConfig(Load("[Other]\nWorkMode=1\n"), "", &cfg);

    EXPECT_EQ(cfg.workMode, TofWorkMode::SINGLE_FREQ);
    EXPECT_EQ(cfg.subWorkMode, TofFrameWorkMode::SINGLE_FREQ_2PHASE);
    EXPECT_EQ(cfg.subFrameModes, (std::array<int32_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(cfg.specialFrameModes, (std::array<int32_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(cfg.specBgMode, 0);
    EXPECT_EQ(cfg.frameSeqSchedule, (std::array<uint8_t, 4>{0, 1, 2, 3}));
    EXPECT_EQ(cfg.integrationTimes[0], (std::array<int32_t, 3>{1000000, 0, 0}));
    EXPECT_EQ(cfg.pllDllDivs[0], (std::array<int32_t, 3>{4, 2, 24}));
    // Frame 0 has defaults of its own, an integration time of 1000000 and a first divider of 4, so
    // the loop over the common ones starts at 1.
    for (int f = 1; f < 4; ++f) {
        EXPECT_EQ(cfg.integrationTimes[f], (std::array<int32_t, 3>{0, 0, 0}));
        EXPECT_EQ(cfg.pllDllDivs[f], (std::array<int32_t, 3>{2, 2, 24}));
    }
    EXPECT_EQ(cfg.numSubFramePerFrame, (std::array<int32_t, 4>{1, 0, 0, 0}));
    EXPECT_EQ(CameraScalars(cfg), (std::vector<int32_t>{0, 0, 1, 1, 0, 1, 1, 0, 1, 0, 120, 20, 2}));
    EXPECT_EQ(cfg.roi.xSize, 1);
    EXPECT_EQ(cfg.roi.yStep, 6);
    EXPECT_EQ(cfg.fps, 77u);
    EXPECT_EQ(cfg.binningMode, 3u);
    // Compares the pointers, not the characters: the record must still refer to this very buffer.
    EXPECT_EQ(cfg.configDirText, text);
    EXPECT_EQ(cfg.spareText, nullptr);
}

TEST_F(ConfigFileTest, CameraKeysComeFromTheChosenSectionAndTheFixedOnes) {
    // Nearly every key gets its own number, so a key read into the wrong field is visible. The
    // frequencies and ebdType sit in sections of their own and are found there although the call
    // names only Mode.
    std::string text =
        "[PLL]\nfreq0=100\nfreq1=80\n"
        "[EBDType]\nebdType=4\n"
        "[Mode]\nWorkMode=1\nSubWorkMode=11\n"
        "SubFrameModes0=10\nSubFrameModes1=11\nSubFrameModes2=12\nSubFrameModes3=13\n"
        "SpecialFrameModes0=20\nSpecialFrameModes1=21\nSpecialFrameModes2=22\nSpecialFrameModes3=23\n"
        "SpecBgMode=30\n"
        "FrameSeqSchedule0=3\nFrameSeqSchedule1=258\nFrameSeqSchedule2=-1\nFrameSeqSchedule3=0\n"
        "NumSubFramePerFrame0=40\nNumSubFramePerFrame1=41\nNumSubFramePerFrame2=42\nNumSubFramePerFrame3=43\n"
        "MirrorMode=50\nPhaseMode=51\nEnableLedMod=52\nSeqNumPerDepthMap=53\nMIPI_FS_FE_Pos=54\n"
        "SeqRepeatMode=55\nTriggerMode=56\nSlaveTrigOnPosLevel=57\nTSensorMode=58\nperformClkChanges=abc\n";
    const char* groups[3] = {"_1To4", "_5To8", "_Special"};
    // Frame and group are coded into the number: Frame2_5To8IntTime is 201 and Frame2_5To8PhaseDiv
    // is 701. Times end at 302 and dividers start at 500, so the two tables cannot be confused.
    for (int f = 0; f < 4; ++f) {
        for (int g = 0; g < 3; ++g) {
            text += "Frame" + std::to_string(f) + groups[g] + "IntTime=" + std::to_string(100 * f + g) + "\n";
            text += "Frame" + std::to_string(f) + groups[g] + "PhaseDiv=" + std::to_string(500 + 100 * f + g) + "\n";
        }
    }
    // A decoy after the chosen section: both keys also exist in Mode with other values, and those
    // must win although these come later in the file.
    text += "[Other]\nWorkMode=0\nMirrorMode=99\n";
    TofConfig cfg{};
    ReadTofConfig(Load(text), "Mode", &cfg);

    EXPECT_EQ(cfg.workMode, TofWorkMode::DOUBLE_FREQ);
    EXPECT_EQ(cfg.subWorkMode, TofFrameWorkMode::DOUBLE_FREQ_4PHASE_GRAY_4PHASE_BG);
    EXPECT_EQ(cfg.subFrameModes, (std::array<int32_t, 4>{10, 11, 12, 13}));
    EXPECT_EQ(cfg.specialFrameModes, (std::array<int32_t, 4>{20, 21, 22, 23}));
    EXPECT_EQ(cfg.specBgMode, 30);
    // The schedule is stored in bytes: 258 is 256 + 2 and leaves 2, and -1 leaves 255.
    EXPECT_EQ(cfg.frameSeqSchedule, (std::array<uint8_t, 4>{3, 2, 255, 0}));  // low 8 bits
    for (int f = 0; f < 4; ++f) {
        for (int g = 0; g < 3; ++g) {
            EXPECT_EQ(cfg.integrationTimes[f][g], 100 * f + g);
            EXPECT_EQ(cfg.pllDllDivs[f][g], 500 + 100 * f + g);
        }
    }
    EXPECT_EQ(cfg.numSubFramePerFrame, (std::array<int32_t, 4>{40, 41, 42, 43}));
    EXPECT_EQ(CameraScalars(cfg), (std::vector<int32_t>{50, 51, 52, 53, 54, 55, 56, 57, 58, 0, 100, 80, 4}));
}

}  // namespace
