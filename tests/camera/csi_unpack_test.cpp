// Board layouts of the capture buffer turned into 16-bit samples: golden bytes per board,
// padded rows, and the staging space that must never be overrun.
#include "csi_unpack.h"

#include <cstring>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "fake_v4l2_system.h"

namespace Velmora {
namespace {

using qo_test::FakeV4l2System;

std::vector<uint16_t> samplesOf(const std::vector<uint8_t>& staging, std::size_t count) {
    std::vector<uint16_t> out(count);
    std::memcpy(out.data(), staging.data(), count * 2);
    return out;
}

TEST(CsiUnpack, Pi5PackedTripletsGiveTwelveBitPairs) {
    // One row of 2 pixels: packed row 3 bytes, padded to 16.
    std::vector<uint8_t> src(16, 0x77);
    src[0] = 0xAB;
    src[1] = 0xCD;
    src[2] = 0xEF;
    std::vector<uint8_t> staging(4);
    std::size_t pos = 0;
    ASSERT_TRUE(unpackPi5(src, staging, &pos, {2, 1, 16, 16}));
    EXPECT_EQ(pos, 4u);
    EXPECT_EQ(samplesOf(staging, 2), (std::vector<uint16_t>{0xABF, 0xCDE}));
}

TEST(CsiUnpack, OrinShiftsSamplesDownByFour) {
    const uint16_t in[] = {0xFFF0, 0x0010, 0x1230, 0x0000, 0xABC0, 0x8000, 0x0FF0, 0x7770, 0xFFFF};
    std::vector<uint8_t> src(sizeof in);
    std::memcpy(src.data(), in, sizeof in);
    std::vector<uint8_t> staging(sizeof in);
    std::size_t pos = 0;
    ASSERT_TRUE(unpackOrin(src, staging, &pos, {9, 1, 18, 18}));
    EXPECT_EQ(samplesOf(staging, 9),
              (std::vector<uint16_t>{0x0FFF, 0x0001, 0x0123, 0x0000, 0x0ABC, 0x0800, 0x00FF, 0x0777, 0x0FFF}));
}

TEST(CsiUnpack, XavierInterleaveTakesRowsFromTheirChunkPlaces) {
    const int w = 48;  // not a multiple of 32
    std::vector<uint8_t> src(4 * w * 2);
    std::iota(src.begin(), src.end(), uint8_t{0});
    std::vector<uint8_t> staging(src.size());
    std::size_t pos = 0;
    ASSERT_TRUE(unpackXavier(src, staging, &pos, {w, 4, 2 * w, src.size()}));
    EXPECT_EQ(pos, src.size());
    for (std::size_t chunk = 0; chunk < 2; ++chunk) {
        const uint8_t* c = src.data() + chunk * 4 * w;
        const uint8_t* a = staging.data() + chunk * 4 * w;
        const uint8_t* b = a + 2 * w;
        EXPECT_EQ(std::memcmp(a, c, 2 * w - 32), 0);
        EXPECT_EQ(std::memcmp(a + 2 * w - 32, c + 4 * w - 64, 32), 0);
        EXPECT_EQ(std::memcmp(b, c + 2 * w - 32, 2 * w), 0);
    }
}

TEST(CsiUnpack, Pi5RowOf240IsPacked360BytesAndSkips8OfPadding) {
    EXPECT_EQ(minimumStride(BoardType::RASPBERRY_PI_5, 240), 368u);
    EXPECT_EQ(FakeV4l2System::boardStride(BoardType::RASPBERRY_PI_5, 240), 368u);
}

// Every board's layout, as the fake driver writes it, comes back as the samples it was made of,
// rows realigned to 2 x width bytes whatever the driver's row pitch.
TEST(CsiUnpack, EveryBoardLayoutRoundTrips) {
    struct Case {
        BoardType board;
        int width;
        int rows;
        std::size_t stride;  // 0: the board's own
    };
    const Case cases[] = {
        {BoardType::RASPBERRY_PI_5, 240, 5, 0},  {BoardType::RASPBERRY_PI_5, 640, 3, 0},
        {BoardType::RASPBERRY_PI_5, 22, 4, 64},  {BoardType::JETSON_ORIN, 240, 4, 0},
        {BoardType::JETSON_ORIN, 17, 3, 40},     {BoardType::JETSON_NANO, 240, 4, 0},
        {BoardType::JETSON_NANO, 640, 4, 0},     {BoardType::JETSON_XAVIER, 640, 3, 0},
        {BoardType::RASPBERRY_PI, 240, 3, 0},    {BoardType::ROCKCHIP, 100, 3, 256},
        {BoardType::UNKNOWN, 33, 2, 70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "board " << static_cast<int>(c.board) << " w " << c.width);
        std::vector<uint16_t> samples(static_cast<std::size_t>(c.width * c.rows));
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint16_t>((i * 37 + 5) & 0xFFF);
        const std::vector<uint8_t> src = FakeV4l2System::layoutFrame(c.board, c.width, c.rows, samples, c.stride);
        const std::size_t stride = c.stride != 0 ? c.stride : FakeV4l2System::boardStride(c.board, c.width);
        const UnpackLayout layout{c.width, c.rows, stride, src.size()};
        std::vector<uint8_t> staging(samples.size() * 2 + 64, 0xA5);
        std::size_t pos = 0;
        ASSERT_TRUE(unpackRoutineFor(c.board)(src, staging, &pos, layout));
        ASSERT_EQ(pos, samples.size() * 2);
        EXPECT_EQ(samplesOf(staging, samples.size()), samples);
        for (std::size_t i = pos; i < staging.size(); ++i) ASSERT_EQ(staging[i], 0xA5) << i;
    }
}

TEST(CsiUnpack, XavierNarrowWidthRoundTripsWhenRowTailsAgree) {
    const int w = 240, rows = 4;
    std::vector<uint16_t> samples(static_cast<std::size_t>(w * rows));
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < w; ++c) samples[static_cast<std::size_t>(r * w + c)] = static_cast<uint16_t>(c >= w - 16 ? c : r * 1000 + c);
    }
    const std::vector<uint8_t> src = FakeV4l2System::layoutFrame(BoardType::JETSON_XAVIER, w, rows, samples);
    std::vector<uint8_t> staging(samples.size() * 2);
    std::size_t pos = 0;
    ASSERT_TRUE(unpackXavier(src, staging, &pos, {w, rows, 2 * w, src.size()}));
    EXPECT_EQ(samplesOf(staging, samples.size()), samples);
}

// Regression: padded rows used to be copied whole (bytes used), overflowing a staging buffer
// sized for 2 x width x height. Every routine stops at the staging end and says so.
TEST(CsiUnpack, NeverWritesPastTheStagingSpace) {
    const BoardType boards[] = {BoardType::UNKNOWN,     BoardType::RASPBERRY_PI,  BoardType::ROCKCHIP,
                                BoardType::JETSON_NANO, BoardType::JETSON_XAVIER, BoardType::JETSON_ORIN,
                                BoardType::RASPBERRY_PI_5};
    for (BoardType b : boards) {
        for (int w : {240, 640, 50}) {
            SCOPED_TRACE(::testing::Message() << "board " << static_cast<int>(b) << " w " << w);
            const int rows = 6;
            const std::size_t stride = FakeV4l2System::boardStride(b, w) + 64;  // padded rows
            const std::vector<uint8_t> src(stride * rows + 100, 0x5A);
            // Staging one row short of the burst, inside a guard band.
            const std::size_t space = static_cast<std::size_t>(2 * w * (rows - 1));
            std::vector<uint8_t> block(space + 256, 0xC3);
            std::span<uint8_t> staging(block.data(), space);
            std::size_t pos = 0;
            const bool whole = unpackRoutineFor(b)(src, staging, &pos, {w, rows, stride, src.size()});
            EXPECT_FALSE(whole);
            EXPECT_LE(pos, space);
            for (std::size_t i = space; i < block.size(); ++i) ASSERT_EQ(block[i], 0xC3) << i;
        }
    }
}

TEST(CsiUnpack, PaddedRowsOnPlainBoardsHonourTheRowPitch) {
    // 4 samples per row, rows 16 bytes apart: the 8 padding bytes of each row are dropped.
    std::vector<uint8_t> src(48, 0xEE);
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 8; ++k) src[static_cast<std::size_t>(r * 16 + k)] = static_cast<uint8_t>(r * 8 + k);
    }
    std::vector<uint8_t> staging(24, 0);
    std::size_t pos = 0;
    ASSERT_TRUE(unpackCopy(src, staging, &pos, {4, 3, 16, 48}));
    ASSERT_EQ(pos, 24u);
    for (std::size_t i = 0; i < 24; ++i) EXPECT_EQ(staging[i], i);
}

TEST(CsiUnpack, EmptyOrShortBuffersWriteNothing) {
    std::vector<uint8_t> staging(64, 0x11);
    for (BoardType b : {BoardType::JETSON_ORIN, BoardType::RASPBERRY_PI_5, BoardType::JETSON_NANO}) {
        std::size_t pos = 0;
        const std::vector<uint8_t> src(3, 0);  // shorter than one row
        EXPECT_TRUE(unpackRoutineFor(b)(src, staging, &pos, {16, 2, 0, 3}));
        EXPECT_EQ(pos, 0u);
    }
    for (uint8_t v : staging) EXPECT_EQ(v, 0x11);
}

}  // namespace
}  // namespace Velmora
