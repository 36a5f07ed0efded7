/*
 * Exercises the small image helpers one by one: expanding, cropping and drawing, the centred
 * region, column order, subtraction, filling, line fitting and the gamma table. Expected values
 * are literals or are worked out from a plain rule beside the call. Output buffers are mostly
 * prefilled with a marker, so both a missed write and a write past the end show up, and bad
 * arguments are expected to leave them as they were.
 */
#include "imgproc/image_geometry.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

#include "pixel_buffers.h"

namespace {

// Value and Raw let the typed tests work in plain ints for every pixel type. FLAG_PIXEL is a
// struct and can't be cast, so if constexpr drops the cast for it; comparisons then look at
// ucFlagValue alone.
template <class T>
T Value(int v) {
    if constexpr (std::is_same_v<T, FLAG_PIXEL>) {
        FLAG_PIXEL f;
        f.ucFlagValue = static_cast<uint8_t>(v);
        return f;
    } else {
        return static_cast<T>(v);
    }
}
template <class T>
int Raw(const T& v) {
    if constexpr (std::is_same_v<T, FLAG_PIXEL>) return v.ucFlagValue;
    else return static_cast<int>(v);
}

template <class T>
class ExpandImage : public testing::Test {};
using PixelTypes = testing::Types<uint16_t, int16_t, int32_t, FLAG_PIXEL>;
TYPED_TEST_SUITE(ExpandImage, PixelTypes);

TYPED_TEST(ExpandImage, ReplicatesBordersAroundTheRoundedUpMargins) {
    using T = TypeParam;
    std::mt19937 rng(29);
    struct Size {
        int iw, ih, ow, oh;
    };
    // 3 x 2 into 6 x 5: margins 2 left (1.5 rounded up), 1 right, 2 top, 1 bottom.
    const Size sizes[] = {{3, 2, 6, 5}, {1, 1, 4, 3}, {5, 4, 5, 9}, {7, 3, 16, 3}, {9, 9, 9, 9}, {17, 5, 26, 12}};
    for (const Size& s : sizes) {
        std::vector<T> in(s.iw * s.ih);
        // Values stay within 0 to 119, which every tested type can hold and which never equals the
        // prefill of 123, so an output pixel left unwritten can't pass.
        for (auto& p : in) p = Value<T>(static_cast<int>(rng() % 120));
        const std::vector<T> inCopy = in;
        qo_test::Guarded<T> guarded(static_cast<std::size_t>(s.ow) * s.oh, Value<T>(123), 3);
        T* const out = guarded.data();
        IP_ExpandImageIn2Out(in.data(), s.iw, s.ih, out, s.ow, s.oh);
        const int ox = (s.ow - s.iw + 1) / 2, oy = (s.oh - s.ih + 1) / 2;
        for (int y = 0; y < s.oh; ++y)
            for (int x = 0; x < s.ow; ++x) {
                // Clamping picks the nearest input pixel. For 3 columns into 6, the output columns
                // 0 to 5 read input columns 0, 0, 0, 1, 2, 2.
                const int sx = std::clamp(x - ox, 0, s.iw - 1), sy = std::clamp(y - oy, 0, s.ih - 1);
                ASSERT_EQ(Raw(out[y * s.ow + x]), Raw(in[sy * s.iw + sx]))
                    << s.iw << "x" << s.ih << " -> " << s.ow << "x" << s.oh << " at " << x << "," << y;
            }
        EXPECT_TRUE(guarded.GuardsIntact());
        for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(Raw(in[i]), Raw(inCopy[i]));
    }
}

TYPED_TEST(ExpandImage, SmallerOrEmptyTargetsAreLeftAlone) {
    using T = TypeParam;
    std::vector<T> in(12, Value<T>(7));
    std::vector<T> out(30, Value<T>(1));
    IP_ExpandImageIn2Out(in.data(), 4, 3, out.data(), 3, 10);  // narrower
    IP_ExpandImageIn2Out(in.data(), 4, 3, out.data(), 10, 2);  // lower
    IP_ExpandImageIn2Out(in.data(), 0, 0, out.data(), 5, 6);   // empty input
    // A bare nullptr carries no pixel type to deduce, so the template argument is spelled out.
    IP_ExpandImageIn2Out<T>(nullptr, 4, 3, out.data(), 5, 6);
    IP_ExpandImageIn2Out<T>(in.data(), 4, 3, nullptr, 5, 6);
    for (const T& p : out) EXPECT_EQ(Raw(p), 1);
}

TEST(CropImage, CopiesTheRegionOrTheWholeImage) {
    std::vector<uint16_t> in(5 * 4);
    for (int i = 0; i < 20; ++i) in[i] = static_cast<uint16_t>(i);
    struct Case {
        const char* what;
        RECT16S r;
        std::vector<uint16_t> expect;
        int w, h;  // -1: left untouched
    };
    // A region that is all zeros or leaves the image yields a full copy, and width and height are
    // then not written: the caller must already hold the image size in them. An inverted region
    // inside the image copies nothing and does report 0 x 0. For the first case the copy starts at
    // 2 * 5 + 1 = 11.
    const Case cases[] = {
        {"region", {1, 2, 3, 3}, {11, 12, 13, 16, 17, 18}, 3, 2},
        {"single pixel", {4, 3, 4, 3}, {19}, 1, 1},
        {"all zero: whole", {0, 0, 0, 0}, in, -1, -1},
        {"past the right: whole", {2, 0, 5, 1}, in, -1, -1},
        {"negative top: whole", {0, -1, 2, 1}, in, -1, -1},
        {"inverted: nothing", {3, 1, 1, 2}, {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint16_t> out(21, 999);
        int w = -1, h = -1;
        IP_CropImageIn2Out(in.data(), 5, 4, out.data(), &w, &h, c.r);
        EXPECT_EQ(std::vector<uint16_t>(out.begin(), out.begin() + c.expect.size()), c.expect);
        // The element just past the expected pixels must keep its marker; for the inverted case
        // that is the very first one.
        EXPECT_EQ(out[c.expect.size()], 999);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
    std::vector<uint16_t> out(20, 999);
    IP_CropImageIn2Out(in.data(), 5, 4, out.data(), nullptr, nullptr, {1, 1, 2, 1});
    EXPECT_EQ(out[0], 6);
    EXPECT_EQ(out[1], 7);
}

TEST(DrawRect, DrawsAlongTheClampedEdges) {
    // Renders the image as text, '#' for a drawn pixel and '/' after each row, so a failure shows
    // the shape.
    auto draw = [](RECT16S r, int w, int h) {
        std::vector<uint16_t> img(w * h, 0);
        IP_DrawRect(img.data(), w, h, r, 9);
        std::string rows;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) rows += img[y * w + x] ? '#' : '.';
            rows += '/';
        }
        return rows;
    };
    EXPECT_EQ(draw({1, 1, 3, 2}, 5, 4), "...../.###./.###./...../");
    EXPECT_EQ(draw({1, 1, 3, 3}, 5, 4), "...../.###./.#.#./.###./");
    // The corners are clamped to columns 0 to 4 and rows 2 to 3, so the border runs along the
    // image edge instead of being dropped.
    EXPECT_EQ(draw({-4, 2, 40, 10}, 5, 4), "...../...../#####/#####/");
    EXPECT_EQ(draw({3, 0, 1, 1}, 4, 2), ".#.#/.#.#/");  // inverted columns: only the sides
    EXPECT_EQ(draw({0, 0, 0, 0}, 1, 1), "#/");
    std::vector<uint16_t> none(1, 0);
    IP_DrawRect(none.data(), 0, 1, {0, 0, 0, 0}, 9);
    IP_DrawRect(nullptr, 4, 4, {0, 0, 1, 1}, 9);
    EXPECT_EQ(none[0], 0);
}

TEST(ArithRoi, CentredRegionAndCropFlag) {
    struct Case {
        int w, h, pw, ph;
        RECT16S expect;
        unsigned char crop;
    };
    // The start is half the spare size rounded down: (640 - 320) / 2 = 160, ending at 160 + 320 -
    // 1 = 479; for 7 and 2 it is 2, ending at 3. The flag is 1 as soon as one side is really
    // reduced. A requested size of 0 means the whole image, and an empty image gives all zeros.
    const Case cases[] = {
        {640, 480, 320, 240, {160, 120, 479, 359}, 1},
        {320, 240, 640, 480, {0, 0, 319, 239}, 0},
        {640, 480, 0, 240, {0, 0, 639, 479}, 0},
        {640, 480, 800, 240, {0, 120, 639, 359}, 1},  // wider than the image: clamped
        {7, 5, 2, 2, {2, 1, 3, 2}, 1},
        {0, 480, 320, 240, {0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        // The odd start value proves that the flag is written when the answer is 0 as well.
        unsigned char crop = 77;
        const RECT16S r = GLB_CalcArithROIRect(c.w, c.h, c.pw, c.ph, &crop);
        EXPECT_EQ(r.sXL, c.expect.sXL);
        EXPECT_EQ(r.sYT, c.expect.sYT);
        EXPECT_EQ(r.sXR, c.expect.sXR);
        EXPECT_EQ(r.sYB, c.expect.sYB);
        EXPECT_EQ(crop, c.crop) << c.w << "x" << c.h << " " << c.pw << "x" << c.ph;
    }
    EXPECT_EQ(GLB_CalcArithROIRect(640, 480, 320, 240, nullptr).sXR, 479);
}

TEST(ColumnOrder, CentreThenLeftThenRight) {
    struct Case {
        int w;
        std::vector<unsigned short> expect;
    };
    // The centre is w / 2, so an even width has one column more on its left: 4 starts at 2, walks
    // down to 0, then takes 3. Both sides are listed from the centre outwards.
    const Case cases[] = {{5, {2, 1, 0, 3, 4}}, {4, {2, 1, 0, 3}}, {1, {0}}, {2, {1, 0}}};
    for (const Case& c : cases) {
        std::vector<unsigned short> out(c.w + 1, 999);
        IP_ReorderColCoors_Center2End(out.data(), c.w);
        EXPECT_EQ(std::vector<unsigned short>(out.begin(), out.begin() + c.w), c.expect);
        EXPECT_EQ(out[c.w], 999);
    }
    unsigned short one = 999;
    IP_ReorderColCoors_Center2End(&one, 0);
    EXPECT_EQ(one, 999);
}

TEST(SubImage, SaturatesToTheSignedRange) {
    std::vector<uint16_t> a = {0, 65535, 100, 32867, 5};
    std::vector<uint16_t> b = {65535, 0, 300, 100, 5};
    std::vector<int16_t> out(6, 1);
    IP_SubImage_16US(a.data(), b.data(), out.data(), 5);
    // 0 - 65535 is held at -32768 and 65535 - 0 at 32767, while 32867 - 100 hits the upper limit
    // exactly. The sixth element lies past the length and keeps its 1.
    EXPECT_EQ(out, (std::vector<int16_t>{-32768, 32767, -200, 32767, 0, 1}));
    IP_SubImage_16US(a.data(), b.data(), out.data(), 0);
    IP_SubImage_16US(a.data(), nullptr, out.data(), 5);
    EXPECT_EQ(out[0], -32768);
}

TEST(SetImageValue, FillsExactlyTheLength) {
    std::vector<uint8_t> img(6, 1);
    IP_SetImageValue_UC(img.data(), 5, 200);
    EXPECT_EQ(img, (std::vector<uint8_t>{200, 200, 200, 200, 200, 1}));
    IP_SetImageValue_UC(img.data(), -3, 7);
    IP_SetImageValue_UC(nullptr, 3, 7);
    EXPECT_EQ(img[0], 200);
}

TEST(LinearEquation, SlopeAndIntercept) {
    float k = 0, b = 0;
    // Slope (8 - 2) / (3 - 1) = 3, intercept 2 - 3 * 1 = -1.
    IP_SolveLinearEquation_32F(1.f, 2.f, 3.f, 8.f, &k, &b);
    EXPECT_EQ(k, 3.f);
    EXPECT_EQ(b, -1.f);
    IP_SolveLinearEquation_32F(1.f, 2.f, 1.f, 5.f, &k, &b);  // vertical: dx widened by 1e-6
    EXPECT_EQ(k, 3.f / 1e-6f);
    EXPECT_EQ(b, 2.f - k);
    IP_SolveLinearEquation_32I(1, 2, 1, 5, &k, &b);  // vertical: one unit apart
    EXPECT_EQ(k, 3.f);
    EXPECT_EQ(b, -1.f);
    // The slope is -10 / 4 = -2.5, so the integer inputs must be divided as floating point.
    IP_SolveLinearEquation_32I(0, 10, 4, 0, &k, &b);
    EXPECT_EQ(k, -2.5f);
    EXPECT_EQ(b, 10.f);
    // Both differences are 2^32 - 1, too large for an int, and their ratio is 1.
    IP_SolveLinearEquation_32I(INT_MIN, INT_MIN, INT_MAX, INT_MAX, &k, &b);  // no int overflow
    EXPECT_EQ(k, 1.f);
    k = b = 42.f;
    // With either output pointer null, the other result isn't written.
    IP_SolveLinearEquation_32F(0, 0, 1, 1, nullptr, &b);
    IP_SolveLinearEquation_32I(0, 0, 1, 1, &k, nullptr);
    EXPECT_EQ(k, 42.f);
    EXPECT_EQ(b, 42.f);
}

TEST(GammaTable, EntriesFollowThePowerCurve) {
    std::vector<unsigned> lut(9, 5);
    // Each entry is (i / 4)^(1 / gamma) * 8, rounded to nearest. Gamma 1 gives 2 * i, and entries
    // beyond i = 4 go on past 8, since that factor is a scale and not a cap.
    IP_CalcGammaLUT16US(lut.data(), 8, 1.f, 4, 8);
    for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(lut[i], 2 * i);
    EXPECT_EQ(lut[8], 5u);

    IP_CalcGammaLUT16US(lut.data(), 5, 2.f, 4, 100);  // square root curve
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(lut[i], static_cast<unsigned>(static_cast<double>(std::pow(i * 0.25f, 0.5f)) * 100 + 0.5));
    EXPECT_EQ(lut[4], 100u);

    // Degenerate gamma and zoom saturate instead of converting NaN or infinity.
    IP_CalcGammaLUT16US(lut.data(), 3, 0.f, 1, 10);
    // Gamma 0 makes the exponent infinite: 0 stays 0, 1 stays 1 and is scaled to 10, and 2 becomes
    // infinite and takes the largest unsigned value.
    EXPECT_EQ(lut[0], 0u);
    EXPECT_EQ(lut[1], 10u);
    EXPECT_EQ(lut[2], UINT_MAX);
    IP_CalcGammaLUT16US(lut.data(), 3, 1.f, 0, 10);
    // With zoom 0 the first entry is NaN and becomes 0, the next is infinite. Casting either
    // straight to unsigned would be undefined behaviour.
    EXPECT_EQ(lut[0], 0u);
    EXPECT_EQ(lut[1], UINT_MAX);
    IP_CalcGammaLUT16US(lut.data(), 3, 1.f, 1, -10);
    // A negative scale gives negative values, which are held at 0 instead of wrapping round.
    EXPECT_EQ(lut[2], 0u);
}

}  // namespace
