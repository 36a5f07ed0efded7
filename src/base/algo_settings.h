// The settings of "ConfigAlgorithm.json" and of the two libraries' dynamic records, one row each,
// from the file's key to the field of the library record it ends in: the key's section, name, kind
// and built-in default, the runtime's member of AlgoCfgParams, and the library's side: for a
// setting the post-processing library receives, its member of PP_DYNPARA with the library's own
// default and its check; for one the correction library receives, its member of CORR_DYNPARA (in
// `corr`) with the library's default, its check and how the runtime's correction stage fills it.
// A field of CORR_DYNPARA that no key fills (the stage writes a constant, or its own code writes
// it) has a row without a key. The runtime's reader, the stages' mappings, the libraries'
// defaults, checks and printers and the camera's default text are all driven by these rows; where
// an order is pinned (the file's keys, the checks, the printed records, the default text), it is a
// list of row references kept by its user. They live here, below all of those users, so that a
// setting and its default are written down once.
//
// Adding a post-processing setting: its member of the public record, its member of AlgoCfgParams,
// one row below, and its place in the check order (src/postproc/dynamic_params.cpp) and the print
// order (src/postproc/diagnostics.cpp) when it has a check or is printed.
//
// Adding a correction setting: its member of CORR_DYNPARA, its member of AlgoCfgParams when the
// file has a key for it, one row below with its `corr` side, its place in the check order
// (src/correction/parameter_checks.cpp) when it has a check and in the print order
// (src/correction/record_printers.cpp), and what it switches in its module's file
// (src/correction/modules/X_module.cpp).
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <span>
#include <string_view>
#include <type_traits>

#include "base/sensor_geometry.h"
#include "qo_correction.h"
#include "qo_postproc.h"

namespace QoSdk {

// Algorithm record: one field of 32 bits per row of kAlgoSettings, in file-key order (54 today).
// Flags hold 0 or 1. The stages copy it and compare the fields of the rows their libraries take
// (SameSettings below), so a member needs its row to be seen by them.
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

// A member of a library record read and written as an int, with the range of values it holds.
// Writing a value outside that range stores the nearest limit, never a wrapped value (a byte
// given 256 would hold 0, a switch turned off); the stages warn before it comes to that
// (FitToField).
template <class Record>
struct RecordField {
    int (*get)(const Record&) = nullptr;
    void (*set)(Record&, int) = nullptr;
    int lo = INT_MIN;  // the values the member holds, as ints
    int hi = INT_MAX;
};
using PpField = RecordField<PP_DYNPARA>;
using CorrField = RecordField<CORR_DYNPARA>;

// The type whose values a member of type T holds: an enumeration's underlying type.
template <class T>
using HeldType = typename std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>, std::type_identity<T>>::type;

// `v`, or the nearest of [lo, hi] when it lies outside.
constexpr int ClampTo(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

template <class Record, auto Member>
constexpr RecordField<Record> MemberField() {
    using T = std::remove_cvref_t<decltype(Record{}.*Member)>;
    static_assert(std::is_integral_v<T> || std::is_enum_v<T>, "a setting's member holds whole numbers");
    // The member's range, cut to the range of int.
    constexpr int lo = static_cast<int>(std::max<long long>(std::numeric_limits<HeldType<T>>::lowest(), INT_MIN));
    constexpr int hi = static_cast<int>(std::min<long long>(std::numeric_limits<HeldType<T>>::max(), INT_MAX));
    return {[](const Record& p) { return static_cast<int>(p.*Member); },
            [](Record& p, int v) { p.*Member = static_cast<T>(ClampTo(v, lo, hi)); }, lo, hi};
}
template <auto Member>
constexpr PpField PpMember() {
    return MemberField<PP_DYNPARA, Member>();
}
template <auto Member>
constexpr CorrField CorrMember() {
    return MemberField<CORR_DYNPARA, Member>();
}
// Entry `I` of the manual depth offsets, one per frequency.
template <int I>
constexpr CorrField CorrOffset() {
    constexpr int lo = std::numeric_limits<short>::min(), hi = std::numeric_limits<short>::max();
    return {[](const CORR_DYNPARA& p) { return static_cast<int>(p.sOffsetCorretion[I]); },
            [](CORR_DYNPARA& p, int v) { p.sOffsetCorretion[I] = static_cast<short>(ClampTo(v, lo, hi)); }, lo, hi};
}

// A setting's value as its library field holds it: the value, or the field's nearest limit when
// it lies outside (`fits` false). A limit beyond a library check is then replaced like any other
// value out of that check's range.
struct FieldValue {
    int value;
    bool fits;
};
template <class Record>
constexpr FieldValue FitToField(const RecordField<Record>& field, int v) {
    const int fitted = ClampTo(v, field.lo, field.hi);
    return {fitted, fitted == v};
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

// How the correction library checks a field of CORR_DYNPARA. A finding sets
// CORR_ARITH_ABNORMAL_INVALID_DYNPARA and writes the library's default over the value.
enum class CorrCheck {
    None,             // every value is kept
    Switch,           // above 1; the log names the replacement "TRUE (1)" or "FALSE (0)"
    Range,            // above `max`, or below `min` when given; the log gives the replacement's number
    FusionThreshold,  // the float threshold's own rule, in the check (src/correction/parameter_checks.cpp)
};

// In CorrSide::stage: the stage writes the library's own default.
inline constexpr int kLibDefault = kUnset + 1;

// The fusion threshold's key is a percent, read as unsigned; the library takes a fraction.
inline void FusionThresholdFromPercent(CORR_DYNPARA& p, int percent) {
    p.fFusionErrorExpandMinTsh = static_cast<float>(static_cast<uint32_t>(percent)) / 100.0f;
}

// The correction library's side of a setting.
struct CorrSide {
    const char* name = nullptr;  // the CORR_DYNPARA member, as the library's logs name it
    CorrField field = {};        // left out for the float threshold, which `fill` writes
    int libDefault = kUnset;     // what the library's defaults write, and a check's replacement; kUnset: not written
    CorrCheck check = CorrCheck::None;
    int min = kUnset;  // a Range check's bounds; kUnset min: no lower bound
    int max = kUnset;
    const char* rangeLog = nullptr;  // with `min`: the check's log of the bounds, formatted with min and max
    const char* logName = nullptr;   // the name in the check's first log line, where it differs from `name`
    // How the runtime's correction stage fills it: a setting's value through `fill` (null: `field`);
    // without a setting, the constant `stage` (kLibDefault: the library's default); with neither,
    // the stage's own code writes it.
    void (*fill)(CORR_DYNPARA&, int) = nullptr;
    int stage = kUnset;
};

struct AlgoSetting {
    // The file's side; left out for a field of CORR_DYNPARA that no key fills.
    const char* section = nullptr;
    const char* key = nullptr;
    KeyKind kind = KeyKind::Flag;
    int32_t QoSdk::AlgoCfgParams::* runtime = nullptr;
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
    // The correction library's side; left out for a setting it does not receive.
    CorrSide corr = {};
};

constexpr int KeyDefault(const AlgoSetting& s) {
    return s.keyDefault != kUnset ? s.keyDefault : s.libDefault != kUnset ? s.libDefault : s.corr.libDefault;
}
constexpr int Replacement(const AlgoSetting& s) { return s.fix != kUnset ? s.fix : s.libDefault; }

namespace algo_rows {

using A = QoSdk::AlgoCfgParams;
using P = PP_DYNPARA;
using C = CORR_DYNPARA;
using enum CorrCheck;

inline constexpr AlgoSetting kRows[] = {
    {"OutPutParams", "OutPointCloud", KeyKind::Flag, &A::outPointCloud, 0},
    {"OutPutParams", "OutConfidence", KeyKind::Flag, &A::outConfidence, 1},
    {"OutPutParams", "OutPointCloudType", KeyKind::Integer, &A::outPointCloudType, 0},
    {"OutPutParams", "OutDepthValueType", KeyKind::Integer, &A::outDepthValueType, 1},
    {"OutPutParams", "OutDepthDataType", KeyKind::Integer, &A::outDepthDataType, 0},
    // The correction modules' switches and the manual offsets.
    {.section = "CorrParams", .key = "CorrBP", .kind = KeyKind::Flag, .runtime = &A::corrBP,
     .corr = {.name = "ucEnableCorrBP", .field = CorrMember<&C::ucEnableCorrBP>(), .libDefault = 1, .check = Switch}},
    {.section = "CorrParams", .key = "CorrLens", .kind = KeyKind::Flag, .runtime = &A::corrLens,
     .corr = {.name = "ucEnableCorrLen", .field = CorrMember<&C::ucEnableCorrLen>(), .libDefault = 1, .check = Switch}},
    {.section = "CorrParams", .key = "CorrTemp", .kind = KeyKind::Flag, .runtime = &A::corrTemp,
     .corr = {.name = "ucEnableCorrT", .field = CorrMember<&C::ucEnableCorrT>(), .libDefault = 1, .check = Switch}},
    {.section = "CorrParams", .key = "CorrOffsetAuto", .kind = KeyKind::Flag, .runtime = &A::corrOffsetAuto,
     .keyDefault = 0,
     .corr = {.name = "ucEnableCorrOFS", .field = CorrMember<&C::ucEnableCorrOFS>(), .libDefault = 1, .check = Switch}},
    {.section = "CorrParams", .key = "CorrFPPN", .kind = KeyKind::Flag, .runtime = &A::corrFPPN,
     .corr = {.name = "ucEnableCorrFPPN", .field = CorrMember<&C::ucEnableCorrFPPN>(), .libDefault = 1,
              .check = Switch}},
    {.section = "CorrParams", .key = "CorrWig", .kind = KeyKind::Flag, .runtime = &A::corrWig,
     .corr = {.name = "ucEnableCorrWig", .field = CorrMember<&C::ucEnableCorrWig>(), .libDefault = 1, .check = Switch}},
    {.section = "CorrParams", .key = "CorrFPN", .kind = KeyKind::Flag, .runtime = &A::corrFPN, .keyDefault = 0,
     .corr = {.name = "ucEnableCorrFPN", .field = CorrMember<&C::ucEnableCorrFPN>(), .libDefault = 1, .check = Switch}},
    {.section = "CorrParams", .key = "CorrLUMA", .kind = KeyKind::Flag, .runtime = &A::corrLUMA,
     .corr = {.name = "ucEnableCorrLUMA", .field = CorrMember<&C::ucEnableCorrLUMA>(), .libDefault = 0,
              .check = Switch}},
    {.section = "CorrParams", .key = "CorrMask", .kind = KeyKind::Flag, .runtime = &A::corrMask,
     .corr = {.name = "ucEnableCorrMask", .field = CorrMember<&C::ucEnableCorrMask>(), .libDefault = 0,
              .check = Switch}},
    {.section = "CorrParams", .key = "DeMotionBlur", .kind = KeyKind::Flag, .runtime = &A::deMotionBlur,
     .corr = {.name = "ucEnableDeMotionBlur", .field = CorrMember<&C::ucEnableDeMotionBlur>(), .libDefault = 0,
              .check = Switch}},
    {.section = "CorrParams", .key = "FillInvalidPixels", .kind = KeyKind::Flag, .runtime = &A::fillInvalidPixels,
     .corr = {.name = "ucEnableLenFillInvalidPixels", .field = CorrMember<&C::ucEnableLenFillInvalidPixels>(),
              .libDefault = 1, .check = Switch}},
    {.section = "CorrParams", .key = "CutInvalidPixels", .kind = KeyKind::Flag, .runtime = &A::cutInvalidPixels,
     .corr = {.name = "ucEnableLenCutInalidPixels", .field = CorrMember<&C::ucEnableLenCutInalidPixels>(),
              .libDefault = 1, .check = Switch}},
    {.section = "CorrParams", .key = "CorrOffsetManual", .kind = KeyKind::Flag, .runtime = &A::corrOffsetManual,
     .corr = {.name = "ucEnableCorrOffset", .field = CorrMember<&C::ucEnableCorrOffset>(), .libDefault = 0,
              .check = Switch}},
    {.section = "CorrParams", .key = "F1CorrOffset", .kind = KeyKind::Integer, .runtime = &A::f1CorrOffset,
     .corr = {.name = "sOffsetCorretion[0]", .field = CorrOffset<0>(), .libDefault = 0}},
    {.section = "CorrParams", .key = "F2CorrOffset", .kind = KeyKind::Integer, .runtime = &A::f2CorrOffset,
     .corr = {.name = "sOffsetCorretion[1]", .field = CorrOffset<1>(), .libDefault = 0}},
    {.section = "CorrParams", .key = "F3CorrOffset", .kind = KeyKind::Integer, .runtime = &A::f3CorrOffset,
     .corr = {.name = "sOffsetCorretion[2]", .field = CorrOffset<2>(), .libDefault = 0}},
    {.section = "CorrParams", .key = "F4CorrOffset", .kind = KeyKind::Integer, .runtime = &A::f4CorrOffset,
     .corr = {.name = "sOffsetCorretion[3]", .field = CorrOffset<3>(), .libDefault = 0}},
    // Read, but not used by the stage.
    {"FusionParams", "SFDeAliasing", KeyKind::Flag, &A::sfDeAliasing, 0},
    {.section = "FusionParams", .key = "PresetMaxDist", .kind = KeyKind::Integer, .runtime = &A::presetMaxDist,
     .corr = {.name = "usPresetMaxDist", .field = CorrMember<&C::usPresetMaxDist>(), .libDefault = 4000}},
    // Read, but not used by the stage.
    {"FusionParams", "DetectWB", KeyKind::Flag, &A::detectWB, 0},
    // A percent in the file, a fraction in the library, whose defaults leave it alone.
    {.section = "FusionParams", .key = "FusErrExpMinTsh", .kind = KeyKind::Integer, .runtime = &A::fusErrExpMinTsh,
     .keyDefault = 30,
     .corr = {.name = "fFusionErrorExpandMinTsh", .check = FusionThreshold, .fill = FusionThresholdFromPercent}},
    {.section = "OthersParams", .key = "AE", .kind = KeyKind::Flag, .runtime = &A::ae,
     .corr = {.name = "ucEnableAE", .field = CorrMember<&C::ucEnableAE>(), .libDefault = 0, .check = Switch}},
    {.section = "OthersParams", .key = "AntiAliCorr", .kind = KeyKind::Flag, .runtime = &A::antiAliCorr,
     .keyDefault = 1,
     .corr = {.name = "ucEnableDeALI", .field = CorrMember<&C::ucEnableDeALI>(), .libDefault = 0, .check = Switch}},
    // Read, but not used: the stage always switches registration on (ucEnableRegistration below).
    {"OthersParams", "Registration", KeyKind::Flag, &A::registration, 1},
    // Fields of the correction library's record that no key fills.
    {.corr = {.name = "ucEnableCorrSingleDepth", .field = CorrMember<&C::ucEnableCorrSingleDepth>(), .libDefault = 1,
              .check = Switch, .stage = 0}},
    {.corr = {.name = "ucEnableRegistration", .field = CorrMember<&C::ucEnableRegistration>(), .libDefault = 0,
              .check = Switch, .logName = "ucEnableREG", .stage = 1}},
    // The AE region: the stage writes it by its own code, from its stored binning mode.
    {.corr = {.name = "usAERoiXMin", .field = CorrMember<&C::usAERoiXMin>(), .libDefault = 0}},
    {.corr = {.name = "usAERoiYMin", .field = CorrMember<&C::usAERoiYMin>(), .libDefault = 0}},
    {.corr = {.name = "usAERoiXMax", .field = CorrMember<&C::usAERoiXMax>(),
              .libDefault = NAMESPACE_CORR::kRawWidth - 1}},
    {.corr = {.name = "usAERoiYMax", .field = CorrMember<&C::usAERoiYMax>(),
              .libDefault = NAMESPACE_CORR::kRawHeight - 1}},
    {.corr = {.name = "usAEOverExposureThres", .field = CorrMember<&C::usAEOverExposureThres>(), .libDefault = 240,
              .check = Range, .max = 2055, .stage = kLibDefault}},
    {.corr = {.name = "usAEOptAmpThres", .field = CorrMember<&C::usAEOptAmpThres>(), .libDefault = 200,
              .check = Range, .min = 10, .max = 4095, .rangeLog = "(<%d || >%d)\n", .stage = kLibDefault}},
    // Its log has always lacked the '>' of its maximum.
    {.corr = {.name = "usAEContrast", .field = CorrMember<&C::usAEContrast>(), .libDefault = 100, .check = Range,
              .min = 10, .max = 2055, .rangeLog = "(<%d || %d)\n", .stage = kLibDefault}},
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

// Every setting; those with a key in the order the runtime reads the keys (the order of
// AlgoCfgParams).
inline constexpr const auto& kAlgoSettings = algo_rows::kRows;

// What the users of the rows rely on: one row per field of the runtime's record, each key with a
// built-in default, every check able to name its bit and its replacement, and every field of the
// correction library's record written by the stage's mapping one way only.
// (Function pointers are not compared here: under the sanitizers that is no constant expression.)
constexpr bool CorrSideIsWhole(const AlgoSetting& s) {
    const CorrSide& c = s.corr;
    if (c.name == nullptr) return c.check == CorrCheck::None && c.libDefault == kUnset && c.stage == kUnset;
    const bool replaces = c.check == CorrCheck::Switch || c.check == CorrCheck::Range;
    if (replaces && c.libDefault == kUnset) return false;
    if (c.check == CorrCheck::Range && (c.max == kUnset || (c.min != kUnset) != (c.rangeLog != nullptr))) return false;
    if (c.stage == kLibDefault && c.libDefault == kUnset) return false;
    return s.runtime == nullptr || c.stage == kUnset;
}

constexpr bool RowsAreWhole() {
    std::size_t keyed = 0;
    for (const AlgoSetting& s : kAlgoSettings) {
        if ((s.key == nullptr) != (s.runtime == nullptr)) return false;
        if (s.key != nullptr && KeyDefault(s) == kUnset) return false;
        keyed += s.key != nullptr ? 1 : 0;
        if (s.max != kUnset && (s.name == nullptr || s.bitName == nullptr || Replacement(s) == kUnset)) return false;
        if (!CorrSideIsWhole(s)) return false;
        for (const AlgoSetting& t : kAlgoSettings) {
            if (&s != &t && s.runtime != nullptr && s.runtime == t.runtime) return false;
        }
    }
    return keyed == sizeof(QoSdk::AlgoCfgParams) / sizeof(int32_t);
}
static_assert(RowsAreWhole(), "one whole row per AlgoCfgParams field, and whole rows for the library records");

// True when the lists together name each row that `belongs` picks exactly once, and no other row:
// how the pinned orders make sure a new row has its place in them.
template <class Pick>
constexpr bool NamesEachOnce(std::initializer_list<std::span<const AlgoSetting* const>> lists, Pick belongs) {
    for (const AlgoSetting& s : kAlgoSettings) {
        int places = 0;
        for (const std::span<const AlgoSetting* const> list : lists) {
            for (const AlgoSetting* named : list) places += named == &s ? 1 : 0;
        }
        if (places != (belongs(s) ? 1 : 0)) return false;
    }
    return true;
}
template <std::size_t N, class Pick>
constexpr bool NamesEachOnce(const AlgoSetting* const (&list)[N], Pick belongs) {
    return NamesEachOnce({list}, belongs);
}

// The rows whose value the correction stage hands to the correction library's dynamic record, and
// those the post-processing stage hands to the post-processing library's: what each stage fills
// its record from, and compares to tell whether a configuration changed it.
constexpr bool ReachesCorrection(const AlgoSetting& s) { return s.runtime != nullptr && s.corr.name != nullptr; }
constexpr bool ReachesPostProc(const AlgoSetting& s) { return s.runtime != nullptr && s.name != nullptr; }

// True when `a` and `b` agree on every row `pick` selects.
template <class Pick>
bool SameSettings(const QoSdk::AlgoCfgParams& a, const QoSdk::AlgoCfgParams& b, Pick pick) {
    for (const AlgoSetting& s : kAlgoSettings) {
        if (pick(s) && a.*s.runtime != b.*s.runtime) return false;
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

// The row of the correction field `name` (a CORR_DYNPARA member; "sOffsetCorretion[i]" for an
// entry of the offsets), likewise.
constexpr const AlgoSetting& CorrSetting(std::string_view name) {
    for (const AlgoSetting& s : kAlgoSettings) {
        if (s.corr.name != nullptr && std::string_view(s.corr.name) == name) return s;
    }
    throw "no setting of that name";
}

}  // namespace qo
