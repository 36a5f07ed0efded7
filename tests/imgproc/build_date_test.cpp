/*
 * Checks how a date string, a time string and two format choices become a build stamp. Fixed
 * strings go through qo::FormatBuildTime first, where the exact text can be compared;
 * GLB_GetCompileTime is then judged by its shape, since its digits depend on when the library was
 * built.
 */
#include "imgproc/build_date.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string Format(const char* date, const char* time, DATE_TYPE d, TIME_TYPE t) {
    char out[32];
    // With 31 marks before the terminator, a call that writes nothing comes back as 31 '#'
    // characters, which can't be mistaken for an empty stamp.
    std::memset(out, '#', sizeof out);
    out[31] = '\0';
    qo::FormatBuildTime(date, time, out, d, t);
    return out;
}

TEST(BuildDate, FormatsEveryCombination) {
    struct Case {
        const char* date;
        DATE_TYPE d;
        TIME_TYPE t;
        const char* expect;
    };
    const Case cases[] = {
        {"Mar  7 2026", DATE_TYPE_YYYYMMDD, TIME_TYPE_HHMMSS, "20260307_091502"},
        {"Mar  7 2026", DATE_TYPE_YYMMDD, TIME_TYPE_HHMMSS, "260307_091502"},
        {"Dec 17 2026", DATE_TYPE_YYYYMMDD, TIME_TYPE_NONE, "20261217"},
        {"Jan 31 2031", DATE_TYPE_YYMMDD, TIME_TYPE_NONE, "310131"},
        {"Oct 01 2026", DATE_TYPE_NONE, TIME_TYPE_HHMMSS, "091502"},
        {"Xyz 12 2026", DATE_TYPE_YYMMDD, TIME_TYPE_NONE, "2612"},  // unknown month: left out
    };
    for (const Case& c : cases) EXPECT_EQ(Format(c.date, "09:15:02", c.d, c.t), c.expect) << c.date;

    const std::string untouched(31, '#');
    EXPECT_EQ(Format("Mar  7 2026", "09:15:02", DATE_TYPE_NONE, TIME_TYPE_NONE), untouched);
    // A date type of 3 stops the time part as well, although the time type is a valid one.
    EXPECT_EQ(Format("Mar  7 2026", "09:15:02", static_cast<DATE_TYPE>(3), TIME_TYPE_HHMMSS), untouched);
    EXPECT_EQ(Format("Mar 7", "09:15:02", DATE_TYPE_YYMMDD, TIME_TYPE_NONE), untouched);
}

TEST(BuildDate, TheLibraryCarriesItsOwnBuildDate) {
    char out[16];
    GLB_GetCompileTime(out, DATE_TYPE_YYYYMMDD, TIME_TYPE_HHMMSS);
    ASSERT_EQ(std::strlen(out), 15u);
    EXPECT_EQ(out[8], '_');
    for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14}) EXPECT_TRUE(isdigit(out[i])) << out;
    char shortForm[16];
    GLB_GetCompileTime(shortForm, DATE_TYPE_YYMMDD, TIME_TYPE_NONE);
    // The short form is the long one without its two century digits: 20260307 becomes 260307.
    EXPECT_EQ(std::string(shortForm), std::string(out + 2, 6));
    GLB_GetCompileTime(nullptr, DATE_TYPE_YYMMDD, TIME_TYPE_NONE);
}

}  // namespace
