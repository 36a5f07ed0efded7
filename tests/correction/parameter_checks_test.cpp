/*
 * Checks the validation of the fixed and the dynamic parameter records by breaking a valid record
 * and comparing the result words, the corrected fields and the log. For the fixed record, findings
 * either fail through the succ word or are reported in the abnormal word, most of the latter with
 * a replaced value. The dynamic check answers each tested bad value with a replacement and one
 * shared abnormal bit, so only the log tells the fields apart. Both checks write into the record
 * they are given, so each case starts from a new one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>

#include "correction/parameter_checks.h"
#include "correction_parameters.h"

using namespace NAMESPACE_CORR;
using qo_test::FixedParas;

namespace {

// Both words start at zero, so a bit found after a check was set by that check.
struct Words {
    unsigned int succ = 0, abnormal = 0;
};

// Runs the fixed check and returns the words by value. The record is not const because the check
// writes replacements into it, which callers inspect afterwards. A null log means that nothing is
// logged.
Words Check(CORR_FIXPARA* p, std::FILE* log = nullptr) {
    Words w;
    PRE_CheckFixedParas(p, &w.succ, &w.abnormal, log);
    return w;
}

// Rewinds first, because the check leaves the position behind its last write. Appending by count
// rather than as a C string keeps the bytes exactly as they were written.
std::string ReadAll(std::FILE* fp) {
    std::string text;
    std::rewind(fp);
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) text.append(buf, n);
    return text;
}

// Produces enum values outside the enumerators, as a caller filling the record with raw integers
// could.
template <typename E>
E Bad(int v) {
    return static_cast<E>(v);
}

}  // namespace

// The other fixed-record tests change this baseline, so their bits can be put down to the change
// only as long as it yields two zero words.
TEST(FixedParasCheck, BaselineRecordPasses) {
    FixedParas p;
    const Words w = Check(&p.fix);
    EXPECT_EQ(w.succ, 0u);
    EXPECT_EQ(w.abnormal, 0u);
}

// A missing record is reported as 4 when there is a word to hold it; with null words the call must
// simply return.
TEST(FixedParasCheck, NullRecord) {
    EXPECT_EQ(Check(nullptr).succ, 4u);
    PRE_CheckFixedParas(nullptr, nullptr, nullptr, nullptr);  // no word: nothing to report into
}

// Compares the whole failure word, not just one bit, so a check that sets an additional bit is
// caught as well. The abnormal word must stay 0: these values are refused, not replaced.
TEST(FixedParasCheck, EveryFailBit) {
    struct Case {
        const char* what;
        // Receives the whole FixedParas, so a row can alter the fixed record, the frame record or
        // both.
        std::function<void(FixedParas&)> change;
        // Usually one bit, but findings add up: a block before the image with 0 bytes and no fixed
        // frame parameters gives 0x100 | 0x200 = 0x300. The input size rows change the output size
        // along with it, otherwise the bits for a size mismatch would join in.
        unsigned int succ;
    };
    // Block sizes have a floor of 116 bytes, or 232 = 2 x 116 for add-info, and a ceiling of four
    // rows, 4 x 640 x 2 = 5120. Blocks stored with the images must also be even; an independent
    // one may have 117 bytes, or 0 as long as the fixed frame parameters are on. Other rows sit on
    // both sides of a limit: region start 639 passes and 640 fails, gray zero 4096 passes and 4097
    // fails, frequency 321.0 passes and 321.5 fails.
    const Case cases[] = {
        {"sensor id continues", [](FixedParas& p) { std::strcpy(p.fix.cSensorID, "VRT7340-B2"); }, 0},
        // An unknown sensor has no valid frequency: every slot of the use case fails too.
        {"sensor id short", [](FixedParas& p) { std::strcpy(p.fix.cSensorID, "VRT734"); }, 0x8 | 0x800},
        {"sensor id empty", [](FixedParas& p) { p.fix.cSensorID[0] = '\0'; }, 0x8 | 0x800},
        {"use case 0", [](FixedParas& p) { p.fix.eUsecaseID = CORR_USECASE_ID_UNKNOWN; }, 0x10},
        {"use case 33", [](FixedParas& p) { p.fix.eUsecaseID = Bad<CORR_USECASE_ID>(33); }, 0x10},
        {"use case -1", [](FixedParas& p) { p.fix.eUsecaseID = Bad<CORR_USECASE_ID>(-1); }, 0x10},
        {"in width 0", [](FixedParas& p) { p.fix.usInImgWidth = p.fix.usOutImgWidth = 0; }, 0x20},
        {"in width 641", [](FixedParas& p) { p.fix.usInImgWidth = p.fix.usOutImgWidth = 641; }, 0x20},
        {"in height 0", [](FixedParas& p) { p.fix.usInImgHeight = p.fix.usOutImgHeight = 0; }, 0x40},
        {"in height 481", [](FixedParas& p) { p.fix.usInImgHeight = p.fix.usOutImgHeight = 481; }, 0x40},
        {"ebd placement 5", [](FixedParas& p) { p.fix.eIsHasEbd = Bad<CORR_EBD_TYPE>(5); }, 0x80},
        {"ebd before, 0 bytes", [](FixedParas& p) { p.fix.eIsHasEbd = CORR_EBD_BEFORE_IMG; p.fix.uiEbdBytes = 0; }, 0x100},
        // Blocks shorter than the record the parser reads would be read past their end.
        {"ebd after, 115 bytes", [](FixedParas& p) { p.fix.uiEbdBytes = 115; }, 0x100},
        {"add-info, 231 bytes", [](FixedParas& p) { p.fix.eIsHasEbd = CORR_ADDINFO_AFTER_IMG; p.fix.uiEbdBytes = 231; }, 0x100},
        {"add-info, 232 bytes", [](FixedParas& p) { p.fix.eIsHasEbd = CORR_ADDINFO_AFTER_IMG; p.fix.uiEbdBytes = 232; }, 0},
        // An odd block inside the burst would leave the following 16-bit images misaligned.
        {"ebd before, 117 bytes", [](FixedParas& p) { p.fix.eIsHasEbd = CORR_EBD_BEFORE_IMG; p.fix.uiEbdBytes = 117; }, 0x100},
        {"ebd after, 117 bytes", [](FixedParas& p) { p.fix.uiEbdBytes = 117; }, 0x100},
        {"add-info, 233 bytes", [](FixedParas& p) { p.fix.eIsHasEbd = CORR_ADDINFO_AFTER_IMG; p.fix.uiEbdBytes = 233; }, 0x100},
        {"ebd before, 118 bytes", [](FixedParas& p) { p.fix.eIsHasEbd = CORR_EBD_BEFORE_IMG; p.fix.uiEbdBytes = 118; }, 0},
        {"independent, 117 bytes", [](FixedParas& p) { p.fix.eIsHasEbd = CORR_EBD_INDEPENDENT; p.fix.uiEbdBytes = 117; }, 0},
        // No sensor delivers more than a row or so: larger sizes are a caller's mistake.
        {"ebd after, four rows", [](FixedParas& p) { p.fix.uiEbdBytes = 5120; }, 0},
        {"ebd after, past four rows", [](FixedParas& p) { p.fix.uiEbdBytes = 5122; }, 0x100},
        {"add-info, past four rows", [](FixedParas& p) { p.fix.eIsHasEbd = CORR_ADDINFO_AFTER_IMG; p.fix.uiEbdBytes = 5122; }, 0x100},
        {"ebd before, 0xFFFFFFFE bytes", [](FixedParas& p) { p.fix.eIsHasEbd = CORR_EBD_BEFORE_IMG; p.fix.uiEbdBytes = 0xFFFFFFFEu; }, 0x100},
        {"independent, past four rows", [](FixedParas& p) { p.fix.eIsHasEbd = CORR_EBD_INDEPENDENT; p.fix.uiEbdBytes = 5121; }, 0x100},
        {"independent, 100 bytes", [](FixedParas& p) { p.fix.eIsHasEbd = CORR_EBD_INDEPENDENT; p.fix.uiEbdBytes = 100; }, 0x100},
        {"independent, 0 bytes, fixed frame", [](FixedParas& p) { p.fix.eIsHasEbd = CORR_EBD_INDEPENDENT; p.fix.uiEbdBytes = 0; }, 0},
        {"independent, 0 bytes, no fixed frame",
         [](FixedParas& p) { p.fix.eIsHasEbd = CORR_EBD_INDEPENDENT; p.fix.uiEbdBytes = 0; p.fix.ucEnableFixFrmPara = 0; }, 0x200},
        {"ebd before, 0 bytes, no fixed frame",
         [](FixedParas& p) { p.fix.eIsHasEbd = CORR_EBD_BEFORE_IMG; p.fix.uiEbdBytes = 0; p.fix.ucEnableFixFrmPara = 0; }, 0x300},
        {"no ebd, no fixed frame", [](FixedParas& p) { p.fix.eIsHasEbd = CORR_NO_EBD; p.fix.ucEnableFixFrmPara = 2; }, 0x200},
        {"fixed frame on, record missing", [](FixedParas& p) { p.fix.pstFixFrmPara = nullptr; }, 0x400},
        // With the frame parameters off the frame record is neither needed nor read.
        {"fixed frame off, record missing",
         [](FixedParas& p) { p.fix.ucEnableFixFrmPara = 0; p.fix.pstFixFrmPara = nullptr; }, 0},
        {"fixed frame off, record invalid",
         [](FixedParas& p) { p.fix.ucEnableFixFrmPara = 0; p.frame.fModFreqMHZ[0] = 0; p.frame.usPixelRoiStartX = 900; }, 0},
        {"frequency 321.0", [](FixedParas& p) { p.frame.fModFreqMHZ[0] = 321.0f; }, 0},
        {"frequency 321.5", [](FixedParas& p) { p.frame.fModFreqMHZ[0] = 321.5f; }, 0x800},
        {"frequency 0 in slot 1", [](FixedParas& p) { p.frame.fModFreqMHZ[1] = 0.0f; }, 0x800},
        {"frequency NaN", [](FixedParas& p) { p.frame.fModFreqMHZ[0] = std::nanf(""); }, 0x800},
        {"slot 1 unused by a single-frequency use case",
         [](FixedParas& p) { p.fix.eUsecaseID = CORR_USECASE_ID_SF; p.frame.fModFreqMHZ[1] = 0.0f; }, 0},
        {"region start x 639", [](FixedParas& p) { p.frame.usPixelRoiStartX = 639; }, 0},
        {"region start x 640", [](FixedParas& p) { p.frame.usPixelRoiStartX = 640; }, 0x1000},
        {"region start y 480", [](FixedParas& p) { p.frame.usPixelRoiStartY = 480; }, 0x1000},
        {"mirror 4", [](FixedParas& p) { p.frame.ePixelMirrorMode = Bad<CORR_PIXEL_MIRROR_MODE>(4); }, 0x4000},
        {"phase mode 5", [](FixedParas& p) { p.frame.ePixelPhaseMode = Bad<CORR_PIXEL_PHASE_MODE>(5); }, 0x8000},
        {"binning 5", [](FixedParas& p) { p.fix.ePixelBinningMode = Bad<CORR_PIXEL_BINNING_MODE>(5); }, 0x10000},
        {"phase count 3", [](FixedParas& p) { p.fix.ucDepthPhaseNum = 3; }, 0x10000},
        {"phase count 2", [](FixedParas& p) { p.fix.ucDepthPhaseNum = 2; }, 0},
        {"gray/bg mode 3", [](FixedParas& p) { p.fix.ePixelGrayBgMode = Bad<CORR_PIXEL_GRAYBG_MODE>(3); }, 0x20000},
        {"gray/bg zero 4096", [](FixedParas& p) { p.fix.usPixelGrayBgZeroValue = 4096; }, 0},
        {"gray/bg zero 4097", [](FixedParas& p) { p.fix.usPixelGrayBgZeroValue = 4097; }, 0x20000},
        {"hdr 4", [](FixedParas& p) { p.fix.eHDRMode = Bad<CORR_HDE_MODE>(4); }, 0x40000},
        {"out height", [](FixedParas& p) { p.fix.usOutImgHeight = 240; }, 0x100000},
    };
    for (const Case& c : cases) {
        // A new record per row, since a change may also reach the frame record and must not leak
        // into the next row.
        FixedParas p;
        c.change(p);
        const Words w = Check(&p.fix);
        EXPECT_EQ(w.succ, c.succ) << c.what;
        EXPECT_EQ(w.abnormal, 0u) << c.what;
    }
}

// A halved output width is valid only with column binning: otherwise the gray and background
// copies would write a full input row into a half-width image.
TEST(FixedParasCheck, HalvedOutputWidthOnlyWithColumnBinning) {
    struct Case {
        // Binning is an int here and cast below. The output width must equal the input width or,
        // with column binning, its half.
        int binning, inW, outW;
        unsigned int succ;
    };
    // The half is an integer division: 639 goes to 319, and 320 is refused. Only the 1x2 and 2x2
    // modes permit it; 2x1 and 4x4 do not. Keeping the full width stays valid with column binning,
    // as 640 to 640 shows, and the one-column input has to use that, since 1 / 2 gives 0.
    const Case cases[] = {
        {CORR_PIXEL_BINNING_OFF, 639, 639, 0},         {CORR_PIXEL_BINNING_OFF, 639, 319, 0x80000},
        {CORR_PIXEL_BINNING_1x2, 639, 319, 0},         {CORR_PIXEL_BINNING_2x2, 640, 320, 0},
        {CORR_PIXEL_BINNING_2x1, 640, 320, 0x80000},   {CORR_PIXEL_BINNING_4x4, 640, 320, 0x80000},
        {CORR_PIXEL_BINNING_1x2, 639, 320, 0x80000},   {CORR_PIXEL_BINNING_1x2, 640, 640, 0},
        // A one-column input has no half: an empty output is refused.
        {CORR_PIXEL_BINNING_2x2, 1, 0, 0x80000},       {CORR_PIXEL_BINNING_2x2, 1, 1, 0},
    };
    for (const Case& c : cases) {
        FixedParas p;
        p.fix.ePixelBinningMode = static_cast<CORR_PIXEL_BINNING_MODE>(c.binning);
        p.fix.usInImgWidth = static_cast<unsigned short>(c.inW);
        p.fix.usOutImgWidth = static_cast<unsigned short>(c.outW);
        EXPECT_EQ(Check(&p.fix).succ, c.succ) << "binning " << c.binning << " " << c.inW << " -> " << c.outW;
    }
}

// Covers values that do not stop the initialisation: the failure word stays 0, an abnormal bit
// names the field, and the record holds a usable default after the call.
TEST(FixedParasCheck, ReplacedValuesAndTheirAbnormalBits) {
    struct Case {
        const char* what;
        std::function<void(FixedParas&)> change;
        unsigned int abnormal;
        // Looks at the record after the check. In the rows without a replacement it confirms that
        // the value was left alone.
        std::function<bool(const CORR_FIXPARA&)> replaced;
    };
    // Unknown buffer types turn into INNER, each image with its own bit. Three rows replace
    // nothing: a shift of 16 is the largest valid one, the registered colour type 9 is passed over
    // without a bit, and a missing calibration is reported as 0x2000 while the pointer stays null.
    const Case cases[] = {
        {"swap 5", [](FixedParas& p) { p.fix.ucEnableDataSwapHighLowBits = 5; }, 0x1,
         [](const CORR_FIXPARA& f) { return f.ucEnableDataSwapHighLowBits == 0; }},
        {"shift 17", [](FixedParas& p) { p.fix.ucDataRightShiftBits = 17; }, 0x2,
         [](const CORR_FIXPARA& f) { return f.ucDataRightShiftBits == 0; }},
        {"shift 16 with swap 1", [](FixedParas& p) { p.fix.ucDataRightShiftBits = 16; p.fix.ucEnableDataSwapHighLowBits = 1; },
         0, [](const CORR_FIXPARA& f) { return f.ucDataRightShiftBits == 16; }},
        {"point cloud type 3", [](FixedParas& p) { p.fix.eOutBufferType_PointCloud = Bad<OUT_IMAGE_BUFFER_TYPE>(3); }, 0x4,
         [](const CORR_FIXPARA& f) { return f.eOutBufferType_PointCloud == OIMG_BUFFER_INNER; }},
        {"depth -1", [](FixedParas& p) { p.fix.eOutBufferType_Depth = Bad<OUT_IMAGE_BUFFER_TYPE>(-1); }, 0x8,
         [](const CORR_FIXPARA& f) { return f.eOutBufferType_Depth == OIMG_BUFFER_INNER; }},
        {"amp 7", [](FixedParas& p) { p.fix.eOutBufferType_Amp = Bad<OUT_IMAGE_BUFFER_TYPE>(7); }, 0x10,
         [](const CORR_FIXPARA& f) { return f.eOutBufferType_Amp == OIMG_BUFFER_INNER; }},
        {"gray 3", [](FixedParas& p) { p.fix.eOutBufferType_Gray = Bad<OUT_IMAGE_BUFFER_TYPE>(3); }, 0x20,
         [](const CORR_FIXPARA& f) { return f.eOutBufferType_Gray == OIMG_BUFFER_INNER; }},
        {"bg 3", [](FixedParas& p) { p.fix.eOutBufferType_Bg = Bad<OUT_IMAGE_BUFFER_TYPE>(3); }, 0x40,
         [](const CORR_FIXPARA& f) { return f.eOutBufferType_Bg == OIMG_BUFFER_INNER; }},
        {"confidence 3", [](FixedParas& p) { p.fix.eOutBufferType_Confidence = Bad<OUT_IMAGE_BUFFER_TYPE>(3); }, 0x80,
         [](const CORR_FIXPARA& f) { return f.eOutBufferType_Confidence == OIMG_BUFFER_INNER; }},
        {"flag 3", [](FixedParas& p) { p.fix.eOutBufferType_Flag = Bad<OUT_IMAGE_BUFFER_TYPE>(3); }, 0x100,
         [](const CORR_FIXPARA& f) { return f.eOutBufferType_Flag == OIMG_BUFFER_INNER; }},
        {"registered colour is not checked", [](FixedParas& p) { p.fix.eOutBufferType_RegRgb = Bad<OUT_IMAGE_BUFFER_TYPE>(9); }, 0,
         [](const CORR_FIXPARA& f) { return f.eOutBufferType_RegRgb == 9; }},
        {"depth value type 2", [](FixedParas& p) { p.fix.eOutDepthValueType = Bad<DEPTH_VALUE_TYPE>(2); }, 0x200,
         [](const CORR_FIXPARA& f) { return f.eOutDepthValueType == DEPTH_VALUE_XYZ; }},
        {"depth type 2", [](FixedParas& p) { p.fix.eOutDepthType = Bad<DEPTH_DATA_TYPE>(2); }, 0x400,
         [](const CORR_FIXPARA& f) { return f.eOutDepthType == DEPTH_TYPE_UINT16; }},
        {"point cloud format 2", [](FixedParas& p) { p.fix.eOutPointCloudType = Bad<POINTCLOUD_DATA_TYPE>(2); }, 0x1000,
         [](const CORR_FIXPARA& f) { return f.eOutPointCloudType == PC_TYPE_PC32F; }},
        {"no calibration", [](FixedParas& p) { p.fix.pcInCaliParas = nullptr; }, 0x2000,
         [](const CORR_FIXPARA& f) { return f.pcInCaliParas == nullptr; }},
    };
    for (const Case& c : cases) {
        FixedParas p;
        c.change(p);
        const Words w = Check(&p.fix);
        // A replaced value must never count as a failure, or the caller would give up on a record
        // that has just been corrected.
        EXPECT_EQ(w.succ, 0u) << c.what;
        EXPECT_EQ(w.abnormal, c.abnormal) << c.what;
        EXPECT_TRUE(c.replaced(p.fix)) << c.what;
    }
    // Without words the replacements still happen.
    FixedParas p;
    p.fix.ucEnableDataSwapHighLowBits = 3;
    PRE_CheckFixedParas(&p.fix, nullptr, nullptr, nullptr);
    EXPECT_EQ(p.fix.ucEnableDataSwapHighLowBits, 0);
}

// Puts one refused and one replaced value into the same record and expects both in the log, so a
// failure found in one field does not keep the others from being checked. The frequency of 400
// lies above 960 / 3 = 320 MHz, the upper end that the message prints.
TEST(FixedParasCheck, LogBlocksNameTheFinding) {
    FixedParas p;
    p.frame.fModFreqMHZ[0] = 400.0f;
    p.fix.eOutBufferType_Depth = Bad<OUT_IMAGE_BUFFER_TYPE>(5);
    // A temporary file that disappears when closed, so its text has to be read before fclose.
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    Check(&p.fix, log);
    const std::string text = ReadAll(log);
    std::fclose(log);
    EXPECT_NE(text.find("\n    CORR_INIT_FAIL_INVALID_PARA_MOD_FREQ:\n"), std::string::npos);
    EXPECT_NE(text.find("           VRT7340 valid range: 960/32 MHz ~ 960/3 MHz)\n"), std::string::npos);
    EXPECT_NE(text.find("    ------ qotcorrInit() -> CORR_FIXPARA* pstFixParas -> eOutBufferType_Depth: = 5\n"),
              std::string::npos);
    EXPECT_NE(text.find("           eOutBufferType_Depth has been set to default value: OIMG_BUFFER_INNER (2)\n"),
              std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Dynamic record
// ---------------------------------------------------------------------------------------------

namespace {

// Gives a record that passes the dynamic check. The threshold is set by hand because
// PRE_SetDefaultDynamicParas does not write it; left at the 0 of the initialiser, it would be
// replaced by the check and add a finding to each test that starts here.
CORR_DYNPARA Defaults() {
    CORR_DYNPARA d{};
    d.fFusionErrorExpandMinTsh = 0.3f;
    PRE_SetDefaultDynamicParas(&d);
    return d;
}

}  // namespace

// Checks the defaults value by value, then feeds them to the check, so that changing a default or
// a limit alone can't leave the two in conflict.
TEST(DynamicParas, Defaults) {
    CORR_DYNPARA d;
    // Fills the record with 0x5A, which is neither 0 nor 1, so a switch that the defaults forget
    // to write can't look right by accident.
    std::memset(&d, 0x5A, sizeof d);
    // Set after the fill, which would otherwise leave a huge float here. The value 0.25 differs
    // from the 0.3 that the check puts in, so it also shows that nobody replaced it.
    d.fFusionErrorExpandMinTsh = 0.25f;
    PRE_SetDefaultDynamicParas(&d);
    const unsigned char on[] = {d.ucEnableCorrBP, d.ucEnableCorrLen, d.ucEnableCorrT, d.ucEnableCorrOFS,
                                d.ucEnableCorrFPPN, d.ucEnableCorrWig, d.ucEnableCorrFPN,
                                d.ucEnableLenFillInvalidPixels, d.ucEnableLenCutInalidPixels,
                                d.ucEnableCorrSingleDepth};
    for (unsigned char s : on) EXPECT_EQ(s, 1);
    const unsigned char off[] = {d.ucEnableCorrLUMA, d.ucEnableCorrMask, d.ucEnableCorrOffset, d.ucEnableAE,
                                 d.ucEnableDeALI, d.ucEnableDeMotionBlur, d.ucEnableRegistration};
    for (unsigned char s : off) EXPECT_EQ(s, 0);
    for (short mm : d.sOffsetCorretion) EXPECT_EQ(mm, 0);
    EXPECT_EQ(d.usAERoiXMin, 0);
    EXPECT_EQ(d.usAERoiYMin, 0);
    // The region limits are inclusive: 639 and 479 are the last column and row of a 640 x 480
    // image.
    EXPECT_EQ(d.usAERoiXMax, 639);
    EXPECT_EQ(d.usAERoiYMax, 479);
    EXPECT_EQ(d.usAEOverExposureThres, 240);
    EXPECT_EQ(d.usAEOptAmpThres, 200);
    EXPECT_EQ(d.usAEContrast, 100);
    EXPECT_EQ(d.usPresetMaxDist, 4000);
    EXPECT_EQ(d.fFusionErrorExpandMinTsh, 0.25f) << "the defaults leave the threshold alone";

    unsigned int abnormal = 0;
    // Checks a copy, since the call may correct what it is given.
    CORR_DYNPARA checked = d;
    PRE_CheckDynamicParasAndCorrect(&checked, nullptr, &abnormal, nullptr);
    EXPECT_EQ(abnormal, 0u) << "the defaults pass the check";
    PRE_SetDefaultDynamicParas(nullptr);
}

// Each row breaks one field of a passing record. Whatever the field, the result is abnormal bit 2
// and an untouched failure word.
TEST(DynamicParas, EveryInvalidValueIsReplaced) {
    struct Case {
        const char* what;
        std::function<void(CORR_DYNPARA&)> change;
        std::function<bool(const CORR_DYNPARA&)> replaced;
    };
    // Builds the row for one on/off field from a pointer to member. It stores 2, the smallest
    // value above the valid 0 and 1, and expects the given default instead. The default differs
    // between fields, so a common fallback of 0 or 1 would not do.
    const auto sw = [](unsigned char CORR_DYNPARA::* field, unsigned char corrected) {
        return Case{"switch", [field](CORR_DYNPARA& d) { d.*field = 2; },
                    [field, corrected](const CORR_DYNPARA& d) { return d.*field == corrected; }};
    };
    // Replacements equal the defaults, with 0.3 for the threshold. NaN has a row of its own
    // because comparisons with it are false: a test that only asks whether the value is too small
    // or too large would let it through.
    std::vector<Case> cases = {
        sw(&CORR_DYNPARA::ucEnableCorrBP, 1),         sw(&CORR_DYNPARA::ucEnableCorrLen, 1),
        sw(&CORR_DYNPARA::ucEnableCorrT, 1),          sw(&CORR_DYNPARA::ucEnableCorrOFS, 1),
        sw(&CORR_DYNPARA::ucEnableCorrFPPN, 1),       sw(&CORR_DYNPARA::ucEnableCorrWig, 1),
        sw(&CORR_DYNPARA::ucEnableCorrFPN, 1),        sw(&CORR_DYNPARA::ucEnableCorrLUMA, 0),
        sw(&CORR_DYNPARA::ucEnableCorrMask, 0),       sw(&CORR_DYNPARA::ucEnableLenFillInvalidPixels, 1),
        sw(&CORR_DYNPARA::ucEnableLenCutInalidPixels, 1), sw(&CORR_DYNPARA::ucEnableCorrOffset, 0),
        sw(&CORR_DYNPARA::ucEnableCorrSingleDepth, 1), sw(&CORR_DYNPARA::ucEnableAE, 0),
        sw(&CORR_DYNPARA::ucEnableDeMotionBlur, 0),   sw(&CORR_DYNPARA::ucEnableRegistration, 0),
        sw(&CORR_DYNPARA::ucEnableDeALI, 0),
        {"over-exposure 2056", [](CORR_DYNPARA& d) { d.usAEOverExposureThres = 2056; },
         [](const CORR_DYNPARA& d) { return d.usAEOverExposureThres == 240; }},
        {"optimal amplitude 9", [](CORR_DYNPARA& d) { d.usAEOptAmpThres = 9; },
         [](const CORR_DYNPARA& d) { return d.usAEOptAmpThres == 200; }},
        {"optimal amplitude 4096", [](CORR_DYNPARA& d) { d.usAEOptAmpThres = 4096; },
         [](const CORR_DYNPARA& d) { return d.usAEOptAmpThres == 200; }},
        {"contrast 9", [](CORR_DYNPARA& d) { d.usAEContrast = 9; }, [](const CORR_DYNPARA& d) { return d.usAEContrast == 100; }},
        {"contrast 2056", [](CORR_DYNPARA& d) { d.usAEContrast = 2056; },
         [](const CORR_DYNPARA& d) { return d.usAEContrast == 100; }},
        {"threshold 0.6", [](CORR_DYNPARA& d) { d.fFusionErrorExpandMinTsh = 0.6f; },
         [](const CORR_DYNPARA& d) { return d.fFusionErrorExpandMinTsh == 0.3f; }},
        {"threshold 0", [](CORR_DYNPARA& d) { d.fFusionErrorExpandMinTsh = 0.0f; },
         [](const CORR_DYNPARA& d) { return d.fFusionErrorExpandMinTsh == 0.3f; }},
        {"threshold NaN", [](CORR_DYNPARA& d) { d.fFusionErrorExpandMinTsh = std::nanf(""); },
         [](const CORR_DYNPARA& d) { return d.fFusionErrorExpandMinTsh == 0.3f; }},
    };
    for (const Case& c : cases) {
        CORR_DYNPARA d = Defaults();
        c.change(d);
        unsigned int succ = 0, abnormal = 0;
        PRE_CheckDynamicParasAndCorrect(&d, &succ, &abnormal, nullptr);
        // Compared for equality: the one bit says that something was replaced, not which field it
        // was.
        EXPECT_EQ(abnormal, 2u) << c.what;
        EXPECT_EQ(succ, 0u) << c.what;
        EXPECT_TRUE(c.replaced(d)) << c.what;
    }
}

// The counterpart to the replaced values: the outermost valid ones must pass unchanged.
// Over-exposure runs from 0 to 2055 and optimal amplitude from 10 to 4095. The threshold may be as
// small as 0.000001 but not 0, and 0.501 still passes.
TEST(DynamicParas, BoundaryValuesPass) {
    const std::function<void(CORR_DYNPARA&)> changes[] = {
        [](CORR_DYNPARA& d) { d.usAEOverExposureThres = 2055; }, [](CORR_DYNPARA& d) { d.usAEOverExposureThres = 0; },
        [](CORR_DYNPARA& d) { d.usAEOptAmpThres = 10; },         [](CORR_DYNPARA& d) { d.usAEOptAmpThres = 4095; },
        [](CORR_DYNPARA& d) { d.usAEContrast = 2055; },          [](CORR_DYNPARA& d) { d.fFusionErrorExpandMinTsh = 0.5f; },
        [](CORR_DYNPARA& d) { d.fFusionErrorExpandMinTsh = 0.501f; },
        [](CORR_DYNPARA& d) { d.fFusionErrorExpandMinTsh = 0.000001f; },
    };
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        CORR_DYNPARA d = Defaults();
        changes[i](d);
        // Copied after the change, so the comparison below expects the boundary value itself to
        // survive.
        const CORR_DYNPARA before = d;
        unsigned int abnormal = 0;
        PRE_CheckDynamicParasAndCorrect(&d, nullptr, &abnormal, nullptr);
        EXPECT_EQ(abnormal, 0u) << "case " << i;
        // Compares the complete record, which also catches a correction written to a field other
        // than the one under test.
        EXPECT_EQ(std::memcmp(&before, &d, sizeof d), 0) << "case " << i;
    }
    PRE_CheckDynamicParasAndCorrect(nullptr, nullptr, nullptr, nullptr);
}

// Pins the full log text for a single finding, so an extra line would fail too. Both words are
// null here: logging must not depend on them. The first line calls the field ucEnableREG, the
// second uses its real name.
TEST(DynamicParas, LogLineOfAReplacedSwitch) {
    CORR_DYNPARA d = Defaults();
    d.ucEnableRegistration = 7;
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    PRE_CheckDynamicParasAndCorrect(&d, nullptr, nullptr, log);
    const std::string text = ReadAll(log);
    std::fclose(log);
    EXPECT_EQ(text,
              "\n    CORR_ARITH_ABNORMAL_INVALID_DYNPARA: "
              "\xCE\xDE\xD0\xA7\xB5\xC4\xCA\xE4\xC8\xEB\xB6\xAF\xCC\xAC\xC5\xE4\xD6\xC3\xB2\xCE\xCA\xFD-"
              "ucEnableREG (7) (> 1)\n"
              "    ------ ucEnableRegistration has been set to default value: FALSE (0)\n");
}

// Every check names its own field in both lines and writes its own replacement, in the one order
// the fields are checked.
TEST(DynamicParas, EachFindingNamesItsFieldAndReplacement) {
    // The start shared by the first line of each finding; the field name and its value follow
    // directly.
    const std::string head =
        "\n    CORR_ARITH_ABNORMAL_INVALID_DYNPARA: "
        "\xCE\xDE\xD0\xA7\xB5\xC4\xCA\xE4\xC8\xEB\xB6\xAF\xCC\xAC\xC5\xE4\xD6\xC3\xB2\xCE\xCA\xFD-";
    // Builds the second line of a finding, which names the field and the value written into it.
    const auto replaced = [](const char* name, const char* value) {
        return std::string("    ------ ") + name + " has been set to default value: " + value + "\n";
    };
    using C = CORR_DYNPARA;
    // Ties a field to the names it has in the log and to its replacement. The order of the table
    // below is part of the expectation, because the log is compared as one text.
    struct Switch {
        unsigned char C::* field;
        const char* name;
        // Serves twice: as the value expected in the record and, printed as TRUE (1) or FALSE (0),
        // in the second log line.
        unsigned char fix;
        const char* logName = nullptr;  // in the first line, where it differs
    };
    // In check order.
    const Switch switches[] = {
        {&C::ucEnableCorrBP, "ucEnableCorrBP", 1},
        {&C::ucEnableCorrLen, "ucEnableCorrLen", 1},
        {&C::ucEnableCorrT, "ucEnableCorrT", 1},
        {&C::ucEnableCorrOFS, "ucEnableCorrOFS", 1},
        {&C::ucEnableCorrFPPN, "ucEnableCorrFPPN", 1},
        {&C::ucEnableCorrWig, "ucEnableCorrWig", 1},
        {&C::ucEnableCorrFPN, "ucEnableCorrFPN", 1},
        {&C::ucEnableCorrLUMA, "ucEnableCorrLUMA", 0},
        {&C::ucEnableCorrMask, "ucEnableCorrMask", 0},
        {&C::ucEnableLenFillInvalidPixels, "ucEnableLenFillInvalidPixels", 1},
        {&C::ucEnableLenCutInalidPixels, "ucEnableLenCutInalidPixels", 1},
        {&C::ucEnableCorrOffset, "ucEnableCorrOffset", 0},
        {&C::ucEnableCorrSingleDepth, "ucEnableCorrSingleDepth", 1},
        {&C::ucEnableAE, "ucEnableAE", 0},
        {&C::ucEnableDeMotionBlur, "ucEnableDeMotionBlur", 0},
        {&C::ucEnableRegistration, "ucEnableRegistration", 0, "ucEnableREG"},
        {&C::ucEnableDeALI, "ucEnableDeALI", 0},
    };
    // Every switch at once: one finding each, in this order.
    CORR_DYNPARA all = Defaults();
    std::string expected;
    for (std::size_t i = 0; i < std::size(switches); ++i) {
        const Switch& s = switches[i];
        // Values run from 2 to 18, one per switch. All are invalid and no two are alike, so a
        // message that prints the value of a different field fails the comparison.
        const unsigned char value = static_cast<unsigned char>(2 + i);
        all.*s.field = value;
        // The first line falls back to the field name when no separate log name is given; the
        // second line uses the field name in either case.
        expected += head + (s.logName != nullptr ? s.logName : s.name) + " (" + std::to_string(value) + ") (> 1)\n" +
                    replaced(s.name, s.fix == 1 ? "TRUE (1)" : "FALSE (0)");
    }
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    PRE_CheckDynamicParasAndCorrect(&all, nullptr, nullptr, log);
    // Comparing the entire text checks wording, order and number of findings in one step, so a
    // switch added to the check needs its entry at the matching place in the table.
    EXPECT_EQ(ReadAll(log), expected);
    std::fclose(log);
    for (const Switch& s : switches) EXPECT_EQ(all.*s.field, s.fix) << s.name;

    // The thresholds: their ranges, their replacements.
    const struct {
        std::function<void(CORR_DYNPARA&)> change;
        std::string text;
    } thresholds[] = {
        {[](C& d) { d.usAEOverExposureThres = 2056; },
         head + "usAEOverExposureThres (2056) (> 2055)\n" + replaced("usAEOverExposureThres", "240")},
        {[](C& d) { d.usAEOptAmpThres = 4096; },
         head + "usAEOptAmpThres (4096) (<10 || >4095)\n" + replaced("usAEOptAmpThres", "200")},
        {[](C& d) { d.usAEContrast = 9; }, head + "usAEContrast (9) (<10 || 2055)\n" + replaced("usAEContrast", "100")},
        {[](C& d) { d.fFusionErrorExpandMinTsh = 0.75f; },
         head + "fFusionErrorExpandMinTsh (0.75) (> 0.501)\n" + replaced("fFusionErrorExpandMinTsh", "0.3")},
    };
    for (const auto& t : thresholds) {
        CORR_DYNPARA d = Defaults();
        t.change(d);
        // A new file per threshold keeps the text of one finding apart from that of the next.
        std::FILE* one = std::tmpfile();
        ASSERT_NE(one, nullptr);
        PRE_CheckDynamicParasAndCorrect(&d, nullptr, nullptr, one);
        EXPECT_EQ(ReadAll(one), t.text);
        std::fclose(one);
    }
}
