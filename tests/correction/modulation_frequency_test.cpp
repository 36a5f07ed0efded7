/*
 * Checks how requested modulation frequencies become frequencies the sensor can really produce,
 * and what is derived from them. A table of real values, half the maximum frequency over an
 * integer divisor, comes first; requests are then snapped to it, and the snapped values are sorted
 * by ID and give the fusion base. The depth unit tests fill the real frequencies by hand, so they
 * do not depend on the table. Background selection by integration time is checked separately at
 * the end.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "correction/correction_handle.h"

using namespace NAMESPACE_CORR;

namespace {

// The divisor range has to be in place before the frequencies are computed from it. With maxFreq
// 100 the entries run from 50 / 3 down to 50 / 32.
GLB_FIXVAR VarsWithTable(int maxFreq) {
    GLB_FIXVAR v{};
    v.eSensorType = SENSOR_TYPE_7340;
    GLB_SetModFreqsDivNum(&v, 3, 32);
    GLB_CalcModFreqsRealMHZ(&v, maxFreq);
    return v;
}

}  // namespace

TEST(ModFreqs, DividerTableFromTheMaximumFrequency) {
    const GLB_FIXVAR v = VarsWithTable(100);
    // Divisors 3 to 32 inclusive make 30 entries, so index i holds divisor i + 3 and frequencies
    // fall as the index rises.
    ASSERT_EQ(v.iModFreqsRealCnt, 30);
    EXPECT_EQ(v.iModFreqsDivNum[0], 3);
    EXPECT_EQ(v.iModFreqsDivNum[29], 32);
    EXPECT_FLOAT_EQ(v.fModFreqsRealDivMHZ[0], 100.0f * 0.5f / 3.0f);
    EXPECT_FLOAT_EQ(v.fModFreqsRealDivMHZ[29], 1.5625f);
}

TEST(ModFreqs, SnapsToTheNearestRealFrequency) {
    const GLB_FIXVAR v = VarsWithTable(100);
    struct Case {
        float request, want;
    };
    const Case cases[] = {
        {16.0f, 100.0f * 0.5f / 3.0f},  // nearest is d = 3
        {12.4f, 12.5f},
        {0.0000005f, 0.0f},  // about 0 gives 0
        {-0.0000005f, 0.0f},
        {500.0f, 100.0f * 0.5f / 3.0f},
        {1.0f, 1.5625f},
    };
    // Requests outside the table clamp to its ends: 500 gives the d = 3 entry and 1 gives the d =
    // 32 entry.
    for (const Case& c : cases) EXPECT_EQ(GLB_GetThisModFreqRealMHZ(&v, c.request), c.want) << c.request;

    // Halfway between two exact entries (96: 16 at d = 3, 12 at d = 4) the higher one wins.
    const GLB_FIXVAR w = VarsWithTable(96);
    EXPECT_EQ(GLB_GetThisModFreqRealMHZ(&w, 14.0f), 16.0f);
    // 13.999 is 1.999 from 12 but 2.001 from 16, so the tie rule no longer applies.
    EXPECT_EQ(GLB_GetThisModFreqRealMHZ(&w, 13.999f), 12.0f);
    // Starting at -1 proves that both outputs are written, including for the zero request below.
    float real = -1.0f;
    int div = -1;
    GLB_GetThisModFreqRealMHZ_AndDivNum(&w, 14.0f, &real, &div);
    EXPECT_EQ(real, 16.0f);
    EXPECT_EQ(div, 3);
    GLB_GetThisModFreqRealMHZ_AndDivNum(&w, 0.0f, &real, &div);
    EXPECT_EQ(real, 0.0f);
    EXPECT_EQ(div, 0);

    // Without a table the request stands.
    const GLB_FIXVAR empty{};
    EXPECT_EQ(GLB_GetThisModFreqRealMHZ(&empty, 80.0f), 80.0f);
}

TEST(ModFreqs, UnitOfDepthIsTheFloatRangeOverThirtyThousand) {
    struct Case {
        float mhz;
        uint32_t bits;
    };
    // float(float(150000.0071246177 / f) / 30000); 100 MHz is not 0.05f (0x3D4CCCCD).
    const Case cases[] = {{100.0f, 0x3D4CCCCEu}, {0.0f, 0x00000000u}};
    // At 100 MHz the range 1500.00007 rounds up to the float 1500.00012, which pushes the quotient
    // one float step above 0.05f. Zero frequency must give zero, not a division by zero.
    for (const Case& c : cases) {
        GLB_FIXVAR v{};
        v.ucModFreqsNum = 1;
        v.fModFreqsRealMHZ[0] = c.mhz;
        GLB_CalcThisUnitOfDepthMM(&v);
        EXPECT_EQ(std::bit_cast<uint32_t>(v.fThisUnitOfDepthMM[0]), c.bits) << c.mhz;
    }
    // Each entry rounds its range to float first.
    GLB_FIXVAR v{};
    v.ucModFreqsNum = 2;
    v.fModFreqsRealMHZ[0] = 100.0f * 0.5f / 3.0f;
    v.fModFreqsRealMHZ[1] = 12.5f;
    v.fThisUnitOfDepthMM[2] = 9.0f;
    GLB_CalcThisUnitOfDepthMM(&v);
    EXPECT_EQ(v.fThisUnitOfDepthMM[0], static_cast<float>(150000.0071246177 / v.fModFreqsRealMHZ[0]) / 30000.0f);
    EXPECT_EQ(v.fThisUnitOfDepthMM[1], static_cast<float>(150000.0071246177 / 12.5) / 30000.0f);
    EXPECT_EQ(v.fThisUnitOfDepthMM[2], 9.0f) << "entries past the frequency count keep their value";
}

TEST(ModFreqs, SortIdsAndFusionBase) {
    struct Case {
        int freqs;
        float request[4];
        // ids[p] is the request index of the p-th lowest frequency; base is the request index of
        // the highest one, so it equals the last used ID.
        int ids[4];
        int base;
    };
    const Case cases[] = {
        {2, {80, 100}, {0, 1}, 1},
        {2, {100, 80}, {1, 0}, 0},
        {3, {60, 100, 80}, {0, 2, 1}, 1},
        {4, {100, 60, 80, 50}, {3, 1, 2, 0}, 0},
        {1, {60}, {0}, 0},
    };
    for (const Case& c : cases) {
        GLB_FIXVAR v{};
        v.eSensorType = SENSOR_TYPE_7340;
        v.ucModFreqsNum = static_cast<unsigned char>(c.freqs);
        for (int f = 0; f < 4; ++f) v.fModFreqsMHZ[f] = c.request[f];
        // The divisors that hit these requests are 12, 15, 20 and 24, so snapping leaves them
        // unchanged and exact comparison works.
        GLB_InitGlbFixVars_ModFreqs(&v, 2400, 1);  // 2400 * 0.5 / d holds 100, 80, 60, 50 exactly
        for (int f = 0; f < c.freqs; ++f) {
            EXPECT_EQ(v.fModFreqsRealMHZ[f], c.request[f]);
            EXPECT_EQ(v.iSortedModFreqsIDArray[f], c.ids[f]) << "position " << f;
            EXPECT_EQ(v.fSortedModFreqsRealMHz[f], c.request[c.ids[f]]);
        }
        EXPECT_EQ(v.ucFusionBaseFreqID, c.base);
    }
    // An unknown sensor keeps the table it has (here none): requests pass through unsnapped.
    GLB_FIXVAR u{};
    u.ucModFreqsNum = 1;
    u.fModFreqsMHZ[0] = 81.0f;
    GLB_InitGlbFixVars_ModFreqs(&u, 2400, 1);
    // With the 2400 table, 81 would have snapped to 80 (1200 / 15).
    EXPECT_EQ(u.fModFreqsRealMHZ[0], 81.0f);
}

TEST(ModFreqs, SortKeepsEqualValuesApartFromEachOther) {
    float values[3] = {5.0f, 5.0f, 1.0f};
    int ids[3] = {9, 9, 9};
    // The initial 9s must be overwritten with the original positions. The sort is not stable: the
    // two fives end up in the order 1, 0.
    GLB_SortFreqsArray(values, 3, ids);
    EXPECT_EQ(values[0], 1.0f);
    // Position 0 swaps with 2, then 1 and 2 (5 and 5) are not swapped.
    EXPECT_EQ(ids[0], 2);
    EXPECT_EQ(ids[1], 1);
    EXPECT_EQ(ids[2], 0);
}

TEST(BackgroundChoice, ByIntegrationTime) {
    struct Case {
        unsigned short bg0, bg1, gray;
        int want;
    };
    // A gray time must equal a background time exactly; 400 lies between both and gives -1.
    const Case cases[] = {
        {300, 500, 300, 0},
        {300, 500, 500, 1},
        {300, 500, 400, -1},
        {300, 500, 0, 0},  // no gray time: the first background when it has a time
        {0, 500, 0, -1},
    };
    for (const Case& c : cases) {
        GLB_FIXVAR v{};
        v.usBgIntTimeUS[0] = c.bg0;
        v.usBgIntTimeUS[1] = c.bg1;
        v.usGrayIntTimeUS = c.gray;
        EXPECT_EQ(GLB_GetBgId(&v), c.want) << c.bg0 << " " << c.bg1 << " " << c.gray;
    }
    // With duplicate times the lower index wins.
    const unsigned short times[2] = {7, 7};
    EXPECT_EQ(GLB_GetBgIdWithSetIntTime(times, 7), 0);
}
