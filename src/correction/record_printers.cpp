/*
 * Writes human-readable text records of the correction module's configuration, calibration and
 * per-frame state, for diagnosis. Numeric enum values are turned into names through constant
 * tables, and the raw number is printed next to the name, so an unknown value still shows. Some
 * printers write to a stream the caller passes in, while others take an enable flag and open a log
 * file themselves: one for fixed parameters, one for dynamic parameters and the shared run log.
 * The dynamic record is driven by lists of setting descriptors that are checked at compile time,
 * and the pointer dumps mostly share one template that walks a label and address array. Null
 * streams and null records end a printer early, and the records passed in are only read.
 */
#include "correction/record_printers.h"

#include <span>

#include "base/algo_settings.h"
#include "base/log_file.h"
#include "correction/input_burst.h"

namespace NAMESPACE_CORR {
namespace {

// Written by DBG_PrintInputFixParas only; the dynamic parameters have their own file, and the
// prints made while frames are processed use kRunLogFile.
constexpr const char* kInitLog = "vedazi_vuduzezuzezur_init_log.txt";
constexpr const char* kDynConfigLog = "vedazi_vuduzezuzezur_dynconfig_log.txt";

// Name of value v in a table of names for 0 .. n-1, or nullptr outside it.
template <std::size_t N>
const char* NameOf(const char* const (&names)[N], int v) {
    // Both ends are checked before indexing, so a corrupt enum value cannot read past the table:
    // with the four mirror names, 3 gives CORR_PIXEL_MIRROR_UDLR, while 4 and -1 give nullptr. An
    // entry that is itself nullptr looks the same to the caller as a value outside the table.
    return v >= 0 && v < static_cast<int>(N) ? names[v] : nullptr;
}

// "<label><name> (<value>)\n"; a value without a name prints as `fallback`.
template <std::size_t N>
void PrintEnum(std::FILE* fp, const char* label, const char* const (&names)[N], int v, const char* fallback) {
    // The number is printed whether or not a name was found, so a fallback text never hides the
    // real value. The label carries its own padding and any leading line break, because nothing is
    // aligned here.
    const char* name = NameOf(names, v);
    std::fprintf(fp, "%s%s (%d)\n", label, name != nullptr ? name : fallback, v);
}

// The position in the table is the enum value, so an entry must never be inserted or removed
// without the same change in the enum. Value 13 prints CORR_USECASE_ID_SF_BGPH and 32, the last
// one, CORR_USECASE_ID_FF_BG_GRAY; 0, 11 and 33 all end in the caller's fallback, for example
// "CORR_USECASE_ID_UNKNOWN (11)".
constexpr const char* kUsecaseNames[] = {
    nullptr,
    "CORR_USECASE_ID_GRAY",
    "CORR_USECASE_ID_BG",
    "CORR_USECASE_ID_GRAY_BG",
    "CORR_USECASE_ID_BG_GRAY",
    "CORR_USECASE_ID_SF",
    "CORR_USECASE_ID_SF_GRAY",
    "CORR_USECASE_ID_SF_BG",
    "CORR_USECASE_ID_SF_GRAY_BG",
    "CORR_USECASE_ID_SF_BG_GRAY",
    nullptr,  // 10 to 12 are not printed by name
    nullptr,
    nullptr,
    "CORR_USECASE_ID_SF_BGPH",
    "CORR_USECASE_ID_SF_BGPH_GRAY",
    "CORR_USECASE_ID_DF",
    "CORR_USECASE_ID_DF_GRAY",
    "CORR_USECASE_ID_DF_BG",
    "CORR_USECASE_ID_DF_GRAY_BG",
    "CORR_USECASE_ID_DF_BG_GRAY",
    "CORR_USECASE_ID_DF_BGPH",
    "CORR_USECASE_ID_DF_BGPH_GRAY",
    "CORR_USECASE_ID_DF_BGPH_BG_GRAY",
    "CORR_USECASE_ID_TF",
    "CORR_USECASE_ID_TF_GRAY",
    "CORR_USECASE_ID_TF_BG",
    "CORR_USECASE_ID_TF_GRAY_BG",
    "CORR_USECASE_ID_TF_BG_GRAY",
    "CORR_USECASE_ID_FF",
    "CORR_USECASE_ID_FF_GRAY",
    "CORR_USECASE_ID_FF_BG",
    "CORR_USECASE_ID_FF_GRAY_BG",
    "CORR_USECASE_ID_FF_BG_GRAY",
};
// Value 0 has no name on purpose of the lookup: it takes the same fallback path as a value of 8 or
// more, and only the printed number tells them apart.
constexpr const char* kWorkModeNames[] = {nullptr,           "WORK_MODE_GRAY",  "WORK_MODE_BG",    "WORK_MODE_GRAY_BG",
                                          "WORK_MODE_SFREQ", "WORK_MODE_DFREQ", "WORK_MODE_TFREQ", "WORK_MODE_FFREQ"};
// The caller's fallback is CORR_NO_EBD, which serves value 0 but equally any value from 5 up, so 7
// would print as "CORR_NO_EBD (7)".
constexpr const char* kEbdNames[] = {nullptr, "CORR_EBD_BEFORE_IMG", "CORR_EBD_AFTER_IMG", "CORR_EBD_INDEPENDENT",
                                     "CORR_ADDINFO_AFTER_IMG"};
// Value 0 is a named mode here, so the first entry is not nullptr. The table serves both the
// fixed-parameter record and the embedded-data record, which treat a value outside 0 to 3
// differently: the first prints UNKNOWN, the second leaves the line out.
constexpr const char* kMirrorNames[] = {"CORR_PIXEL_MIRROR_OFF", "CORR_PIXEL_MIRROR_UD", "CORR_PIXEL_MIRROR_LR",
                                        "CORR_PIXEL_MIRROR_UDLR"};
// The index is the enum value and not the number in the name: value 3 prints
// CORR_PIXEL_PHASE_MODE_8.
constexpr const char* kPhaseModeNames[] = {"CORR_PIXEL_PHASE_MODE_OFF", "CORR_PIXEL_PHASE_MODE_2",
                                           "CORR_PIXEL_PHASE_MODE_4", "CORR_PIXEL_PHASE_MODE_8",
                                           "CORR_PIXEL_PHASE_MODE_16"};
// In this table and the three after it, entry 0 is nullptr because the name for "off", "normal" or
// "null" is given as the fallback where the table is used. A new mode has to be appended at the
// index equal to its enum value.
constexpr const char* kBinningNames[] = {nullptr, "CORR_PIXEL_BINNING_1x2", "CORR_PIXEL_BINNING_2x1",
                                         "CORR_PIXEL_BINNING_2x2", "CORR_PIXEL_BINNING_4x4"};
constexpr const char* kGrayBgModeNames[] = {nullptr, "CORR_PIXEL_GRAYBG_MODE_2048DOWN",
                                            "CORR_PIXEL_GRAYBG_MODE_2048UP"};
constexpr const char* kHdrNames[] = {nullptr, "CORR_HDR_SF_1FRAME", "CORR_HDR_DF_1FRAME", "CORR_HDR_DF_2FRAME"};
constexpr const char* kBufferTypeNames[] = {nullptr, "OIMG_BUFFER_USER", "OIMG_BUFFER_INNER"};

// A frequency or background index the per-slot arrays hold.
bool InRange(int i, int n) { return i >= 0 && i < n; }

}  // namespace

// Unlike the enum printers below, this one does not print the raw number, so different
// unrecognised sensors give the same line.
void DBG_PrintSensorType(std::FILE* fpLog, SENSOR_TYPE eSensorType) {
    if (fpLog == nullptr) return;
    std::fputs(eSensorType == SENSOR_TYPE_7340 ? "\nSensorType:   VRT7340\n" : "\nSensorType:   UNKNOWN\n", fpLog);
}

// The label begins with a line break, so the line is set off by a blank one, also where
// DBG_PrintInputFixParas calls this in the middle of its record.
void DBG_PrintUsecaseID(std::FILE* fpLog, CORR_USECASE_ID eUsecaseID) {
    if (fpLog == nullptr) return;
    PrintEnum(fpLog, "\nUsecaseID:    ", kUsecaseNames, eUsecaseID, "CORR_USECASE_ID_UNKNOWN");
}

void DBG_PrintArithWorkMode(std::FILE* fpLog, ARITH_WORK_MODE eArithWorkMode) {
    if (fpLog == nullptr) return;
    PrintEnum(fpLog, "\nArithWorkMode:    ", kWorkModeNames, eArithWorkMode, "WORK_MODE_UNKNOWN");
}

// Needs the flag to be exactly 1, whereas the parameter and embedded-data printers accept any
// nonzero value. A log file that cannot be opened needs no check here, since
// DBG_PrintArithWorkMode returns on a null stream.
void DBG_PrintArithWorkMode_Run(unsigned char ucEnable, ARITH_WORK_MODE eArithWorkMode) {
    if (ucEnable != 1) return;
    const qo::AppendFile fp(kRunLogFile);
    DBG_PrintArithWorkMode(fp.get(), eArithWorkMode);
}

// The flag and the record are tested before the log is opened, so a disabled call does not touch
// the file. The stream is borrowed from the local file object, which therefore has to stay in
// scope until the last line is written.
void DBG_PrintInputFixParas(unsigned char ucEnable, const CORR_FIXPARA* p) {
    if (ucEnable == 0 || p == nullptr) return;
    const qo::AppendFile file(kInitLog);
    std::FILE* fp = file.get();
    if (fp == nullptr) return;
    std::fputs("\nInput fixed parameters:\n", fp);
    // The precision limits the output to 32 characters, so an identifier that fills 32 bytes
    // without a terminator does not make the print run on.
    std::fprintf(fp, "------ cSensorID:                 %.32s\n", p->cSensorID);
    DBG_PrintUsecaseID(fp, p->eUsecaseID);
    std::fprintf(fp, "------ usInImgWidth:              %d\n", p->usInImgWidth);
    std::fprintf(fp, "------ usInImgHeight:             %d\n", p->usInImgHeight);
    PrintEnum(fp, "------ eIsHasEbd:                 ", kEbdNames, p->eIsHasEbd, "CORR_NO_EBD");
    std::fprintf(fp, "------ uiEbdBytes:                %d\n", static_cast<int>(p->uiEbdBytes));
    std::fprintf(fp, "------ ucEnableFixFrmPara:        %d\n", p->ucEnableFixFrmPara);
    std::fputs("------ *pstFixFrmPara:\n", fp);
    // The nested record is optional. When it is null, its heading above stands alone and the print
    // goes on with the binning mode. The pointer alone decides this; ucEnableFixFrmPara is printed
    // but not consulted.
    if (const CORR_FRMPARA_FIX* f = p->pstFixFrmPara; f != nullptr) {
        std::fprintf(fp, "        fModFreqMHZ[4]:           %.4f, %.4f, %.4f, %.4f\n", f->fModFreqMHZ[0],
                     f->fModFreqMHZ[1], f->fModFreqMHZ[2], f->fModFreqMHZ[3]);
        std::fprintf(fp, "        usPixelRoiStartX:         %d\n", f->usPixelRoiStartX);
        std::fprintf(fp, "        usPixelRoiStartY:         %d\n", f->usPixelRoiStartY);
        std::fprintf(fp, "        ucPixelLowResoStepX:      %d\n", f->ucPixelLowResoStepX);
        std::fprintf(fp, "        ucPixelLowResoStepY:      %d\n", f->ucPixelLowResoStepY);
        PrintEnum(fp, "        ePixelMirrorMode:         ", kMirrorNames, f->ePixelMirrorMode, "UNKNOWN");
        PrintEnum(fp, "        ePixelPhaseMode:          ", kPhaseModeNames, f->ePixelPhaseMode, "UNKNOWN");
    }
    PrintEnum(fp, "------ ePixelBinningMode:         ", kBinningNames, p->ePixelBinningMode, "CORR_PIXEL_BINNING_OFF");
    if (p->ucDepthPhaseNum == 2 || p->ucDepthPhaseNum == 4) {
        std::fprintf(fp, "------ ucDepthPhaseNum:           %d\n", p->ucDepthPhaseNum);
    } else {
        std::fputs("------ ucDepthPhaseNum:           Invalid", fp);  // the next line continues it
    }
    PrintEnum(fp, "------ ePixelGrayBgMode:          ", kGrayBgModeNames, p->ePixelGrayBgMode,
              "CORR_PIXEL_GRAYBG_MODE_NORMAL");
    std::fprintf(fp, "------ usPixelGrayBgZeroValue:    %d\n", p->usPixelGrayBgZeroValue);
    PrintEnum(fp, "------ eHDRMode:                  ", kHdrNames, p->eHDRMode, "CORR_HDR_OFF");
    std::fprintf(fp, "------ ucEnableDataSwapHighLowBit:%d\n", p->ucEnableDataSwapHighLowBits);
    std::fprintf(fp, "------ ucDataRightShiftBits:      %d\n", p->ucDataRightShiftBits);
    std::fprintf(fp, "------ usOutImgWidth:             %d\n", p->usOutImgWidth);
    std::fprintf(fp, "------ usOutImgHeight:            %d\n", p->usOutImgHeight);
    // Pairs each label with its field so that the seven output planes share one print call. The
    // labels are padded by hand to the same value column as the lines around them, so a longer
    // name needs all of them widened.
    const struct {
        const char* label;
        OUT_IMAGE_BUFFER_TYPE type;
    } buffers[] = {
        {"------ eOutBufferType_PointCloud: ", p->eOutBufferType_PointCloud},
        {"------ eOutBufferType_Depth:      ", p->eOutBufferType_Depth},
        {"------ eOutBufferType_Amp:        ", p->eOutBufferType_Amp},
        {"------ eOutBufferType_Gray:       ", p->eOutBufferType_Gray},
        {"------ eOutBufferType_Bg:         ", p->eOutBufferType_Bg},
        {"------ eOutBufferType_Confidence: ", p->eOutBufferType_Confidence},
        {"------ eOutBufferType_Flag:       ", p->eOutBufferType_Flag},
    };
    for (const auto& b : buffers) PrintEnum(fp, b.label, kBufferTypeNames, b.type, "OIMG_BUFFER_NULL");
    // The condition picks the whole format string, and both strings hold exactly one %d, so the
    // single argument fits either. Every value other than DEPTH_VALUE_XYZ gets the XYR text, which
    // makes the number in brackets the part that identifies an unexpected value. The next two
    // prints work the same way.
    std::fprintf(fp,
                 p->eOutDepthValueType == DEPTH_VALUE_XYZ ? "------ eOutDepthValueType:        DEPTH_VALUE_XYZ (%d)\n"
                                                          : "------ eOutDepthValueType:        DEPTH_VALUE_XYR (%d)\n",
                 p->eOutDepthValueType);
    std::fprintf(fp,
                 p->eOutDepthType == DEPTH_TYPE_DEPTH16 ? "------ eOutDepthType:             DEPTH_TYPE_DEPTH16 (%d)\n"
                                                        : "------ eOutDepthType:             DEPTH_TYPE_UINT16 (%d)\n",
                 p->eOutDepthType);
    std::fprintf(fp,
                 p->eOutPointCloudType == PC_TYPE_DEPTH_POINT_CLOUD
                     ? "------ eOutPointCloudType:        PC_TYPE_DEPTH_POINT_CLOUD (%d)\n"
                     : "------ eOutPointCloudType:        PC_TYPE_PC32F (%d)\n",
                 p->eOutPointCloudType);
    // Only the addresses of the calibration blocks are logged, so null is fine here and the
    // contents are not read. The casts are there because %p takes a pointer to void.
    std::fprintf(fp, "------ *pcInCaliParas:            %p\n", static_cast<const void*>(p->pcInCaliParas));
    std::fprintf(fp, "------ *pcInCaliParasFPPN:        %p\n", static_cast<const void*>(p->pcInCaliParasFPPN));
    std::fprintf(fp, "------ *pcInCaliParasFPN:         %p\n", static_cast<const void*>(p->pcInCaliParasFPN));
    std::fprintf(fp, "------ *pcInCaliGroundTrue:       %p\n", static_cast<const void*>(p->pcInCaliGroundTrue));
}

namespace {

using qo::CorrSetting;

// The order the record is printed in: these lists, one line per field, with the offsets' line
// after the first and the fusion threshold's after the second.
constexpr const qo::AlgoSetting* kSwitchLines[] = {
    &CorrSetting("ucEnableCorrBP"),
    &CorrSetting("ucEnableCorrLen"),
    &CorrSetting("ucEnableCorrT"),
    &CorrSetting("ucEnableCorrFPPN"),
    &CorrSetting("ucEnableCorrWig"),
    &CorrSetting("ucEnableCorrOFS"),
    &CorrSetting("ucEnableCorrFPN"),
    &CorrSetting("ucEnableCorrLUMA"),
    &CorrSetting("ucEnableCorrMask"),
    &CorrSetting("ucEnableLenFillInvalidPixels"),
    &CorrSetting("ucEnableLenCutInalidPixels"),
    &CorrSetting("ucEnableCorrOffset"),
};
// Printed after the offsets' line. The order of the entries is the order in the log, so moving one
// changes the record's layout but not its contents.
constexpr const qo::AlgoSetting* kMiddleLines[] = {
    &CorrSetting("ucEnableCorrSingleDepth"),
    &CorrSetting("ucEnableAE"),
    &CorrSetting("usAERoiXMin"),
    &CorrSetting("usAERoiYMin"),
    &CorrSetting("usAERoiXMax"),
    &CorrSetting("usAERoiYMax"),
    &CorrSetting("usAEOverExposureThres"),
    &CorrSetting("usAEOptAmpThres"),
    &CorrSetting("usAEContrast"),
    &CorrSetting("ucEnableDeALI"),
    &CorrSetting("usPresetMaxDist"),
};
// Printed after the fusion threshold, as the end of the record.
constexpr const qo::AlgoSetting* kLastLines[] = {
    &CorrSetting("ucEnableDeMotionBlur"),
    &CorrSetting("ucEnableRegistration"),
};
// Printed by lines of their own.
constexpr const qo::AlgoSetting* kOwnLines[] = {
    &CorrSetting("sOffsetCorretion[0]"), &CorrSetting("sOffsetCorretion[1]"), &CorrSetting("sOffsetCorretion[2]"),
    &CorrSetting("sOffsetCorretion[3]"), &CorrSetting("fFusionErrorExpandMinTsh"),
};

// The build stops when a setting with a correction name is absent from the four lists or stands in
// them twice, so a new field must be added to one of them. For kOwnLines the check covers only the
// list: an entry there also needs its own print statement in DBG_PrintInputDynamicParas, because
// that list is not walked at run time.
static_assert(qo::NamesEachOnce({kSwitchLines, kMiddleLines, kLastLines, kOwnLines},
                                [](const qo::AlgoSetting& s) { return s.corr.name != nullptr; }),
              "every correction field once in the printed record");

}  // namespace

// Prints the three lists in turn, with the hand-written lines between them; this sequence has to
// stay in step with the lists above.
void DBG_PrintInputDynamicParas(unsigned char ucEnable, const CORR_DYNPARA* p) {
    if (ucEnable == 0 || p == nullptr) return;
    const qo::AppendFile file(kDynConfigLog);
    std::FILE* fp = file.get();
    if (fp == nullptr) return;
    // Value column 45: "------ " and the name with its colon padded to 37.
    char label[64];
    // Each row reads its value from the record through the descriptor's own accessor, so no field
    // is named here. The colon is joined to the name first because the padding must count both:
    // "ucEnableAE:" has 11 characters and gets 26 spaces to fill 37. The label buffer is shared by
    // all rows and rewritten for each; snprintf cuts a name that would not fit its 64 bytes.
    const auto lines = [&](std::span<const qo::AlgoSetting* const> rows) {
        for (const qo::AlgoSetting* s : rows) {
            std::snprintf(label, sizeof label, "%s:", s->corr.name);
            std::fprintf(fp, "------ %-37s%d\n", label, s->corr.field.get(*p));
        }
    };
    std::fputs("\n       DynamicParas:\n", fp);
    lines(kSwitchLines);
    // The four offsets belong to one line, which the one-value-per-line helper cannot produce, so
    // they are listed in kOwnLines.
    std::fprintf(fp, "------ sOffsetCorretion:                    F1- %d, F2- %d, F3- %d, F4- %d\n",
                 p->sOffsetCorretion[0], p->sOffsetCorretion[1], p->sOffsetCorretion[2], p->sOffsetCorretion[3]);
    lines(kMiddleLines);
    // A fractional value, so it cannot go through the helper, which prints with %d. The label in
    // the log differs from the field name, which matters to anyone searching the log for
    // fFusionErrorExpandMinTsh.
    std::fprintf(fp, "------ m_fCorr_FusionErrorExpandMinTsh:     %.2f\n", p->fFusionErrorExpandMinTsh);
    lines(kLastLines);
}

// Writes to the caller's stream and has no enable flag, so the caller decides whether and where
// this is logged. The load flag is printed first but does not stop the rest: after a failed load
// the values that follow are still printed as they stand in the record.
void DBG_PrintLog_CaliFileParameters(const GLB_FIXVAR* v, std::FILE* fp) {
    if (v == nullptr || fp == nullptr) return;
    std::fputs("\nInput cali parameters:\n", fp);
    std::fprintf(fp, "------ bLoadCaliParasSuccFlag:    %d\n", v->bLoadCaliParasSuccFlag);
    // Known versions print as text only; for any other value the number is kept, so that an
    // unexpected calibration file can be identified.
    if (v->eCaliParasVersion == CALI_PARAS_V3) {
        std::fputs("------ eCaliParasVersion:         V3.0\n", fp);
    } else if (v->eCaliParasVersion == CALI_PARAS_V3_1) {
        std::fputs("------ eCaliParasVersion:         V3.1\n", fp);
    } else {
        std::fprintf(fp, "------ eCaliParasVersion:         Unknown(%d)\n", v->eCaliParasVersion);
    }
    // Value column 35: "------ " and the name with its colon padded to 27.
    const auto line = [fp](const char* name, int value) { std::fprintf(fp, "------ %-27s%d\n", name, value); };
    // These values pass through the helper's int parameter, so 8-bit, 16-bit and enum fields all
    // print as plain numbers. The binning, phase and flip modes therefore appear here without the
    // names used in the fixed-parameter record.
    const GLB_CALI_SENSOR_STATUS& c = v->stCaliSensorStatus;
    line("usCaliWidth:", c.usCaliWidth);
    line("usCaliHeight:", c.usCaliHeight);
    line("usCaliMaxFreq:", c.usCaliMaxFreq);
    line("usCaliPixelRawResoWidth:", c.usCaliPixelRawResoWidth);
    line("usCaliPixelRawResoHeight:", c.usCaliPixelRawResoHeight);
    line("usCaliPixelRoiStartX:", c.usCaliPixelRoiStartX);
    line("usCaliPixelRoiStartY:", c.usCaliPixelRoiStartY);
    line("ucCaliFlipMode:", c.ucCaliFlipMode);
    line("eCaliBinningMode:", c.eCaliBinningMode);
    line("ucCaliPixelLowResoStepX:", c.ucCaliPixelLowResoStepX);
    line("ucCaliPixelLowResoStepY:", c.ucCaliPixelLowResoStepY);
    line("eCaliPhaseMode:", c.eCaliPhaseMode);
}

// Shows how the sub-frames of one input frame are laid out, as indices and counts. All four
// frequency slots are printed whatever ucModFreqsNum says, so slots beyond that number have to be
// read with it in mind.
void DBG_PrintFrameDataStructure(std::FILE* fp, const GLB_FIXVAR* v) {
    if (fp == nullptr || v == nullptr) return;
    std::fputs("\nFrame structure:\n", fp);
    std::fprintf(fp, "------ ucInSubFrmsNum:      %d\n", v->ucInSubFrmsNum);
    std::fprintf(fp, "------ ucModFreqsNum:       %d\n", v->ucModFreqsNum);
    // Only the value 1 counts as yes; any other nonzero value prints No.
    std::fprintf(fp, "------ ucIsHasBgPhase:      %s\n", v->ucIsHasBgPhase == 1 ? "Yes" : "No");
    std::fprintf(fp, "------ ucIsHasGray:         %s\n", v->ucIsHasGray == 1 ? "Yes" : "No");
    std::fprintf(fp, "------ ucBgNum:             %d\n", v->ucBgNum);
    // The format pads to two characters: 3 prints as 03, while -1 already fills them and stays -1.
    std::fprintf(fp, "------ cIn1stPhaseId:       F1- %02d, F2- %02d, F3- %02d, F4- %02d\n", v->cIn1stPhaseId[0],
                 v->cIn1stPhaseId[1], v->cIn1stPhaseId[2], v->cIn1stPhaseId[3]);
    std::fprintf(fp, "------ cIn1stBgPhaseId:     F1- %02d, F2- %02d, F3- %02d, F4- %02d\n", v->cIn1stBgPhaseId[0],
                 v->cIn1stBgPhaseId[1], v->cIn1stBgPhaseId[2], v->cIn1stBgPhaseId[3]);
    std::fprintf(fp, "------ cInGrayId:           %02d\n", v->cInGrayId);
    // With one background only entry 0 is printed, with two or more entry 1 follows. Both lines
    // carry the same label, so their order tells which background is meant, and a third one would
    // not be listed.
    if (v->ucBgNum >= 1) std::fprintf(fp, "------ cInBgId:             %02d\n", v->cInBgId[0]);
    if (v->ucBgNum >= 2) std::fprintf(fp, "------ cInBgId:             %02d\n", v->cInBgId[1]);
}

// Covers up to three independent sections: a modulation frequency, gray and background. The caller
// selects them by arguments, so a gray sub-frame is logged alone by an iFreqId outside 0 to 3,
// such as -1, together with bGraySubFrm equal to 1.
void DBG_PrintEbdInfo(unsigned char ucEnable, const GLB_FIXVAR* v, const EMBEDDED_DATA_t* pstEbd, int iFreqId,
                      BBOOL bGraySubFrm, BBOOL bBgSubFrm, int iBgIndex) {
    if (ucEnable == 0) return;
    const qo::AppendFile file(kRunLogFile);
    std::FILE* fp = file.get();
    if (fp == nullptr) return;
    // The range test protects the four-entry arrays indexed by f below. The text counts from one,
    // so index 0 is shown as F1.
    if (InRange(iFreqId, 4)) {
        const int f = iFreqId;
        std::fprintf(fp, "\nEBD parameters of F%d:\n", f + 1);
        // A missing record is reported in the log only when a frequency was asked for; for gray or
        // background alone the check further down returns silently.
        if (v == nullptr) {
            std::fputs("------ Error: pstGlbFixVars == NULL\n", fp);
            return;
        }
        std::fprintf(fp, "------ Frame ID:                            %d\n", static_cast<int>(v->uiFrameID));
        std::fprintf(fp, "------ Max frequency:                       %d\n", v->iMaxFreqFromEBD);
        std::fprintf(fp, "------ F%d modulation frequency:             %.3fMHz\n", f + 1, v->fModFreqsMHZ[f]);
        std::fprintf(fp, "------ F%d integration time:                 %dus\n", f + 1, v->usPhIntTimeUS[f]);
        std::fprintf(fp, "------ F%d TSensor degree:                   %.2fdegree\n", f + 1, v->fTSensorDEG[f]);
        std::fprintf(fp, "------ F%d TDriver degree:                   %.2fdegree\n", f + 1, v->fTDriverDEG[f]);
        const int mirror = v->stWorkSensorStatus.ePixelMirrorMode;
        // The line is left out altogether when the mode has no name, so its absence means a value
        // outside 0 to 3.
        if (const char* name = NameOf(kMirrorNames, mirror)) {
            std::fprintf(fp, "------ Pixel mirror mode:                   %s(%d)\n", name, mirror);
        }
        // The lines taken from the fixed variables are already written at this point. Returning
        // here also skips the gray and background sections, even if their flags are set.
        if (pstEbd == nullptr) {
            std::fputs("------ Error: pstEbd == NULL\n", fp);
            return;
        }
        std::fprintf(fp, "------ X start:                             %d\n", pstEbd->x_start);
        std::fprintf(fp, "------ Y start:                             %d\n", pstEbd->y_start);
        std::fprintf(fp, "------ X step:                              %d\n", pstEbd->x_step);
        std::fprintf(fp, "------ Y step:                              %d\n", pstEbd->y_step);
    }
    if (v == nullptr) return;
    if (bGraySubFrm == 1) {
        std::fputs("\nEBD parameters of Gray:\n", fp);
        std::fprintf(fp, "------ Gray integration time:               %dus\n", v->usGrayIntTimeUS);
    }
    // The index must be 0 or 1, the two slots of the integration-time array; with any other index
    // the section is dropped, heading included.
    if (bBgSubFrm == 1 && InRange(iBgIndex, 2)) {
        std::fputs("\nEBD parameters of Bg:\n", fp);
        std::fprintf(fp, "------ Bg integration time:                 %dus\n", v->usBgIntTimeUS[iBgIndex]);
    }
}

// ---- Buffer-address dumps -------------------------------------------------------------------

namespace {

// Any object pointer converts to the void pointer implicitly, so the tables below need no casts.
struct AddressLine {
    const char* label;  // up to the value column
    const void* address;
};

// The number of lines is deduced from the array, so a caller adds a line just by extending its
// table. Addresses are printed and never followed, which makes null entries harmless. The step
// index is promoted to int when passed to fprintf, so it prints as a number and not as a
// character.
template <std::size_t N>
void DumpAddresses(unsigned char ucEnable, const char* title, signed char cStepIdx, const AddressLine (&lines)[N]) {
    if (ucEnable != 1) return;
    const qo::AppendFile file(kRunLogFile);
    std::FILE* fp = file.get();
    if (fp == nullptr) return;
    std::fputs(title, fp);
    std::fprintf(fp, "Step %d: \n", cStepIdx);
    for (const AddressLine& l : lines) std::fprintf(fp, "%s%p\n", l.label, l.address);
}

constexpr const char* kInGlbBuffer = "------ input void* pGlbBuffer:              ";
// One space shorter than kInGlbBuffer, so the address starts one column earlier. The background
// and gray-with-background dumps use this form, the gray and depth dumps the longer one.
constexpr const char* kInGlbBufferShort = "------ input void* pGlbBuffer:             ";
constexpr const char* kOutDatas = "------ input CORR_OUTDATAS* pstOutDatas:    ";
constexpr const char* kFixVars = "------ GLB_FIXVAR* pstGlbFixVars:           ";
constexpr const char* kOutGray = "------ CORR_OIMG* pstOutGray:               ";
constexpr const char* kOutBg = "------ CORR_OIMG* pstOutBg:                 ";

}  // namespace

// The table is filled before the enable flag is tested, which costs only a few pointer copies when
// logging is off. The other dumps built on DumpAddresses do the same.
void DBG_PrintPointerAddress_GrayInOut(unsigned char ucEnable, const void* pGlbBuffer, const CORR_OUTDATAS* pstOutDatas,
                                       const GLB_FIXVAR* pstGlbFixVars, const CORR_OIMG* pstOutGray,
                                       signed char cStepIdx) {
    const AddressLine lines[] = {
        {kInGlbBuffer, pGlbBuffer}, {kOutDatas, pstOutDatas}, {kFixVars, pstGlbFixVars}, {kOutGray, pstOutGray}};
    DumpAddresses(ucEnable, "\nPointer address of AMNIC_01(): \n", cStepIdx, lines);
}

void DBG_PrintPointerAddress_BgInOut(unsigned char ucEnable, const void* pGlbBuffer, const CORR_OUTDATAS* pstOutDatas,
                                     const GLB_FIXVAR* pstGlbFixVars, const CORR_OIMG* pstOutBg, signed char cStepIdx) {
    const AddressLine lines[] = {
        {kInGlbBufferShort, pGlbBuffer}, {kOutDatas, pstOutDatas}, {kFixVars, pstGlbFixVars}, {kOutBg, pstOutBg}};
    DumpAddresses(ucEnable, "\nPointer address of AMNIC_02(): \n", cStepIdx, lines);
}

void DBG_PrintPointerAddress_GrayBgInOut(unsigned char ucEnable, const void* pGlbBuffer,
                                         const CORR_OUTDATAS* pstOutDatas, const GLB_FIXVAR* pstGlbFixVars,
                                         const CORR_OIMG* pstOutGray, const CORR_OIMG* pstOutBg, signed char cStepIdx) {
    const AddressLine lines[] = {{kInGlbBufferShort, pGlbBuffer},
                                 {kOutDatas, pstOutDatas},
                                 {kFixVars, pstGlbFixVars},
                                 {kOutGray, pstOutGray},
                                 {kOutBg, pstOutBg}};
    DumpAddresses(ucEnable, "\nPointer address of AMNIC_03(): \n", cStepIdx, lines);
}

void DBG_PrintPointerAddress_SFInOut(unsigned char ucEnable, const void* pGlbBuffer, const CORR_OUTDATAS* pstOutDatas,
                                     const GLB_FIXVAR* pstGlbFixVars, const CORR_OIMG* const pstOutImgs[5],
                                     const void* const pOutBuffers[5], signed char cStepIdx, BBOOL bSFWorkMode) {
    // This check must come before the table, since filling it reads five entries from each array
    // even when ucEnable is off. The [5] in the parameters is not enforced by the language, so the
    // caller has to supply five entries, both times in the order depth, amplitude, flag,
    // confidence, point cloud.
    if (pstOutImgs == nullptr || pOutBuffers == nullptr) return;
    const AddressLine lines[] = {
        {kInGlbBuffer, pGlbBuffer},
        {kOutDatas, pstOutDatas},
        {kFixVars, pstGlbFixVars},
        {"------ CORR_OIMG* pstOutDepth:              ", pstOutImgs[0]},
        {"------ CORR_OIMG* pstOutAmp:                ", pstOutImgs[1]},
        {"------ CORR_OIMG* pstOutFlag:               ", pstOutImgs[2]},
        {"------ CORR_OIMG* pstOutConfidence:         ", pstOutImgs[3]},
        {"------ CORR_OIMG* pstOutPointCloud:         ", pstOutImgs[4]},
        {"------ uint16_t* pusOutDepth:               ", pOutBuffers[0]},
        {"------ uint16_t* pusOutAmp:                 ", pOutBuffers[1]},
        {"------ FLAG_PIXEL* pucOutFlag:              ", pOutBuffers[2]},
        {"------ uint8_t* pucOutConfidence:           ", pOutBuffers[3]},
        {"------ char* pcOutPointCloud:               ", pOutBuffers[4]},
    };
    // Every value of bSFWorkMode other than 1 selects the AMNIC_05 heading, which
    // DBG_PrintPointerAddress_MFImg also uses; the lines under the heading tell the two dumps
    // apart.
    DumpAddresses(ucEnable,
                  bSFWorkMode == 1 ? "\nPointer address of AMNIC_04(): \n" : "\nPointer address of AMNIC_05(): \n",
                  cStepIdx, lines);
}

// Shares its heading with DBG_PrintPointerAddress_GrayInOut, but lists the image planes instead of
// the records that describe them.
void DBG_PrintPointerAddress_GrayImg(unsigned char ucEnable, const uint16_t* pusInGray, const uint16_t* pusOutGray,
                                     signed char cStepIdx) {
    const AddressLine lines[] = {{"------ uint16_t* pusInGray:                 ", pusInGray},
                                 {"------ uint16_t* pusOutGray:                ", pusOutGray}};
    DumpAddresses(ucEnable, "\nPointer address of AMNIC_01(): \n", cStepIdx, lines);
}

void DBG_PrintPointerAddress_BgImg(unsigned char ucEnable, const uint16_t* pusInBg, const uint16_t* pusOutBg,
                                   signed char cStepIdx) {
    const AddressLine lines[] = {{"------ uint16_t* pusInBg:                   ", pusInBg},
                                 {"------ uint16_t* pusOutBg:                  ", pusOutBg}};
    DumpAddresses(ucEnable, "\nPointer address of AMNIC_02(): \n", cStepIdx, lines);
}

void DBG_PrintPointerAddress_GrayBgImg(unsigned char ucEnable, const uint16_t* pusInGray, const uint16_t* pusOutGray,
                                       const uint16_t* pusInBg, const uint16_t* pusOutBg, signed char cStepIdx) {
    const AddressLine lines[] = {{"------ uint16_t* pusInGray:                 ", pusInGray},
                                 {"------ uint16_t* pusOutGray:                ", pusOutGray},
                                 {"------ uint16_t* pusInBg:                   ", pusInBg},
                                 {"------ uint16_t* pusOutBg:                  ", pusOutBg}};
    DumpAddresses(ucEnable, "\nPointer address of AMNIC_03(): \n", cStepIdx, lines);
}

// Writes its lines directly, because their number depends on iFreqsNum and DumpAddresses needs a
// size known at compile time. Two frequencies give six lines and the fusion line; zero or less
// gives the fusion line alone.
void DBG_PrintPointerAddress_MFImg(unsigned char ucEnable, int32_t* const* ppiDepths, uint16_t* const* ppusAmps,
                                   FLAG_PIXEL* const* ppucFlags, const int32_t* piDepthFusion, int iFreqsNum,
                                   signed char cStepIdx) {
    if (ucEnable != 1 || ppiDepths == nullptr || ppusAmps == nullptr || ppucFlags == nullptr) return;
    const qo::AppendFile file(kRunLogFile);
    std::FILE* fp = file.get();
    if (fp == nullptr) return;
    std::fputs("\nPointer address of AMNIC_05(): \n", fp);
    std::fprintf(fp, "Step %d: \n", cStepIdx);
    // The per-frequency arrays hold four entries.
    for (int i = 0; i < iFreqsNum && i < 4; ++i) {
        // The bracketed numbers in these labels are fixed text, the same in every pass. The
        // frequency follows from the position of the group of three lines, the first group being
        // index 0.
        std::fprintf(fp, "------ int32_t* piThisDepth[0]:             %p\n", static_cast<const void*>(ppiDepths[i]));
        std::fprintf(fp, "------ uint16_t* pusThisAmp[1]:             %p\n", static_cast<const void*>(ppusAmps[i]));
        std::fprintf(fp, "------ FLAG_PIXEL* pucThisFlag[2]:          %p\n", static_cast<const void*>(ppucFlags[i]));
    }
    std::fprintf(fp, "------ int32_t* piDepthFusion:              %p\n", static_cast<const void*>(piDepthFusion));
}

}  // namespace NAMESPACE_CORR
