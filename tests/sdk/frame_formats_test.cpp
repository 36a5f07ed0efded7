/*
 * Checks the raw-frame utilities by feeding them generated bursts and comparing the output with
 * values worked out separately in the tests. A burst holds several sub-frames back to back, each
 * with its pixel rows followed by one embedded line, and the frame work mode passed to a call
 * tells how many sub-frames to expect. The conversion, masking, reduction and formatting calls
 * return 0 on success and 3 when sizes, geometry or pointers do not fit, and a refused call must
 * leave the data alone. Random content comes from fixed seeds, so a failure repeats from run to
 * run, and sentinel samples behind or inside a destination reveal stray writes.
 */
#include "sdk/frame_formats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

using namespace QoSdk;

namespace {

// Destinations are prefilled with this value, so a sample that still holds it counts as not
// written.
constexpr uint16_t kSentinel = 0xA5A5;

// Record byte offsets of the fields the burst utilities touch.
constexpr size_t kXSize = 28, kXStep = 29, kYSize = 32, kYStep = 34;

// The operand is promoted to int, so the left shift keeps bits above 16 until the cast drops them:
// 0x1234 gives 0x123400 | 0x12, cut to 0x3412.
uint16_t Swap(uint16_t v) { return static_cast<uint16_t>((v << 8) | (v >> 8)); }

// A raw burst of n sub-frames of w x (h + 1) samples, pixels random, embedded lines given by
// `line(k)` as bytes (at most 2w).
struct Burst {
    // h counts pixel rows only. The embedded line is row h, so a sub-frame takes h + 1 rows.
    uint32_t w, h, n;
    std::vector<uint16_t> samples;

    // The embedded lines are random too until a test writes them. size_t{w_} comes first so that
    // the whole product is computed in size_t. The same seed gives the same burst.
    Burst(uint32_t w_, uint32_t h_, uint32_t n_, uint32_t seed) : w(w_), h(h_), n(n_), samples(size_t{w_} * (h_ + 1) * n_) {
        std::mt19937 rng(seed);
        for (auto& s : samples) s = static_cast<uint16_t>(rng());
    }
    uint32_t Bytes() const { return static_cast<uint32_t>(samples.size() * 2); }
    uint16_t* Frame(uint32_t k) { return samples.data() + size_t{k} * w * (h + 1); }
    // Returned as bytes because a packed record is addressed by byte offset. The pointer goes into
    // samples, so writes through it change the burst.
    uint8_t* Line(uint32_t k) { return reinterpret_cast<uint8_t*>(Frame(k) + size_t{h} * w); }
};

// A packed record with region fields set: x_size 200, x_step 1, y_size 480, y_step 1.
void PutRecord(uint8_t* line, uint8_t tag) {
    // The line must hold at least 116 bytes, which takes a width of 58 samples. Outside the region
    // fields byte i is i + tag, so byte 115 with tag 3 is 118, and a record copied from the wrong
    // sub-frame shows up.
    for (int i = 0; i < 116; ++i) line[i] = static_cast<uint8_t>(i + tag);
    line[kXSize] = 200;
    line[kXStep] = 1;
    // y_size takes two bytes, low byte first: 480 is 0x01E0, stored as 0xE0, 0x01.
    line[kYSize] = 480 & 0xFF;
    line[kYSize + 1] = 480 >> 8;
    line[kYStep] = 1;
}

}  // namespace

TEST(SubFramesPerRawFrame, ByFrameWorkMode) {
    // Indexed by mode; 0 stands for a mode without sub-frames. The other tests pick their burst
    // length from these counts: 4 for modes 1 and 10, 5 for modes 2, 3 and 11, 7 for mode 9.
    const uint32_t expected[20] = {0, 4, 5, 5, 0, 0, 0, 7, 7, 7, 4, 5, 0, 0, 0, 0, 0, 0, 0, 0};
    for (uint32_t m = 0; m < 20; ++m) EXPECT_EQ(SubFramesPerRawFrame(m), expected[m]) << m;
    // A value far outside the table must give 0 as well, not an out-of-range lookup.
    EXPECT_EQ(SubFramesPerRawFrame(0xFFFFFFFFu), 0u);
}

TEST(Convert10BitCSI2To16Bit, GoldenGroup) {
    // Four bytes carry the upper 8 bits of four samples, and the fifth carries their low bit
    // pairs, first sample in the lowest bits. 0xE4 is 11 10 01 00, so the pairs are 0, 1, 2, 3:
    // 0xFF * 4 + 0 = 1020, 0 * 4 + 1 = 1, 0x80 * 4 + 2 = 514, 1 * 4 + 3 = 7.
    const uint8_t src[5] = {0xFF, 0x00, 0x80, 0x01, 0xE4};
    uint16_t dst[4] = {};
    ASSERT_EQ(Convert10BitCSI2To16Bit(src, 5, dst, 8), 0);
    EXPECT_EQ(dst[0], 1020);
    EXPECT_EQ(dst[1], 1);
    EXPECT_EQ(dst[2], 514);
    EXPECT_EQ(dst[3], 7);
}

// Random 10-bit samples packed by an independent packer come back unchanged, and nothing past
// the destination is written.
TEST(Convert10BitCSI2To16Bit, RoundTripOfPackedSamples) {
    std::mt19937 rng(7);
    // Group counts run from a single group to 160, which is 640 samples in 800 packed bytes, with
    // odd counts between them so that a loop handling several groups at once also meets a
    // remainder.
    for (uint32_t groups : {1u, 2u, 3u, 17u, 160u}) {
        std::vector<uint16_t> samples(groups * 4);
        for (auto& s : samples) s = static_cast<uint16_t>(rng() & 0x3FF);
        std::vector<uint8_t> packed;
        for (uint32_t g = 0; g < groups; ++g) {
            uint8_t low = 0;
            for (int i = 0; i < 4; ++i) {
                packed.push_back(static_cast<uint8_t>(samples[g * 4 + i] >> 2));
                // Sample i puts its two low bits at bit 2 * i, so sample 3 ends up in bits 6 and
                // 7.
                low |= static_cast<uint8_t>((samples[g * 4 + i] & 3) << (2 * i));
            }
            packed.push_back(low);
        }
        // Three extra samples behind the stated destination size catch a write that runs over.
        std::vector<uint16_t> dst(samples.size() + 3, kSentinel);
        ASSERT_EQ(Convert10BitCSI2To16Bit(packed.data(), groups * 5, dst.data(), groups * 8), 0);
        EXPECT_TRUE(std::equal(samples.begin(), samples.end(), dst.begin())) << groups;
        EXPECT_TRUE(std::all_of(dst.end() - 3, dst.end(), [](uint16_t v) { return v == kSentinel; }));
    }
}

TEST(Convert10BitCSI2To16Bit, SizesMustMatch) {
    std::vector<uint8_t> src(20, 0x55);
    std::vector<uint16_t> dst(16, kSentinel);
    // Five source bytes become eight destination bytes, so 10 pairs with 16 and nothing else. 4 to
    // 6 fails because no whole group fits, while 0 to 0 is a valid empty conversion.
    struct Case {
        uint32_t srcBytes, dstBytes;
        int status;
    } cases[] = {{10, 16, 0}, {0, 0, 0}, {10, 15, 3}, {10, 18, 3}, {4, 6, 3}, {5, 16, 3}, {0x50000000u, 0, 3}};  // last: 32-bit products would both be 0
    for (const Case& c : cases) {
        // Accepted cases write into dst, so it has to be refilled before a later refusal can be
        // checked for leaving it untouched.
        std::fill(dst.begin(), dst.end(), kSentinel);
        EXPECT_EQ(Convert10BitCSI2To16Bit(src.data(), c.srcBytes, dst.data(), c.dstBytes), c.status)
            << c.srcBytes << " -> " << c.dstBytes;
        if (c.status != 0) {
            EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint16_t v) { return v == kSentinel; }));
        }
    }
    // The sizes match here, so only the null pointer can be the reason for refusal.
    EXPECT_EQ(Convert10BitCSI2To16Bit(nullptr, 5, dst.data(), 8), 3);
    EXPECT_EQ(Convert10BitCSI2To16Bit(src.data(), 5, nullptr, 8), 3);
}

TEST(FmtDepthByConfid, ZeroesDepthBelowThreshold) {
    // The values sit on both sides of the thresholds below. A depth is kept when its confidence
    // equals the threshold: at 100, the pixel with 99 is zeroed and the one with 100 stays.
    // Threshold 0 therefore clears nothing, and 255 keeps only the last pixel.
    const uint8_t conf[6] = {0, 1, 99, 100, 254, 255};
    const uint16_t depth0[7] = {10, 11, 12, 13, 14, 15, kSentinel};
    struct Case {
        uint8_t threshold;
        uint16_t expected[7];
    } cases[] = {
        {0, {10, 11, 12, 13, 14, 15, kSentinel}},
        {1, {0, 11, 12, 13, 14, 15, kSentinel}},
        {100, {0, 0, 0, 13, 14, 15, kSentinel}},
        {255, {0, 0, 0, 0, 0, 15, kSentinel}},
    };
    for (const Case& c : cases) {
        uint16_t depth[7];
        std::copy(depth0, depth0 + 7, depth);
        // Six pixels need 12 depth bytes and 6 confidence bytes. The seventh depth value lies
        // outside and must stay the sentinel.
        ASSERT_EQ(FmtDepthByConfid(depth, 12, conf, 6, 6, c.threshold), 0);
        EXPECT_TRUE(std::equal(depth, depth + 7, c.expected)) << int(c.threshold);
    }
}

TEST(FmtDepthByConfid, RefusesShortOrMissingPlanes) {
    uint16_t depth[4] = {1, 2, 3, 4};
    // With zero confidence and threshold 255, any pixel that was processed would become 0, so the
    // unchanged first and last depths at the end show that the refusals came before any write.
    const uint8_t conf[4] = {};
    EXPECT_EQ(FmtDepthByConfid(depth, 7, conf, 4, 4, 255), 3);  // depth needs 2 x 4 bytes
    EXPECT_EQ(FmtDepthByConfid(depth, 8, conf, 3, 4, 255), 3);
    EXPECT_EQ(FmtDepthByConfid(depth, 8, conf, 4, uint64_t{1} << 63, 255), 3);  // 2N does not wrap
    EXPECT_EQ(FmtDepthByConfid(nullptr, 8, conf, 4, 4, 255), 3);
    EXPECT_EQ(FmtDepthByConfid(depth, 8, nullptr, 4, 4, 255), 3);
    EXPECT_EQ(depth[0], 1);
    EXPECT_EQ(depth[3], 4);
}

namespace {

// Independent decimation: output pixel (oy, ox) of sub-frame k is input (oy * s, ox * s), for
// the whole steps of the input.
void CheckReduced(Burst& in, const std::vector<uint16_t>& out, uint32_t s) {
    // Integer division drops the partial step: width 7 with step 2 gives 3 columns, read from 0, 2
    // and 4. If the input is smaller than one step, there are no pixels to compare and the loops
    // do not run.
    const uint32_t ow = in.w / s, oh = in.h / s;
    for (uint32_t k = 0; k < in.n; ++k) {
        // Output sub-frames keep their embedded line, hence the oh + 1 rows per sub-frame. The
        // lines themselves are left to the callers to check.
        const uint16_t* o = out.data() + size_t{k} * ow * (oh + 1);
        for (uint32_t y = 0; y < oh; ++y)
            for (uint32_t x = 0; x < ow; ++x)
                ASSERT_EQ(o[y * ow + x], in.Frame(k)[(y * s) * in.w + x * s]) << k << " " << y << " " << x;
    }
}

}  // namespace

TEST(ReduceResolution, HalvesAVgaBurstAndItsRecords) {
    Burst in(640, 480, 4, 1);
    for (uint32_t k = 0; k < 4; ++k) PutRecord(in.Line(k), static_cast<uint8_t>(k));
    // Four sub-frames, two bytes per sample, 320 columns, and 240 pixel rows plus the embedded
    // line.
    const uint32_t outBytes = 4 * 2 * 320 * 241;
    std::vector<uint16_t> out(outBytes / 2 + 8, kSentinel);
    // The last two arguments are the reduction mode and the frame work mode: 3 halves both
    // directions, and 1 stands for four sub-frames.
    ASSERT_EQ(ReduceResolution(in.samples.data(), in.Bytes(), 640, 480, out.data(), outBytes, 3, 1), 0);
    CheckReduced(in, out, 2);
    for (uint32_t k = 0; k < 4; ++k) {
        // Row 240 of the reduced sub-frame is its embedded line. The sizes in the record are
        // divided by the step (200 to 100, 480 to 240) and the steps go from 1 to 2.
        const auto* line = reinterpret_cast<const uint8_t*>(out.data() + size_t{k} * 320 * 241 + 240 * 320);
        EXPECT_EQ(line[kXSize], 100);
        EXPECT_EQ(line[kXStep], 2);
        EXPECT_EQ(line[kYSize] | line[kYSize + 1] << 8, 240);
        EXPECT_EQ(line[kYStep], 2);
        EXPECT_EQ(line[0], k);  // the rest of the record is carried over
        EXPECT_EQ(line[115], 115 + k);
        EXPECT_EQ(std::memcmp(line + 116, in.Line(k) + 116, 320 - 116), 0);  // first 320 bytes copied
    }
    EXPECT_TRUE(std::all_of(out.end() - 8, out.end(), [](uint16_t v) { return v == kSentinel; }));
}

TEST(ReduceResolution, QuarterAndUnsupportedModeCopy) {
    Burst in(480, 16, 5, 2);  // frame work mode 2: five sub-frames
    for (uint32_t k = 0; k < 5; ++k) PutRecord(in.Line(k), 0);

    // 16 rows reduced by 4 leave 4, plus the embedded line: 5 rows of 120 samples for each of the
    // 5 sub-frames.
    std::vector<uint16_t> quarter(5 * 120 * 5, kSentinel);
    ASSERT_EQ(ReduceResolution(in.samples.data(), in.Bytes(), 480, 16, quarter.data(), 5 * 2 * 120 * 5, 4, 2), 0);
    CheckReduced(in, quarter, 4);
    const auto* line = reinterpret_cast<const uint8_t*>(quarter.data() + 4 * 120);
    EXPECT_EQ(line[kXSize], 50);
    EXPECT_EQ(line[kXStep], 4);
    // The new size is computed from the record and not from the call's height: the burst has 16
    // rows, but the record says 480, so the result is 480 / 4 = 120.
    EXPECT_EQ(line[kYSize] | line[kYSize + 1] << 8, 120);

    // Mode 0 is no reduction: the pixels are copied, the record says step 1.
    std::vector<uint16_t> copy(in.samples.size(), kSentinel);
    ASSERT_EQ(ReduceResolution(in.samples.data(), in.Bytes(), 480, 16, copy.data(), in.Bytes(), 0, 2), 0);
    CheckReduced(in, copy, 1);
    const auto* copied = reinterpret_cast<const uint8_t*>(copy.data() + 16 * 480);
    EXPECT_EQ(copied[kXSize], 200);
    EXPECT_EQ(copied[kXStep], 1);
}

// Widths and heights that are no multiple of the step, and lines too narrow for the record:
// nothing is written outside the destination, and only whole steps are kept.
TEST(ReduceResolution, OddGeometryStaysInsideTheDestination) {
    // Even the widest case, 71 halved to 35 samples, leaves a 70-byte output line, too short for
    // the 116-byte record, although the source line of 142 bytes holds it. Width 1 leaves no
    // output samples at all, and the call must still succeed with a destination size of 0.
    for (uint32_t w : {1u, 2u, 3u, 5u, 7u, 9u, 17u, 33u, 65u, 71u}) {
        for (uint32_t h : {1u, 3u, 5u, 8u}) {
            for (uint32_t mode : {3u, 4u}) {
                const uint32_t s = mode == 3 ? 2 : 4;
                Burst in(w, h, 4, w * 100 + h);
                const size_t outSamples = size_t{4} * (w / s) * (h / s + 1);
                std::vector<uint16_t> out(outSamples + 16, kSentinel);
                ASSERT_EQ(ReduceResolution(in.samples.data(), in.Bytes(), w, h, out.data(),
                                           static_cast<uint32_t>(outSamples * 2), mode, 10),
                          0)
                    << w << "x" << h << " mode " << mode;
                CheckReduced(in, out, s);
                EXPECT_TRUE(std::all_of(out.begin() + outSamples, out.end(), [](uint16_t v) { return v == kSentinel; }))
                    << w << "x" << h << " mode " << mode;
            }
        }
    }
}

TEST(ReduceResolution, RefusedCallsWriteNothing) {
    Burst in(64, 8, 4, 3);
    // The matching size for 64 x 8 halved: 32 columns, 4 + 1 rows, 4 sub-frames, 2 bytes, so 1280.
    // Most cases below depart from a valid call in one argument, so that one is what gets refused.
    const uint32_t outBytes = 4 * 2 * 32 * 5;
    std::vector<uint16_t> out(outBytes / 2, kSentinel);
    struct Case {
        const char* what;
        // In the wrapping case, height + 1 is 2^32, times width 2^31 and 2 bytes is 2^64, which is
        // 0 even in 64-bit arithmetic. A plain size comparison would then accept a source size of
        // 0 for a huge frame.
        uint32_t srcBytes, width, height, dstBytes, subWorkMode;
    } cases[] = {
        {"source one byte short", in.Bytes() - 1, 64, 8, outBytes, 1},
        {"source of another geometry", in.Bytes(), 64, 9, outBytes, 1},
        {"destination short", in.Bytes(), 64, 8, outBytes - 2, 1},
        {"destination long", in.Bytes(), 64, 8, outBytes + 2, 1},
        {"five sub-frames expected", in.Bytes(), 64, 8, outBytes, 2},
        {"geometry wrapping to size 0", 0, 0x80000000u, 0xFFFFFFFFu, 0, 9},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReduceResolution(in.samples.data(), c.srcBytes, c.width, c.height, out.data(), c.dstBytes, 3,
                                   c.subWorkMode),
                  3)
            << c.what;
    }
    EXPECT_EQ(ReduceResolution(nullptr, in.Bytes(), 64, 8, out.data(), outBytes, 3, 1), 3);
    EXPECT_EQ(ReduceResolution(in.samples.data(), in.Bytes(), 64, 8, nullptr, outBytes, 3, 1), 3);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint16_t v) { return v == kSentinel; }));
}

namespace {

// The burst as the sensor sends it: each embedded-line sample carries one record byte in its
// low byte, stored so that the byte swap (when on) and the format's shift bring it back.
Burst SensorBurst(uint32_t w, uint32_t h, uint32_t n, bool swapped) {
    Burst b(w, h, n, w + h);
    for (uint32_t k = 0; k < n; ++k) {
        uint16_t* line = b.Frame(k) + size_t{h} * w;
        for (uint32_t j = 0; j < w; ++j) {
            // The byte pattern differs by column and sub-frame, so a misplaced byte is noticed.
            // The set bit in the high byte must not reach the packed record. Values stay below
            // 0x200, so a left shift by 2 loses no bits.
            const auto v = static_cast<uint16_t>(((j * 3 + k) & 0xFF) | 0x0100);
            line[j] = swapped ? Swap(v) : v;
        }
    }
    return b;
}

}  // namespace

TEST(FormatFrameData, SwapsShiftsAndPacksRecords) {
    struct Case {
        bool swap;
        // shift is the expected left shift of the samples: 2 for format 4, none for formats 8 and
        // 16.
        uint32_t format, shift;
    } cases[] = {{false, 8, 0}, {true, 8, 0}, {false, 4, 2}, {true, 4, 2}, {true, 16, 0}};
    for (const Case& c : cases) {
        // 130 samples leave 14 behind the 116 that carry record bytes, so the test can check that
        // packing stops at the record's end. Frame work mode 3 matches the five sub-frames.
        const uint32_t w = 130, h = 3, n = 5;
        Burst b = SensorBurst(w, h, n, c.swap);
        // Formatting works in place, so the expected values need a copy of the input.
        const std::vector<uint16_t> raw = b.samples;
        ASSERT_EQ(FormatFrameData(b.samples.data(), b.Bytes(), w, h, c.swap, c.format, 3), 0);
        for (uint32_t k = 0; k < n; ++k) {
            const size_t base = size_t{k} * w * (h + 1);
            for (size_t i = 0; i < size_t{w} * h; ++i) {
                const uint16_t v = c.swap ? Swap(raw[base + i]) : raw[base + i];
                ASSERT_EQ(b.samples[base + i], static_cast<uint16_t>(v << c.shift)) << k << " " << i;
            }
            // After packing, record byte j lies at byte j of the line, so the record fills the
            // space of the first 58 samples. The expected byte is the one from before the format's
            // shift.
            for (uint32_t j = 0; j < 116; ++j) ASSERT_EQ(b.Line(k)[j], (j * 3 + k) & 0xFF) << k << " " << j;
            for (uint32_t j = 116; j < w; ++j) {  // samples past the record are only swapped and shifted
                const uint16_t v = c.swap ? Swap(raw[base + size_t{h} * w + j]) : raw[base + size_t{h} * w + j];
                ASSERT_EQ(b.Frame(k)[size_t{h} * w + j], static_cast<uint16_t>(v << c.shift));
            }
        }
    }
}

// A line narrower than the record packs what it holds and leaves the next sub-frame alone.
TEST(FormatFrameData, NarrowLineStaysInItsSubFrame) {
    // 115 and 117 lie on either side of the 116-byte record. At width 1 the line holds one sample
    // and yields one record byte; reading further would take pixels of the next sub-frame.
    for (uint32_t w : {1u, 2u, 7u, 8u, 9u, 57u, 115u, 117u}) {
        const uint32_t h = 2, n = 4;
        Burst b = SensorBurst(w, h, n, false);
        const std::vector<uint16_t> raw = b.samples;
        ASSERT_EQ(FormatFrameData(b.samples.data(), b.Bytes(), w, h, false, 8, 1), 0) << w;
        for (uint32_t k = 0; k < n; ++k) {
            EXPECT_TRUE(std::equal(raw.begin() + size_t{k} * w * (h + 1), raw.begin() + size_t{k} * w * (h + 1) + w * h,
                                   b.Frame(k)))
                << w;
            for (uint32_t j = 0; j < std::min(w, 116u); ++j) ASSERT_EQ(b.Line(k)[j], (j * 3 + k) & 0xFF) << w;
        }
    }
}

TEST(FormatFrameData, RefusedCallsChangeNothing) {
    // Swap on and format 4 are used below because they would alter the samples, so the comparison
    // with raw at the end would expose a refused call that had started work.
    Burst b(16, 2, 4, 9);
    const std::vector<uint16_t> raw = b.samples;
    EXPECT_EQ(FormatFrameData(b.samples.data(), b.Bytes() - 2, 16, 2, true, 4, 1), 3);
    EXPECT_EQ(FormatFrameData(b.samples.data(), b.Bytes(), 16, 3, true, 4, 1), 3);
    // Mode 11 expects five sub-frames, but the burst has four.
    EXPECT_EQ(FormatFrameData(b.samples.data(), b.Bytes(), 16, 2, true, 4, 11), 3);
    EXPECT_EQ(FormatFrameData(b.samples.data(), 0, 0x80000000u, 0xFFFFFFFFu, true, 4, 9), 3);
    EXPECT_EQ(FormatFrameData(nullptr, b.Bytes(), 16, 2, true, 4, 1), 3);
    // Frame work mode 4 has no sub-frames: only size 0 is accepted, and it changes nothing.
    EXPECT_EQ(FormatFrameData(b.samples.data(), b.Bytes(), 16, 2, true, 4, 4), 3);
    EXPECT_EQ(FormatFrameData(b.samples.data(), 0, 16, 2, true, 4, 4), 0);
    EXPECT_EQ(b.samples, raw);
}
