// The USB back-end driven over the stand-in evaluation-kit library: scripted images, timestamps,
// registers, named controls and injected failures.
#include "usb_sensor.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "evk_standin_control.h"
#include "temp_workdir.h"

namespace Velmora {
namespace {

constexpr uint8_t kSentinel = 0xA5;
constexpr int kInjected = 77;  // an error code the stand-in does not name

// The defaulted comparison lets whole write logs be compared as vectors, so a missing, extra or
// reordered write fails a test.
struct Write {
    uint32_t address;
    uint32_t value;
    bool operator==(const Write&) const = default;
};

// Reads the log in two calls: the first passes no buffers and yields the count, the second fills
// arrays of that size. No write may happen between the two.
std::vector<Write> Writes() {
    const size_t n = velmora_standin_writes(nullptr, nullptr, 0);
    std::vector<uint32_t> a(n), v(n);
    velmora_standin_writes(a.data(), v.data(), n);
    std::vector<Write> out;
    for (size_t i = 0; i < n; ++i) out.push_back({a[i], v[i]});
    return out;
}

// Takes the bytes as they lie in memory, so the result is little-endian on a little-endian host.
std::vector<uint8_t> Le16(const std::vector<uint16_t>& samples) {
    std::vector<uint8_t> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

// from is an offset in bytes while n counts samples. The caller must keep from + 2 * n within the
// staging buffer, since nothing is checked here.
std::vector<uint16_t> Samples(const std::vector<uint8_t>& staging, size_t from, size_t n) {
    std::vector<uint16_t> out(n);
    std::memcpy(out.data(), staging.data() + from, 2 * n);
    return out;
}

class UsbSensor : public ::testing::Test {
protected:
    void SetUp() override {
        velmora_standin_reset();
        // Turns the image generator off, so that a test sees just the images it queues itself.
        velmora_standin_set_generator(0, 0, 0);
    }
    void TearDown() override { velmora_standin_reset(); }

    // Opens a sensor on a camera of this geometry; fails the test when open does.
    VelmoraTOFUSBSensor& Open(uint32_t w, uint32_t h, uint8_t bits, uint16_t code = 24) {
        velmora_standin_set_camera(w, h, bits, code);
        // EXPECT is used because ASSERT leaves with a bare return, which does not compile in a
        // function that returns a reference. A test therefore carries on after a failed open.
        EXPECT_EQ(sensor.open(&info), 0);
        return sensor;
    }

    VelmoraTOFUSBSensor sensor{"", 0};
    // Filled by Open; tests that need the bytes per sample of the current camera read it from
    // here.
    CameraInfo info;
};

// ---- open ---------------------------------------------------------------------------------

TEST_F(UsbSensor, OpenFillsTheCameraRecordAndTheBypassFlagFromTheConfigurationCode) {
    struct Case {
        uint8_t bits;
        uint16_t code;
        int bpp;
        int bypass;
    };
    // Eight bits take one byte per sample and the wider formats two. The bypass flag is 0 for code
    // 24 alone. The last row uses 280, whose low byte is 24, so a comparison that cut the code to
    // eight bits would wrongly clear the flag.
    for (const Case c : {Case{8, 24, 1, 0}, Case{10, 24, 2, 0}, Case{12, 0, 2, 1}, Case{16, 25, 2, 1},
                         Case{12, 24 + 256, 2, 1}}) {
        velmora_standin_reset();
        VelmoraTOFUSBSensor s("", 3);
        CameraInfo ci;
        // The index belongs to the caller: open fills the other fields and must leave this one at
        // 3.
        ci.index = 3;
        velmora_standin_set_camera(320, 240, c.bits, c.code);
        ASSERT_EQ(s.open(&ci), 0);
        EXPECT_EQ(ci.index, 3);
        EXPECT_EQ(ci.width, 320);
        EXPECT_EQ(ci.height, 240);
        EXPECT_EQ(ci.bit_width, c.bits);
        EXPECT_EQ(ci.bpp, c.bpp);
        EXPECT_EQ(s.getCameraInfo().bpp, c.bpp);
        // Starts at a value no flag can have, so a getControl that writes nothing is noticed.
        int v = -1;
        EXPECT_EQ(s.getControl(Control::I2C_BY_PASS, &v), 0);
        EXPECT_EQ(v, c.bypass) << "code " << c.code;
        EXPECT_EQ(s.getControl(Control::FMT_WIDTH, &v), 0);
        EXPECT_EQ(v, 320);
        EXPECT_EQ(s.getControl(Control::FMT_HEIGHT, &v), 0);
        EXPECT_EQ(v, 240);
    }
}

TEST_F(UsbSensor, OpenFailuresPrintTheLibraryErrorNameAndFail) {
    struct Case {
        VelmoraStandinCall call;
        int code;
        const char* message;
    };
    // One row for each library call that open makes in turn. The injected code 77 has no name in
    // the library, so its message must fall back to "unknown error".
    const Case cases[] = {
        {VELMORA_STANDIN_OPEN, VELMORA_STANDIN_E_BUSY, "Error opening camera, rtn_val = device busy\n"},
        {VELMORA_STANDIN_INIT, kInjected, "Error initializing camera, rtn_val = unknown error\n"},
        {VELMORA_STANDIN_GET_CONFIG, VELMORA_STANDIN_E_STATE,
         "Error getting camera config, rtn_val = call out of order\n"},
    };
    for (const Case& c : cases) {
        velmora_standin_reset();
        velmora_standin_set_camera(640, 480, 12, 24);
        // The third argument is the number of calls let through before the failure and the fourth
        // the number of calls that fail. Here the first call fails, once.
        velmora_standin_inject(c.call, c.code, 0, 1);
        VelmoraTOFUSBSensor s("", 0);
        CameraInfo ci;
        // Capture has to begin before open and be collected before the next round starts another
        // one.
        testing::internal::CaptureStdout();
        EXPECT_EQ(s.open(&ci), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        EXPECT_EQ(ci.width, 0) << "nothing filled on failure";
    }
}

// The stand-in, like the kit's library on a machine without the kit, has no camera until a
// script attaches one: open fails as for any library error and names the cause.
TEST_F(UsbSensor, WithoutAnAttachedCameraOpenFailsAndSaysSo) {
    // Both paths must give the same message, so the absent camera is reported ahead of any trouble
    // with the configuration file.
    for (const char* path : {"", "camera.cfg"}) {
        velmora_standin_reset();
        VelmoraTOFUSBSensor s(path, 0);
        CameraInfo ci;
        testing::internal::CaptureStdout();
        EXPECT_EQ(s.open(&ci), VelmoraUnkownError) << path;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error opening camera, rtn_val = no camera attached\n");
        EXPECT_EQ(velmora_standin_is_open(), 0);
        EXPECT_EQ(ci.width, 0);
    }
    // No reset in between: attaching a camera is enough for a new sensor to open after the
    // failures above.
    velmora_standin_set_camera(320, 240, 12, 24);
    VelmoraTOFUSBSensor s("", 0);
    CameraInfo ci;
    EXPECT_EQ(s.open(&ci), 0);
    EXPECT_EQ(ci.width, 320);
}

TEST_F(UsbSensor, OpenRefusesASizeNoFrameCanHave) {
    // Zero in either direction is refused, and so is a width of 8193. The height 0x80000000 is one
    // more than a 32-bit int can hold, so it would turn negative if it were converted before the
    // check.
    for (const auto& [w, h] :
         {std::pair{0u, 480u}, std::pair{640u, 0u}, std::pair{8193u, 2u}, std::pair{2u, 0x80000000u}}) {
        velmora_standin_reset();
        velmora_standin_set_camera(w, h, 12, 24);
        VelmoraTOFUSBSensor s("", 0);
        CameraInfo ci;
        testing::internal::CaptureStdout();
        EXPECT_EQ(s.open(&ci), -1);
        // Only the start of the message is compared; the error name after it is left open.
        EXPECT_NE(testing::internal::GetCapturedStdout().find("Error getting camera config"),
                  std::string::npos);
        EXPECT_EQ(ci.width, 0);
    }
}

TEST_F(UsbSensor, ConfigurationPathAndBinaryFlagReachTheLibrary) {
    struct Case {
        const char* path;
        int binary;
    };
    // The flag depends on the last four characters and on their case. ".bin" is all suffix and
    // still counts, "cam.BIN" does not, and "cam.bin.txt" ends in ".txt", so its inner ".bin" is
    // ignored.
    for (const Case c : {Case{"", 0}, Case{"abcd", 0}, Case{".bin", 1}, Case{"cam.bin", 1}, Case{"cam.BIN", 0},
                         Case{"cam.bin.txt", 0}}) {
        velmora_standin_reset();
        velmora_standin_set_camera(640, 480, 12, 24);
        VelmoraTOFUSBSensor s(c.path, 0);
        CameraInfo ci;
        // Neither expected result is 1, so an open that throws also fails the comparison below.
        int rc = 1;
        testing::internal::CaptureStdout();
        EXPECT_NO_THROW(rc = s.open(&ci)) << c.path;
        // The text does not matter here, but it must be fetched to end the capture before the next
        // round.
        testing::internal::GetCapturedStdout();
        // The stand-in refuses binary files and has none of these paths; only "" opens.
        EXPECT_EQ(rc, c.path[0] == '\0' ? 0 : -1) << c.path;
        char path[64];
        int binary = -1;
        // The path and flag are recorded even when the open is refused, which is what lets the
        // failing rows be checked.
        velmora_standin_last_open(path, sizeof path, &binary);
        EXPECT_STREQ(path, c.path);
        EXPECT_EQ(binary, c.binary) << c.path;
    }
    // The suffix test needs four characters: a shorter path is out of range, and the library
    // never sees it.
    for (const char* shortPath : {"a", "ab", "abc"}) {
        velmora_standin_reset();
        velmora_standin_set_camera(640, 480, 12, 24);
        VelmoraTOFUSBSensor s(shortPath, 0);
        CameraInfo ci;
        EXPECT_THROW(s.open(&ci), std::out_of_range) << shortPath;
        char seen[8] = "x";
        velmora_standin_last_open(seen, sizeof seen, nullptr);
        EXPECT_STREQ(seen, "") << shortPath;
        EXPECT_EQ(velmora_standin_is_open(), 0);
    }
}

TEST_F(UsbSensor, DescriptionFileSetsGeometryControlsAndRegisters) {
    // Declared ahead of both sensors, so it is still alive while either of them opens the relative
    // path camera.cfg.
    qo_test::TempWorkDir dir;
    // ASSERT_NE returns from the lambda only; the test itself goes on if the file cannot be
    // created.
    auto write = [](const char* text) {
        FILE* f = std::fopen("camera.cfg", "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text, f);
        std::fclose(f);
    };
    write(
        "[camera parameter]\nSIZE = 320, 240\nBIT_WIDTH = 10\nI2C_MODE = 0\n"
        "[control parameter]\nFUNC_NAME = setExposure\nMIN_VALUE = 10\nMAX_VALUE = 100\nDEF = 50\n"
        "[register parameter]\nREG = 0x3000, 0x12\n");
    velmora_standin_set_camera(640, 480, 12, 24);  // the file's parameters override these
    {
        VelmoraTOFUSBSensor s("camera.cfg", 0);
        CameraInfo ci;
        ASSERT_EQ(s.open(&ci), 0);
        EXPECT_EQ(ci.width, 320);
        EXPECT_EQ(ci.height, 240);
        EXPECT_EQ(ci.bit_width, 10);
        int v = 0;
        EXPECT_EQ(s.readRegister(0x3000, &v), 0);
        EXPECT_EQ(v, 0x12);
        // I2C_MODE 0: exposure goes to the named control, whose range the file gave.
        EXPECT_EQ(s.setControl(Control::EXPOSURE, 60), 0);
        int64_t exposure = 0;
        EXPECT_EQ(velmora_standin_named_control("setExposure", &exposure), 1);
        EXPECT_EQ(exposure, 60);
        // One above the file's MAX_VALUE of 100. The sensor's own exposure check would let 101
        // pass, so this refusal comes from the library and arrives as a system error.
        EXPECT_EQ(s.setControl(Control::EXPOSURE, 101), VelmoraSystemError);
        EXPECT_EQ(s.setControl(Control::FRAME_RATE, 30), VelmoraSystemError)
            << "the file names no frame rate";
    }
    velmora_standin_reset();
    velmora_standin_set_camera(640, 480, 12, 24);
    // SIZE lacks its second number and the last section header is not closed. Open must fail as a
    // whole instead of falling back to the 640 by 480 camera set above.
    write("[camera parameter]\nSIZE = 320\n[broken\n");
    VelmoraTOFUSBSensor s("camera.cfg", 0);
    CameraInfo ci;
    testing::internal::CaptureStdout();
    EXPECT_EQ(s.open(&ci), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error opening camera, rtn_val = configuration file unreadable\n");
}

// ---- life cycle ----------------------------------------------------------------------------

TEST_F(UsbSensor, StartStopCloseFollowTheLibrary) {
    Open(8, 2, 12);
    EXPECT_EQ(sensor.start(), 0);
    EXPECT_EQ(velmora_standin_is_streaming(), 1);
    EXPECT_EQ(sensor.start(), -1) << "second start without stop";
    EXPECT_EQ(sensor.stop(), 0);
    EXPECT_EQ(velmora_standin_is_streaming(), 0);
    // A failed start leaves the flag set: only stop makes the next start possible.
    velmora_standin_inject(VELMORA_STANDIN_START, kInjected, 0, 1);
    EXPECT_EQ(sensor.start(), -1);
    // The injected failure was used up by the call before, so this -1 comes from the sensor's own
    // flag and not from the library.
    EXPECT_EQ(sensor.start(), -1);
    EXPECT_EQ(sensor.stop(), 0);
    EXPECT_EQ(sensor.start(), 0);
    EXPECT_EQ(sensor.close(), 0);
    EXPECT_EQ(velmora_standin_is_open(), 0);
    EXPECT_EQ(sensor.close(), 0) << "close without a handle";
    // Reopening the same sensor and destroying one left open free the library's camera.
    EXPECT_EQ(sensor.open(&info), 0);
    // The second open in a row finds the sensor still holding a camera, and has to succeed without
    // a close from the caller.
    EXPECT_EQ(sensor.open(&info), 0);
    {
        velmora_standin_reset();
        velmora_standin_set_camera(8, 2, 12, 24);
        VelmoraTOFUSBSensor s("", 0);
        ASSERT_EQ(s.open(&info), 0);
        // The sensor goes out of scope while streaming, with neither stop nor close called, so its
        // destructor has to release the camera.
        ASSERT_EQ(s.start(), 0);
    }
    EXPECT_EQ(velmora_standin_is_open(), 0);
}

TEST_F(UsbSensor, StartReappliesTheFlipsThroughTheRegisterProtocolOnly) {
    Open(8, 2, 12, 24);
    EXPECT_EQ(sensor.setControl(Control::HFLIP, 1), 0);
    EXPECT_EQ(sensor.setControl(Control::VFLIP, 7), 0);
    // Drops the writes made by the two setControl calls, leaving only those of start in the log.
    velmora_standin_clear_writes();
    ASSERT_EQ(sensor.start(), 0);
    // A control takes two writes: its id to 0x0401, then its value to 0x0406. VFLIP was set to 7
    // but is replayed as 1, so start works from an on/off state and not from the number last
    // given.
    const std::vector<Write> expected = {
        {0x0401, 0x00980914}, {0x0406, 1}, {0x0401, 0x00980915}, {0x0406, 1}};
    EXPECT_EQ(Writes(), expected);
    sensor.stop();

    ASSERT_EQ(sensor.setControl(Control::I2C_BY_PASS, 1), 0);
    // With the bypass on there is no route for a flip, so it is refused, and the start below must
    // not replay the earlier ones either.
    EXPECT_EQ(sensor.setControl(Control::HFLIP, 0), VelmoraNotImplemented);
    velmora_standin_clear_writes();
    ASSERT_EQ(sensor.start(), 0);
    EXPECT_TRUE(Writes().empty());
}

// ---- frames --------------------------------------------------------------------------------

TEST_F(UsbSensor, SamplesBecomeTwelveBitAligned) {
    struct Named {
        int bits;
        uint16_t in, out;
    };
    // Each input but the 12-bit one has all bits of its width set, which shows both the shift and
    // its direction: 9-bit 0x01FF << 3 is 0x0FF8, and 14-bit 0x3FFF >> 2 is 0x0FFF. The 12-bit
    // value passes unchanged.
    for (const Named n :
         {Named{8, 0xFF, 0x0FF0}, Named{10, 0x03FF, 0x0FFC}, Named{16, 0xFFFF, 0x0FFF},
          Named{12, 0x0ABC, 0x0ABC}, Named{9, 0x01FF, 0x0FF8}, Named{14, 0x3FFF, 0x0FFF}}) {
        velmora_standin_reset();
        velmora_standin_set_generator(0, 0, 0);
        Open(1, 1, static_cast<uint8_t>(n.bits));
        ASSERT_EQ(sensor.start(), 0);
        // Used by the 8-bit row alone; for the wider rows it would lose the high byte.
        const uint8_t byte = static_cast<uint8_t>(n.in);
        if (n.bits == 8)
            velmora_standin_queue_image(5, &byte, 1);
        else
            velmora_standin_queue_image(5, Le16({n.in}).data(), 2);
        std::vector<uint8_t> staging(2, 0);
        uint64_t ts = 0;
        ASSERT_EQ(sensor.getFrame(staging, &ts), 0);
        EXPECT_EQ(Samples(staging, 0, 1)[0], n.out) << n.bits << "-bit";
        sensor.stop();
        sensor.close();
    }
}

TEST_F(UsbSensor, EightBitBurstFillsConsecutivePlanes) {
    Open(4, 2, 8);
    sensor.subframes = 4;
    ASSERT_EQ(sensor.start(), 0);
    for (int k = 0; k < 4; ++k) {
        std::vector<uint8_t> plane(8, static_cast<uint8_t>(0x10 * (k + 1)));
        velmora_standin_queue_image(100 + k, plane.data(), 8);
    }
    // Four planes of 8 pixels at 2 bytes each make 64 bytes, and plane k starts at byte 16 * k.
    // The 4 bytes left over show an overrun.
    std::vector<uint8_t> staging(4 * 16 + 4, kSentinel);
    uint64_t ts = 0;
    ASSERT_EQ(sensor.getFrame(staging, &ts), 0);
    for (int k = 0; k < 4; ++k)
        for (uint16_t v : Samples(staging, 16 * k, 8))
            EXPECT_EQ(v, 0x10 * (k + 1) << 4) << "plane " << k;
    EXPECT_EQ(staging[64], kSentinel);
    // The burst carries the timestamp of its last image, 103, and not that of its first.
    EXPECT_EQ(ts, 103u);
}

// Timestamps of the images a burst of four is offered, and the first one it keeps.
TEST_F(UsbSensor, BurstRestartsAtAnImageSixOrMoreUnitsLate) {
    struct Case {
        std::vector<uint64_t> stamps;
        size_t firstKept;
    };
    // The gap is measured between neighbouring images. In the second row 111 comes 10 after 101,
    // so the two planes already taken are dropped, 111 becomes plane 0, and 112 to 114 complete
    // the burst with timestamp 114. In the last row 50 - 101 wraps to a huge unsigned number,
    // which is far above 6.
    const Case cases[] = {
        {{100, 105, 110, 115}, 0},                 // gaps of 5 are in time
        {{100, 101, 111, 112, 113, 114}, 2},       // a gap of 10 restarts at the late image
        {{100, 101, 102, 108, 109, 110, 111}, 3},  // a gap of exactly 6 restarts too
        {{100, 101, 50, 51, 52, 53}, 2},           // time running backwards is a gap (unsigned)
    };
    for (const Case& c : cases) {
        velmora_standin_reset();
        velmora_standin_set_generator(0, 0, 0);
        Open(2, 1, 12);
        sensor.subframes = 4;
        ASSERT_EQ(sensor.start(), 0);
        for (size_t i = 0; i < c.stamps.size(); ++i) {
            // Both pixels carry the image's position in the queue, so the staging buffer tells
            // which images were kept and in which order.
            const std::vector<uint16_t> plane = {static_cast<uint16_t>(i), static_cast<uint16_t>(i)};
            velmora_standin_queue_image(c.stamps[i], Le16(plane).data(), 4);
        }
        std::vector<uint8_t> staging(16, kSentinel);
        uint64_t ts = 0;
        ASSERT_EQ(sensor.getFrame(staging, &ts), 0);
        const std::vector<uint16_t> got = Samples(staging, 0, 8);
        // A plane holds two samples, so got[2 * k] is the first one of plane k.
        for (size_t k = 0; k < 4; ++k) EXPECT_EQ(got[2 * k], c.firstKept + k) << "plane " << k;
        EXPECT_EQ(ts, c.stamps[c.firstKept + 3]);
        // Images dropped by a restart have to be handed back to the library just like those that
        // were kept.
        EXPECT_EQ(velmora_standin_images_outstanding(), 0);
        sensor.close();
    }
}

TEST_F(UsbSensor, EveryImageLateGivesTheCaptureThreadItsTurnBack) {
    Open(2, 1, 12);
    sensor.subframes = 4;
    // Generated timestamps lie 10 apart, over the limit of 6, so each image restarts the burst and
    // four in time never come together.
    velmora_standin_set_generator(1, 0, 10);
    ASSERT_EQ(sensor.start(), 0);
    std::vector<uint8_t> staging(16, kSentinel);
    uint64_t ts = 0;
    // getFrame must give up after a bounded number of restarts. If it kept looping, this call
    // would not return.
    EXPECT_EQ(sensor.getFrame(staging, &ts), -1);
    EXPECT_EQ(velmora_standin_images_outstanding(), 0);
}

TEST_F(UsbSensor, BadImagesAndCaptureFailuresAreReportedAndHandedBack) {
    Open(4, 2, 12);
    ASSERT_EQ(sensor.start(), 0);
    std::vector<uint8_t> staging(16, kSentinel);
    uint64_t ts = 0;
    // A 4 by 2 image with two bytes per sample needs 16 bytes, so 15 must be refused.
    velmora_standin_queue_image(5, nullptr, 15);  // one byte short
    EXPECT_EQ(sensor.getFrame(staging, &ts), -1);
    EXPECT_EQ(velmora_standin_images_outstanding(), 0);
    // From here the capture call itself fails, which is reported as a system error, unlike the
    // badly sized image above.
    velmora_standin_inject(VELMORA_STANDIN_CAPTURE, kInjected, 0, 1);
    EXPECT_EQ(sensor.getFrame(staging, &ts), VelmoraSystemError);
    EXPECT_EQ(ts, 0u);
    // Covers both failures at once: neither may leave part of an image in the caller's buffer.
    for (uint8_t b : staging) ASSERT_EQ(b, kSentinel);
}

TEST_F(UsbSensor, UnconvertibleBitWidthIsRefusedWithoutTouchingTheStaging) {
    // Regression: such widths wrote nothing and returned success over stale staging.
    for (const uint8_t bits : {0, 4, 7, 17, 24}) {
        velmora_standin_reset();
        Open(2, 2, bits);
        ASSERT_EQ(sensor.start(), 0);
        // The image has the full size for its four pixels, so the size check passes and only the
        // bit width can be the cause of the refusal.
        velmora_standin_queue_image(5, nullptr, 4 * static_cast<uint32_t>(info.bpp));
        std::vector<uint8_t> staging(8, kSentinel);
        // A recognisable start value, to show that a refused frame leaves the caller's timestamp
        // alone.
        uint64_t ts = 42;
        EXPECT_EQ(sensor.getFrame(staging, &ts), -1) << int{bits} << "-bit";
        EXPECT_EQ(ts, 42u);
        for (uint8_t b : staging) ASSERT_EQ(b, kSentinel);
        EXPECT_EQ(velmora_standin_images_outstanding(), 0);
        sensor.close();
    }
}

TEST_F(UsbSensor, GetFrameOutsideStreamingOrWithShortStagingTouchesNothing) {
    Open(4, 2, 12);
    // Images are on offer throughout, so an untouched buffer is due to the sensor's state and not
    // to a lack of images.
    velmora_standin_set_generator(1, 0, 1);
    std::vector<uint8_t> staging(16, kSentinel);
    uint64_t ts = 42;
    // Outside streaming the call returns 0 and writes nothing. A caller therefore cannot take 0
    // alone as proof of a new frame.
    EXPECT_EQ(sensor.getFrame(staging, &ts), 0);
    ASSERT_EQ(sensor.start(), 0);
    // Two planes of 16 bytes need 32, twice what staging holds. The count is changed after start,
    // so getFrame has to use its current value for the size check.
    sensor.subframes = 2;
    EXPECT_EQ(sensor.getFrame(staging, &ts), VelmoraInvalidParameter) << "room for one plane of two";
    sensor.stop();
    EXPECT_EQ(sensor.getFrame(staging, &ts), 0);
    EXPECT_EQ(ts, 42u);
    for (uint8_t b : staging) ASSERT_EQ(b, kSentinel);
}

TEST_F(UsbSensor, StopFromTheCallerEndsACaptureWaitingForAnImage) {
    Open(4, 2, 12);
    ASSERT_EQ(sensor.start(), 0);
    std::vector<uint8_t> staging(16, kSentinel);
    uint64_t ts = 0;
    // No image is queued and the generator is off, so a capture that gets as far as waiting can be
    // ended only by stop.
    auto capture = std::async(std::launch::async, [&] { return sensor.getFrame(staging, &ts); });
    // Nothing orders this call against the other thread: stop may run before getFrame has begun or
    // while it waits.
    sensor.stop();
    ASSERT_EQ(capture.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "watchdog";
    const int rc = capture.get();
    // Both outcomes of that race are valid: 0 if getFrame found the stream already stopped, a
    // system error if stop broke off its wait.
    EXPECT_TRUE(rc == 0 || rc == VelmoraSystemError) << rc;
    for (uint8_t b : staging) ASSERT_EQ(b, kSentinel);
}

// ---- controls and registers ---------------------------------------------------------------

TEST_F(UsbSensor, RangeWritesItsRegisterTable) {
    Open(4, 2, 12);
    const std::vector<Write> shortRange = {
        {0x216C, 0x08}, {0x2179, 0x0A}, {0x217A, 0x0E}, {0x217B, 0x12}};
    const std::vector<Write> longRange = {
        {0x216C, 0x10}, {0x2179, 0x0E}, {0x217A, 0x16}, {0x217B, 0x1E}};
    // Only 2000 selects the short table; 3000, 4000 and even 0 select the long one. The range is
    // thus a choice between two tables, and these values are not rejected.
    for (const auto& [value, table] : {std::pair{2000, shortRange}, std::pair{3000, longRange},
                                       std::pair{4000, longRange}, std::pair{0, longRange}}) {
        velmora_standin_clear_writes();
        EXPECT_EQ(sensor.setControl(Control::RANGE, value), 0);
        EXPECT_EQ(Writes(), table) << value;
    }
    // The same with named controls: the table is register access either way.
    ASSERT_EQ(sensor.setControl(Control::I2C_BY_PASS, 1), 0);
    velmora_standin_clear_writes();
    // Unlike the flips, RANGE keeps working with the bypass on.
    EXPECT_EQ(sensor.setControl(Control::RANGE, 2000), 0);
    EXPECT_EQ(Writes(), shortRange);
}

TEST_F(UsbSensor, RangeReportsAFailedRegisterWrite) {
    // Regression: write results were ignored and success returned.
    for (int failing = 0; failing < 4; ++failing) {
        velmora_standin_reset();
        Open(4, 2, 12);
        // Lets failing writes through and breaks the next one, so each of the four table entries
        // is the failing one in turn. A check of the last result alone would miss the first three.
        velmora_standin_inject(VELMORA_STANDIN_WRITE_REG, kInjected, failing, 1);
        EXPECT_EQ(sensor.setControl(Control::RANGE, 4000), VelmoraSystemError) << "write " << failing;
        sensor.close();
    }
}

TEST_F(UsbSensor, ControlsGoThroughTheRegisterProtocolWithCode24) {
    Open(4, 2, 12, 24);
    struct Case {
        Control control;
        int value;
        uint32_t id;
    };
    for (const Case c :
         {Case{Control::EXPOSURE, 500, 0x00980911}, Case{Control::FRAME_RATE, 15, 0x00981906},
          Case{Control::HFLIP, 1, 0x00980914}, Case{Control::VFLIP, 1, 0x00980915}}) {
        // Cleared in each round so that the log holds the two writes of this control alone.
        velmora_standin_clear_writes();
        ASSERT_EQ(sensor.setControl(c.control, c.value), 0);
        const std::vector<Write> expected = {{0x0401, c.id}, {0x0406, static_cast<uint32_t>(c.value)}};
        EXPECT_EQ(Writes(), expected);
        int64_t held = 0;
        EXPECT_EQ(velmora_standin_control_by_id(c.id, &held), 1);
        EXPECT_EQ(held, c.value);
        int v = 0;
        EXPECT_EQ(sensor.getControl(c.control, &v), 0);
        EXPECT_EQ(v, c.value);
    }
    // Refused by the exposure range check, whose smallest accepted value is 1.
    EXPECT_EQ(sensor.setControl(Control::EXPOSURE, 0), VelmoraInvalidParameter);
    EXPECT_EQ(sensor.setControl(Control::DENOISE, 1), VelmoraNotImplemented);
    int v = 0;
    EXPECT_EQ(sensor.getControl(Control::DENOISE, &v), VelmoraNotImplemented);
    int64_t named = 0;
    velmora_standin_named_control("setExposure", &named);
    // The named control still has its initial 1000, so the exposure of 500 went through the
    // registers only.
    EXPECT_EQ(named, 1000) << "named control untouched";
}

TEST_F(UsbSensor, ControlsGoToNamedLibraryControlsWithAnyOtherCode) {
    // Code 7 is neither 24 nor one of the codes tried in the open test, so it stands for the
    // general case.
    Open(4, 2, 12, 7);
    velmora_standin_clear_writes();
    EXPECT_EQ(sensor.setControl(Control::EXPOSURE, 800), 0);
    EXPECT_EQ(sensor.setControl(Control::FRAME_RATE, 20), 0);
    int64_t v64 = 0;
    velmora_standin_named_control("setExposure", &v64);
    EXPECT_EQ(v64, 800);
    velmora_standin_named_control("setFramerate", &v64);
    EXPECT_EQ(v64, 20);
    // The two routes exclude each other: setting a named control must leave no register write
    // behind.
    EXPECT_TRUE(Writes().empty());
    EXPECT_EQ(sensor.setControl(Control::FRAME_RATE, 500), VelmoraSystemError) << "library refuses";
    velmora_standin_inject(VELMORA_STANDIN_SET_CTRL, kInjected, 0, 1);
    EXPECT_EQ(sensor.setControl(Control::EXPOSURE, 10), VelmoraSystemError);
    // Exposure and frame rate are the controls with a named counterpart here; these four can be
    // neither set nor read on this route.
    for (const Control c : {Control::HFLIP, Control::VFLIP, Control::DENOISE, Control::MODE}) {
        EXPECT_EQ(sensor.setControl(c, 1), VelmoraNotImplemented);
        int v = 0;
        EXPECT_EQ(sensor.getControl(c, &v), VelmoraNotImplemented);
    }
    int v = 0;
    // Named exposure can be set but not read back, so a caller must remember the value itself
    // while the bypass is on.
    EXPECT_EQ(sensor.getControl(Control::EXPOSURE, &v), VelmoraNotImplemented);
    // Switching the bypass off at run time routes through the registers.
    ASSERT_EQ(sensor.setControl(Control::I2C_BY_PASS, 0), 0);
    EXPECT_EQ(sensor.setControl(Control::EXPOSURE, 900), 0);
    EXPECT_EQ(sensor.getControl(Control::EXPOSURE, &v), 0);
    EXPECT_EQ(v, 900);
}

TEST_F(UsbSensor, RegisterFailuresAreSystemErrors) {
    Open(4, 2, 12, 24);
    int v = 0;
    EXPECT_EQ(sensor.writeRegister(0x1234, 0x56), 0);
    EXPECT_EQ(sensor.readRegister(0x1234, &v), 0);
    EXPECT_EQ(v, 0x56);
    // Each injection is used up by the one call after it, so the failures do not run into each
    // other.
    velmora_standin_inject(VELMORA_STANDIN_READ_REG, kInjected, 0, 1);
    EXPECT_EQ(sensor.readRegister(0x1234, &v), VelmoraSystemError);
    velmora_standin_inject(VELMORA_STANDIN_WRITE_REG, kInjected, 0, 1);
    EXPECT_EQ(sensor.writeRegister(0x1234, 1), VelmoraSystemError);
    // Either step of the protocol failing fails the control.
    for (int failing = 0; failing < 2; ++failing) {
        velmora_standin_inject(VELMORA_STANDIN_WRITE_REG, kInjected, failing, 1);
        EXPECT_EQ(sensor.setControlById(0x00980911, 100), VelmoraSystemError) << failing;
    }
    // getControlById also begins with a write, which selects the id, and then reads the value.
    // This injection breaks the write and the next one the read.
    velmora_standin_inject(VELMORA_STANDIN_WRITE_REG, kInjected, 0, 1);
    EXPECT_EQ(sensor.getControlById(0x00980911, &v), VelmoraSystemError);
    velmora_standin_inject(VELMORA_STANDIN_READ_REG, kInjected, 0, 1);
    EXPECT_EQ(sensor.getControlById(0x00980911, &v), VelmoraSystemError);
    EXPECT_EQ(sensor.setControlById(0x12345678, 1), VelmoraSystemError) << "camera knows no such id";
    // Without a handle nothing reaches the library.
    sensor.close();
    EXPECT_EQ(sensor.readRegister(0x1234, &v), VelmoraSystemError);
    // The control is valid, but its register writes need an open camera, so the result is a system
    // error and not an invalid parameter.
    EXPECT_EQ(sensor.setControl(Control::RANGE, 2000), VelmoraSystemError);
}

}  // namespace
}  // namespace Velmora
