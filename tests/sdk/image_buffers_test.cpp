/*
 * Checks how the buffer manager divides its memory into frame regions, what geometry it accepts
 * and how its buffers move between the processing stages. Allocation comes first: until it
 * succeeds the getters report STATUS_UNAVAILABLE, and afterwards they hand out shared descriptors
 * whose slots point into the regions. The expected sizes follow from the profile's width and
 * height, binning, sub-frames per raw frame and number of raw frames. The last tests cover the raw
 * image list and the depth parameter record with its mailbox.
 */
#include "image_buffers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "algo_share.h"
#include "config_records.h"

using namespace QoSdk;

namespace {

FrameProfile Profile(uint16_t w, uint16_t h, uint32_t binning = 0) {
    // Value initialization zeroes the fields that are not set here, so a test depends only on size
    // and binning.
    FrameProfile p{};
    p.fps = 60;
    p.roi = {w, h, 0, 0, 1, 1};
    p.binningMode = binning;
    return p;
}

std::shared_ptr<ImageBuffer> Capture(ImageBufferManager& m) {
    std::shared_ptr<ImageBuffer> b;
    // EXPECT is used because a gtest ASSERT cannot return from a non-void function. On failure the
    // pointer may come back null and the callers dereference it, so call this only after a
    // successful allocation.
    EXPECT_EQ(m.GetInBufsVector(BUFFER_USE_0, b), STATUS_OK);
    return b;
}

}  // namespace

TEST(ImageBufferManager, DualFrequencyVgaLayout) {
    ImageBufferManager m;
    ASSERT_EQ(m.AllocImageGroupBuffer(Profile(640, 480), kDualFreqWorkMode, 2), STATUS_OK);
    auto b = Capture(m);
    EXPECT_EQ(b->width, 640u);
    // 480 rows plus one embedded line make 481 per sub-frame, times 5 sub-frames.
    EXPECT_EQ(b->height, 2405u);
    EXPECT_EQ(b->phasesNum, 5);
    EXPECT_EQ(b->addInfoLines, 1);
    EXPECT_EQ(b->numInputFrames, 2u);
    EXPECT_EQ(b->pixelFormat, 8u);
    // 640 x 2405 samples of 2 bytes are 3078400 bytes, times two input frames.
    EXPECT_EQ(b->raw.size, 6156800u);
    // Depth has one row more than the other planes: 640 x 481 x 2. Gray, bg and amp are 640 x 480
    // x 2, confidence and flag take one byte per pixel, and the point cloud takes 12.
    EXPECT_EQ(b->depth.size, 615680u);
    EXPECT_EQ(b->gray.size, 614400u);
    EXPECT_EQ(b->bg.size, 614400u);
    EXPECT_EQ(b->amp.size, 614400u);
    EXPECT_EQ(b->confidence.size, 307200u);
    EXPECT_EQ(b->flag.size, 307200u);
    EXPECT_EQ(b->pointCloud.size, 3686400u);
    EXPECT_EQ(b->spare.data, nullptr);
    EXPECT_EQ(b->spare.size, 0u);
    EXPECT_EQ(m.GetCommSize(), 614400u);
    // Slots back to back from the region's start, the timestamp right behind the point cloud:
    // 12916480 bytes, 120 short of the region with the timestamp.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b->raw.data) % 128, 0u);
    EXPECT_EQ(b->depth.data, b->raw.data + 6156800);
    EXPECT_EQ(b->flag.data, b->confidence.data + 307200);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(b->timestamp), b->raw.data + 12916480);

    // The eight regions lie back to back: capture 0, correction out 0, pp in 0, pp out 0, capture 1...
    std::shared_ptr<ImageBuffer> corr, ppIn, out0, out1;
    ASSERT_EQ(m.GetOutBufsVector(BUFFER_USE_1, corr), STATUS_OK);  // use type ignored: buffer 0
    ASSERT_EQ(m.PpGetInBufs(ppIn), STATUS_OK);
    ASSERT_EQ(m.PpGetOutBufs(0, out0), STATUS_OK);
    ASSERT_EQ(m.PpGetOutBufs(1, out1), STATUS_OK);
    EXPECT_EQ(corr->raw.data, b->raw.data + kFrameRegionBytes);
    EXPECT_EQ(ppIn->raw.data, b->raw.data + 2 * kFrameRegionBytes);
    EXPECT_EQ(out0->raw.data, b->raw.data + 3 * kFrameRegionBytes);
    // One index spans four regions (capture, correction, pp in, pp out), so the pp output with
    // index 1 is region 4 + 3 = 7.
    EXPECT_EQ(out1->raw.data, b->raw.data + 7 * kFrameRegionBytes);
    EXPECT_EQ(out0->bufId, 0u);
    EXPECT_EQ(out1->bufId, 1u);
}

TEST(ImageBufferManager, SingleFrequencyAndQvgaSizes) {
    ImageBufferManager single;
    ASSERT_EQ(single.AllocImageGroupBuffer(Profile(640, 480), kSingleFreqWorkMode, 1), STATUS_OK);
    // One input frame instead of two halves the raw slot, while the depth slot does not depend on
    // the frame count.
    EXPECT_EQ(Capture(single)->raw.size, 3078400u);
    EXPECT_EQ(Capture(single)->depth.size, 615680u);

    ImageBufferManager qvga;
    ASSERT_EQ(qvga.AllocImageGroupBuffer(Profile(320, 240), kDualFreqWorkMode, 2), STATUS_OK);
    auto b = Capture(qvga);
    // The slots add up to 1542400 raw, 154240 depth, 3 x 153600 for gray, bg and amp, 2 x 76800
    // for confidence and flag, and 921600 for the point cloud. The timestamp follows this sum, so
    // its place moves with the geometry.
    const uint64_t total = uint64_t{b->raw.size} + b->depth.size + b->gray.size + b->bg.size + b->amp.size +
                           b->confidence.size + b->flag.size + b->pointCloud.size;
    EXPECT_EQ(total, 3232640u);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(b->timestamp), b->raw.data + total);
}

TEST(ImageBufferManager, SecondAllocationKeepsTheFirstGeometryAndRefusesAnother) {
    ImageBufferManager m;
    ASSERT_EQ(m.AllocImageGroupBuffer(Profile(640, 480), kDualFreqWorkMode, 2), STATUS_OK);
    // Kept to show that the later calls neither move the buffers nor replace them.
    uint8_t* const raw = Capture(m)->raw.data;
    EXPECT_EQ(m.AllocImageGroupBuffer(Profile(640, 480), kDualFreqWorkMode, 2), STATUS_OK);
    // A different geometry is refused even though it is smaller and would fit. The refusal must
    // leave the descriptors as they were, which the checks below confirm.
    EXPECT_EQ(m.AllocImageGroupBuffer(Profile(320, 240), kDualFreqWorkMode, 2), STATUS_INVALID_ARGUMENT);
    auto b = Capture(m);
    EXPECT_EQ(b->raw.data, raw);
    EXPECT_EQ(b->width, 640u);
    EXPECT_EQ(b->raw.size, 6156800u);
}

TEST(ImageBufferManager, RefusesFramesTheRegionsCannotHold) {
    const struct {
        FrameProfile profile;
        WorkModeConfig mode;
        uint32_t frames;
    } cases[] = {
        {Profile(644, 480), kDualFreqWorkMode, 2},  // wider than the regions' layout
        {Profile(640, 484), kDualFreqWorkMode, 2},
        {Profile(640, 480), kDualFreqWorkMode, 3},  // a third raw frame overruns the region
        {Profile(640, 480), kDualFreqWorkMode, 0},
        {Profile(0, 480), kDualFreqWorkMode, 2},
        {Profile(640, 0), kDualFreqWorkMode, 2},
        {Profile(640, 480), {0, 0}, 1},  // two-phase frame mode: no known sub-frame count
        {Profile(640, 480), {1, 12}, 1},
        {Profile(640, 480), {1, 99}, 2},
        {Profile(1, 1, 3), kDualFreqWorkMode, 2},  // binning leaves no pixel
    };
    for (const auto& c : cases) {
        // A fresh manager for each case, because one that is already allocated could refuse for
        // its differing geometry instead of the reason under test.
        ImageBufferManager m;
        EXPECT_EQ(m.AllocImageGroupBuffer(c.profile, c.mode, c.frames), STATUS_INVALID_ARGUMENT)
            << c.profile.roi.xSize << "x" << c.profile.roi.ySize << " mode " << c.mode.subWorkMode << " n "
            << c.frames;
        std::shared_ptr<ImageBuffer> b;
        // A refused allocation leaves the manager as if none had been made, and the getter does
        // not fill the pointer.
        EXPECT_EQ(m.GetInBufsVector(BUFFER_USE_0, b), STATUS_UNAVAILABLE);
        EXPECT_EQ(b, nullptr);
    }
}

TEST(ImageBufferManager, BinningHalvesRowsColumnsOrBoth) {
    const struct {
        // Modes 1 and 3 halve the rows, 2 and 3 halve the columns, 0 and 4 change nothing. The
        // embedded line is added after halving: 480 / 2 + 1 = 241 rows per sub-frame, not 481 / 2.
        uint32_t binning, width, height;
    } cases[] = {{3, 320, 241 * 5}, {1, 640, 241 * 5}, {2, 320, 481 * 5}, {4, 640, 481 * 5}, {0, 640, 481 * 5}};
    for (const auto& c : cases) {
        ImageBufferManager m;
        ASSERT_EQ(m.AllocImageGroupBuffer(Profile(640, 480, c.binning), kDualFreqWorkMode, 2), STATUS_OK);
        auto b = Capture(m);
        EXPECT_EQ(b->width, c.width) << c.binning;
        EXPECT_EQ(b->height, c.height) << c.binning;
    }
}

TEST(ImageBufferManager, GettersBeforeAllocationAndUnknownTypes) {
    ImageBufferManager m;
    std::shared_ptr<ImageBuffer> b;
    EXPECT_EQ(m.GetInBufsVector(BUFFER_USE_0, b), STATUS_UNAVAILABLE);
    EXPECT_EQ(m.GetOutBufsVector(BUFFER_USE_0, b), STATUS_UNAVAILABLE);
    EXPECT_EQ(m.PpGetInBufs(b), STATUS_UNAVAILABLE);
    EXPECT_EQ(m.PpGetOutBufs(1, b), STATUS_UNAVAILABLE);
    EXPECT_EQ(b, nullptr);
    ASSERT_EQ(m.AllocImageGroupBuffer(Profile(320, 240), kDualFreqWorkMode, 2), STATUS_OK);
    // Only indices 0 and 1 exist. An index outside them is reported as unavailable and leaves the
    // pointer null.
    EXPECT_EQ(m.PpGetOutBufs(2, b), STATUS_UNAVAILABLE);
    EXPECT_EQ(b, nullptr);

    // The second argument selects the bytes per pixel: 2 gives one and a half (307200 x 1.5 =
    // 460800), 4, 8 and 16 give two, 32 gives one and 64 gives twelve. A type without a size, such
    // as 1, yields 0.
    EXPECT_EQ(ImageBufferManager::CalcFrameSize({640, 480}, 2), 460800u);
    EXPECT_EQ(ImageBufferManager::CalcFrameSize({640, 480}, 4), 614400u);
    EXPECT_EQ(ImageBufferManager::CalcFrameSize({640, 480}, 8), 614400u);
    EXPECT_EQ(ImageBufferManager::CalcFrameSize({640, 480}, 16), 614400u);
    EXPECT_EQ(ImageBufferManager::CalcFrameSize({640, 480}, 32), 307200u);
    EXPECT_EQ(ImageBufferManager::CalcFrameSize({640, 480}, 64), 3686400u);
    EXPECT_EQ(ImageBufferManager::CalcFrameSize({640, 480}, 1), 0u);
    EXPECT_EQ(ImageBufferManager::CalcFrameSize({0xFFFFFFFFu, 0xFFFFFFFFu}, 64), 0u);  // no wrap-around
}

TEST(ImageBufferManager, SlotSelectionByFrameDataType) {
    ImageBuffer f{};
    EXPECT_EQ(SlotOf(f, 0), &f.raw);
    // Type 1 has a slot of its own, although the layout leaves it without memory, so a non-null
    // result here does not mean that there is data. Types 3 and 10 have no slot.
    EXPECT_EQ(SlotOf(f, 1), &f.spare);
    EXPECT_EQ(SlotOf(f, 2), &f.depth);
    EXPECT_EQ(SlotOf(f, 3), nullptr);
    EXPECT_EQ(SlotOf(f, 4), &f.confidence);
    EXPECT_EQ(SlotOf(f, 5), &f.pointCloud);
    EXPECT_EQ(SlotOf(f, 6), &f.gray);
    EXPECT_EQ(SlotOf(f, 7), &f.bg);
    EXPECT_EQ(SlotOf(f, 8), &f.amp);
    EXPECT_EQ(SlotOf(f, 9), &f.flag);
    EXPECT_EQ(SlotOf(f, 10), nullptr);
}

TEST(ImageBufferManager, SetPpInBufsCopiesIntoAFreeInputAndReleaseForgets) {
    ImageBufferManager m;
    ASSERT_EQ(m.SetPpInBufs(), STATUS_UNAVAILABLE);
    ASSERT_EQ(m.AllocImageGroupBuffer(Profile(320, 240), kDualFreqWorkMode, 2), STATUS_OK);
    std::shared_ptr<ImageBuffer> src, dst;
    // The source is the correction output and the destination the first pp input. Both descriptors
    // are fetched up front so that the effect of the copy can be seen through them.
    ASSERT_EQ(m.GetOutBufsVector(BUFFER_USE_0, src), STATUS_OK);
    ASSERT_EQ(m.PpGetInBufs(dst), STATUS_OK);
    std::memset(src->depth.data, 0x5A, src->depth.size);
    std::memset(src->flag.data, 0x11, src->flag.size);
    src->seqId = 42;
    src->inUse = 1;
    ASSERT_EQ(m.SetPpInBufs(), STATUS_OK);
    // Looking at the last depth byte shows that the slot was copied to its end, including the
    // extra row.
    EXPECT_EQ(dst->depth.data[src->depth.size - 1], 0x5A);
    EXPECT_EQ(dst->flag.data[0], 0x11);
    EXPECT_EQ(dst->seqId, 42u);
    EXPECT_EQ(dst->inUse, 1u);
    // The copy hands the frame over: the input is now marked in use and the source is free again.
    EXPECT_EQ(src->inUse, 0u);
    // It succeeds although the source is no longer marked in use, so the call depends on a free
    // input and not on the source's mark.
    ASSERT_EQ(m.SetPpInBufs(), STATUS_OK);       // the second input buffer
    EXPECT_EQ(m.SetPpInBufs(), STATUS_UNAVAILABLE);  // both in use

    EXPECT_EQ(m.ReleaseBuffer(), STATUS_OK);
    // dst still shares ownership of the descriptor, so reading it after the release is valid. Its
    // geometry has been reset to 0.
    EXPECT_EQ(dst->width, 0u);
    std::shared_ptr<ImageBuffer> none;
    EXPECT_EQ(m.GetInBufsVector(BUFFER_USE_0, none), STATUS_UNAVAILABLE);
    // After a release the manager cannot be filled again: the allocation reports success, but the
    // getters stay unavailable. New buffers need a new manager.
    EXPECT_EQ(m.AllocImageGroupBuffer(Profile(320, 240), kDualFreqWorkMode, 2), STATUS_OK);  // nothing new
    EXPECT_EQ(m.GetInBufsVector(BUFFER_USE_0, none), STATUS_UNAVAILABLE);
}

TEST(ImageBufferManager, RawVectorOnlyForSensorTypeZero) {
    ImageBufferManager m;
    auto img = std::make_shared<OutputImage>();
    m.SetRawVector(1, {img});
    std::vector<std::shared_ptr<OutputImage>> got;
    // Reading type 0 shows that the list set for type 1 was dropped and not stored under another
    // type.
    m.GetRawVector(0, got);
    EXPECT_TRUE(got.empty());
    m.SetRawVector(0, {img});
    m.GetRawVector(1, got);
    EXPECT_TRUE(got.empty());
    m.GetRawVector(0, got);
    ASSERT_EQ(got.size(), 1u);
    // The list holds shared pointers, so the caller gets the same image object and not a copy.
    EXPECT_EQ(got[0], img);
}

TEST(DepthParam, FiftySixBytesInTrailerOrderAndMailboxComparesBytes) {
    DepthParam p{};
    p.modFreqMHZ[0] = 120.0f;
    p.outDepthValueType = 1;
    p.unitOfDepth = 0.25f;
    p.lens[3] = 240.0f;
    p.timestamp = 0x0102030405060708ull;
    uint8_t bytes[56];
    // Copying to bytes pins the offsets: four frequencies fill 0 to 15, the value type 16 to 19,
    // the unit starts at 20 and the lens values at 24, which puts lens[3] at 24 + 3 * 4 = 36.
    std::memcpy(bytes, &p, sizeof bytes);
    float f;
    std::memcpy(&f, bytes + 20, 4);
    EXPECT_EQ(f, 0.25f);
    std::memcpy(&f, bytes + 36, 4);
    EXPECT_EQ(f, 240.0f);
    // The timestamp starts at offset 48 in little-endian order, so its lowest byte comes first and
    // its highest is byte 55.
    EXPECT_EQ(bytes[48], 0x08);
    EXPECT_EQ(bytes[55], 0x01);

    AlgoShare share;
    DepthParam out{};
    share.GetDepthParam(out);
    EXPECT_EQ(out.timestamp, 0u);
    EXPECT_EQ(share.SetDepthParam(p), 0);
    // Storing the same bytes again returns 3, which tells the caller that nothing changed. The
    // stored record stays readable, and a timestamp one higher is enough for the next call to
    // return 0.
    EXPECT_EQ(share.SetDepthParam(p), 3);
    share.GetDepthParam(out);
    EXPECT_EQ(std::memcmp(&out, &p, sizeof p), 0);
    p.timestamp += 1;
    EXPECT_EQ(share.SetDepthParam(p), 0);
    EXPECT_EQ(share.GetOpenclBuf(), nullptr);
}
