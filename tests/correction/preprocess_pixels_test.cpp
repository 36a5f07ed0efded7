/*
 * Checks in-place and copying pixel operations against plain scalar formulas or hand-computed
 * values. For the arithmetic kernels, ExpectPixelRule saves the random input, runs the kernel over
 * it, then recomputes each pixel in 64-bit arithmetic and clamps it to 16 bits. The mirror and
 * binning tests instead compare whole images with Mirrored, a slow copy by coordinates, fed with
 * Ramp data. Refused input is tested by showing that the buffers keep their previous contents.
 */
#include "correction/preprocess_pixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "pixel_buffers.h"

using namespace NAMESPACE_CORR;

namespace {

// Widths around the 8-pixel vector step; every case also starts one element into its buffer
// (misaligned) and keeps sentinels on both sides that must survive.
const auto& kLengths = qo_test::kTailWidths;
// Also serves as one extra element behind the flip and binning outputs, and as the fill for
// outputs that must stay unwritten.
constexpr uint16_t kSentinel = 0xBEEF;

// Random pixels one element into a buffer (so the vector loads are misaligned), between one
// sentinel on each side.
struct Plane : qo_test::Guarded<uint16_t> {
    // The full 16-bit range lets sums and differences run past both ends, so the clamping is
    // exercised as well.
    Plane(int n, uint32_t seed) : Guarded(qo_test::RandomPixels<uint16_t>(n, seed, 0, 65535), kSentinel, 1) {}
};

// Runs `kernel` on a misaligned random plane of every length and compares each pixel with
// `rule` applied to the original value (and to a second plane's value, for two-plane kernels).
void ExpectPixelRule(const std::function<void(uint16_t*, const uint16_t*, int)>& kernel,
                     const std::function<long long(long long, long long)>& rule) {
    for (int n : kLengths) {
        // Seeds depend on the length alone, so a failing length can be repeated with the same
        // pixels.
        Plane p(n, 7u * n), q(n, 11u * n);
        // The kernel overwrites its first plane, so the rule needs this copy of the input.
        const std::vector<uint16_t> before = p.content();
        kernel(p.data(), q.data(), n);
        EXPECT_TRUE(p.GuardsIntact()) << n;
        for (int i = 0; i < n; ++i) {
            // The rule may leave the 16-bit range in either direction; clamping comes last, so
            // -845 becomes 0 and 70000 becomes 65535.
            const long long want = std::clamp<long long>(rule(before[i], q.data()[i]), 0, 65535);
            // ASSERT leaves this helper at the first wrong pixel, but the caller's loop goes on
            // with its next parameter.
            ASSERT_EQ(p.data()[i], want) << "length " << n << " pixel " << i;
        }
    }
}

}  // namespace

TEST(PreprocessPixels, SwapAndShiftFollowsTheScalarRule) {
    for (int shift : {0, 1, 4, 8, 15, 16}) {
        SCOPED_TRACE(shift);
        ExpectPixelRule([&](uint16_t* p, const uint16_t*, int n) { PRE_SwapImageValueHighLow8Bits(p, n, shift); },
                        [&](long long v, long long) {
                            // The mask drops the bits that v << 8 pushes above bit 15, which a
                            // 16-bit type would lose by itself.
                            return shift >= 16 ? 0 : ((((v << 8) | (v >> 8)) & 0xFFFF) >> shift);
                        });
    }
    uint16_t px = 0x3412;  // high byte 0x34, low byte 0x12
    PRE_SwapImageValueHighLow8Bits(&px, 1, 4);
    // 0x3412 swaps to 0x1234, and shifting right by 4 leaves 0x123; shifting before the swap would
    // give 0x4103.
    EXPECT_EQ(px, 0x123);
}

TEST(PreprocessPixels, BackgroundSubtractionHasNoIntermediateSaturation) {
    // With -70000 every result falls below 0, and with 200000 every result exceeds 65535, so the
    // zero value must not be cut to 16 bits before the sum.
    for (int zero : {kSubBgPhaseZeroValue, 0, -70000, 200000}) {
        SCOPED_TRACE(zero);
        ExpectPixelRule([&](uint16_t* p, const uint16_t* q, int n) { PRE_PhaseSubBgPhase(p, q, n, zero); },
                        [&](long long v, long long b) { return zero + v - b; });
    }
    // A saturating add before the subtraction would give 63535.
    std::vector<uint16_t> phase(11, 65000), bg(11, 2000);
    // Pixels 3 and 4 sit inside the first group of eight and hit opposite cases, while pixel 10
    // falls in the three-pixel tail.
    phase[3] = 100, bg[3] = 3000;
    phase[4] = 3000, bg[4] = 100;
    PRE_PhaseSubBgPhase(phase.data(), bg.data(), 11, kSubBgPhaseZeroValue);
    // The zero value is 2055 here: 65000 - 2000 + 2055 = 65055. Pixel 3 gives 100 - 3000 + 2055 =
    // -845, clamped to 0, and pixel 4 gives 4955.
    EXPECT_EQ(phase[0], 65055);
    EXPECT_EQ(phase[10], 65055);
    EXPECT_EQ(phase[3], 0);
    EXPECT_EQ(phase[4], 4955);
}

TEST(PreprocessPixels, BackgroundSubtractionSkipsMissingOrZeroBackground) {
    std::vector<uint16_t> phase(9, 500), zeros(9, 0);
    // An all-zero background counts as absent: the pixels stay 500 rather than moving up by the
    // zero value.
    PRE_PhaseSubBgPhase(phase.data(), zeros.data(), 9, kSubBgPhaseZeroValue);
    PRE_PhaseSubBgPhase(phase.data(), nullptr, 9, kSubBgPhaseZeroValue);
    // Length 0 must return before touching the plane, even though both pointers are valid and
    // equal.
    PRE_PhaseSubBgPhase(phase.data(), phase.data(), 0, kSubBgPhaseZeroValue);
    EXPECT_EQ(phase, std::vector<uint16_t>(9, 500));
}

TEST(PreprocessPixels, ZeroLevelCodingFollowsTheScalarRule) {
    for (int zero : {2048, 0, 1, 65535, -5, 70000}) {
        // Mode 7 has no rule of its own and is expected to behave like mode 0, clamping negative
        // differences to 0.
        for (int mode : {0, 1, 2, 7}) {
            SCOPED_TRACE(testing::Message() << "zero " << zero << " mode " << mode);
            const auto rule = [&](long long d) -> long long {
                if (mode == 1) return std::llabs(d);
                // Adding 65536 makes small negative differences positive before the remainder:
                // with zero 2048 and pixel 3000, v - zero is 952 but zero - v is -952, giving
                // 64584 % 2048 = 1096.
                if (mode == 2) return (d + 65536) % zero;
                return std::max(d, 0LL);
            };
            // Also keeps the rule from taking a remainder by 0.
            if (mode == 2 && zero < 1) continue;  // refused: checked below
            ExpectPixelRule([&](uint16_t* p, const uint16_t*, int n) { PRE_InvertImageValues(p, n, zero, mode); },
                            [&](long long v, long long) { return rule(zero - v); });
            ExpectPixelRule([&](uint16_t* p, const uint16_t*, int n) { PRE_MinusZeroValue(p, n, zero, mode); },
                            [&](long long v, long long) { return rule(v - zero); });
        }
    }
    uint16_t px[2] = {2000, 3000};
    PRE_InvertImageValues(px, 2, 2048, 0);
    EXPECT_EQ(px[0], 48);
    EXPECT_EQ(px[1], 0);
    uint16_t kept[1] = {9};
    PRE_MinusZeroValue(kept, 1, 0, 2);
    EXPECT_EQ(kept[0], 9);
}

namespace {

// Reference mirror by coordinates.
template <class T>
std::vector<T> Mirrored(const std::vector<T>& in, int w, int h, int mode) {
    std::vector<T> out(in.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Coordinates select the source pixel for each output position; with h = 3, output row
            // 0 reads row 2 and the middle row stays in place.
            const int sy = (mode == CORR_PIXEL_MIRROR_UD || mode == CORR_PIXEL_MIRROR_UDLR) ? h - 1 - y : y;
            const int sx = (mode == CORR_PIXEL_MIRROR_LR || mode == CORR_PIXEL_MIRROR_UDLR) ? w - 1 - x : x;
            out[y * w + x] = in[sy * w + sx];
        }
    }
    return out;
}

template <class T>
std::vector<T> Ramp(int n) {
    // The step 37 is odd, so 8-bit values repeat only after 256 elements; the images here are
    // smaller, so a misplaced pixel cannot match by chance.
    std::vector<T> v(n);
    for (int i = 0; i < n; ++i) v[i] = static_cast<T>(i * 37 + 1);
    return v;
}

}  // namespace

TEST(PreprocessPixels, FlipsMatchTheCoordinateRule) {
    const int sizes[][2] = {{1, 1}, {5, 3}, {9, 4}, {17, 2}, {8, 7}};
    for (auto [w, h] : sizes) {
        for (int mode = 0; mode <= 4; ++mode) {
            SCOPED_TRACE(testing::Message() << w << "x" << h << " mode " << mode);
            // Mode 4 lies past the mirror modes and must act as a plain copy, or leave an in-place
            // image unchanged.
            const int want_mode = mode == 4 ? 0 : mode;
            auto img16 = Ramp<uint16_t>(w * h);
            const auto src16 = img16;
            PRE_FlipImageItself(img16.data(), w, h, static_cast<CORR_PIXEL_MIRROR_MODE>(mode));
            EXPECT_EQ(img16, Mirrored(src16, w, h, want_mode));

            auto img8 = Ramp<uint8_t>(w * h);
            const auto src8 = img8;
            PRE_FlipImageItself(img8.data(), w, h, static_cast<CORR_PIXEL_MIRROR_MODE>(mode));
            EXPECT_EQ(img8, Mirrored(src8, w, h, want_mode));

            std::vector<uint16_t> out(w * h + 1, kSentinel);
            PRE_FlipImageIn2Out(src16.data(), out.data(), w, h, static_cast<CORR_PIXEL_MIRROR_MODE>(mode));
            EXPECT_EQ(out.back(), kSentinel);
            // The sentinel has to go before the comparison, since vectors of different length are
            // never equal.
            out.pop_back();
            EXPECT_EQ(out, Mirrored(src16, w, h, want_mode));
        }
    }
    // Planes outside 1 .. 307200 pixels are left alone.
    auto img = Ramp<uint16_t>(4);
    PRE_FlipImageItself(img.data(), 0, 4, CORR_PIXEL_MIRROR_UDLR);
    // 640 x 481 is 307840 pixels, one row over the limit, while the buffer holds four; the size
    // check must come before any access.
    PRE_FlipImageItself(img.data(), 640, 481, CORR_PIXEL_MIRROR_UDLR);
    EXPECT_EQ(img, Ramp<uint16_t>(4));
}

TEST(PreprocessPixels, BinningCopyTakesEverySecondColumnThenMirrors) {
    for (int out_w : {1, 3, 4, 9, 13}) {
        const int h = 3;
        const int in_w = 2 * out_w;
        const auto in = Ramp<uint16_t>(in_w * h);
        for (auto bin : {CORR_PIXEL_BINNING_1x2, CORR_PIXEL_BINNING_2x2}) {
            for (int mode : {0, 2, 3, 9}) {
                SCOPED_TRACE(testing::Message() << out_w << " bin " << bin << " mode " << mode);
                std::vector<uint16_t> want(out_w * h);
                // The flat index works across rows because the input is exactly twice as wide: j =
                // y * out_w + x gives 2 * j = y * in_w + 2 * x. Both binning modes keep the row
                // count.
                for (int j = 0; j < out_w * h; ++j) want[j] = in[2 * j];
                std::vector<uint16_t> out(out_w * h + 1, kSentinel);
                PRE_ProcessImageIn2Out(in.data(), in_w, h, out.data(), out_w, h,
                                       static_cast<CORR_PIXEL_MIRROR_MODE>(mode), bin);
                EXPECT_EQ(out.back(), kSentinel);
                out.pop_back();
                // Mirroring follows the column selection: for out_w 3 a left-right flip yields
                // input columns 4, 2, 0, whereas flipping first would yield 5, 3, 1.
                EXPECT_EQ(out, Mirrored(want, out_w, h, mode > 3 ? 0 : mode));
            }
        }
    }
}

TEST(PreprocessPixels, BinningCopyRefusesShapesItCannotWrite) {
    const auto in = Ramp<uint16_t>(8 * 4);
    std::vector<uint16_t> out(4 * 4, kSentinel);
    // 2:1 widths with different heights: nothing written.
    PRE_ProcessImageIn2Out(in.data(), 8, 4, out.data(), 4, 3, CORR_PIXEL_MIRROR_OFF, CORR_PIXEL_BINNING_2x2);
    // A mode without column binning would copy 8 x 4 pixels into a 4 x 4 plane: refused.
    PRE_ProcessImageIn2Out(in.data(), 8, 4, out.data(), 4, 4, CORR_PIXEL_MIRROR_OFF, CORR_PIXEL_BINNING_2x1);
    PRE_ProcessImageIn2Out(in.data(), 8, 4, out.data(), 4, 4, CORR_PIXEL_MIRROR_OFF, CORR_PIXEL_BINNING_4x4);
    // One comparison covers all three refused calls, as none of them may write a pixel.
    EXPECT_EQ(out, std::vector<uint16_t>(16, kSentinel));
    // Same size: a full mirrored copy.
    std::vector<uint16_t> full(8 * 4);
    PRE_ProcessImageIn2Out(in.data(), 8, 4, full.data(), 8, 4, CORR_PIXEL_MIRROR_UD, CORR_PIXEL_BINNING_OFF);
    EXPECT_EQ(full, Mirrored(in, 8, 4, CORR_PIXEL_MIRROR_UD));
}

TEST(PreprocessPixels, UniformTests) {
    std::vector<uint16_t> v(17, 5);
    EXPECT_TRUE(PRE_IsImgUniform(v.data(), 17));
    EXPECT_FALSE(PRE_IsImgAllZeros(v.data(), 17));
    // The last of 17 pixels lies beyond two groups of eight, so a test that skipped the tail would
    // miss it.
    v[16] = 6;
    EXPECT_FALSE(PRE_IsImgUniform(v.data(), 17));
    std::vector<uint16_t> z(9, 0);
    EXPECT_TRUE(PRE_IsImgAllZeros(z.data(), 9));
    z[8] = 1;
    EXPECT_FALSE(PRE_IsImgAllZeros(z.data(), 9));
    // A null image counts as uniform whatever its length, and length 0 counts as all zeros
    // although z[8] is 1.
    EXPECT_TRUE(PRE_IsImgUniform(nullptr, 3));
    EXPECT_TRUE(PRE_IsImgAllZeros(z.data(), 0));
}
