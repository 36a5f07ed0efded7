/*
 * Cuts fixed character positions out of a compiler-style date and time text and joins the pieces
 * as digits into the caller's buffer, with the library's entry point passing in the compiler's own
 * date and time macros.
 */
#include "imgproc/build_date.h"

#include <cstdio>
#include <cstring>

namespace qo {

void FormatBuildTime(const char* date, const char* time, char* out, DATE_TYPE eDateType,
                     TIME_TYPE eTimeType) {
    if (out == nullptr || date == nullptr || time == nullptr) return;
    // These lengths cover the highest indices read below, date[10] and time[7].
    if (std::strlen(date) < 11 || std::strlen(time) < 8) return;
    static constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char month[3] = "";
    for (int m = 0; m < 12; ++m) {
        if (std::strncmp(date, kMonths[m], 3) == 0) {
            // "Mar" is found at m = 2 and gives "03"; two digits and the terminator fill month
            // exactly.
            std::snprintf(month, sizeof month, "%02d", m + 1);
            break;
        }
    }
    const char day[3] = {date[4] == ' ' ? '0' : date[4], date[5], '\0'};
    const char year[5] = {date[7], date[8], date[9], date[10], '\0'};
    const char* shortYear = year + 2;
    const char hh[3] = {time[0], time[1], '\0'};
    const char mi[3] = {time[3], time[4], '\0'};
    const char ss[3] = {time[6], time[7], '\0'};

    // The longest result, "20240305_142233", has 15 characters plus the terminator.
    constexpr size_t kOutSize = 16;
    const bool longDate = eDateType == DATE_TYPE_YYYYMMDD;
    const bool anyDate = longDate || eDateType == DATE_TYPE_YYMMDD;
    const char* y = longDate ? year : shortYear;
    if (anyDate && eTimeType == TIME_TYPE_HHMMSS)
        std::snprintf(out, kOutSize, "%s%s%s_%s%s%s", y, month, day, hh, mi, ss);
    else if (anyDate && eTimeType == TIME_TYPE_NONE)
        std::snprintf(out, kOutSize, "%s%s%s", y, month, day);
    else if (eDateType == DATE_TYPE_NONE && eTimeType == TIME_TYPE_HHMMSS)
        std::snprintf(out, kOutSize, "%s%s%s", hh, mi, ss);
}

}  // namespace qo

// The macros expand when this source is compiled, so a build that reuses its object keeps the
// earlier stamp.
void GLB_GetCompileTime(char* pcCompileTimeOut, DATE_TYPE eDateType, TIME_TYPE eTimeType) {
    qo::FormatBuildTime(__DATE__, __TIME__, pcCompileTimeOut, eDateType, eTimeType);
}
