// Gray mapping: the gamma table, the input range, the repair of gaps between over-exposed pixels
// and the road's use of the gray image's own size.
#include "postproc/filters/gray_mapping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "handle.h"
#include "qo_postproc.h"

using namespace NAMESPACE_PP;

namespace {

// A module block with its table built, for width x height images.
struct Mapper {
    GM_GLB_BUFFERS* b = nullptr;
    Mapper(int w, int h) {
        b = static_cast<GM_GLB_BUFFERS*>(GM_AllocateFixGlbBuffers());
        GM_InitGlbVars(b);
        EXPECT_TRUE(GM_AllocateDynGlbBuffers(b, w, h, nullptr, 0, nullptr, 0));
    }
    ~Mapper() {
        void* p = b;
        GM_ReleaseGlbBuffers(&p);
    }
    unsigned int Map(std::vector<uint16_t>& gray, int w, int h, int team = 1) {
        GM_INPARAS in{b, gray.data(), static_cast<uint16_t>(w), static_cast<uint16_t>(h), 0};
        GM_OUTPARAS out{};
        out.pucOutGray = reinterpret_cast<uint8_t*>(gray.data());
        return GM_GrayMapping(&in, &out, nullptr, team);
    }
};

std::vector<uint8_t> Front(const std::vector<uint16_t>& g, std::size_t n) {
    const auto* p = reinterpret_cast<const uint8_t*>(g.data());
    return {p, p + n};
}

}  // namespace

TEST(GrayMapping, GammaTableAndInputRange) {
    Mapper m(8, 1);
    std::vector<uint16_t> g = {0, 10, 20, 410, 800, 801, 4095, 40000};
    ASSERT_EQ(m.Map(g, 8, 1), 0u);
    EXPECT_EQ(m.b->puiGammaLUT[512], 2989u);
    EXPECT_EQ(m.b->puiGammaLUT[0], 0u);
    EXPECT_EQ(m.b->puiGammaLUT[1024], 4096u);
    EXPECT_EQ(m.b->pstGlbVars->bHasCreateGammaLUT, 1);
    // 20 and below black, 410 reads entry 512 (2989 / 16 = 186), 800 and above white, however
    // far above (a 16-bit difference read as signed would wrap 40000 to black).
    EXPECT_EQ(Front(g, 8), (std::vector<uint8_t>{0, 0, 0, 186, 255, 255, 255, 255}));
}

TEST(GrayMapping, GapsBetweenOverExposedPixels) {
    struct Case {
        std::vector<uint8_t> in, want;
    } cases[] = {
        {{250, 30, 250}, {250, 255, 250}},                              // one pixel
        {{250, 100, 100, 250}, {250, 255, 255, 250}},                   // two pixels
        {{250, 100, 100, 100, 250}, {250, 100, 100, 100, 250}},         // three, none dark
        {{250, 100, 30, 100, 250}, {250, 255, 255, 255, 250}},          // three, one dark
        {{250, 250, 30}, {250, 250, 30}},                               // adjacent, open end
        {{30, 250, 100, 100, 100, 30}, {30, 250, 100, 100, 100, 30}},   // one bright pixel
    };
    for (const Case& c : cases) {
        const int w = static_cast<int>(c.in.size());
        std::vector<uint8_t> img = c.in, label(img.size());
        std::vector<uint16_t> rows(w);
        ASSERT_TRUE(GM_OverExposureAreaMarking(img.data(), label.data(), 50, 240, w));
        ASSERT_TRUE(GM_OverExposureAreaFill(img.data(), label.data(), rows.data(), 1, w));
        EXPECT_EQ(img, c.want);
    }
    // 22 columns apart (a gap of 21, with a dark pixel): unchanged; 21 apart (20): filled.
    for (int apart : {22, 21}) {
        std::vector<uint8_t> img(30, 100), label(30);
        std::vector<uint16_t> rows(30);
        img[2] = img[2 + apart] = 250;
        img[10] = 10;
        const std::vector<uint8_t> before = img;
        GM_OverExposureAreaMarking(img.data(), label.data(), 50, 240, 30);
        GM_OverExposureAreaFill(img.data(), label.data(), rows.data(), 1, 30);
        if (apart == 22) {
            EXPECT_EQ(img, before);
        } else {
            EXPECT_TRUE(std::all_of(img.begin() + 3, img.begin() + 2 + apart, [](uint8_t v) { return v == 255; }));
        }
    }
    // Rows are repaired apart: a gap never spans two rows.
    std::vector<uint8_t> img = {100, 100, 250, 250, 100, 100}, label(6);
    std::vector<uint16_t> rows(3);
    GM_OverExposureAreaMarking(img.data(), label.data(), 50, 240, 6);
    GM_OverExposureAreaFill(img.data(), label.data(), rows.data(), 2, 3);
    EXPECT_EQ(img, (std::vector<uint8_t>{100, 100, 250, 250, 100, 100}));
    EXPECT_FALSE(GM_OverExposureAreaMarking(nullptr, label.data(), 50, 240, 6));
    EXPECT_FALSE(GM_OverExposureAreaFill(img.data(), nullptr, rows.data(), 2, 3));
}

TEST(GrayMapping, ResultDoesNotDependOnTheTeam) {
    constexpr int W = 61, H = 9;
    std::vector<uint16_t> base(W * H);
    for (int i = 0; i < W * H; ++i) base[i] = static_cast<uint16_t>((i * 37) % 1200);
    std::vector<uint16_t> one = base, four = base;
    Mapper a(W, H), b(W, H);
    EXPECT_EQ(a.Map(one, W, H, 1), 0u);
    EXPECT_EQ(b.Map(four, W, H, 4), 0u);
    EXPECT_EQ(Front(one, W * H), Front(four, W * H));
}

// Through the library: 8-bit output only when asked, at the gray image's own size, never past
// the module's buffers.
TEST(GrayMapping, RoadMapsTheImageAtItsOwnSize) {
    constexpr int W = 40, H = 30;
    unsigned int init = 0, succ = 0, abn = 0;
    void* h = qotppInit(&init, W, H, 0, 0);
    ASSERT_NE(h, nullptr);
    qotppSetDynamicConfig(h, nullptr, W, H, &succ, &abn, 0);
    PP_DYNPARA quiet{};
    quiet.sXR = W - 1;
    quiet.sYB = H - 1;
    qotppSetDynamicConfig(h, &quiet, W, H, &succ, &abn, 0);  // gray denoise off

    for (int gh : {H, H / 2}) {
        // A gray image smaller than the handle, in a buffer of exactly its size (plus a guard).
        std::vector<uint16_t> gray(static_cast<std::size_t>(W) * gh + 8, 410);
        std::fill(gray.end() - 8, gray.end(), 0xABCD);
        PP_IMG img{};
        img.pcBuffer = reinterpret_cast<char*>(gray.data());
        img.usWidth = W;
        img.usHeight = static_cast<uint16_t>(gh);
        img.eInDataType = OIMG_DTYPE_UINT16;
        img.eOutDataType = OIMG_DTYPE_UINT16;
        PP_DATAS d{};
        d.pstGray = &img;
        qotppRunPostProcess(h, &d, &succ, &abn, 0);
        EXPECT_EQ(succ, 0u);
        EXPECT_EQ(gray[0], 410);  // 16-bit output: not mapped

        img.eOutDataType = OIMG_DTYPE_UINT8;
        qotppRunPostProcess(h, &d, &succ, &abn, 0);
        EXPECT_EQ(succ, 0u);
        const std::vector<uint8_t> front = Front(gray, static_cast<std::size_t>(W) * gh);
        EXPECT_TRUE(std::all_of(front.begin(), front.end(), [](uint8_t v) { return v == 186; })) << gh;
        EXPECT_TRUE(std::all_of(gray.end() - 8, gray.end(), [](uint16_t v) { return v == 0xABCD; }));
    }
    qotppRelease(&h, 0);

    // The module refuses an image its buffers cannot hold.
    Mapper m(8, 2);
    std::vector<uint16_t> big(8 * 3, 410);
    EXPECT_NE(m.Map(big, 8, 3), 0u);
    EXPECT_EQ(big[0], 410);
}
