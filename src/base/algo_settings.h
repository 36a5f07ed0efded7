// The settings of "ConfigAlgorithm.json", one row each, from the file's key to the field of the
// library record it ends in: the key's section, name, kind and built-in default, the runtime's
// member of AlgoCfgParams, and for a setting the post-processing library receives, its member of
// PP_DYNPARA with the library's own default and its check. The runtime's reader, the
// post-processing stage's mapping, the library's defaults and checks and the camera's default text
// are all driven by these rows; where an order is pinned (the file's keys, the check, the printed
// record, the default text), it is a list of row references kept by its user. They live here,
// below all of those users, so that a setting and its default are written down once. A setting
// of the correction stage has only the file's side here: the stage maps it into the correction
// library's record itself (src/sdk/cali_algo.cpp).
//
// Adding a post-processing setting: its member of the public record, its member of AlgoCfgParams,
// one row below, and its place in the check order (src/postproc/dynamic_params.cpp) and the print
// order (src/postproc/diagnostics.cpp) when it has a check or is printed.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <type_traits>

#include "qo_postproc.h"

namespace QoSdk {

// Algorithm record: one field of 32 bits per row of kAlgoSettings, in file-key order (54 today).
// Flags hold 0 or 1. The stages copy it and compare parts of it bytewise (the correction part up
// to ppOutPointCloud, the post-processing part up to useCorrParams), so it stays a plain
// array-like record.
struct AlgoCfgParams {
    int32_t outPointCloud;
    int32_t outConfidence;
    int32_t outPointCloudType;
    int32_t outDepthValueType;
    int32_t outDepthDataType;
    int32_t corrBP;
    int32_t corrLens;
    int32_t corrTemp;
    int32_t corrOffsetAuto;
    int32_t corrFPPN;
    int32_t corrWig;
    int32_t corrFPN;
    int32_t corrLUMA;
    int32_t corrMask;
    int32_t deMotionBlur;
    int32_t fillInvalidPixels;
    int32_t cutInvalidPixels;
    int32_t corrOffsetManual;
    int32_t f1CorrOffset;
    int32_t f2CorrOffset;
    int32_t f3CorrOffset;
    int32_t f4CorrOffset;
    int32_t sfDeAliasing;
    int32_t presetMaxDist;
    int32_t detectWB;
    int32_t fusErrExpMinTsh;
    int32_t ae;
    int32_t antiAliCorr;
    int32_t registration;
    int32_t ppOutPointCloud;
    int32_t ppOutConfidence;
    int32_t ppOutFlag;
    int32_t ppOutPointCloudType;
    int32_t ppOutDepthValueType;
    int32_t ppOutDepthDataType;
    int32_t ppOutGrayDataType;
    int32_t tDenoiseLevel_Depth;
    int32_t sDenoiseLevel_Depth;
    int32_t tDenoiseMethod_Depth;
    int32_t sDenoiseMethod_Depth;
    int32_t tDenoiseLevel_Gray;
    int32_t sDenoiseLevel_Gray;
    int32_t tDenoiseMethod_Gray;
    int32_t sDenoiseMethod_Gray;
    int32_t eRDOLvl;
    int32_t deFlyPixelStyle;
    int32_t deHoles;
    int32_t thRepairLowConfidence;
    int32_t antiALI;
    int32_t antiMCI;
    int32_t validDistMin;
    int32_t validDistMax;
    int32_t useCorrParams;
    int32_t usePostProcParams;
};

}  // namespace QoSdk

namespace qo {

// How a key is read: a flag with the boolean words, an integer in base 10.
enum class KeyKind { Flag, Integer };

// "Not given" in a row's optional columns.
inline constexpr int kUnset = INT_MIN;

// A member of PP_DYNPARA read and written as an int. Writing keeps the low bits the member holds
// (a byte keeps the low byte, a distance the low 16 bits), as the stage's mapping always did.
struct PpField {
    int (*get)(const PP_DYNPARA&) = nullptr;
    void (*set)(PP_DYNPARA&, int) = nullptr;
};

template <auto Member>
constexpr PpField PpMember() {
    using T = std::remove_cvref_t<decltype(PP_DYNPARA{}.*Member)>;
    return {[](const PP_DYNPARA& p) { return static_cast<int>(p.*Member); },
            [](PP_DYNPARA& p, int v) { p.*Member = static_cast<T>(v); }};
}

// Names the log gives a replacement value of an enumerated field.
inline const char* DenoiseLevelName(int v) {
    static constexpr const char* kNames[] = {"PP_DENOISE_LEVEL_0", "PP_DENOISE_LEVEL_1", "PP_DENOISE_LEVEL_2",
                                             "PP_DENOISE_LEVEL_3", "PP_DENOISE_LEVEL_4", "PP_DENOISE_LEVEL_5"};
    return v >= 0 && v <= 5 ? kNames[v] : "";
}
inline const char* TDenoiseMethodName(int v) {
    return v == PP_TDENOISE_METHOD_MF ? "PP_TDENOISE_METHOD_MF" : v == PP_TDENOISE_METHOD_FIR ? "PP_TDENOISE_METHOD_FIR" : "";
}
inline const char* SDenoiseMethodName(int v) {
    return v == PP_SDENOISE_METHOD_MF    ? "PP_SDENOISE_METHOD_MF"
           : v == PP_SDENOISE_METHOD_BF  ? "PP_SDENOISE_METHOD_BF"
           : v == PP_SDENOISE_METHOD_NLM ? "PP_SDENOISE_METHOD_NLM"
                                         : "";
}

struct AlgoSetting {
    // The file's side.
    const char* section;
    const char* key;
    KeyKind kind;
    int32_t QoSdk::AlgoCfgParams::* runtime;
    int keyDefault = kUnset;  // built-in default of the key; kUnset: the library's default
    // The post-processing library's side; left out for a setting it does not receive.
    const char* name = nullptr;  // the PP_DYNPARA member, as the library's logs name it; given with `field`
    PpField field = {};
    int libDefault = kUnset;  // what the library's defaults write; kUnset: not written
    int max = kUnset;         // a value above it is replaced; kUnset: any value is kept
    int fix = kUnset;         // the replacement; kUnset: the library's default
    unsigned int bit = 0;     // the abnormal bit a replacement sets, and its name
    const char* bitName = nullptr;
    const char* (*valueName)(int) = nullptr;  // how the log names the replacement; null: a number
};

constexpr int KeyDefault(const AlgoSetting& s) { return s.keyDefault != kUnset ? s.keyDefault : s.libDefault; }
constexpr int Replacement(const AlgoSetting& s) { return s.fix != kUnset ? s.fix : s.libDefault; }

namespace algo_rows {

using A = QoSdk::AlgoCfgParams;
using P = PP_DYNPARA;

inline constexpr AlgoSetting kRows[] = {
    {"OutPutParams", "OutPointCloud", KeyKind::Flag, &A::outPointCloud, 0},
    {"OutPutParams", "OutConfidence", KeyKind::Flag, &A::outConfidence, 1},
    {"OutPutParams", "OutPointCloudType", KeyKind::Integer, &A::outPointCloudType, 0},
    {"OutPutParams", "OutDepthValueType", KeyKind::Integer, &A::outDepthValueType, 1},
    {"OutPutParams", "OutDepthDataType", KeyKind::Integer, &A::outDepthDataType, 0},
    {"CorrParams", "CorrBP", KeyKind::Flag, &A::corrBP, 1},
    {"CorrParams", "CorrLens", KeyKind::Flag, &A::corrLens, 1},
    {"CorrParams", "CorrTemp", KeyKind::Flag, &A::corrTemp, 1},
    {"CorrParams", "CorrOffsetAuto", KeyKind::Flag, &A::corrOffsetAuto, 0},
    {"CorrParams", "CorrFPPN", KeyKind::Flag, &A::corrFPPN, 1},
    {"CorrParams", "CorrWig", KeyKind::Flag, &A::corrWig, 1},
    {"CorrParams", "CorrFPN", KeyKind::Flag, &A::corrFPN, 0},
    {"CorrParams", "CorrLUMA", KeyKind::Flag, &A::corrLUMA, 0},
    {"CorrParams", "CorrMask", KeyKind::Flag, &A::corrMask, 0},
    {"CorrParams", "DeMotionBlur", KeyKind::Flag, &A::deMotionBlur, 0},
    {"CorrParams", "FillInvalidPixels", KeyKind::Flag, &A::fillInvalidPixels, 1},
    {"CorrParams", "CutInvalidPixels", KeyKind::Flag, &A::cutInvalidPixels, 1},
    {"CorrParams", "CorrOffsetManual", KeyKind::Flag, &A::corrOffsetManual, 0},
    {"CorrParams", "F1CorrOffset", KeyKind::Integer, &A::f1CorrOffset, 0},
    {"CorrParams", "F2CorrOffset", KeyKind::Integer, &A::f2CorrOffset, 0},
    {"CorrParams", "F3CorrOffset", KeyKind::Integer, &A::f3CorrOffset, 0},
    {"CorrParams", "F4CorrOffset", KeyKind::Integer, &A::f4CorrOffset, 0},
    {"FusionParams", "SFDeAliasing", KeyKind::Flag, &A::sfDeAliasing, 0},
    {"FusionParams", "PresetMaxDist", KeyKind::Integer, &A::presetMaxDist, 4000},
    {"FusionParams", "DetectWB", KeyKind::Flag, &A::detectWB, 0},
    {"FusionParams", "FusErrExpMinTsh", KeyKind::Integer, &A::fusErrExpMinTsh, 30},
    {"OthersParams", "AE", KeyKind::Flag, &A::ae, 0},
    {"OthersParams", "AntiAliCorr", KeyKind::Flag, &A::antiAliCorr, 1},
    {"OthersParams", "Registration", KeyKind::Flag, &A::registration, 1},
    // Kept by the handle's point-cloud module only when set at init; neither defaulted nor checked.
    {.section = "OutPutParamsPP", .key = "OutPointCloud", .kind = KeyKind::Flag, .runtime = &A::ppOutPointCloud,
     .keyDefault = 0, .name = "ucEnableOutPointCloud", .field = PpMember<&P::ucEnableOutPointCloud>()},
    {"OutPutParamsPP", "OutConfidence", KeyKind::Flag, &A::ppOutConfidence, 1},
    {"OutPutParamsPP", "OutFlag", KeyKind::Flag, &A::ppOutFlag, 1},
    {"OutPutParamsPP", "OutPointCloudType", KeyKind::Integer, &A::ppOutPointCloudType, 0},
    {"OutPutParamsPP", "OutDepthValueType", KeyKind::Integer, &A::ppOutDepthValueType, 1},
    {"OutPutParamsPP", "OutDepthDataType", KeyKind::Integer, &A::ppOutDepthDataType, 0},
    {"OutPutParamsPP", "OutGrayDataType", KeyKind::Integer, &A::ppOutGrayDataType, 1},
    {.section = "DenoisingParams", .key = "TDenoiseLevel_Depth", .kind = KeyKind::Integer,
     .runtime = &A::tDenoiseLevel_Depth, .name = "eTDenoiseLvl_Depth", .field = PpMember<&P::eTDenoiseLvl_Depth>(),
     .libDefault = PP_DENOISE_LEVEL_3, .max = PP_DENOISE_LEVEL_5, .bit = PP_ARITH_ABNORMAL_INVALID_DYNPARA_TDENOISE_LVL,
     .bitName = "PP_ARITH_ABNORMAL_INVALID_DYNPARA_TDENOISE_LVL", .valueName = DenoiseLevelName},
    {.section = "DenoisingParams", .key = "SDenoiseLevel_Depth", .kind = KeyKind::Integer,
     .runtime = &A::sDenoiseLevel_Depth, .name = "eSDenoiseLvl_Depth", .field = PpMember<&P::eSDenoiseLvl_Depth>(),
     .libDefault = PP_DENOISE_LEVEL_3, .max = PP_DENOISE_LEVEL_5, .bit = PP_ARITH_ABNORMAL_INVALID_DYNPARA_SDENOISE_LVL,
     .bitName = "PP_ARITH_ABNORMAL_INVALID_DYNPARA_SDENOISE_LVL", .valueName = DenoiseLevelName},
    {.section = "DenoisingParams", .key = "TDenoiseMethod_Depth", .kind = KeyKind::Integer,
     .runtime = &A::tDenoiseMethod_Depth, .name = "eTDenoiseMethod_Depth",
     .field = PpMember<&P::eTDenoiseMethod_Depth>(), .libDefault = PP_TDENOISE_METHOD_FIR,
     .max = PP_TDENOISE_METHOD_FIR, .bit = PP_ARITH_ABNORMAL_INVALID_DYNPARA_TDENOISE_METHOD,
     .bitName = "PP_ARITH_ABNORMAL_INVALID_DYNPARA_TDENOISE_METHOD", .valueName = TDenoiseMethodName},
    {.section = "DenoisingParams", .key = "SDenoiseMethod_Depth", .kind = KeyKind::Integer,
     .runtime = &A::sDenoiseMethod_Depth, .name = "eSDenoiseMethod_Depth",
     .field = PpMember<&P::eSDenoiseMethod_Depth>(), .libDefault = PP_SDENOISE_METHOD_BF,
     .max = PP_SDENOISE_METHOD_NLM, .bit = PP_ARITH_ABNORMAL_INVALID_DYNPARA_SDENOISE_METHOD,
     .bitName = "PP_ARITH_ABNORMAL_INVALID_DYNPARA_SDENOISE_METHOD", .valueName = SDenoiseMethodName},
    // The gray levels default to 1 but, out of range, become 3 like the depth levels.
    {.section = "DenoisingParams", .key = "TDenoiseLevel_Gray", .kind = KeyKind::Integer,
     .runtime = &A::tDenoiseLevel_Gray, .name = "eTDenoiseLvl_Gray", .field = PpMember<&P::eTDenoiseLvl_Gray>(),
     .libDefault = PP_DENOISE_LEVEL_1, .max = PP_DENOISE_LEVEL_5, .fix = PP_DENOISE_LEVEL_3,
     .bit = PP_ARITH_ABNORMAL_INVALID_DYNPARA_TDENOISE_LVL, .bitName = "PP_ARITH_ABNORMAL_INVALID_DYNPARA_TDENOISE_LVL",
     .valueName = DenoiseLevelName},
    {.section = "DenoisingParams", .key = "SDenoiseLevel_Gray", .kind = KeyKind::Integer,
     .runtime = &A::sDenoiseLevel_Gray, .name = "eSDenoiseLvl_Gray", .field = PpMember<&P::eSDenoiseLvl_Gray>(),
     .libDefault = PP_DENOISE_LEVEL_1, .max = PP_DENOISE_LEVEL_5, .fix = PP_DENOISE_LEVEL_3,
     .bit = PP_ARITH_ABNORMAL_INVALID_DYNPARA_SDENOISE_LVL, .bitName = "PP_ARITH_ABNORMAL_INVALID_DYNPARA_SDENOISE_LVL",
     .valueName = DenoiseLevelName},
    {.section = "DenoisingParams", .key = "TDenoiseMethod_Gray", .kind = KeyKind::Integer,
     .runtime = &A::tDenoiseMethod_Gray, .name = "eTDenoiseMethod_Gray", .field = PpMember<&P::eTDenoiseMethod_Gray>(),
     .libDefault = PP_TDENOISE_METHOD_FIR, .max = PP_TDENOISE_METHOD_FIR,
     .bit = PP_ARITH_ABNORMAL_INVALID_DYNPARA_TDENOISE_METHOD,
     .bitName = "PP_ARITH_ABNORMAL_INVALID_DYNPARA_TDENOISE_METHOD", .valueName = TDenoiseMethodName},
    {.section = "DenoisingParams", .key = "SDenoiseMethod_Gray", .kind = KeyKind::Integer,
     .runtime = &A::sDenoiseMethod_Gray, .name = "eSDenoiseMethod_Gray", .field = PpMember<&P::eSDenoiseMethod_Gray>(),
     .libDefault = PP_SDENOISE_METHOD_BF, .max = PP_SDENOISE_METHOD_NLM,
     .bit = PP_ARITH_ABNORMAL_INVALID_DYNPARA_SDENOISE_METHOD,
     .bitName = "PP_ARITH_ABNORMAL_INVALID_DYNPARA_SDENOISE_METHOD", .valueName = SDenoiseMethodName},
    {.section = "RepairParams", .key = "ERDOLvl", .kind = KeyKind::Integer, .runtime = &A::eRDOLvl,
     .name = "eRDOLvl", .field = PpMember<&P::eRDOLvl>(), .libDefault = PP_DENOISE_LEVEL_3, .max = PP_DENOISE_LEVEL_5,
     .bit = PP_ARITH_ABNORMAL_INVALID_DYNPARA_DEFLYPIXEL_LVL,
     .bitName = "PP_ARITH_ABNORMAL_INVALID_DYNPARA_DEFLYPIXEL_LVL", .valueName = DenoiseLevelName},
    {.section = "RepairParams", .key = "DeFlyPixelStyle", .kind = KeyKind::Flag, .runtime = &A::deFlyPixelStyle,
     .name = "ucEnableDeFlyPixelStyle", .field = PpMember<&P::ucEnableDeFlyPixelStyle>(), .libDefault = 0, .max = 1,
     .bit = PP_ARITH_ABNORMAL_INVALID_DYNPARA_DEFLYPIXEL_STYLE,
     .bitName = "PP_ARITH_ABNORMAL_INVALID_DYNPARA_DEFLYPIXEL_STYLE"},
    {.section = "RepairParams", .key = "DeHoles", .kind = KeyKind::Flag, .runtime = &A::deHoles, .keyDefault = 1,
     .name = "ucEnableDeHoles", .field = PpMember<&P::ucEnableDeHoles>(), .libDefault = 0, .max = 1,
     .bit = PP_ARITH_ABNORMAL_INVALID_DYNPARA_ENABLE_DEHOLES,
     .bitName = "PP_ARITH_ABNORMAL_INVALID_DYNPARA_ENABLE_DEHOLES"},
    // Every threshold is accepted.
    {.section = "RepairParams", .key = "ThRepairLowConfidence", .kind = KeyKind::Integer,
     .runtime = &A::thRepairLowConfidence, .keyDefault = 120, .name = "ucThRepairLowConfidence",
     .field = PpMember<&P::ucThRepairLowConfidence>(), .libDefault = 0},
    {.section = "AntiInterferenceParams", .key = "AntiALI", .kind = KeyKind::Flag, .runtime = &A::antiALI,
     .name = "ucEnableAntiALI", .field = PpMember<&P::ucEnableAntiALI>(), .libDefault = 0, .max = 1,
     .bit = PP_ARITH_ABNORMAL_INVALID_DYNPARA_ENABLE_ANTIALI,
     .bitName = "PP_ARITH_ABNORMAL_INVALID_DYNPARA_ENABLE_ANTIALI"},
    {.section = "AntiInterferenceParams", .key = "AntiMCI", .kind = KeyKind::Flag, .runtime = &A::antiMCI,
     .name = "ucEnableAntiMCI", .field = PpMember<&P::ucEnableAntiMCI>(), .libDefault = 0, .max = 1,
     .bit = PP_ARITH_ABNORMAL_INVALID_DYNPARA_ENABLE_ANTIMCI,
     .bitName = "PP_ARITH_ABNORMAL_INVALID_DYNPARA_ENABLE_ANTIMCI"},
    // The two distances are checked as a pair by the library (a minimum above the maximum).
    {.section = "ConfidenceParams", .key = "ValidDistMin", .kind = KeyKind::Integer, .runtime = &A::validDistMin,
     .name = "usValidDistMinMM", .field = PpMember<&P::usValidDistMinMM>(), .libDefault = 0},
    {.section = "ConfidenceParams", .key = "ValidDistMax", .kind = KeyKind::Integer, .runtime = &A::validDistMax,
     .keyDefault = 7000, .name = "usValidDistMaxMM", .field = PpMember<&P::usValidDistMaxMM>(), .libDefault = 10000},
    {"AlgoOnoff", "useCorrParams", KeyKind::Integer, &A::useCorrParams, 1},
    {"AlgoOnoff", "usePostProcParams", KeyKind::Integer, &A::usePostProcParams, 1},
};

}  // namespace algo_rows

// Every setting, in the order the runtime reads the keys (the order of AlgoCfgParams).
inline constexpr const auto& kAlgoSettings = algo_rows::kRows;

// What the users of the rows rely on: one row per field of the runtime's record, each key with a
// built-in default, and every check able to name its bit.
constexpr bool RowsAreWhole() {
    for (const AlgoSetting& s : kAlgoSettings) {
        if (KeyDefault(s) == kUnset) return false;
        if (s.max != kUnset && (s.name == nullptr || s.bitName == nullptr || Replacement(s) == kUnset)) return false;
        for (const AlgoSetting& t : kAlgoSettings) {
            if (&s != &t && s.runtime == t.runtime) return false;
        }
    }
    return std::size(kAlgoSettings) == sizeof(QoSdk::AlgoCfgParams) / sizeof(int32_t);
}
static_assert(RowsAreWhole(), "one whole row per AlgoCfgParams field");

// True when `list` names each row that `belongs` picks exactly once, and no other row: how the
// pinned orders make sure a new row has its place in them.
template <std::size_t N, class Pick>
constexpr bool NamesEachOnce(const AlgoSetting* const (&list)[N], Pick belongs) {
    for (const AlgoSetting& s : kAlgoSettings) {
        int places = 0;
        for (const AlgoSetting* named : list) places += named == &s ? 1 : 0;
        if (places != (belongs(s) ? 1 : 0)) return false;
    }
    return true;
}

// The row of the post-processing field `name` (a PP_DYNPARA member); a name without a row does
// not compile where a constant is needed.
constexpr const AlgoSetting& PpSetting(std::string_view name) {
    for (const AlgoSetting& s : kAlgoSettings) {
        if (s.name != nullptr && std::string_view(s.name) == name) return s;
    }
    throw "no setting of that name";
}

}  // namespace qo
