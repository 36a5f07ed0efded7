// The CSI back-end against the scripted kernel: open and discovery per board, bus resolution,
// formats and buffers, bursts and their timestamps, controls and register traffic.
#include "csi_sensor.h"

#include <linux/i2c-dev.h>
#include <linux/media.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "fake_v4l2_system.h"

namespace Velmora {
namespace {

using qo_test::FakeV4l2System;

// UNKNOWN is left out because open fails for it, which is tested on its own.
constexpr BoardType kAllBoards[] = {BoardType::JETSON_NANO,  BoardType::JETSON_XAVIER,  BoardType::JETSON_ORIN,
                                    BoardType::RASPBERRY_PI, BoardType::RASPBERRY_PI_5, BoardType::ROCKCHIP};

// Joins one scripted kernel with one sensor. The fake is declared before the sensor and is
// therefore destroyed after it, so the sensor's destructor can still unmap buffers and close
// descriptors through it.
struct Rig {
    // Only the fake hardware is set up here. Tests change its names, capabilities or failures
    // between this and open().
    Rig(BoardType board, int width, int height) : board(board) { fake.installCsiCamera(board, width, height); }
    // Builds a new sensor on each call and hands back the result unchecked, since many tests
    // expect a failure. The sensor object stays available after a failed open.
    int open() {
        sensor = std::make_unique<VelmoraTOFCSISensor>("/dev/video0", board, fake);
        return sensor->open(&info);
    }
    // Samples rise by 7 along the frame and start 131 higher for each seed, so swapped frames and
    // shifted pixels both show: seed 1 starts 131, 138. The mask keeps values in the 12 bits the
    // sensor delivers.
    std::vector<uint16_t> pattern(int seed) const {
        std::vector<uint16_t> s(static_cast<std::size_t>(fake.sensorWidth) * static_cast<std::size_t>(fake.sensorHeight));
        for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint16_t>((i * 7 + static_cast<std::size_t>(seed) * 131) & 0xFFF);
        return s;
    }
    // Takes plain samples and turns them into the memory layout the board's driver would deliver,
    // so tests can compare the unpacked result with the same samples.
    void push(const std::vector<uint16_t>& samples, int64_t sec, int64_t usec) {
        fake.pushFrame(FakeV4l2System::layoutFrame(board, fake.sensorWidth, fake.sensorHeight, samples), sec, usec);
    }
    // Opens and starts a small Orin sensor reading `subframes` buffers per burst.
    void startBursts(int subframes) {
        // ASSERT_EQ needs a function returning void, and it leaves only this helper.
        ASSERT_EQ(open(), 0);
        sensor->subframes = subframes;
        ASSERT_EQ(sensor->start(), 0);
        // Two bytes per unpacked sample: a 16 by 2 sensor with four subframes needs 256 bytes.
        staging.assign(static_cast<std::size_t>(fake.sensorWidth * fake.sensorHeight * 2 * subframes), 0);
    }
    // Copies the bytes instead of casting the pointer, which avoids reading the byte buffer as
    // another type. The staging buffer must hold at least count * 2 bytes.
    std::vector<uint16_t> staged(std::size_t count) const {
        std::vector<uint16_t> out(count);
        std::memcpy(out.data(), staging.data(), count * 2);
        return out;
    }
    BoardType board;
    FakeV4l2System fake;
    CameraInfo info{};
    std::unique_ptr<VelmoraTOFCSISensor> sensor;
    std::vector<uint8_t> staging;
};

TEST(CsiSensor, OpenFillsTheCameraRecordOnEveryBoard) {
    for (BoardType board : kAllBoards) {
        SCOPED_TRACE(static_cast<int>(board));
        Rig rig(board, 640, 4810);
        rig.info.index = 0;
        ASSERT_EQ(rig.open(), 0);
        EXPECT_EQ(rig.info.width, 640);
        EXPECT_EQ(rig.info.height, 4810);
        EXPECT_EQ(rig.info.bit_width, 12);
        EXPECT_EQ(rig.info.bpp, 2);
        EXPECT_EQ(rig.sensor->getCameraInfo().height, 4810);
        const bool jetson = board == BoardType::JETSON_NANO || board == BoardType::JETSON_XAVIER ||
                            board == BoardType::JETSON_ORIN;
        // The Jetson boards take the bus from the video node's name and need no media device, so
        // their media node stays empty. The other boards find the sensor through /dev/media0.
        EXPECT_EQ(rig.sensor->i2cBusNumber(), jetson ? 10 : 4);
        EXPECT_EQ(rig.sensor->mediaNode(), jetson ? "" : "/dev/media0");
        // The calibration area exists as soon as open succeeds and has the size of the largest
        // module record.
        EXPECT_EQ(rig.sensor->calibrationData().size(), 16384u);
        int bus = 0;
        EXPECT_EQ(rig.sensor->getControl(Control::I2C_BUS_NUM, &bus), 0);
        EXPECT_EQ(bus, rig.sensor->i2cBusNumber());
    }
    // An unknown board has no way to find the module's bus.
    Rig unknown(BoardType::UNKNOWN, 640, 4810);
    EXPECT_EQ(unknown.open(), VelmoraSystemError);
}

// The bus number is the text between the blank and the dash, as 7 in "7-000c". A name that is
// refused for its form leaves the text empty, while one that is refused for its range leaves the
// digits that were kept.
TEST(CsiSensor, JetsonBusTextComesFromTheNodeName) {
    const struct {
        const char* name;
        int result;
        const char* busText;
        int bus;
    } cases[] = {
        {"velmora-kavrinet 7-000c\n", 0, "7", 7},
        {"velmora-kavrinet 30-000c", 0, "30", 30},
        {"velmora-kavrinet", VelmoraSystemError, "", 0},         // no blank: refused
        {"other-sensor 7-000c", VelmoraSystemError, "", 0},      // not our sensor
        {"velmora-kavrinet x-000c", VelmoraSystemError, "", 0},  // no adapter named ""
        // At most 7 digits, so the text stays terminated; 1234567 is beyond the bus range.
        {"velmora-kavrinet 123456789-000c", VelmoraSystemError, "1234567", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(BoardType::JETSON_ORIN, 64, 8);
        rig.fake.addFile("/sys/dev/char/81:0/name", c.name);
        // Both adapters exist so that a correctly parsed number can be opened; the failing rows
        // then fail because of their name and not because a bus is absent.
        rig.fake.addI2cAdapter(7, "a");
        rig.fake.addI2cAdapter(30, "b");
        EXPECT_EQ(rig.open(), c.result);
        EXPECT_STREQ(rig.sensor->i2cBusName(), c.busText);
        EXPECT_LT(std::strlen(rig.sensor->i2cBusName()), 8u);
        // The number has no defined value to compare after a failed open.
        if (c.result == 0) {
            EXPECT_EQ(rig.sensor->i2cBusNumber(), c.bus);
        }
    }
}

TEST(CsiSensor, AdapterNamesResolveThroughSysfsOrTheProcTable) {
    {  // sysfs names, found through /proc/mounts
        Rig rig(BoardType::RASPBERRY_PI, 64, 8);
        // The last entity of the fake is the sensor. Here the text after the blank is an adapter
        // name with no number in it, so the bus has to be looked up by that name.
        rig.fake.entities.back().name = "velmora-kavrinet rp1i2c";
        rig.fake.addI2cAdapter(6, "rp1i2c");
        ASSERT_EQ(rig.open(), 0);
        EXPECT_STREQ(rig.sensor->i2cBusName(), "rp1i2c");
        EXPECT_EQ(rig.sensor->i2cBusNumber(), 6);
    }
    {  // two adapters of that name
        Rig rig(BoardType::RASPBERRY_PI, 64, 8);
        rig.fake.entities.back().name = "velmora-kavrinet rp1i2c";
        rig.fake.addI2cAdapter(6, "rp1i2c");
        // With two adapters of one name there is no way to tell which one carries the sensor, so
        // open refuses instead of taking the first.
        rig.fake.addI2cAdapter(7, "rp1i2c");
        EXPECT_EQ(rig.open(), VelmoraSystemError);
    }
    {  // none of that name
        Rig rig(BoardType::RASPBERRY_PI, 64, 8);
        rig.fake.entities.back().name = "velmora-kavrinet nosuch";
        EXPECT_EQ(rig.open(), VelmoraSystemError);
    }
    {  // the legacy table: tab-separated fields, trailing blanks trimmed
        Rig rig(BoardType::RASPBERRY_PI, 64, 8);
        rig.fake.entities.back().name = "velmora-kavrinet legacy";
        // The first row is a decoy, so the name column has to be compared. The second row matches
        // only once the blanks before its tab are cut, and its "i2c-11" gives the number.
        rig.fake.addFile("/proc/bus/i2c", "i2c-4\ti2c\tother  \talgo\ni2c-11\ti2c\tlegacy   \tBit-shift\n");
        // Bus 11 has to exist for open to succeed. Its own name does not match, so the number can
        // come only from the table.
        rig.fake.addI2cAdapter(11, "unused");
        ASSERT_EQ(rig.open(), 0);
        EXPECT_EQ(rig.sensor->i2cBusNumber(), 11);
    }
}

TEST(CsiSensor, CapabilityFailuresAreSystemErrorsNotExits) {
    {
        Rig rig(BoardType::JETSON_ORIN, 64, 8);
        // Five is the number of attempts: five failures use them all up, and the four in the next
        // case leave one that works.
        rig.fake.failNext(VIDIOC_QUERYCAP, EAGAIN, 5);  // every retry fails
        EXPECT_EQ(rig.open(), VelmoraSystemError);
    }
    {
        Rig rig(BoardType::JETSON_ORIN, 64, 8);
        rig.fake.failNext(VIDIOC_QUERYCAP, EINTR, 4);  // the fifth try succeeds
        EXPECT_EQ(rig.open(), 0);
    }
    // Each value lacks one of the two required capabilities: the first cannot capture, the second
    // cannot stream.
    for (uint32_t caps : {uint32_t{V4L2_CAP_STREAMING}, uint32_t{V4L2_CAP_VIDEO_CAPTURE}}) {
        Rig rig(BoardType::JETSON_ORIN, 64, 8);
        rig.fake.capabilities = caps;
        EXPECT_EQ(rig.open(), VelmoraSystemError);
    }
    {
        Rig rig(BoardType::JETSON_ORIN, 64, 8);
        // I2C_FUNC_I2C is bit 0, which 0x8 does not contain. Without it the combined transfers
        // used for registers are not available.
        rig.fake.i2cFuncs = 0x8;  // no plain I2C transfers
        EXPECT_EQ(rig.open(), VelmoraSystemError);
    }
    // A system without any device gives a system error, while a null record is reported as an
    // invalid parameter, so the two causes stay apart.
    FakeV4l2System empty;
    VelmoraTOFCSISensor missing("/dev/video3", BoardType::JETSON_ORIN, empty);
    CameraInfo info{};
    EXPECT_EQ(missing.open(&info), VelmoraSystemError);
    EXPECT_EQ(missing.open(nullptr), VelmoraInvalidParameter);
}

// Each tuple is source, source pad, sink, sink pad and enabled. The one enabled link takes the
// receiver's pad 4 straight to csi2_ch0; the other four cut the front end and its config, image
// and statistics nodes out of the path. The order of the calls is checked too.
TEST(CsiSensor, Pi5RoutesExactlyTheFiveLinks) {
    Rig rig(BoardType::RASPBERRY_PI_5, 640, 4810);
    ASSERT_EQ(rig.open(), 0);
    // Entity ids in the fake: csi2 1, pisp-fe 2, csi2_ch0 3, fe_config 4, fe_image0 5, fe_stats 6.
    const std::vector<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, bool>> expected = {
        {1, 4, 3, 0, true}, {1, 4, 2, 0, false}, {4, 0, 2, 1, false}, {2, 2, 5, 0, false}, {2, 4, 6, 0, false}};
    // Has to stop the test on a mismatch, because the loop indexes linkSetups by the size of the
    // expected list.
    ASSERT_EQ(rig.fake.linkSetups.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& l = rig.fake.linkSetups[i];
        EXPECT_EQ(std::make_tuple(l.source, l.sourcePad, l.sink, l.sinkPad, l.enabled), expected[i]) << i;
    }
    // The receiver and the sensor sub-devices are held; controls go to the sensor's.
    ASSERT_EQ(rig.sensor->setControl(Control::HFLIP, 1), 0);
    EXPECT_EQ(rig.fake.controlWrites.back().node, "/dev/v4l-subdev2");

    // Without the front end's entities the routing is skipped and discovery still finds the sensor.
    Rig bare(BoardType::RASPBERRY_PI_5, 64, 8);
    // Index 1 is the entity with id 2. Since both ends of a link are needed, even the links that
    // do not touch it are left alone.
    bare.fake.entities.erase(bare.fake.entities.begin() + 1);  // no pisp-fe
    ASSERT_EQ(bare.open(), 0);
    EXPECT_TRUE(bare.fake.linkSetups.empty());
    // A failing link set-up ends discovery: no sensor sub-device, so the size query fails.
    Rig broken(BoardType::RASPBERRY_PI_5, 64, 8);
    broken.fake.failNext(MEDIA_IOC_SETUP_LINK, EBUSY);
    EXPECT_EQ(broken.open(), VelmoraSystemError);
}

// The Pi 5 delivers packed 12-bit samples, two in three bytes, while the Jetson and Rockchip
// boards use 16 bits for each sample. The format asked for on start must match the way frames are
// later unpacked.
TEST(CsiSensor, FormatsFollowTheBoardAndTheNodeType) {
    const struct {
        BoardType board;
        uint32_t pixelFormat;
    } cases[] = {{BoardType::JETSON_ORIN, V4L2_PIX_FMT_Y12},
                 {BoardType::RASPBERRY_PI_5, v4l2_fourcc('Y', '1', '2', 'P')},
                 {BoardType::ROCKCHIP, V4L2_PIX_FMT_Y12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.board));
        Rig rig(c.board, 240, 180);
        ASSERT_EQ(rig.open(), 0);
        ASSERT_EQ(rig.sensor->start(), 0);
        EXPECT_EQ(rig.fake.pixelFormat, c.pixelFormat);
        // On this board the size must also be set on the sub-devices along the path, not just on
        // the video node.
        if (c.board == BoardType::ROCKCHIP) {  // every held sub-device got the active format
            EXPECT_EQ(rig.fake.subdevFormats.size(), 2u);
            for (const auto& [node, size] : rig.fake.subdevFormats) EXPECT_EQ(size, std::make_pair(240, 180)) << node;
        }
        EXPECT_EQ(rig.sensor->stop(), 0);
    }
    EXPECT_EQ(V4L2_PIX_FMT_Y12P, v4l2_fourcc('Y', '1', '2', 'P'));

    Rig rig(BoardType::JETSON_ORIN, 64, 8);
    ASSERT_EQ(rig.open(), 0);
    rig.fake.failNext(VIDIOC_S_FMT, EINVAL);
    EXPECT_EQ(rig.sensor->start(), VelmoraUnkownError);
    // A format set to another size than the one in effect is refused.
    ASSERT_EQ(rig.sensor->setControl(Control::FMT_WIDTH, 32), 0);
    rig.fake.failNext(VIDIOC_S_FMT, 0);  // "succeeds" without changing the size
    EXPECT_EQ(rig.sensor->start(), VelmoraUnkownError);
}

// Regression: a driver granting more than 8 buffers had every one mapped into 8 slots.
TEST(CsiSensor, MapsAtMostEightBuffersAndRefusesFewer) {
    Rig rig(BoardType::JETSON_ORIN, 64, 8);
    // More than the back-end has slots for: it must map and queue indices 0 to 7 and leave 8 to 11
    // alone.
    rig.fake.grantBuffers = 12;
    ASSERT_EQ(rig.open(), 0);
    ASSERT_EQ(rig.sensor->start(), 0);
    EXPECT_EQ(rig.fake.mappedBuffers(), 8);
    EXPECT_EQ(rig.fake.queuedAtStreamOn, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    // Long streaming: every dequeued buffer goes back, none is queued twice (the fake refuses it).
    rig.staging.resize(64 * 8 * 2);
    // Forty frames go round the eight buffers five times, so a buffer that is not returned would
    // soon run the queue dry. The microseconds wrap at i = 31, where 1023000 becomes 23000; with
    // one buffer per burst there is no gap to measure.
    for (int i = 0; i < 40; ++i) {
        rig.push(rig.pattern(i), 100, i * 33000 % 1000000);
        uint64_t ts = 0;
        ASSERT_EQ(rig.sensor->getFrame(rig.staging, &ts), 0) << i;
        EXPECT_EQ(rig.staged(64 * 8), rig.pattern(i));
        EXPECT_EQ(rig.fake.queuedCount(), 8);
    }
    EXPECT_EQ(rig.sensor->stop(), 0);
    EXPECT_EQ(rig.fake.mappedBuffers(), 0);
    EXPECT_EQ(rig.sensor->start(), 0);  // a new start sets its format and requests them again
    EXPECT_EQ(rig.fake.mappedBuffers(), 8);
    // The refused second start must not disturb the running stream, so its eight mappings stay.
    EXPECT_EQ(rig.sensor->start(), VelmoraUnkownError);  // already streaming
    EXPECT_EQ(rig.fake.mappedBuffers(), 8);
    // A failed STREAMOFF leaves a state in between: the mappings are gone, but the driver still
    // has its buffers allocated. Start is refused until another stop has succeeded.
    rig.fake.failNext(VIDIOC_STREAMOFF, EIO);
    EXPECT_EQ(rig.sensor->stop(), VelmoraSystemError);  // reported, buffers released all the same
    EXPECT_EQ(rig.fake.mappedBuffers(), 0);
    EXPECT_EQ(rig.sensor->start(), VelmoraUnkownError);  // still allocated: stop again first
    EXPECT_EQ(rig.sensor->stop(), 0);
    // A failure at the last step of start undoes the earlier ones, so unlike after a failed stop,
    // no extra stop is needed before the retry.
    rig.fake.failNext(VIDIOC_STREAMON, EIO);
    EXPECT_EQ(rig.sensor->start(), VelmoraSystemError);
    EXPECT_EQ(rig.fake.mappedBuffers(), 0);
    EXPECT_EQ(rig.sensor->start(), 0);  // and a retry works

    // A buffer beyond the eight mapped ones (queued behind the back-end's back) is refused and
    // handed back, never written into a slot.
    Rig extra(BoardType::JETSON_ORIN, 16, 2);
    // Ten granted buffers make index 9 valid for the driver while it is still outside the eight
    // slots.
    extra.fake.grantBuffers = 10;
    extra.startBursts(1);
    v4l2_buffer stray{};
    stray.index = 9;
    stray.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    stray.memory = V4L2_MEMORY_MMAP;
    ASSERT_EQ(extra.fake.ioctl(extra.fake.fdOf("/dev/video0"), VIDIOC_QBUF, &stray), 0);
    // Buffers are filled in the order they were queued: the first eight frames go to 0 to 7 and
    // the ninth to the stray one. That is why exactly eight reads succeed before the refusal.
    for (int i = 0; i < 9; ++i) extra.push(extra.pattern(i), 1, i * 1000);
    uint64_t ts = 0;
    for (int i = 0; i < 8; ++i) ASSERT_EQ(extra.sensor->getFrame(extra.staging, &ts), 0) << i;
    EXPECT_EQ(extra.sensor->getFrame(extra.staging, &ts), VelmoraNoCache);
    // The eight normal buffers plus the stray one, which has to go back to the driver even though
    // its content was refused.
    EXPECT_EQ(extra.fake.queuedCount(), 9);

    Rig few(BoardType::JETSON_ORIN, 64, 8);
    // Four is below the eight the back-end needs. Start must then undo the request completely:
    // nothing mapped and no stream running.
    few.fake.grantBuffers = 4;
    ASSERT_EQ(few.open(), 0);
    EXPECT_EQ(few.sensor->start(), VelmoraUnkownError);
    EXPECT_EQ(few.fake.mappedBuffers(), 0);
    EXPECT_FALSE(few.fake.streaming);
    few.fake.grantBuffers = 0;
    EXPECT_EQ(few.sensor->start(), 0);  // the refused buffers were given back
}

TEST(CsiSensor, StreamsAVgaBurstOnEveryBoard) {
    for (BoardType board : kAllBoards) {
        SCOPED_TRACE(static_cast<int>(board));
        Rig rig(board, 640, 4810);
        ASSERT_EQ(rig.open(), 0);
        ASSERT_EQ(rig.sensor->start(), 0);
        // Sixteen marker bytes follow the frame and are not part of the span passed to getFrame,
        // so an unpacker that writes too far changes them.
        rig.staging.assign(640 * 4810 * 2 + 16, 0xA5);
        std::span<uint8_t> staging(rig.staging.data(), 640 * 4810 * 2);
        for (int f = 0; f < 2; ++f) {
            const auto samples = rig.pattern(f);
            rig.push(samples, 1234, 567890 + f * 33000);
            uint64_t ts = 0;
            ASSERT_EQ(rig.sensor->getFrame(staging, &ts), 0);
            // The timestamp is in whole milliseconds, cut and not rounded: 1234 s and 567890 us
            // give 1234567. The second frame at 600890 us gives 1234600, which is 33 more.
            EXPECT_EQ(ts, 1234567u + static_cast<uint64_t>(f) * 33);
            // A plain truth check, so that a mismatch does not print two lists of about three
            // million samples.
            EXPECT_TRUE(rig.staged(samples.size()) == samples);
        }
        for (std::size_t i = 640 * 4810 * 2; i < rig.staging.size(); ++i) EXPECT_EQ(rig.staging[i], 0xA5);
        EXPECT_EQ(rig.sensor->stop(), 0);
        EXPECT_EQ(rig.sensor->close(), 0);
        EXPECT_EQ(rig.fake.openDescriptors(), 0);
    }
}

// Each phase arrives in its own buffer and getFrame puts them one after another: phase p starts at
// sample p * 43200. The four pushes are 1 ms apart, so they form one burst.
TEST(CsiSensor, StreamsFourPhasesPerFrameAt240x180) {
    for (BoardType board : kAllBoards) {
        SCOPED_TRACE(static_cast<int>(board));
        Rig rig(board, 240, 180);
        ASSERT_EQ(rig.open(), 0);
        rig.sensor->subframes = 4;
        ASSERT_EQ(rig.sensor->start(), 0);
        const std::size_t phase = 240 * 180;
        rig.staging.assign(phase * 2 * 4, 0);
        std::vector<uint16_t> expected;
        for (int p = 0; p < 4; ++p) {
            auto samples = rig.pattern(p);
            // Done before the samples are pushed and before they are added to the expected list,
            // so both hold the same values. Columns 224 to 239 get values that depend on column
            // and phase but not on the row, so it makes no difference which row of a pair the tail
            // is taken from.
            if (board == BoardType::JETSON_XAVIER) {
                // The narrow-width interleave repeats each row pair's tail; keep the tails equal.
                for (std::size_t r = 0; r < 180; ++r) {
                    for (std::size_t c = 224; c < 240; ++c) samples[r * 240 + c] = static_cast<uint16_t>(c + 7 * p);
                }
            }
            rig.push(samples, 50, 1000 + p * 1000);
            expected.insert(expected.end(), samples.begin(), samples.end());
        }
        uint64_t ts = 0;
        ASSERT_EQ(rig.sensor->getFrame(rig.staging, &ts), 0);
        // The burst carries the time of its last buffer: 50 s plus 4000 us is 50004 ms.
        EXPECT_EQ(ts, 50004u);
        EXPECT_TRUE(rig.staged(expected.size()) == expected);
    }
}

TEST(CsiSensor, BurstRestartsAfterAGapOfMoreThanFiveMilliseconds) {
    Rig rig(BoardType::JETSON_ORIN, 16, 2);
    rig.startBursts(4);
    // The third buffer comes 20 ms after the second: the frame is it and the three that follow.
    const int64_t usec[] = {0, 1000, 21000, 22000, 23000, 24000};
    // All six buffers are queued up before the read, so one getFrame call meets the gap, drops
    // what it has and still finds a full burst.
    for (int i = 0; i < 6; ++i) rig.push(rig.pattern(i), 7, usec[i]);
    uint64_t ts = 0;
    ASSERT_EQ(rig.sensor->getFrame(rig.staging, &ts), 0);
    // 7 s plus 24000 us, the time of the last buffer of the restarted burst.
    EXPECT_EQ(ts, 7024u);
    std::vector<uint16_t> expected;
    for (int i = 2; i < 6; ++i) {
        const auto s = rig.pattern(i);
        expected.insert(expected.end(), s.begin(), s.end());
    }
    EXPECT_EQ(rig.staged(expected.size()), expected);
    // The two buffers dropped at the gap must be returned as well as the four that were used.
    EXPECT_EQ(rig.fake.queuedCount(), 8);
}

// Regression: across a second boundary the gap was taken as 1000 microseconds per second.
TEST(CsiSensor, GapAcrossASecondBoundaryIsInMicroseconds) {
    // The gap is the difference in seconds times 1000000 plus the difference in microseconds: from
    // 10.999500 to 11.000500 that is 1000000 - 999000 = 1000. Only more than 5000 restarts the
    // burst, so 100 to 5100 is kept and 100 to 5101 is not.
    const struct {
        int64_t s0, u0, s1, u1;
        bool restarts;
    } cases[] = {
        {10, 999500, 11, 500, false},   // 1 ms apart
        {10, 998000, 11, 4000, true},   // 6 ms apart
        {10, 100, 11, 200, true},       // a whole second apart
        {10, 100, 10, 5100, false},     // exactly 5 ms: kept
        {10, 100, 10, 5101, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.s0 << "." << c.u0 << " -> " << c.s1 << "." << c.u1);
        Rig rig(BoardType::JETSON_ORIN, 16, 2);
        rig.startBursts(2);
        rig.push(rig.pattern(0), c.s0, c.u0);
        rig.push(rig.pattern(1), c.s1, c.u1);
        // Comes 1 ms after the second buffer so that a restarted burst can be completed. Without a
        // restart it stays unread.
        rig.push(rig.pattern(2), c.s1, c.u1 + 1000);
        uint64_t ts = 0;
        ASSERT_EQ(rig.sensor->getFrame(rig.staging, &ts), 0);
        // The first 32 samples are the first subframe, so they show which buffer the burst began
        // with.
        EXPECT_EQ(rig.staged(32), rig.pattern(c.restarts ? 1 : 0));
    }
}

// Regression: a stalled link left the capture thread in DQBUF for ever, so stop hung.
TEST(CsiSensor, AStalledLinkEndsTheReadInsteadOfBlocking) {
    Rig rig(BoardType::JETSON_ORIN, 16, 2);
    rig.startBursts(4);
    // Two of the four buffers a burst needs, so getFrame has to wait for a third that does not
    // come.
    rig.push(rig.pattern(0), 1, 0);
    rig.push(rig.pattern(1), 1, 1000);  // then nothing
    uint64_t ts = 0;
    EXPECT_EQ(rig.sensor->getFrame(rig.staging, &ts), VelmoraSystemError);
    EXPECT_EQ(rig.fake.queuedCount(), 8);  // both dequeued buffers went back
    EXPECT_EQ(rig.sensor->stop(), 0);

    // Not started: nothing to wait for.
    EXPECT_EQ(rig.sensor->getFrame(rig.staging, &ts), VelmoraSystemError);
    // A burst of zero buffers is complete at once, even on a stopped sensor. The 99 set beforehand
    // shows that the timestamp is really written as 0.
    rig.sensor->subframes = 0;
    ts = 99;
    EXPECT_EQ(rig.sensor->getFrame(rig.staging, &ts), 0);
    EXPECT_EQ(ts, 0u);
    EXPECT_EQ(rig.sensor->getFrame(rig.staging, nullptr), VelmoraInvalidParameter);
}

TEST(CsiSensor, ABurstLargerThanTheStagingSpaceIsRefusedUntouchedBeyondIt) {
    Rig rig(BoardType::RASPBERRY_PI, 32, 4);
    ASSERT_EQ(rig.open(), 0);
    ASSERT_EQ(rig.sensor->start(), 0);
    rig.staging.assign(32 * 4 * 2, 0x3C);
    // Room for three of the four rows, 192 of 256 bytes. The span is shorter than the memory
    // behind it, so the last row shows whether anything was written past the end.
    std::span<uint8_t> shortSpan(rig.staging.data(), 32 * 3 * 2);
    rig.push(rig.pattern(0), 1, 0);
    uint64_t ts = 0;
    EXPECT_EQ(rig.sensor->getFrame(shortSpan, &ts), VelmoraInvalidParameter);
    for (std::size_t i = shortSpan.size(); i < rig.staging.size(); ++i) EXPECT_EQ(rig.staging[i], 0x3C);
    // The buffer goes back to the driver on this error path too; otherwise each refused frame
    // would leave one fewer to stream with.
    EXPECT_EQ(rig.fake.queuedCount(), 8);
}

// The two boards differ in where controls are written: the video node on the Jetson, the sensor's
// sub-device on the Rockchip. Numbers and values are the same for both.
TEST(CsiSensor, ControlsMapToTheSensorDriver) {
    for (BoardType board : {BoardType::JETSON_XAVIER, BoardType::ROCKCHIP}) {
        SCOPED_TRACE(static_cast<int>(board));
        Rig rig(board, 64, 8);
        ASSERT_EQ(rig.open(), 0);
        auto& s = *rig.sensor;
        const std::string node = board == BoardType::ROCKCHIP ? "/dev/v4l-subdev1" : "/dev/video0";
        // The result is the plain number of the code: 1 is an invalid parameter and 4 is not
        // implemented. RANGE is translated, 2000 to 1 and 4000 to 0, and other distances are
        // refused; EXPOSURE is passed on as it is but refused at 0 and at 65524.
        const struct {
            Control control;
            int value;
            int result;
            uint32_t id;  // 0: nothing written
            int written;
        } cases[] = {
            {Control::RANGE, 2000, 0, 0x00981901, 1},  {Control::RANGE, 4000, 0, 0x00981901, 0},
            {Control::RANGE, 3000, 1, 0, 0},           {Control::EXPOSURE, 0, 1, 0, 0},
            {Control::EXPOSURE, 65524, 1, 0, 0},       {Control::EXPOSURE, 800, 0, 0x00980911, 800},
            {Control::FRAME_RATE, 15, 0, 0x00981906, 15}, {Control::HFLIP, 1, 0, 0x00980914, 1},
            {Control::VFLIP, 1, 0, 0x00980915, 1},     {Control::I2C_BY_PASS, 1, 1, 0, 0},
            {Control::I2C_BUS_NUM, 3, 4, 0, 0},        {Control::DENOISE, 1, 4, 0, 0},
            {Control::FMT_WIDTH, 0, 1, 0, 0},
        };
        for (const auto& c : cases) {
            // Counting the writes shows both that a refused value never reaches the driver and
            // that an accepted one is written exactly once.
            const std::size_t before = rig.fake.controlWrites.size();
            EXPECT_EQ(s.setControl(c.control, c.value), c.result) << static_cast<int>(c.control) << " " << c.value;
            if (c.id == 0) {
                EXPECT_EQ(rig.fake.controlWrites.size(), before);
            } else {
                ASSERT_EQ(rig.fake.controlWrites.size(), before + 1);
                EXPECT_EQ(rig.fake.controlWrites.back().node, node);
                EXPECT_EQ(rig.fake.controlWrites.back().id, c.id);
                EXPECT_EQ(rig.fake.controlWrites.back().value, c.written);
            }
        }
        int v = -1;
        // The register is changed behind the sensor's back, so the reading has to come from the
        // driver and not from the last value set. It is then translated back, 1 to 2000 and 0 to
        // 4000.
        rig.fake.controls[0x00981901] = 1;
        EXPECT_EQ(s.getControl(Control::RANGE, &v), 0);
        EXPECT_EQ(v, 2000);
        rig.fake.controls[0x00981901] = 0;
        EXPECT_EQ(s.getControl(Control::RANGE, &v), 0);
        EXPECT_EQ(v, 4000);
        // Still the value written by the EXPOSURE row of the table.
        EXPECT_EQ(s.getControl(Control::EXPOSURE, &v), 0);
        EXPECT_EQ(v, 800);
        v = -1;
        // Can be read although setting it is refused. The -1 stored just before shows that the 0
        // was really written.
        EXPECT_EQ(s.getControl(Control::I2C_BY_PASS, &v), 0);
        EXPECT_EQ(v, 0);
        EXPECT_EQ(s.setControl(Control::FMT_HEIGHT, 180), 0);
        EXPECT_EQ(s.getControl(Control::FMT_HEIGHT, &v), 0);
        EXPECT_EQ(v, 180);
        EXPECT_EQ(s.getControl(Control::MODE, &v), VelmoraNotImplemented);
        EXPECT_EQ(s.getControl(Control::RANGE, nullptr), VelmoraInvalidParameter);
        rig.fake.failNext(VIDIOC_G_CTRL, EIO);
        EXPECT_EQ(s.getControl(Control::HFLIP, &v), VelmoraUnkownError);
        rig.fake.failNext(VIDIOC_S_CTRL, EIO);
        EXPECT_EQ(s.setControl(Control::RANGE, 2000), VelmoraUnkownError);
        s.close();
        // The object outlives its close, and a control sent to it must then fail without a
        // descriptor to use.
        EXPECT_EQ(s.setControlById(0x00980914, 1), VelmoraUnkownError);
    }
}

// Registers travel high byte first: two bytes of address, then four of value. A read sends just
// the address and then receives the four bytes.
TEST(CsiSensor, RegistersAndCalibrationBlocksOnTheWire) {
    Rig rig(BoardType::JETSON_NANO, 64, 8);
    ASSERT_EQ(rig.open(), 0);
    auto& s = *rig.sensor;
    ASSERT_EQ(s.writeRegister(0x0631, 0x18500200), 0);
    ASSERT_EQ(rig.fake.i2cWrites.size(), 1u);
    EXPECT_EQ(rig.fake.i2cWrites[0], (std::vector<uint8_t>{0x06, 0x31, 0x18, 0x50, 0x02, 0x00}));

    rig.fake.registers[0x1234] = 0x89ABCDEF;
    int v = 0;
    ASSERT_EQ(s.readRegister(0x1234, &v), 0);
    // The top bit of this value is set, so it is negative as an int; the cast compares the bits.
    EXPECT_EQ(static_cast<uint32_t>(v), 0x89ABCDEFu);
    EXPECT_EQ(rig.fake.i2cWrites.back(), (std::vector<uint8_t>{0x12, 0x34}));

    rig.fake.calibrationMemory.resize(0x2000);
    for (std::size_t i = 0; i < rig.fake.calibrationMemory.size(); ++i) rig.fake.calibrationMemory[i] = static_cast<uint8_t>(i * 3);
    std::vector<uint8_t> block(512);
    ASSERT_EQ(s.readCalibrationBlock(0x1850, block), 0);
    // The request for a block is itself a register write: the offset in the upper half and the
    // byte count in the lower, so 0x1850 and 512 give 0x18500200.
    EXPECT_EQ(rig.fake.registers[0x0631], 0x18500200u);
    for (std::size_t i = 0; i < block.size(); ++i) ASSERT_EQ(block[i], static_cast<uint8_t>((0x1850 + i) * 3)) << i;
    // The waiting during a block read goes through the fake, where it can be checked.
    EXPECT_GE(rig.fake.slept, std::chrono::milliseconds(100));
    // A target one byte short of a block is refused. A larger one is accepted, as the next read
    // shows with the 15872 bytes left in the calibration area.
    EXPECT_EQ(s.readCalibrationBlock(0x50, std::span<uint8_t>(block.data(), 511)), VelmoraInvalidParameter);
    // Into the sensor's own calibration area.
    ASSERT_EQ(s.readCalibrationBlock(0x50, s.calibrationData().subspan(512)), 0);
    // The first byte of the block lands at the start of the subspan; 0x50 * 3 is 0xF0.
    EXPECT_EQ(s.calibrationData()[512], static_cast<uint8_t>(0x50 * 3));

    // One armed failure is used up by one transfer, so it is set again before each of the three
    // calls.
    rig.fake.failNext(I2C_RDWR, EREMOTEIO);
    EXPECT_EQ(s.writeRegister(1, 2), VelmoraSystemError);
    rig.fake.failNext(I2C_RDWR, EREMOTEIO);
    EXPECT_EQ(s.readRegister(1, &v), VelmoraSystemError);
    rig.fake.failNext(I2C_RDWR, EREMOTEIO);
    EXPECT_EQ(s.readCalibrationBlock(0x50, block), VelmoraSystemError);
    EXPECT_EQ(s.readRegister(1, nullptr), VelmoraInvalidParameter);
}

TEST(CsiSensor, CloseAndDestructionReleaseEverything) {
    Rig rig(BoardType::RASPBERRY_PI_5, 64, 8);
    ASSERT_EQ(rig.open(), 0);
    ASSERT_EQ(rig.sensor->start(), 0);
    EXPECT_GT(rig.fake.openDescriptors(), 2);
    // Closes while still streaming: close has to release the buffers by itself, without a stop
    // before it.
    EXPECT_EQ(rig.sensor->close(), 0);
    EXPECT_EQ(rig.fake.openDescriptors(), 0);
    EXPECT_EQ(rig.fake.mappedBuffers(), 0);
    // The area's lifetime ends with close, so a span taken from it earlier must not be used any
    // more.
    EXPECT_TRUE(rig.sensor->calibrationData().empty());

    Rig again(BoardType::ROCKCHIP, 64, 8);
    ASSERT_EQ(again.open(), 0);
    ASSERT_EQ(again.sensor->start(), 0);
    // The destructor must do the work of close for a sensor that is still streaming. The fake
    // lives on in the rig, so what is left open can be counted afterwards.
    again.sensor.reset();  // a sensor replaced by a new open leaks nothing
    EXPECT_EQ(again.fake.openDescriptors(), 0);
    EXPECT_EQ(again.fake.mappedBuffers(), 0);
}

}  // namespace
}  // namespace Velmora
