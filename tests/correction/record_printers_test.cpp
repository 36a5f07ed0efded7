// The record printers and the module-check writers against texts taken from their definitions:
// value columns, enumerator names, GBK explanations and the lines an out-of-range index leaves out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "correction/embedded_data.h"
#include "correction/input_burst.h"
#include "correction/modules/record_check_logs.h"
#include "correction/record_printers.h"
#include "correction_parameters.h"
#include "golden_file.h"
#include "temp_log.h"
#include "temp_workdir.h"

using namespace NAMESPACE_CORR;

namespace {

// The printers pick these file names themselves and take no path, so a test must create its
// TempWorkDir before the first print and read the log back through it.
constexpr const char* kInitLog = "vedazi_vuduzezuzezur_init_log.txt";
constexpr const char* kDynLog = "vedazi_vuduzezuzezur_dynconfig_log.txt";

// Passes this source file's path together with the name of the expected text.
std::string Golden(const char* name) { return qo_test::ReadGolden(__FILE__, name); }

TEST(RecordPrinters, FixedParametersAtTheirValueColumns) {
    qo_test::TempWorkDir dir;
    qo_test::FixedParas p;
    p.fix.pcInCaliParas = nullptr;
    // The casts put raw integers into enum fields, so the printer's handling of such numbers
    // becomes part of the expected text.
    p.frame.ePixelPhaseMode = static_cast<CORR_PIXEL_PHASE_MODE>(7);
    p.fix.ePixelBinningMode = CORR_PIXEL_BINNING_2x2;
    p.fix.ePixelGrayBgMode = static_cast<CORR_PIXEL_GRAYBG_MODE>(9);
    p.fix.usPixelGrayBgZeroValue = 2048;
    p.fix.eHDRMode = CORR_HDR_DF_2FRAME;
    p.fix.ucEnableDataSwapHighLowBits = 1;
    p.fix.ucDataRightShiftBits = 4;
    p.fix.usOutImgWidth = 320;
    p.fix.usOutImgHeight = 240;
    p.fix.eOutBufferType_PointCloud = OIMG_BUFFER_NULL;
    p.fix.eOutBufferType_Depth = OIMG_BUFFER_USER;
    p.fix.eOutBufferType_Bg = static_cast<OUT_IMAGE_BUFFER_TYPE>(5);
    p.fix.eOutDepthValueType = DEPTH_VALUE_XYZ;
    p.fix.eOutPointCloudType = PC_TYPE_DEPTH_POINT_CLOUD;
    DBG_PrintInputFixParas(1, &p.fix);
    EXPECT_EQ(dir.Read(kInitLog), Golden("fixed_parameters.txt"));

    // Switch 0 or no record: nothing; an invalid phase count leaves its line open.
    std::remove(kInitLog);
    // The log was just deleted, so its absence afterwards proves that neither call even opened it.
    // The second call has its switch on and is stopped by the null record alone.
    DBG_PrintInputFixParas(0, &p.fix);
    DBG_PrintInputFixParas(1, nullptr);
    EXPECT_FALSE(dir.Exists(kInitLog));
    p.fix.ucDepthPhaseNum = 3;
    p.fix.pstFixFrmPara = nullptr;
    DBG_PrintInputFixParas(1, &p.fix);
    const std::string text = dir.Read(kInitLog);
    // The missing line break after Invalid is expected: the next label follows on the same line.
    // Adding a break in the printer would fail this search.
    EXPECT_NE(text.find("------ ucDepthPhaseNum:           Invalid------ ePixelGrayBgMode:"), std::string::npos);
    // With a null frame record the heading is still printed, directly followed by the next field
    // of the outer record.
    EXPECT_NE(text.find("------ *pstFixFrmPara:\n------ ePixelBinningMode:"), std::string::npos) << "no nested lines";
}

TEST(RecordPrinters, DynamicParametersAtColumn45) {
    qo_test::TempWorkDir dir;
    // Zero initialization matters, because fields not set below, such as ucEnableCorrLen and the
    // third offset, are printed too.
    CORR_DYNPARA d{};
    d.ucEnableCorrBP = 1, d.ucEnableCorrT = 1, d.ucEnableCorrWig = 1, d.ucEnableCorrOFS = 1, d.ucEnableCorrLUMA = 1;
    d.ucEnableCorrMask = 1, d.ucEnableLenCutInalidPixels = 1, d.ucEnableCorrOffset = 1;
    d.sOffsetCorretion[0] = -12, d.sOffsetCorretion[1] = 7, d.sOffsetCorretion[3] = 300;
    d.ucEnableAE = 1, d.usAERoiXMin = 10, d.usAERoiYMin = 20, d.usAERoiXMax = 630, d.usAERoiYMax = 470;
    d.usAEOverExposureThres = 2000, d.usAEOptAmpThres = 300, d.usAEContrast = 100, d.ucEnableDeALI = 1;
    d.usPresetMaxDist = 7500, d.fFusionErrorExpandMinTsh = 0.3f, d.ucEnableRegistration = 1;
    DBG_PrintInputDynamicParas(1, &d);
    // Columns count from 1: the prefix and label are padded to 44 characters, so the value starts
    // at 45.
    EXPECT_EQ(dir.Read(kDynLog), Golden("dynamic_parameters.txt"));
}

// Each line shows its own field: every field holds a value no other field holds.
TEST(RecordPrinters, DynamicParametersEachLineReadsItsOwnField) {
    qo_test::TempWorkDir dir;
    CORR_DYNPARA d{};
    // Pointers let one loop hand out the values 11 to 22 in array order. This order differs from
    // the printed one: ucEnableCorrOFS is fourth here and gets 14, yet its line comes after those
    // showing 15 and 16.
    unsigned char* switches[] = {&d.ucEnableCorrBP, &d.ucEnableCorrLen, &d.ucEnableCorrT, &d.ucEnableCorrOFS,
                                 &d.ucEnableCorrFPPN, &d.ucEnableCorrWig, &d.ucEnableCorrFPN, &d.ucEnableCorrLUMA,
                                 &d.ucEnableCorrMask, &d.ucEnableLenFillInvalidPixels,
                                 &d.ucEnableLenCutInalidPixels, &d.ucEnableCorrOffset};
    for (int i = 0; i < 12; ++i) *switches[i] = static_cast<unsigned char>(11 + i);
    d.sOffsetCorretion[0] = -1, d.sOffsetCorretion[1] = 2, d.sOffsetCorretion[2] = -3, d.sOffsetCorretion[3] = 4;
    // The remaining switches continue with 23 to 27, and the wider fields use separate number
    // ranges, so a swapped field shows up as a wrong value on its line.
    d.ucEnableCorrSingleDepth = 23, d.ucEnableAE = 24;
    d.usAERoiXMin = 101, d.usAERoiYMin = 102, d.usAERoiXMax = 103, d.usAERoiYMax = 104;
    d.usAEOverExposureThres = 201, d.usAEOptAmpThres = 202, d.usAEContrast = 203;
    d.ucEnableDeALI = 25, d.usPresetMaxDist = 4001, d.fFusionErrorExpandMinTsh = 0.27f;
    d.ucEnableDeMotionBlur = 26, d.ucEnableRegistration = 27;
    DBG_PrintInputDynamicParas(1, &d);
    // The expected text is written out here so that label and value can be checked side by side.
    // The four offsets share one line and keep their signs, which gives F1- -1 for the first. The
    // fusion threshold is printed under a label that differs from its field name.
    EXPECT_EQ(dir.Read(kDynLog),
              "\n       DynamicParas:\n"
              "------ ucEnableCorrBP:                      11\n"
              "------ ucEnableCorrLen:                     12\n"
              "------ ucEnableCorrT:                       13\n"
              "------ ucEnableCorrFPPN:                    15\n"
              "------ ucEnableCorrWig:                     16\n"
              "------ ucEnableCorrOFS:                     14\n"
              "------ ucEnableCorrFPN:                     17\n"
              "------ ucEnableCorrLUMA:                    18\n"
              "------ ucEnableCorrMask:                    19\n"
              "------ ucEnableLenFillInvalidPixels:        20\n"
              "------ ucEnableLenCutInalidPixels:          21\n"
              "------ ucEnableCorrOffset:                  22\n"
              "------ sOffsetCorretion:                    F1- -1, F2- 2, F3- -3, F4- 4\n"
              "------ ucEnableCorrSingleDepth:             23\n"
              "------ ucEnableAE:                          24\n"
              "------ usAERoiXMin:                         101\n"
              "------ usAERoiYMin:                         102\n"
              "------ usAERoiXMax:                         103\n"
              "------ usAERoiYMax:                         104\n"
              "------ usAEOverExposureThres:               201\n"
              "------ usAEOptAmpThres:                     202\n"
              "------ usAEContrast:                        203\n"
              "------ ucEnableDeALI:                       25\n"
              "------ usPresetMaxDist:                     4001\n"
              "------ m_fCorr_FusionErrorExpandMinTsh:     0.27\n"
              "------ ucEnableDeMotionBlur:                26\n"
              "------ ucEnableRegistration:                27\n");
}

// Builds a record with two modulation frequencies and two backgrounds, shared by the golden
// comparison and the background-count loop.
GLB_FIXVAR FrameVars() {
    GLB_FIXVAR v{};
    v.bLoadCaliParasSuccFlag = 1;
    v.eCaliParasVersion = CALI_PARAS_V3_1;
    // The initializer is positional, so its values must follow the member order of
    // GLB_CALI_SENSOR_STATUS; reordering members there would shift values between fields.
    v.stCaliSensorStatus = GLB_CALI_SENSOR_STATUS{640, 480, 960, 640, 480, 0, 2, 1, CORR_PIXEL_BINNING_2x2, 1, 2,
                                                  CORR_PIXEL_PHASE_MODE_4};
    v.ucInSubFrmsNum = 11, v.ucModFreqsNum = 2, v.ucIsHasBgPhase = 1, v.ucIsHasGray = 0, v.ucBgNum = 2;
    // The first frequency starts at sub-frame 0 with its background phase at 4, the second at 5
    // with 9. The last two slots hold -1, in line with a frequency count of 2.
    const signed char first[4] = {0, 5, -1, -1}, firstBg[4] = {4, 9, -1, -1};
    // Arrays cannot be assigned, so the bytes are copied; the length 4 is right because a signed
    // char takes one byte.
    std::memcpy(v.cIn1stPhaseId, first, 4);
    std::memcpy(v.cIn1stBgPhaseId, firstBg, 4);
    // The gray index of -1 goes with ucIsHasGray being 0, and both background slots are filled to
    // match ucBgNum.
    v.cInGrayId = -1, v.cInBgId[0] = 10, v.cInBgId[1] = 3;
    return v;
}

TEST(RecordPrinters, CalibrationHeaderAndFrameStructure) {
    qo_test::TempLog log;
    const GLB_FIXVAR v = FrameVars();
    // These two printers take the stream and the record in opposite order. Both append to the same
    // log, so the golden text also fixes their sequence.
    DBG_PrintLog_CaliFileParameters(&v, log.File());
    DBG_PrintFrameDataStructure(log.File(), &v);
    EXPECT_EQ(log.Text(), Golden("calibration_and_frame_structure.txt"));

    // Background lines follow the count; an unknown version prints its number.
    for (unsigned char bgNum : {0, 1}) {
        // Each count gets a fresh log, otherwise lines from the previous round would be counted
        // again.
        qo_test::TempLog one;
        // Works on a copy, so v keeps its known version and count for the call after the loop.
        GLB_FIXVAR w = v;
        w.ucBgNum = bgNum;
        w.eCaliParasVersion = CALI_PARAS_UNKNOWN;
        DBG_PrintLog_CaliFileParameters(&w, one.File());
        DBG_PrintFrameDataStructure(one.File(), &w);
        const std::string t = one.Text();
        EXPECT_NE(t.find("------ eCaliParasVersion:         Unknown(0)\n"), std::string::npos);
        std::size_t lines = 0;
        // Counts occurrences by restarting the search one character past the last hit. A count of
        // 0 must print no background line, although both array slots still hold indices.
        for (std::size_t at = t.find("cInBgId:"); at != std::string::npos; at = t.find("cInBgId:", at + 1)) ++lines;
        EXPECT_EQ(lines, bgNum);
    }
    DBG_PrintFrameDataStructure(nullptr, &v);  // no stream: nothing, no crash
}

TEST(RecordPrinters, NamesAndUnknownValues) {
    struct Case {
        // The lambdas capture nothing and so convert to plain function pointers. Taking an int
        // lets one table serve three enum types and pass numbers that have no enumerator.
        void (*print)(std::FILE*, int);
        int value;
        const char* text;
    };
    // Unknown use cases and work modes keep their number in brackets, so -4 stays readable in the
    // log; sensor types print a name without a number. Use case 11 shows that a value below the
    // named 21 can be unknown too.
    const Case cases[] = {
        {[](std::FILE* f, int x) { DBG_PrintUsecaseID(f, static_cast<CORR_USECASE_ID>(x)); }, 21,
         "\nUsecaseID:    CORR_USECASE_ID_DF_BGPH_GRAY (21)\n"},
        {[](std::FILE* f, int x) { DBG_PrintUsecaseID(f, static_cast<CORR_USECASE_ID>(x)); }, 11,
         "\nUsecaseID:    CORR_USECASE_ID_UNKNOWN (11)\n"},
        {[](std::FILE* f, int x) { DBG_PrintUsecaseID(f, static_cast<CORR_USECASE_ID>(x)); }, 33,
         "\nUsecaseID:    CORR_USECASE_ID_UNKNOWN (33)\n"},
        {[](std::FILE* f, int x) { DBG_PrintUsecaseID(f, static_cast<CORR_USECASE_ID>(x)); }, -4,
         "\nUsecaseID:    CORR_USECASE_ID_UNKNOWN (-4)\n"},
        {[](std::FILE* f, int x) { DBG_PrintArithWorkMode(f, static_cast<ARITH_WORK_MODE>(x)); }, 4,
         "\nArithWorkMode:    WORK_MODE_SFREQ (4)\n"},
        {[](std::FILE* f, int x) { DBG_PrintArithWorkMode(f, static_cast<ARITH_WORK_MODE>(x)); }, 8,
         "\nArithWorkMode:    WORK_MODE_UNKNOWN (8)\n"},
        {[](std::FILE* f, int x) { DBG_PrintSensorType(f, static_cast<SENSOR_TYPE>(x)); }, 1, "\nSensorType:   VRT7340\n"},
        {[](std::FILE* f, int x) { DBG_PrintSensorType(f, static_cast<SENSOR_TYPE>(x)); }, 0, "\nSensorType:   UNKNOWN\n"},
    };
    // A separate log per case allows comparing the entire text, including the leading line break.
    for (const Case& c : cases) {
        qo_test::TempLog log;
        c.print(log.File(), c.value);
        EXPECT_EQ(log.Text(), c.text);
    }
}

TEST(RecordPrinters, EmbeddedDataBlocks) {
    qo_test::TempWorkDir dir;
    GLB_FIXVAR v{};
    v.uiFrameID = 4242, v.iMaxFreqFromEBD = 960;
    // Index 1 is filled while index 0 stays zero, so a printer reading the wrong frequency would
    // show zeros.
    v.fModFreqsMHZ[1] = 80.0f, v.usPhIntTimeUS[1] = 1000, v.fTSensorDEG[1] = 36.5f, v.fTDriverDEG[1] = 41.25f;
    v.stWorkSensorStatus.ePixelMirrorMode = CORR_PIXEL_MIRROR_LR;
    v.usGrayIntTimeUS = 500, v.usBgIntTimeUS[1] = 750;
    EMBEDDED_DATA_t ebd{};
    ebd.x_start = 8, ebd.y_start = 6, ebd.x_step = 1, ebd.y_step = 2;
    // The three calls select one block each: frequency index 1, then gray, then background index
    // 1. An index of -1 turns the phase block off. All three append to one log, which is compared
    // as a whole.
    DBG_PrintEbdInfo(1, &v, &ebd, 1, 0, 0, 0);
    DBG_PrintEbdInfo(1, &v, &ebd, -1, 1, 0, 0);
    DBG_PrintEbdInfo(1, &v, &ebd, -1, 0, 1, 1);
    EXPECT_EQ(dir.Read(kRunLogFile), Golden("embedded_data.txt"));

    // Indices past the per-frequency and per-background arrays write nothing of theirs; missing
    // records stop the phase block with their error line.
    std::remove(kRunLogFile);
    // Index 4 is the first one past the four frequencies and 2 the first past the two backgrounds;
    // 1000 and -1 cover values far above and below zero.
    DBG_PrintEbdInfo(1, &v, &ebd, 4, 0, 1, 2);
    DBG_PrintEbdInfo(1, &v, &ebd, 1000, 0, 1, -1);
    EXPECT_EQ(dir.Read(kRunLogFile), "");
    // Gray and background are requested as well, yet the text must end with the error line. Index
    // 0 appears as F1 because the heading counts frequencies from one.
    DBG_PrintEbdInfo(1, nullptr, &ebd, 0, 1, 1, 0);
    EXPECT_EQ(dir.Read(kRunLogFile), "\nEBD parameters of F1:\n------ Error: pstGlbFixVars == NULL\n");
    std::remove(kRunLogFile);
    v.stWorkSensorStatus.ePixelMirrorMode = static_cast<CORR_PIXEL_MIRROR_MODE>(9);
    DBG_PrintEbdInfo(1, &v, nullptr, 0, 0, 0, 0);
    const std::string t = dir.Read(kRunLogFile);
    // A mirror mode without a name drops its whole line instead of printing a number.
    EXPECT_EQ(t.find("Pixel mirror mode"), std::string::npos);
    // The error line is 29 characters long including its line break, and it must be the last text
    // written. A shorter log would make the start position wrap around and substr throw, which
    // also fails the test.
    EXPECT_EQ(t.substr(t.size() - 29), "------ Error: pstEbd == NULL\n");
    std::remove(kRunLogFile);
    DBG_PrintEbdInfo(0, &v, &ebd, 0, 1, 1, 0);
    EXPECT_FALSE(dir.Exists(kRunLogFile));
}

TEST(RecordPrinters, PointerDumpsNameEachAddressUnderTheirStep) {
    qo_test::TempWorkDir dir;
    // Null pointers give the same text on each run, unlike real addresses, and the step of -2
    // checks that negative numbers are printed as they are.
    DBG_PrintPointerAddress_GrayBgImg(1, nullptr, nullptr, nullptr, nullptr, -2);
    int32_t* depths[4] = {};
    uint16_t* amps[4] = {};
    FLAG_PIXEL* flags[4] = {};
    // The count of 7 exceeds the four entries in each array, so the printer has to cap it before
    // indexing; entries 4 to 6 do not exist.
    DBG_PrintPointerAddress_MFImg(1, depths, amps, flags, nullptr, 7, 3);  // four frequencies at most
    const std::string text = dir.Read(kRunLogFile);
    // The prefix is 243 characters: 33 for the heading, 10 for the step line and 50 for each of
    // the four pointers. The text (nil) is how glibc formats a null pointer with %p, so the
    // comparison depends on that library.
    EXPECT_EQ(text.substr(0, 243), "\nPointer address of AMNIC_03(): \nStep -2: \n"
                                   "------ uint16_t* pusInGray:                 (nil)\n"
                                   "------ uint16_t* pusOutGray:                (nil)\n"
                                   "------ uint16_t* pusInBg:                   (nil)\n"
                                   "------ uint16_t* pusOutBg:                  (nil)\n");
    std::size_t lines = 0;
    for (auto at = text.find("piThisDepth[0]"); at != std::string::npos; at = text.find("piThisDepth[0]", at + 1)) ++lines;
    // The depth label occurs once per frequency, so four hits confirm the cap.
    EXPECT_EQ(lines, 4u);
    std::remove(kRunLogFile);
    DBG_PrintPointerAddress_GrayImg(0, nullptr, nullptr, 1);
    EXPECT_FALSE(dir.Exists(kRunLogFile));
}

TEST(ModuleCheckLogs, EveryFailingFieldInRecordOrder) {
    qo_test::TempWorkDir dir;
    // The records start zeroed, so fields left unset, such as the width here, reach the checks as
    // 0.
    SDA_INPARAS sda{};
    sda.iHeight = 480, sda.iMaxDistLSB = 70000;
    DBG_PrintLogFail_SDA(1, &sda);
    MFF_INPARAS mff{};
    mff.iWidth = -2, mff.iHeight = 3;
    MFF_OUTPARAS mffOut{};
    // The frequency count of 6 is larger than the number of frequencies in the record, so it must
    // be limited before the per-frequency fields are read.
    DBG_PrintLogFail_MFFSet(1, &mff, &mffOut, 6);  // only four frequencies exist
    CC_INPARAS cc{};
    // A count of 5 is one above the four supported frequencies, and the depth unit is tiny but not
    // zero, so a plain comparison with 0 would let it pass.
    cc.iWidth = 640, cc.ucModFreqsNum = 5, cc.fUnitOfDepthMM = 5e-7f;
    CC_OUTPARAS ccOut{};
    DBG_PrintLogFail_CC(1, &cc, &ccOut);
    CPC_INPARAS cpc{};
    // The casts here and for the output type feed numbers straight into the enum fields, as a
    // caller with a corrupt record could.
    cpc.ePixelBinningMode = static_cast<CORR_PIXEL_BINNING_MODE>(5);
    cpc.usPixelRoiStartX = 200, cpc.usPixelRoiStartY = 481;  // equal to the limit reports too
    cpc.ucPixelLowResoStepX = 255, cpc.ucPixelLowResoStepY = 200;
    cpc.eOutPCDataType = static_cast<POINTCLOUD_DATA_TYPE>(2);
    CPC_OUTPARAS cpcOut{};
    DBG_PrintLogFail_CPC(1, &cpc, &cpcOut, PC_TYPE_DEPTH_POINT_CLOUD, 200, 200);
    // All four writers append to the same run log, so the golden text depends on the order of the
    // calls above as well as on the field order within each record.
    EXPECT_EQ(dir.Read(kRunLogFile), Golden("module_checks.txt"));

    // A valid record adds nothing but the header lines; switch 0 writes nothing.
    std::remove(kRunLogFile);
    // Uses the record that failed above, so the missing file shows that the switch is tested
    // before any field is reported.
    DBG_PrintLogFail_SDA(0, &sda);
    EXPECT_FALSE(dir.Exists(kRunLogFile));
}

}  // namespace
