// Defaults and the check-and-correct rules of the dynamic parameters.
#include <algorithm>

#include "base/postproc_defaults.h"
#include "diagnostics.h"
#include "handle.h"

namespace NAMESPACE_PP {

namespace {

using P = PP_DYNPARA;

// One out-of-range rule: a value above `limit` becomes `replacement` and sets `bit`. Values
// below the range are kept (a negative level switches its step off).
template <class Field>
struct Rule {
    Field P::*field;
    int limit;
    int replacement;
    unsigned int bit;
    const char* name;
    const char* defaultText;  // how the log names the replacement
};

static_assert(qo::kDefaultSDenoiseLevelDepth == PP_DENOISE_LEVEL_3,
              "the log of kLevelRules names the default");
constexpr Rule<PP_DENOISE_LEVEL> kLevelRules[] = {
    {&P::eTDenoiseLvl_Depth, 5, 3, PP_ARITH_ABNORMAL_INVALID_DYNPARA_TDENOISE_LVL,
     "eTDenoiseLvl_Depth", "PP_DENOISE_LEVEL_3 (3)"},
    {&P::eTDenoiseLvl_Gray, 5, 3, PP_ARITH_ABNORMAL_INVALID_DYNPARA_TDENOISE_LVL,
     "eTDenoiseLvl_Gray", "PP_DENOISE_LEVEL_3 (3)"},
    {&P::eSDenoiseLvl_Depth, 5, qo::kDefaultSDenoiseLevelDepth,
     PP_ARITH_ABNORMAL_INVALID_DYNPARA_SDENOISE_LVL, "eSDenoiseLvl_Depth", "PP_DENOISE_LEVEL_3 (3)"},
    {&P::eSDenoiseLvl_Gray, 5, 3, PP_ARITH_ABNORMAL_INVALID_DYNPARA_SDENOISE_LVL,
     "eSDenoiseLvl_Gray", "PP_DENOISE_LEVEL_3 (3)"},
};
constexpr Rule<PP_TDENOISE_METHOD> kTMethodRules[] = {
    {&P::eTDenoiseMethod_Depth, 1, PP_TDENOISE_METHOD_FIR,
     PP_ARITH_ABNORMAL_INVALID_DYNPARA_TDENOISE_METHOD, "eTDenoiseMethod_Depth",
     "PP_TDENOISE_METHOD_FIR (1)"},
    {&P::eTDenoiseMethod_Gray, 1, PP_TDENOISE_METHOD_FIR,
     PP_ARITH_ABNORMAL_INVALID_DYNPARA_TDENOISE_METHOD, "eTDenoiseMethod_Gray",
     "PP_TDENOISE_METHOD_FIR (1)"},
};
constexpr Rule<PP_SDENOISE_METHOD> kSMethodRules[] = {
    {&P::eSDenoiseMethod_Depth, 2, PP_SDENOISE_METHOD_BF,
     PP_ARITH_ABNORMAL_INVALID_DYNPARA_SDENOISE_METHOD, "eSDenoiseMethod_Depth",
     "PP_SDENOISE_METHOD_BF (1)"},
    {&P::eSDenoiseMethod_Gray, 2, PP_SDENOISE_METHOD_BF,
     PP_ARITH_ABNORMAL_INVALID_DYNPARA_SDENOISE_METHOD, "eSDenoiseMethod_Gray",
     "PP_SDENOISE_METHOD_BF (1)"},
};
constexpr Rule<PP_DENOISE_LEVEL> kRdoRules[] = {
    {&P::eRDOLvl, 5, 3, PP_ARITH_ABNORMAL_INVALID_DYNPARA_DEFLYPIXEL_LVL, "eRDOLvl",
     "PP_DENOISE_LEVEL_3 (3)"},
};
constexpr Rule<unsigned char> kSwitchRules[] = {
    {&P::ucEnableDeFlyPixelStyle, 1, 0, PP_ARITH_ABNORMAL_INVALID_DYNPARA_DEFLYPIXEL_STYLE,
     "ucEnableDeFlyPixelStyle", "0"},
    {&P::ucEnableDeHoles, 1, 0, PP_ARITH_ABNORMAL_INVALID_DYNPARA_ENABLE_DEHOLES, "ucEnableDeHoles",
     "0"},
    {&P::ucEnableAntiALI, 1, 0, PP_ARITH_ABNORMAL_INVALID_DYNPARA_ENABLE_ANTIALI, "ucEnableAntiALI",
     "0"},
    {&P::ucEnableAntiMCI, 1, 0, PP_ARITH_ABNORMAL_INVALID_DYNPARA_ENABLE_ANTIMCI, "ucEnableAntiMCI",
     "0"},
};

const char* BitName(unsigned int bit) {
    switch (bit) {
    case PP_ARITH_ABNORMAL_INVALID_DYNPARA_TDENOISE_LVL:
        return "PP_ARITH_ABNORMAL_INVALID_DYNPARA_TDENOISE_LVL";
    case PP_ARITH_ABNORMAL_INVALID_DYNPARA_SDENOISE_LVL:
        return "PP_ARITH_ABNORMAL_INVALID_DYNPARA_SDENOISE_LVL";
    case PP_ARITH_ABNORMAL_INVALID_DYNPARA_TDENOISE_METHOD:
        return "PP_ARITH_ABNORMAL_INVALID_DYNPARA_TDENOISE_METHOD";
    case PP_ARITH_ABNORMAL_INVALID_DYNPARA_SDENOISE_METHOD:
        return "PP_ARITH_ABNORMAL_INVALID_DYNPARA_SDENOISE_METHOD";
    case PP_ARITH_ABNORMAL_INVALID_DYNPARA_DEFLYPIXEL_LVL:
        return "PP_ARITH_ABNORMAL_INVALID_DYNPARA_DEFLYPIXEL_LVL";
    case PP_ARITH_ABNORMAL_INVALID_DYNPARA_DEFLYPIXEL_STYLE:
        return "PP_ARITH_ABNORMAL_INVALID_DYNPARA_DEFLYPIXEL_STYLE";
    case PP_ARITH_ABNORMAL_INVALID_DYNPARA_ENABLE_DEHOLES:
        return "PP_ARITH_ABNORMAL_INVALID_DYNPARA_ENABLE_DEHOLES";
    case PP_ARITH_ABNORMAL_INVALID_DYNPARA_ENABLE_ANTIALI:
        return "PP_ARITH_ABNORMAL_INVALID_DYNPARA_ENABLE_ANTIALI";
    case PP_ARITH_ABNORMAL_INVALID_DYNPARA_ENABLE_ANTIMCI:
        return "PP_ARITH_ABNORMAL_INVALID_DYNPARA_ENABLE_ANTIMCI";
    default: return "";
    }
}

template <class Field, std::size_t N>
void ApplyRules(P& p, const Rule<Field> (&rules)[N], unsigned int& bits, const char* pcLog) {
    for (const Rule<Field>& r : rules) {
        const int value = static_cast<int>(p.*r.field);
        if (value <= r.limit) continue;
        p.*r.field = static_cast<Field>(r.replacement);
        bits |= r.bit;
        DBG_Append(pcLog, "\n    %s: %s-%s (%d) (> %d)\n", BitName(r.bit), kGbkInvalidDynPara,
                   r.name, value, r.limit);
        DBG_Append(pcLog, "    ------ %s has been set to default value: %s\n", r.name,
                   r.defaultText);
    }
}

bool IsRoiValid(const P& p, int w, int h) {
    const int minX = std::min(p.sXL, p.sXR), maxX = std::max(p.sXL, p.sXR);
    const int minY = std::min(p.sYT, p.sYB), maxY = std::max(p.sYT, p.sYB);
    const bool inside = minX >= 0 && maxX < w && minY >= 0 && maxY < h;
    const bool allZero = minX == 0 && minY == 0 && maxX == 0 && maxY == 0;
    return inside && !allZero;
}

}  // namespace

void PRE_SetDefaultDynamicParas(PP_DYNPARA* p) {
    if (p == nullptr) return;
    p->eTDenoiseLvl_Depth = PP_DENOISE_LEVEL_3;
    p->eSDenoiseLvl_Depth = static_cast<PP_DENOISE_LEVEL>(qo::kDefaultSDenoiseLevelDepth);
    p->eTDenoiseMethod_Depth = PP_TDENOISE_METHOD_FIR;
    p->eSDenoiseMethod_Depth = PP_SDENOISE_METHOD_BF;
    p->eTDenoiseLvl_Gray = PP_DENOISE_LEVEL_1;
    p->eSDenoiseLvl_Gray = PP_DENOISE_LEVEL_1;
    p->eTDenoiseMethod_Gray = PP_TDENOISE_METHOD_FIR;
    p->eSDenoiseMethod_Gray = PP_SDENOISE_METHOD_BF;
    p->eRDOLvl = PP_DENOISE_LEVEL_3;
    p->ucEnableDeFlyPixelStyle = 0;
    p->ucEnableDeHoles = 0;
    p->ucThRepairLowConfidence = 0;
    p->ucEnableAntiALI = 0;
    p->ucEnableAntiMCI = 0;
    p->usValidDistMinMM = 0;
    p->usValidDistMaxMM = 10000;
}

void PRE_CheckDynamicParasAndCorrect(PP_DYNPARA* p, int w, int h, unsigned int* puiAbnormalFlag,
                                     const char* pcLog) {
    if (p == nullptr) return;
    unsigned int bits = 0;
    if (!IsRoiValid(*p, w, h)) {
        p->sXL = 0;
        p->sYT = 0;
        p->sXR = static_cast<int16_t>(w - 1);
        p->sYB = static_cast<int16_t>(h - 1);
        bits |= PP_ARITH_ABNORMAL_INVALID_DYNPARA_ROI;
        DBG_Append(pcLog, "\n    PP_ARITH_ABNORMAL_INVALID_DYNPARA_ROI: %s-rsROIRect\n",
                   kGbkInvalidDynPara);
        DBG_Append(pcLog, "    ------ ROI has been set to default value\n");
    }
    ApplyRules(*p, kLevelRules, bits, pcLog);
    ApplyRules(*p, kTMethodRules, bits, pcLog);
    ApplyRules(*p, kSMethodRules, bits, pcLog);
    ApplyRules(*p, kRdoRules, bits, pcLog);
    ApplyRules(*p, kSwitchRules, bits, pcLog);
    if (p->usValidDistMinMM > p->usValidDistMaxMM) {
        DBG_Append(
            pcLog,
            "\n    PP_ARITH_ABNORMAL_INVALID_DYNPARA_VALID_DIST_MIN_MAX_MM: %s-usValidDistMinMM "
            "(%d) (> usValidDistMaxMM (%d))\n",
            kGbkInvalidDynPara, p->usValidDistMinMM, p->usValidDistMaxMM);
        DBG_Append(pcLog,
                   "    ------ usValidDistMinMM has been set to default value: 0\n"
                   "           usValidDistMaxMM has been set to default value: 10000\n");
        p->usValidDistMinMM = 0;
        p->usValidDistMaxMM = 10000;
        bits |= PP_ARITH_ABNORMAL_INVALID_DYNPARA_VALID_DIST_MIN_MAX_MM;
    }
    if (puiAbnormalFlag != nullptr) *puiAbnormalFlag |= bits;
}

}  // namespace NAMESPACE_PP
