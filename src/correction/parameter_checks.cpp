#include <cstddef>
#include <cstring>

#include "base/algo_settings.h"
#include "base/log_file.h"
#include "correction/frame_layout.h"
#include "correction/parameter_checks.h"

namespace NAMESPACE_CORR {
namespace {

constexpr const char* kFixPara = "    ------ qotcorrInit() -> CORR_FIXPARA* pstFixParas -> ";
constexpr const char* kFrmPara = "    ------ qotcorrInit() -> CORR_FIXPARA* pstFixParas -> CORR_FRMPARA_FIX* pstFixFrmPara -> ";

// Log blocks of the fixed check: a header naming the bit, the field with its value, then the
// valid range or the replacement.
struct FixLog {
    std::FILE* fp;
    void Head(const char* bitName) const { qo::StreamLog(fp, "\n    %s:\n", bitName); }
    void Field(const char* prefix, const char* field, long long value) const {
        qo::StreamLog(fp, "%s%s: = %lld\n", prefix, field, value);
    }
    void Range(const char* field, long long lo, long long hi) const {
        qo::StreamLog(fp, "           %s's valid range is [%lld, %lld]\n", field, lo, hi);
    }
    // The whole block of a value outside its valid range.
    void OutOfRange(const char* bitName, const char* prefix, const char* field, long long value, long long lo,
                    long long hi) const {
        Head(bitName);
        Field(prefix, field, value);
        Range(field, lo, hi);
    }
    void Default(const char* field, const char* text) const {
        qo::StreamLog(fp, "           %s has been set to default value: %s\n", field, text);
    }
};

// Enumerations are read as their int value so out-of-range values are seen as such.
template <typename E>
bool InRange(E value, int lo, int hi) {
    const int v = static_cast<int>(value);
    return v >= lo && v <= hi;
}

// A field that must lie in [lo, hi] (read as int, so out-of-range enumerations are seen as
// such); outside it sets `bit` and logs the bit, the field with its value and the range.
template <class Record>
struct RangeRule {
    long long (*read)(const Record&);
    const char* field;
    int lo, hi;
    unsigned int bit;
    const char* bitName;
};

// A field's reader and name, and a bit with its name, each written once.
#define QO_FIELD(Record, f) [](const Record& r) -> long long { return r.f; }, #f
#define QO_BIT(bit) bit, #bit

constexpr RangeRule<CORR_FIXPARA> kSourceRules[] = {
    {QO_FIELD(CORR_FIXPARA, eUsecaseID), 1, 32, QO_BIT(CORR_INIT_FAIL_INVALID_PARA_USECASEID)},
    {QO_FIELD(CORR_FIXPARA, usInImgWidth), 1, kRawWidth, QO_BIT(CORR_INIT_FAIL_INVALID_PARA_IN_IMG_WIDTH)},
    {QO_FIELD(CORR_FIXPARA, usInImgHeight), 1, kRawHeight, QO_BIT(CORR_INIT_FAIL_INVALID_PARA_IN_IMG_HEIGHT)},
    {QO_FIELD(CORR_FIXPARA, eIsHasEbd), CORR_NO_EBD, CORR_ADDINFO_AFTER_IMG,
     QO_BIT(CORR_INIT_FAIL_INVALID_PARA_IS_HAS_EBD)},
};
constexpr RangeRule<CORR_FRMPARA_FIX> kFrameRules[] = {
    {QO_FIELD(CORR_FRMPARA_FIX, usPixelRoiStartX), 0, kRawWidth - 1,
     QO_BIT(CORR_INIT_FAIL_INVALID_PARA_PIXEL_ROI_START_XY)},
    {QO_FIELD(CORR_FRMPARA_FIX, usPixelRoiStartY), 0, kRawHeight - 1,
     QO_BIT(CORR_INIT_FAIL_INVALID_PARA_PIXEL_ROI_START_XY)},
    {QO_FIELD(CORR_FRMPARA_FIX, ePixelMirrorMode), 0, 3, QO_BIT(CORR_INIT_FAIL_INVALID_PARA_PIXEL_MIRROR_MODE)},
    {QO_FIELD(CORR_FRMPARA_FIX, ePixelPhaseMode), 0, 4, QO_BIT(CORR_INIT_FAIL_INVALID_PARA_PIXEL_PHASE_MODE)},
};
constexpr RangeRule<CORR_FIXPARA> kBinningRules[] = {
    {QO_FIELD(CORR_FIXPARA, ePixelBinningMode), 0, 4, QO_BIT(CORR_INIT_FAIL_INVALID_PARA_PIXEL_BINNING_MODE)},
};
constexpr RangeRule<CORR_FIXPARA> kPixelModeRules[] = {
    {QO_FIELD(CORR_FIXPARA, ePixelGrayBgMode), 0, 2, QO_BIT(CORR_INIT_FAIL_INVALID_PARA_PIXEL_GRAYBG_MODE)},
    {QO_FIELD(CORR_FIXPARA, usPixelGrayBgZeroValue), 0, 4096, QO_BIT(CORR_INIT_FAIL_INVALID_PARA_PIXEL_GRAYBG_MODE)},
    {QO_FIELD(CORR_FIXPARA, eHDRMode), 0, 3, QO_BIT(CORR_INIT_FAIL_INVALID_PARA_HDR_MODE)},
};

#undef QO_FIELD
#undef QO_BIT

// Applies the rules in order; returns the bits of the fields out of range.
template <class Record, std::size_t N>
unsigned int CheckRanges(const Record& r, const RangeRule<Record> (&rules)[N], const char* prefix, const FixLog& log) {
    unsigned int bits = 0;
    for (const RangeRule<Record>& rule : rules) {
        const long long value = rule.read(r);
        const int v = static_cast<int>(value);
        if (v >= rule.lo && v <= rule.hi) continue;
        bits |= rule.bit;
        log.OutOfRange(rule.bitName, prefix, rule.field, value, rule.lo, rule.hi);
    }
    return bits;
}

bool IsColumnBinning(CORR_PIXEL_BINNING_MODE mode) {
    return mode == CORR_PIXEL_BINNING_1x2 || mode == CORR_PIXEL_BINNING_2x2;
}

// Sensor: the id must name the one sensor the library knows; it also sets the frequency bounds.
bool IsKnownSensor(const CORR_FIXPARA& p) {
    return p.cSensorID[0] != '\0' && std::strncmp(p.cSensorID, "VRT7340", 7) == 0;
}

unsigned int CheckSensor(const CORR_FIXPARA& p, const FixLog& log) {
    if (IsKnownSensor(p)) return 0;
    log.Head("CORR_INIT_FAIL_INVALID_PARA_SENSORID");
    qo::StreamLog(log.fp, "%scSensorID: = %.32s\n", kFixPara, p.cSensorID);
    return CORR_INIT_FAIL_INVALID_PARA_SENSORID;
}

// Embedded-data size. A block in the burst must be declared, and no block may be smaller
// than what the parser reads from it (the record, or its add-info row of 16-bit words):
// a shorter block would make every frame read past the caller's buffer. Nor may it be larger
// than a few image rows, which no sensor delivers.
unsigned int CheckEbdBytes(const CORR_FIXPARA& p, const FixLog& log) {
    const bool ebdInBurst = p.eIsHasEbd == CORR_EBD_BEFORE_IMG || p.eIsHasEbd == CORR_EBD_AFTER_IMG ||
                            p.eIsHasEbd == CORR_ADDINFO_AFTER_IMG;
    const unsigned int ebdRead = p.eIsHasEbd == CORR_ADDINFO_AFTER_IMG ? kEbdAddInfoBytes : kEbdRecordBytes;
    const bool ebdDeclared = ebdInBurst || (p.eIsHasEbd == CORR_EBD_INDEPENDENT && p.uiEbdBytes != 0);
    if (ebdDeclared && (p.uiEbdBytes < ebdRead || p.uiEbdBytes > kEbdMaxBytes)) {
        log.OutOfRange("CORR_INIT_FAIL_INVALID_PARA_EBD_BYTES", kFixPara,
                       "uiEbdBytes", p.uiEbdBytes, ebdRead, kEbdMaxBytes);
        return CORR_INIT_FAIL_INVALID_PARA_EBD_BYTES;
    }
    if (ebdInBurst && p.uiEbdBytes % 2 != 0) {
        // Blocks inside the burst shift every image that follows one (all of them before the
        // image, every later sub-frame in one buffer after it): an odd size would leave the
        // 16-bit images off their 2-byte boundary.
        log.Head("CORR_INIT_FAIL_INVALID_PARA_EBD_BYTES");
        log.Field(kFixPara, "uiEbdBytes", p.uiEbdBytes);
        qo::StreamLog(log.fp, "           uiEbdBytes must be even when the blocks lie in the burst\n");
        return CORR_INIT_FAIL_INVALID_PARA_EBD_BYTES;
    }
    return 0;
}

// The fixed frame record's own fields: the use case's frequencies and the geometry rules.
unsigned int CheckFrameRecord(const CORR_FIXPARA& p, const FixLog& log) {
    unsigned int fail = 0;
    const CORR_FRMPARA_FIX& frame = *p.pstFixFrmPara;
    const int id = p.eUsecaseID;
    const int freqs = GLB_GetThisUsecaseModFreqsNum(static_cast<unsigned char>(id >= 0 && id <= 32 ? id : 0));
    // An unknown sensor has no valid frequency at all.
    const bool knownSensor = IsKnownSensor(p);
    const double upper = knownSensor ? 321.0 : 0.0;
    for (int f = 0; f < freqs; ++f) {
        const double mhz = frame.fModFreqMHZ[f];
        if (mhz >= 0.000001 && mhz <= upper) continue;  // NaN fails too
        fail |= CORR_INIT_FAIL_INVALID_PARA_MOD_FREQ;
        log.Head("CORR_INIT_FAIL_INVALID_PARA_MOD_FREQ");
        qo::StreamLog(log.fp, "%sfModFreqMHZ[%d]: = %f\n", kFrmPara, f, mhz);
        // The bounds printed are those of the sensor's divider table as once documented.
        if (knownSensor) {
            qo::StreamLog(log.fp, "           VRT7340 valid range: %d/%d MHz ~ %d/%d MHz)\n", 960, 32, 960, 3);
        }
    }
    return fail | CheckRanges(frame, kFrameRules, kFrmPara, log);
}

// Frame source: the fixed frame record, or embedded data in every frame. The frame record's
// own fields are checked only when it is in use and present.
unsigned int CheckFrameSource(const CORR_FIXPARA& p, const FixLog& log) {
    if (p.ucEnableFixFrmPara == 1) {
        if (p.pstFixFrmPara != nullptr) return CheckFrameRecord(p, log);
        log.Head("CORR_INIT_FAIL_INVALID_PARA_FIX_FRM_PARA");
        qo::StreamLog(log.fp, "%spstFixFrmPara: invalid\n", kFixPara);
        return CORR_INIT_FAIL_INVALID_PARA_FIX_FRM_PARA;
    }
    if (p.eIsHasEbd != CORR_NO_EBD && p.uiEbdBytes != 0) return 0;
    log.Head("CORR_INIT_FAIL_INVALID_PARA_ENABLE_FIX_FRM_PARA");
    qo::StreamLog(log.fp, "%sucEnableFixFrmPara: = FALSE\n", kFixPara);
    qo::StreamLog(log.fp, "           but No Valid EBD: uiEbdBytes = %d, ucIsHasEbd = %d\n",
                  static_cast<int>(p.uiEbdBytes), static_cast<int>(p.eIsHasEbd));
    return CORR_INIT_FAIL_INVALID_PARA_ENABLE_FIX_FRM_PARA;
}

// Binning, phase count, gray/background coding and HDR mode.
unsigned int CheckPixelModes(const CORR_FIXPARA& p, const FixLog& log) {
    unsigned int fail = CheckRanges(p, kBinningRules, kFixPara, log);
    if (p.ucDepthPhaseNum != 2 && p.ucDepthPhaseNum != 4) {
        fail |= CORR_INIT_FAIL_INVALID_PARA_DEPTH_PHASE_NUM;
        log.Head("CORR_INIT_FAIL_INVALID_PARA_DEPTH_PHASE_NUM");
        log.Field(kFixPara, "ucDepthPhaseNum", p.ucDepthPhaseNum);
        qo::StreamLog(log.fp, "           ucDepthPhaseNum's valid range is [2 or 4]\n");
    }
    return fail | CheckRanges(p, kPixelModeRules, kFixPara, log);
}

// Byte swap and right shift of the raw data: out of range they are switched off.
unsigned int CorrectDataBits(CORR_FIXPARA& p, const FixLog& log) {
    unsigned int abnormal = 0;
    if (p.ucEnableDataSwapHighLowBits > 1) {
        abnormal |= CORR_INIT_ABNORMAL_INVALID_PARA_ENABLE_DATA_SWAP_BITS;
        log.Head("CORR_INIT_ABNORMAL_INVALID_PARA_ENABLE_DATA_SWAP_BITS");
        log.Field(kFixPara, "ucEnableDataSwapHighLowBits", p.ucEnableDataSwapHighLowBits);
        p.ucEnableDataSwapHighLowBits = 0;
        log.Default("ucEnableDataSwapHighLowBits", "FALSE (0)");
    }
    if (p.ucDataRightShiftBits > 16) {
        abnormal |= CORR_INIT_ABNORMAL_INVALID_PARA_DATA_RIGHT_SHIFT_BITS;
        log.OutOfRange("CORR_INIT_ABNORMAL_INVALID_PARA_DATA_RIGHT_SHIFT_BITS", kFixPara,
                       "ucDataRightShiftBits", p.ucDataRightShiftBits, 0, 16);
        p.ucDataRightShiftBits = 0;
        log.Default("ucDataRightShiftBits", "0");
    }
    return abnormal;
}

// Output size: the input size, or half its width under column binning. A halved width
// without column binning is refused: the gray and background copies write the input width.
// A one-column input has no half: its empty output is refused as well.
unsigned int CheckOutputSize(const CORR_FIXPARA& p, const FixLog& log) {
    unsigned int fail = 0;
    const bool halvedWidthOk =
        IsColumnBinning(p.ePixelBinningMode) && p.usOutImgWidth == p.usInImgWidth / 2 && p.usOutImgWidth >= 1;
    if (p.usOutImgWidth != p.usInImgWidth && !halvedWidthOk) {
        fail |= CORR_INIT_FAIL_INVALID_PARA_OUT_IMG_WIDTH;
        log.Head("CORR_INIT_FAIL_INVALID_PARA_OUT_IMG_WIDTH");
        log.Field(kFixPara, "usOutImgWidth", p.usOutImgWidth);
        qo::StreamLog(log.fp, "           usOutImgWidth's valid range is: %d(when no digital binning) or %d(when digital binning)\n",
                      p.usInImgWidth, p.usInImgWidth / 2);
    }
    if (p.usOutImgHeight != p.usInImgHeight) {
        fail |= CORR_INIT_FAIL_INVALID_PARA_OUT_IMG_HEIGHT;
        log.OutOfRange("CORR_INIT_FAIL_INVALID_PARA_OUT_IMG_HEIGHT", kFixPara,
                       "usOutImgHeight", p.usOutImgHeight, p.usInImgHeight, p.usInImgHeight);
    }
    return fail;
}

struct BufferTypeRule {
    OUT_IMAGE_BUFFER_TYPE CORR_FIXPARA::* field;
    const char* name;
    unsigned int bit;
    const char* bitName;
};
constexpr BufferTypeRule kBufferTypes[] = {
    {&CORR_FIXPARA::eOutBufferType_PointCloud, "eOutBufferType_PointCloud",
     CORR_INIT_ABNORMAL_INVALID_PARA_OUT_BUFFER_TYPE_PC, "CORR_INIT_ABNORMAL_INVALID_PARA_OUT_BUFFER_TYPE_PC"},
    {&CORR_FIXPARA::eOutBufferType_Depth, "eOutBufferType_Depth",
     CORR_INIT_ABNORMAL_INVALID_PARA_OUT_BUFFER_TYPE_DEPTH, "CORR_INIT_ABNORMAL_INVALID_PARA_OUT_BUFFER_TYPE_DEPTH"},
    {&CORR_FIXPARA::eOutBufferType_Amp, "eOutBufferType_Amp",
     CORR_INIT_ABNORMAL_INVALID_PARA_OUT_BUFFER_TYPE_AMP, "CORR_INIT_ABNORMAL_INVALID_PARA_OUT_BUFFER_TYPE_AMP"},
    {&CORR_FIXPARA::eOutBufferType_Gray, "eOutBufferType_Gray",
     CORR_INIT_ABNORMAL_INVALID_PARA_OUT_BUFFER_TYPE_GRAY, "CORR_INIT_ABNORMAL_INVALID_PARA_OUT_BUFFER_TYPE_GRAY"},
    {&CORR_FIXPARA::eOutBufferType_Bg, "eOutBufferType_Bg", CORR_INIT_ABNORMAL_INVALID_PARA_OUT_BUFFER_TYPE_BG,
     "CORR_INIT_ABNORMAL_INVALID_PARA_OUT_BUFFER_TYPE_BG"},
    {&CORR_FIXPARA::eOutBufferType_Confidence, "eOutBufferType_Confidence",
     CORR_INIT_ABNORMAL_INVALID_PARA_OUT_BUFFER_TYPE_CONFI, "CORR_INIT_ABNORMAL_INVALID_PARA_OUT_BUFFER_TYPE_CONFI"},
    {&CORR_FIXPARA::eOutBufferType_Flag, "eOutBufferType_Flag",
     CORR_INIT_ABNORMAL_INVALID_PARA_OUT_BUFFER_TYPE_FLAG, "CORR_INIT_ABNORMAL_INVALID_PARA_OUT_BUFFER_TYPE_FLAG"},
};

// Output buffer types out of range become the library's own buffers.
unsigned int CorrectBufferTypes(CORR_FIXPARA& p, const FixLog& log) {
    unsigned int abnormal = 0;
    for (const BufferTypeRule& rule : kBufferTypes) {
        OUT_IMAGE_BUFFER_TYPE& type = p.*rule.field;
        if (InRange(type, OIMG_BUFFER_NULL, OIMG_BUFFER_INNER)) continue;
        abnormal |= rule.bit;
        log.Head(rule.bitName);
        log.Field(kFixPara, rule.name, type);
        log.Range(rule.name, OIMG_BUFFER_NULL, OIMG_BUFFER_INNER);
        type = OIMG_BUFFER_INNER;
        log.Default(rule.name, "OIMG_BUFFER_INNER (2)");
    }
    return abnormal;
}

// Value types: two allowed values, listed in the log, and a default.
unsigned int CorrectValueTypes(CORR_FIXPARA& p, const FixLog& log) {
    unsigned int abnormal = 0;
    const auto checkValueType = [&](auto& field, auto replacement, unsigned int bit, const char* bitName,
                                    const char* name, const char* option0, const char* option1) {
        if (InRange(field, 0, 1)) return;
        abnormal |= bit;
        log.Head(bitName);
        log.Field(kFixPara, name, field);
        qo::StreamLog(log.fp, "                %s\n", option0);
        qo::StreamLog(log.fp, "                %s\n", option1);
        field = replacement;
        qo::StreamLog(log.fp, "           %s has been set to default value: %d\n", name, static_cast<int>(field));
    };
    checkValueType(p.eOutDepthValueType, DEPTH_VALUE_XYZ, CORR_INIT_ABNORMAL_INVALID_PARA_OUT_DEPTH_VALUE_TYPE,
                   "CORR_INIT_ABNORMAL_INVALID_PARA_OUT_DEPTH_VALUE_TYPE", "eOutDepthValueType", "DEPTH_VALUE_XYR (0)",
                   "DEPTH_VALUE_XYZ (1)");
    checkValueType(p.eOutDepthType, DEPTH_TYPE_UINT16, CORR_INIT_ABNORMAL_INVALID_PARA_OUT_DEPTH_TYPE,
                   "CORR_INIT_ABNORMAL_INVALID_PARA_OUT_DEPTH_TYPE", "eOutDepthType", "DEPTH_TYPE_UINT16  (0)",
                   "DEPTH_TYPE_DEPTH16 (1)");
    checkValueType(p.eOutPointCloudType, PC_TYPE_PC32F, CORR_INIT_ABNORMAL_INVALID_PARA_OUT_POINT_CLOUE_TYPE,
                   "CORR_INIT_ABNORMAL_INVALID_PARA_OUT_POINT_CLOUE_TYPE", "eOutPointCloudType",
                   "PC_TYPE_PC32F             (0)", "PC_TYPE_DEPTH_POINT_CLOUD (1)");
    return abnormal;
}

}  // namespace

void PRE_CheckFixedParas(CORR_FIXPARA* pstFixParas, unsigned int* puiInitSuccFlag,
                         unsigned int* puiInitAbnormalFlag, std::FILE* fpLog) {
    unsigned int fail = 0, abnormal = 0;
    const FixLog log{fpLog};
    if (pstFixParas == nullptr) {
        fail |= CORR_INIT_FAIL_INVALID_FIXPARA_POINTER;
        log.Head("CORR_INIT_FAIL_INVALID_FIXPARA_POINTER");
        qo::StreamLog(fpLog, "      ------ qotcorrInit() -> CORR_FIXPARA* pstFixParas: = NULL\n");
    } else {
        // Each step logs its own findings; the order of the steps is the order of the log.
        CORR_FIXPARA& p = *pstFixParas;
        fail |= CheckSensor(p, log);
        fail |= CheckRanges(p, kSourceRules, kFixPara, log);
        fail |= CheckEbdBytes(p, log);
        fail |= CheckFrameSource(p, log);
        fail |= CheckPixelModes(p, log);
        abnormal |= CorrectDataBits(p, log);
        fail |= CheckOutputSize(p, log);
        abnormal |= CorrectBufferTypes(p, log);
        abnormal |= CorrectValueTypes(p, log);
        if (p.pcInCaliParas == nullptr) {
            abnormal |= CORR_INIT_ABNORMAL_INVALID_IN_CALI_PARAS_POINTER;
            log.Head("CORR_INIT_ABNORMAL_INVALID_IN_CALI_PARAS_POINTER");
            qo::StreamLog(fpLog, "%spcInCaliParas: invalid\n", kFixPara);
        }
    }
    if (puiInitSuccFlag != nullptr) *puiInitSuccFlag |= fail;
    if (puiInitAbnormalFlag != nullptr) *puiInitAbnormalFlag |= abnormal;
}

void PRE_SetDefaultFixedParas(CORR_FIXPARA* /*pstFixParas*/) {}

// ---------------------------------------------------------------------------------------------
// Dynamic record
// ---------------------------------------------------------------------------------------------

namespace {

using qo::CorrSetting;

// The order the fields are checked and logged in: the leading switches, the AE thresholds, the
// trailing switches and the fusion threshold.
constexpr const qo::AlgoSetting* kCheckOrder[] = {
    &CorrSetting("ucEnableCorrBP"),
    &CorrSetting("ucEnableCorrLen"),
    &CorrSetting("ucEnableCorrT"),
    &CorrSetting("ucEnableCorrOFS"),
    &CorrSetting("ucEnableCorrFPPN"),
    &CorrSetting("ucEnableCorrWig"),
    &CorrSetting("ucEnableCorrFPN"),
    &CorrSetting("ucEnableCorrLUMA"),
    &CorrSetting("ucEnableCorrMask"),
    &CorrSetting("ucEnableLenFillInvalidPixels"),
    &CorrSetting("ucEnableLenCutInalidPixels"),
    &CorrSetting("ucEnableCorrOffset"),
    &CorrSetting("ucEnableCorrSingleDepth"),
    &CorrSetting("ucEnableAE"),
    &CorrSetting("usAEOverExposureThres"),
    &CorrSetting("usAEOptAmpThres"),
    &CorrSetting("usAEContrast"),
    &CorrSetting("ucEnableDeMotionBlur"),
    &CorrSetting("ucEnableRegistration"),
    &CorrSetting("ucEnableDeALI"),
    &CorrSetting("fFusionErrorExpandMinTsh"),
};

static_assert(qo::NamesEachOnce(kCheckOrder,
                                [](const qo::AlgoSetting& s) { return s.corr.check != qo::CorrCheck::None; }),
              "every checked correction setting once in kCheckOrder");

// "无效的输入动态配置参数-" in GBK
#define QO_INVALID_DYNPARA_HEAD                                                                 \
    "\n    CORR_ARITH_ABNORMAL_INVALID_DYNPARA: "                                               \
    "\xCE\xDE\xD0\xA7\xB5\xC4\xCA\xE4\xC8\xEB\xB6\xAF\xCC\xAC\xC5\xE4\xD6\xC3\xB2\xCE\xCA\xFD-"

constexpr const char* kDefaultLog = "    ------ %s has been set to default value: %s\n";

// Valid from 0.000001 to 0.501 with a tolerance of 0.000001; NaN is invalid as well.
bool CheckFusionThreshold(CORR_DYNPARA& p, std::FILE* fp) {
    const float tsh = p.fFusionErrorExpandMinTsh;
    if (tsh - 0.501f <= 0.000001f && tsh >= 0.000001f) return false;
    qo::StreamLog(fp, QO_INVALID_DYNPARA_HEAD "fFusionErrorExpandMinTsh (%.2f) (> %.3f)\n", static_cast<double>(tsh),
                  0.501);
    p.fFusionErrorExpandMinTsh = kFusionErrorExpandMinTshDefault;
    qo::StreamLog(fp, kDefaultLog, "fFusionErrorExpandMinTsh", "0.3");
    return true;
}

// One field by its row's rule; true when it was replaced.
bool CheckField(CORR_DYNPARA& p, const qo::CorrSide& c, std::FILE* fp) {
    if (c.check == qo::CorrCheck::FusionThreshold) return CheckFusionThreshold(p, fp);
    const int value = c.field.get(p);
    const int max = c.check == qo::CorrCheck::Switch ? 1 : c.max;
    if (value <= max && (c.min == qo::kUnset || value >= c.min)) return false;
    const char* logName = c.logName != nullptr ? c.logName : c.name;
    if (c.min == qo::kUnset) {
        qo::StreamLog(fp, QO_INVALID_DYNPARA_HEAD "%s (%d) (> %d)\n", logName, value, max);
    } else {
        qo::StreamLog(fp, QO_INVALID_DYNPARA_HEAD "%s (%d) ", logName, value);
        qo::StreamLog(fp, c.rangeLog, c.min, c.max);
    }
    c.field.set(p, c.libDefault);
    if (c.check == qo::CorrCheck::Switch) {
        qo::StreamLog(fp, kDefaultLog, c.name, c.libDefault == 1 ? "TRUE (1)" : "FALSE (0)");
    } else {
        qo::StreamLog(fp, "    ------ %s has been set to default value: %d\n", c.name, c.libDefault);
    }
    return true;
}

#undef QO_INVALID_DYNPARA_HEAD

}  // namespace

void PRE_CheckDynamicParasAndCorrect(CORR_DYNPARA* pstDynParas, unsigned int* /*puiSuccFlag*/,
                                     unsigned int* puiAbnormalFlag, std::FILE* fpLog) {
    if (pstDynParas == nullptr) return;
    unsigned int abnormal = 0;
    for (const qo::AlgoSetting* s : kCheckOrder) {
        if (CheckField(*pstDynParas, s->corr, fpLog)) abnormal |= CORR_ARITH_ABNORMAL_INVALID_DYNPARA;
    }
    if (puiAbnormalFlag != nullptr) *puiAbnormalFlag |= abnormal;
}

void PRE_SetDefaultDynamicParas(CORR_DYNPARA* pstDynParas) {
    if (pstDynParas == nullptr) return;
    // fFusionErrorExpandMinTsh has no default: it keeps its value, the caller's record decides it.
    for (const qo::AlgoSetting& s : qo::kAlgoSettings) {
        const qo::CorrSide& c = s.corr;
        if (c.field.set != nullptr && c.libDefault != qo::kUnset) c.field.set(*pstDynParas, c.libDefault);
    }
}

}  // namespace NAMESPACE_CORR
