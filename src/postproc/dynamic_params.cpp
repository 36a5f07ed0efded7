// Defaults and the check-and-correct rules of the dynamic parameters.
#include <algorithm>

#include "base/algo_settings.h"
#include "diagnostics.h"
#include "handle.h"

namespace NAMESPACE_PP {

namespace {

using P = PP_DYNPARA;
using qo::PpSetting;

// The order the checks run and log in. The region of interest comes first and the pair of
// distances last; both are checked by hand below.
constexpr const qo::AlgoSetting* kCheckOrder[] = {
    &PpSetting("eTDenoiseLvl_Depth"),    &PpSetting("eTDenoiseLvl_Gray"),
    &PpSetting("eSDenoiseLvl_Depth"),    &PpSetting("eSDenoiseLvl_Gray"),
    &PpSetting("eTDenoiseMethod_Depth"), &PpSetting("eTDenoiseMethod_Gray"),
    &PpSetting("eSDenoiseMethod_Depth"), &PpSetting("eSDenoiseMethod_Gray"),
    &PpSetting("eRDOLvl"),               &PpSetting("ucEnableDeFlyPixelStyle"),
    &PpSetting("ucEnableDeHoles"),       &PpSetting("ucEnableAntiALI"),
    &PpSetting("ucEnableAntiMCI"),
};

// A table row that gains a maximum but no place in kCheckOrder stops the build here, so the loop
// in PRE_CheckDynamicParasAndCorrect can't silently pass over it.
static_assert(qo::NamesEachOnce(kCheckOrder, [](const qo::AlgoSetting& s) { return s.max != qo::kUnset; }),
              "every checked setting once in kCheckOrder");

constexpr const qo::AlgoSetting& kDistMin = PpSetting("usValidDistMinMM");
constexpr const qo::AlgoSetting& kDistMax = PpSetting("usValidDistMaxMM");

// A value above the row's maximum becomes its replacement and sets its bit. Values below the
// range are kept (a negative level switches its step off).
void ApplyCheck(P& p, const qo::AlgoSetting& s, unsigned int& bits, const char* pcLog) {
    // Read once before the field is overwritten, so the log shows the rejected value next to its
    // replacement. A value equal to the maximum passes.
    const int value = s.field.get(p);
    if (value <= s.max) return;
    const int fix = qo::Replacement(s);
    s.field.set(p, fix);
    bits |= s.bit;
    DBG_Append(pcLog, "\n    %s: %s-%s (%d) (> %d)\n", s.bitName, kGbkInvalidDynPara, s.name, value, s.max);
    if (s.valueName != nullptr) {
        DBG_Append(pcLog, "    ------ %s has been set to default value: %s (%d)\n", s.name, s.valueName(fix), fix);
    } else {
        DBG_Append(pcLog, "    ------ %s has been set to default value: %d\n", s.name, fix);
    }
}

// The corners are inclusive and may come in either order, so each axis is sorted first: at w =
// 640, corners 639 and 0 pass while 640 fails. An all-zero rectangle lies inside the image yet
// counts as not set, so a region of just the pixel (0, 0) is replaced too.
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
    for (const qo::AlgoSetting& s : qo::kAlgoSettings) {
        // Rows without a setter or a library default are passed over, so their fields keep
        // whatever the caller's record held.
        if (s.field.set != nullptr && s.libDefault != qo::kUnset) s.field.set(*p, s.libDefault);
    }
}

void PRE_CheckDynamicParasAndCorrect(PP_DYNPARA* p, int w, int h, unsigned int* puiAbnormalFlag,
                                     const char* pcLog) {
    if (p == nullptr) return;
    unsigned int bits = 0;
    if (!IsRoiValid(*p, w, h)) {
        p->sXL = 0;
        p->sYT = 0;
        // Inclusive corner, hence the minus one; int16_t holds it for frames up to 32768 pixels a
        // side.
        p->sXR = static_cast<int16_t>(w - 1);
        p->sYB = static_cast<int16_t>(h - 1);
        bits |= PP_ARITH_ABNORMAL_INVALID_DYNPARA_ROI;
        DBG_Append(pcLog, "\n    PP_ARITH_ABNORMAL_INVALID_DYNPARA_ROI: %s-rsROIRect\n",
                   kGbkInvalidDynPara);
        DBG_Append(pcLog, "    ------ ROI has been set to default value\n");
    }
    for (const qo::AlgoSetting* s : kCheckOrder) ApplyCheck(*p, *s, bits, pcLog);
    // Equal distances pass; only a reversed pair such as 500 and 300 is corrected. Both ends are
    // replaced, since one default beside a kept value could still be out of order.
    if (p->usValidDistMinMM > p->usValidDistMaxMM) {
        DBG_Append(
            pcLog,
            "\n    PP_ARITH_ABNORMAL_INVALID_DYNPARA_VALID_DIST_MIN_MAX_MM: %s-usValidDistMinMM "
            "(%d) (> usValidDistMaxMM (%d))\n",
            kGbkInvalidDynPara, p->usValidDistMinMM, p->usValidDistMaxMM);
        DBG_Append(pcLog,
                   "    ------ usValidDistMinMM has been set to default value: %d\n"
                   "           usValidDistMaxMM has been set to default value: %d\n",
                   kDistMin.libDefault, kDistMax.libDefault);
        // Stored after the logging, because the first message prints the caller's pair from the
        // record.
        kDistMin.field.set(*p, kDistMin.libDefault);
        kDistMax.field.set(*p, kDistMax.libDefault);
        bits |= PP_ARITH_ABNORMAL_INVALID_DYNPARA_VALID_DIST_MIN_MAX_MM;
    }
    // The bits are added to those already set, so clearing the flag word is left to the caller.
    if (puiAbnormalFlag != nullptr) *puiAbnormalFlag |= bits;
}

}  // namespace NAMESPACE_PP
