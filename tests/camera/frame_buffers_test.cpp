// Which planes each frame class answers for, their formats, and where timestamps land.
#include "frame_buffers.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace Velmora {
namespace {

constexpr FrameType kAllTypes[] = {FrameType::RAW, FrameType::CONFIDENCE, FrameType::DEPTH,
                                   FrameType::AMPLITUDE, FrameType::CACHE,
                                   static_cast<FrameType>(99)};

struct Expected {
    FrameType type;
    bool present;
    FrameType formatType;  // type in the copied format
};

// Asks every type of the frame: a missing plane gives null and -1 and leaves the output
// untouched; a present one gives its format with the expected size, type and timestamp.
void CheckTable(VelmoraFrameBuffer& frame, const std::vector<Expected>& table, int32_t w,
                int32_t h, uint64_t ts) {
    for (const Expected& e : table) {
        const FrameFormat sentinel{-7, -7, static_cast<FrameType>(-7), 77};
        FrameFormat out = sentinel;
        int rc = frame.getFormat(e.type, &out);
        if (!e.present) {
            EXPECT_EQ(frame.getData(e.type), nullptr) << static_cast<int>(e.type);
            EXPECT_EQ(rc, -1) << static_cast<int>(e.type);
            EXPECT_EQ(out.width, -7);
            EXPECT_EQ(out.timestamp, 77u);
            continue;
        }
        EXPECT_NE(frame.getData(e.type), nullptr) << static_cast<int>(e.type);
        ASSERT_EQ(rc, 0) << static_cast<int>(e.type);
        EXPECT_EQ(out.width, w);
        EXPECT_EQ(out.height, h);
        EXPECT_EQ(out.type, e.formatType);
        EXPECT_EQ(out.timestamp, ts);
        EXPECT_EQ(frame.getFormat(e.type, nullptr), -1);  // nowhere to copy to
    }
}

std::vector<Expected> Only(std::vector<Expected> present) {
    std::vector<Expected> table;
    for (FrameType t : kAllTypes) {
        Expected e{t, false, t};
        for (const Expected& p : present) {
            if (p.type == t) e = p;
        }
        table.push_back(e);
    }
    return table;
}

TEST(FrameBuffers, RawDataHoldsOnlyTheRawPlane) {
    RawData raw(7, 3);
    CheckTable(raw, Only({{FrameType::RAW, true, FrameType::RAW}}), 7, 3, 0);
    raw.setTimestamp(123456789012ull);
    CheckTable(raw, Only({{FrameType::RAW, true, FrameType::RAW}}), 7, 3, 123456789012ull);
    // The whole plane is there and starts zeroed (no stale memory reaches Python).
    auto* p = static_cast<int16_t*>(raw.getData(FrameType::RAW));
    for (int i = 0; i < 21; i++) ASSERT_EQ(p[i], 0);
    p[20] = -5;
    EXPECT_EQ(static_cast<int16_t*>(raw.getData(FrameType::RAW))[20], -5);
}

TEST(FrameBuffers, DepthDataConfidenceReusesTheAmplitudeFormat) {
    DepthData depth(5, 4);
    depth.setTimestamp(42);
    CheckTable(depth,
               Only({{FrameType::DEPTH, true, FrameType::DEPTH},
                     {FrameType::AMPLITUDE, true, FrameType::AMPLITUDE},
                     {FrameType::CONFIDENCE, true, FrameType::CONFIDENCE}}),
               5, 4, 42);
    // Three distinct planes of width x height floats.
    auto* d = static_cast<float*>(depth.getData(FrameType::DEPTH));
    auto* a = static_cast<float*>(depth.getData(FrameType::AMPLITUDE));
    auto* c = static_cast<float*>(depth.getData(FrameType::CONFIDENCE));
    EXPECT_NE(d, a);
    EXPECT_NE(a, c);
    EXPECT_NE(d, c);
    for (int i = 0; i < 20; i++) {
        d[i] = 1.f;
        a[i] = 2.f;
        c[i] = 3.f;
    }
    EXPECT_EQ(d[19], 1.f);
    EXPECT_EQ(a[19], 2.f);
    EXPECT_EQ(c[0], 3.f);
}

TEST(FrameBuffers, CacheDataLendsTheStagingBufferWithoutOwningIt) {
    std::vector<uint8_t> staging(64, 0xAB);
    {
        auto cache = std::make_unique<CacheData>(staging.data(), 4, 8);
        EXPECT_EQ(cache->getData(FrameType::CACHE), staging.data());
        cache->setTimestamp(9);
        CheckTable(*cache, Only({{FrameType::CACHE, true, FrameType::CACHE}}), 4, 8, 9);
    }
    // Destroying the frame left the buffer alone (ASan would report a free of a vector's block).
    EXPECT_EQ(staging[63], 0xAB);
}

TEST(FrameBuffers, NegativeSizeIsRefused) {
    EXPECT_THROW(RawData(-1, 4), std::invalid_argument);
    EXPECT_THROW(DepthData(4, -1), std::invalid_argument);
}

}  // namespace
}  // namespace Velmora
