// The VGA device over a scripted library and scripted sensors: the one-time start of processing
// (files, init, calibration source chain, configuration, start) and its failures, the controls
// and their register traffic, and the size and mode guards that keep the library's planes and
// the sensor's bursts in step.
#include "device_vga.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "csi_sensor.h"
#include "fake_v4l2_system.h"
#include "scripted_processing_library.h"
#include "scripted_sensor.h"
#include "temp_workdir.h"

namespace Velmora {
namespace {

using qo_test::ScriptedProcessingLibrary;
using qo_test::ScriptedSensor;

// Installs a library for one scope, so the process-wide state never points at a dead one.
struct Installed {
    explicit Installed(ProcessingLibrary& library) { installProcessingLibrary(&library); }
    // This installs nullptr, not the library that was in place before. A test that nests this
    // scope inside the fixture has no library afterwards until it installs one again.
    ~Installed() { installProcessingLibrary(nullptr); }
    // A copy would run the destructor a second time and take the library away while the first
    // object's scope still relies on it.
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;
};

// Every test starts with a fresh process-wide state, a fresh working directory and no
// calibration path in the environment.
class VgaDevice : public ::testing::Test {
protected:
    void SetUp() override {
        // The environment outlives a single test and may be set in the shell that runs them, so it
        // is cleared before each test.
        unsetenv("TOF_CALIBRATION_PATH");
        installProcessingLibrary(&library);
    }
    // TearDown runs before the fixture's members are destroyed, so the pointer is withdrawn while
    // `library` still exists.
    void TearDown() override { installProcessingLibrary(nullptr); }

    // Only attaches; size, mode and configuration directory can still be set on the result. The
    // device is given a plain pointer, so declare the sensor before the device that uses it.
    // EXPECT is used because ASSERT cannot leave a function that returns a value.
    std::unique_ptr<VelmoraDeviceVGA> attached(ScriptedSensor& s) {
        auto d = std::make_unique<VelmoraDeviceVGA>(BoardType::JETSON_ORIN);
        EXPECT_EQ(d->attachSensor(&s), 0);
        return d;
    }
    // attach, configure and initialise: what a camera's open and start do.
    std::unique_ptr<VelmoraDeviceVGA> started(ScriptedSensor& s) {
        // initProcessing also succeeds without configureSensor, as the calibration test shows, but
        // getPhaseImage refuses every burst until the sensor is configured. A streaming device
        // therefore needs both calls.
        auto d = attached(s);
        EXPECT_EQ(d->configureSensor(), 0);
        EXPECT_EQ(d->initProcessing(), 0);
        return d;
    }
    int get(VelmoraDevice& d, Control c) {
        // The odd start value is one no test expects, so a getter that returns 0 without writing
        // its answer shows up in the caller's comparison.
        int v = -12345;
        EXPECT_EQ(d.getControl(c, &v), 0) << static_cast<int>(c);
        return v;
    }

    // Declared first and so destroyed last: the library and the sensor are gone before the working
    // directory is.
    qo_test::TempWorkDir dir;
    ScriptedProcessingLibrary library;
    ScriptedSensor sensor;
};

TEST_F(VgaDevice, FirstStartWritesTheTextsAndStartsTheLibraryOnce) {
    auto d = attached(sensor);
    // The path is only stored here. The list below shows setConfig after init and before start, so
    // a directory set before the start is handed over at that point.
    EXPECT_EQ(d->setControlExt(Control::CONFIG_DIR_EXT, "/etc/tof"), 0);
    ASSERT_EQ(d->configureSensor(), 0);
    ASSERT_EQ(d->initProcessing(), 0);
    // The full list is compared, so order and number of calls both count: the handle is created at
    // attach, and init must come before the configuration and the start.
    EXPECT_EQ(library.calls, (std::vector<std::string>{"create", "init 640x480", "setConfig /etc/tof", "start"}));
    for (const char* name : {"ConfigAlgorithm.json", "ConfigCamera.json", "register.json"}) EXPECT_TRUE(dir.Exists(name));
    // Dual frequency: ten sub-frames of 481 rows.
    EXPECT_EQ(sensor.sets, (std::vector<std::pair<Control, int>>{{Control::FMT_WIDTH, 640}, {Control::FMT_HEIGHT, 4810}}));

    // A second camera of the process shares the handle and the started pipeline.
    for (const char* name : {"ConfigAlgorithm.json", "ConfigCamera.json", "register.json"}) std::filesystem::remove(name);
    ScriptedSensor other;
    auto second = attached(other);
    ASSERT_EQ(second->configureSensor(), 0);
    EXPECT_EQ(second->initProcessing(), 0);
    // The files were removed just before, so their absence now proves that joining a running
    // pipeline does not write them again.
    EXPECT_FALSE(dir.Exists("ConfigAlgorithm.json"));
    EXPECT_EQ(library.calls.size(), 4u);
    // The 1 is the refusal of the null output pointer.
    EXPECT_EQ(second->getControlExt(Control::CONFIG_DIR_EXT, nullptr), 1);
}

TEST_F(VgaDevice, FailedStartsLowerTheFlagAndDestroyTheHandle) {
    struct Case {
        const char* what;
        // `init` and `start` are the scripted library's answers. `blockFiles` puts a directory
        // where register.json belongs, so the file cannot be opened for writing.
        bool init, start, blockFiles;
        std::vector<std::string> calls;
    };
    // The lists show how far each start got. Unwritable texts stop it before init, and the handle
    // stays; a refusal by init or start is followed by destroy.
    const Case cases[] = {
        {"init refused", false, true, false, {"create", "init 640x480", "destroy"}},
        {"start refused", true, false, false, {"create", "init 640x480", "start", "destroy"}},
        {"texts cannot be written", true, true, true, {"create"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Hides the fixture's library, so each case begins with an empty call list. The devices
        // below are declared after `installed` and are destroyed before the library is withdrawn.
        ScriptedProcessingLibrary library;
        const Installed installed(library);
        library.initResult = c.init;
        library.startResult = c.start;
        if (c.blockFiles) {
            // The successful restart at the end of the previous case left a regular file of this
            // name, and create_directory does not replace a file.
            std::filesystem::remove("register.json");
            std::filesystem::create_directory("register.json");
        }
        auto d = attached(sensor);
        ASSERT_EQ(d->configureSensor(), 0);
        EXPECT_EQ(d->initProcessing(), -1);
        EXPECT_EQ(library.calls, c.calls);
        // Nothing streams through a library that never started.
        std::vector<uint8_t> burst(640 * 481 * 10 * 2);
        std::vector<float> planes(640 * 480);
        // The burst has the full dual-frequency length, 640 x 481 x 10 samples of 2 bytes, or
        // 6,156,800 bytes, and the planes hold 640 x 480 pixels. The 0 therefore comes from the
        // failed start and not from a size guard. One buffer serves as all three planes because
        // only the result matters.
        EXPECT_EQ(d->getPhaseImage(burst, planes, planes, planes), 0);
        std::filesystem::remove_all("register.json");

        // Once the cause is gone, a reopened camera (a new attach) starts processing afresh.
        library.initResult = library.startResult = true;
        // The failed device `d` still exists here, so recovery depends on the new attach and not
        // on the old device being destroyed.
        auto again = attached(sensor);
        ASSERT_EQ(again->configureSensor(), 0);
        EXPECT_EQ(again->initProcessing(), 0);
        EXPECT_EQ(library.calls.back(), "start");
        EXPECT_EQ(again->getPhaseImage(burst, planes, planes, planes), 1);
    }
}

TEST_F(VgaDevice, AttachNeedsASensorAndAHandle) {
    VelmoraDeviceVGA d(BoardType::UNKNOWN);
    EXPECT_EQ(d.attachSensor(nullptr), 1);
    library.createResult = false;
    // A missing sensor answers 1, while a library that cannot create its handle answers -1. After
    // that failure initProcessing answers -1 as well.
    EXPECT_EQ(d.attachSensor(&sensor), -1);
    EXPECT_EQ(d.initProcessing(), -1);
    // Attaching reads the bypass answer of the sensor.
    library.createResult = true;
    sensor.controls[Control::I2C_BY_PASS] = 1;
    ASSERT_EQ(d.attachSensor(&sensor), 0);
    // Two creates for three attaches: the null sensor was refused before the library was asked,
    // and the failed create was tried again by the next attach.
    EXPECT_EQ(library.calls, (std::vector<std::string>{"create", "create"}));
    EXPECT_EQ(d.setControl(Control::FRAME_RATE, 30), 0);
    // The register shows that the bypass answer was taken up: without bypass a rate goes to 0x0633
    // as it stands. Here it is a period, 90,000,000 / 30 = 3,000,000.
    EXPECT_EQ(sensor.writes.back(), (std::pair<int, uint32_t>{0x0429, 3000000}));
}

// ---- calibration sources -----------------------------------------------------------------

// A CSI sensor over the scripted kernel whose module memory holds a record at `base`.
struct CsiRig {
    explicit CsiRig(int base, uint32_t length) {
        fake.installCsiCamera(BoardType::JETSON_ORIN, 640, 481);
        fake.calibrationMemory.assign(0x4000, 0);
        // Each byte is the low byte of its address, so a copy that starts a few bytes off fails
        // the comparison. Both bases end in 0x50, so the pattern cannot tell them apart;
        // calibrationLocation does that.
        for (std::size_t i = 0; i < fake.calibrationMemory.size(); ++i) fake.calibrationMemory[i] = static_cast<uint8_t>(i);
        uint8_t* r = fake.calibrationMemory.data() + base;
        // The length is stored low byte first: 4000 is 0x0FA0 and becomes A0 0F.
        r[0] = static_cast<uint8_t>(length);
        r[1] = static_cast<uint8_t>(length >> 8);
        std::memcpy(r + 4, "CALI", 4);
        // The 23 characters are copied without a terminator. The next byte, at offset 52, is the
        // pattern value 0x84, so no zero in memory marks the end of the ID.
        std::memcpy(r + 29, "MODULE-ID-0000000000023", 23);
        sensor = std::make_unique<VelmoraTOFCSISensor>("/dev/video0", BoardType::JETSON_ORIN, fake);
        CameraInfo info{};
        // This is EXPECT because gtest's fatal assertions return from the function and cannot be
        // used in a constructor.
        EXPECT_EQ(sensor->open(&info), 0);
    }
    // Declared before `sensor`, which works through it, so that the sensor is destroyed first.
    qo_test::FakeV4l2System fake;
    std::unique_ptr<VelmoraTOFCSISensor> sensor;
};

// The temporary stream closes at the end of the statement, so the file is complete before a device
// opens it. A count of 0 leaves an empty file.
void writeFile(const std::string& path, std::size_t bytes, uint8_t fill) {
    std::ofstream(path, std::ios::binary) << std::string(bytes, static_cast<char>(fill));
}

TEST_F(VgaDevice, CalibrationComesFromTheFirstSourceThatWorks) {
    // The two files differ in size and fill byte, so the bytes the library kept name their source.
    writeFile("env.bin", 700, 0xE1);
    writeFile("cali.bin", 300, 0xCA);
    struct Case {
        const char* what;
        int base;
        uint32_t length;
        bool loadFromModule;
        // nullptr means the variable is unset, which is a different case from a variable that
        // names a missing file.
        const char* environment;
        std::vector<bool> accepted;  // the library's answers in turn
        std::size_t offeredSize;      // of the bytes it finally kept
        uint8_t firstByte;
        // Follows the base at which the record was found, 0 for 0x0050 and 1 for 0x1850, even when
        // its length is then refused.
        uint8_t location;
        // Set once the module's record has an acceptable length, even if the library refuses the
        // bytes afterwards; empty when the length is refused or module loading is off.
        const char* cameraId;
    };
    // The rows fix the order module memory, environment file, cali.bin. A length of 512 is
    // accepted, while 511 and 16385 are passed over without being offered to the library.
    const Case cases[] = {
        {"module memory at the second offset", 0x1850, 4000, true, "env.bin", {}, 4000, 0xA0, 1, "MODULE-ID-0000000000023"},
        {"module memory at the first offset", 0x0050, 512, true, "env.bin", {}, 512, 0xA0, 0, "MODULE-ID-0000000000023"},
        {"module length too short", 0x0050, 511, true, "env.bin", {}, 700, 0xE1, 0, ""},
        {"module length too long", 0x1850, 16385, true, "env.bin", {}, 700, 0xE1, 1, ""},
        {"module memory switched off", 0x0050, 4000, false, "env.bin", {}, 700, 0xE1, 0, ""},
        {"no variable", 0x0050, 511, true, nullptr, {}, 300, 0xCA, 0, ""},
        {"variable names a missing file", 0x0050, 511, true, "missing.bin", {}, 300, 0xCA, 0, ""},
        {"library refuses the module's bytes", 0x0050, 1024, true, "env.bin", {false}, 700, 0xE1, 0, "MODULE-ID-0000000000023"},
        {"library refuses every source", 0x0050, 1024, true, "env.bin", {false, false, false}, 0, 0, 0, "MODULE-ID-0000000000023"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedProcessingLibrary library;
        const Installed installed(library);
        library.caliResults = c.accepted;
        if (c.environment != nullptr) {
            setenv("TOF_CALIBRATION_PATH", c.environment, 1);
        } else {
            unsetenv("TOF_CALIBRATION_PATH");
        }
        CsiRig rig(c.base, c.length);
        // Marks the module's bytes at offset 2, where the pattern would give 0x52; offsets 0 and 1
        // hold the length. It is written after the sensor was opened, so the record must be read
        // later than that.
        rig.fake.calibrationMemory[static_cast<std::size_t>(c.base) + 2] = 0xA0;
        VelmoraDeviceVGA d(BoardType::JETSON_ORIN);
        ASSERT_EQ(d.attachSensor(rig.sensor.get()), 0);
        // Any nonzero value switches loading on and reads back as 1, which the 7 checks.
        ASSERT_EQ(d.setControl(Control::LOAD_CALI_DATA, c.loadFromModule ? 7 : 0), 0);
        EXPECT_EQ(get(d, Control::LOAD_CALI_DATA), c.loadFromModule ? 1 : 0);
        ASSERT_EQ(d.initProcessing(), 0);
        const bool kept = c.offeredSize != 0;
        // Each scripted answer is a refusal and accounts for one offer, and a source that is kept
        // adds one more. Refusing only the module gives 1 + 1 = 2 offers; refusing all sources
        // gives 3 + 0.
        ASSERT_EQ(library.offered.size(), c.accepted.size() + (kept ? 1 : 0));
        if (kept) {
            const auto& bytes = library.offered.back();
            ASSERT_EQ(bytes.size(), c.offeredSize);
            // Module bytes carry their marker at index 2, behind the length; the files are filled
            // with one value, so index 0 will do.
            EXPECT_EQ(bytes[c.firstByte == 0xA0 ? 2 : 0], c.firstByte);
            if (c.offeredSize == 4000) {
                // The first three bytes are the length and the marker, already covered, so 3997 of
                // the 4000 remain.
                EXPECT_EQ(0, std::memcmp(bytes.data() + 3, rig.fake.calibrationMemory.data() + c.base + 3, 3997));
            }
        }
        EXPECT_EQ(rig.sensor->calibrationLocation, c.location);
        EXPECT_EQ(d.getCameraID(), c.cameraId);
        // Processing starts with or without calibration.
        EXPECT_EQ(library.calls.back(), "start");
    }
    unsetenv("TOF_CALIBRATION_PATH");
}

TEST_F(VgaDevice, AnEmptyCalibrationFileCountsAsAbsent) {
    writeFile("cali.bin", 0, 0);
    auto d = started(sensor);
    // The empty file is never offered, not offered and refused, and the start goes on without
    // calibration.
    EXPECT_TRUE(library.offered.empty());
    EXPECT_EQ(library.calls.back(), "start");
}

// ---- controls ----------------------------------------------------------------------------

TEST_F(VgaDevice, SizesAndTheirIntrinsics) {
    auto d = attached(sensor);
    // Before processing starts the intrinsics are unknown.
    EXPECT_EQ(get(*d, Control::INTRINSIC_FX), 0);
    EXPECT_EQ(d->setControl(Control::FMT_WIDTH, 800), 1);
    EXPECT_EQ(d->setControl(Control::FMT_HEIGHT, 481), 1);
    ASSERT_EQ(d->setControl(Control::FMT_WIDTH, 320), 0);
    EXPECT_EQ(get(*d, Control::FMT_WIDTH), 320);
    // At this point the size is 320 x 480, which is not a supported pair, so there are no default
    // intrinsics until the height follows.
    for (Control c : {Control::INTRINSIC_FX, Control::INTRINSIC_FY, Control::INTRINSIC_CX, Control::INTRINSIC_CY}) {
        EXPECT_EQ(get(*d, c), 0);
    }
    ASSERT_EQ(d->setControl(Control::FMT_HEIGHT, 240), 0);
    EXPECT_EQ(get(*d, Control::INTRINSIC_CX), 16000);
    EXPECT_EQ(get(*d, Control::INTRINSIC_CY), 12000);
    // The expectation repeats the steps that decide rounding: divide in double, narrow to float,
    // multiply by 100 and cut off. 320 / 1.257031... is about 254.568, which gives 25456.
    EXPECT_EQ(get(*d, Control::INTRINSIC_FX), static_cast<int>(100.0f * static_cast<float>(320 / 1.257031090597562)));
    EXPECT_EQ(get(*d, Control::INTRINSIC_FY), static_cast<int>(100.0f * static_cast<float>(240 / 0.9411285624245028)));
    EXPECT_EQ(get(*d, Control::FRAME_RATE), 36);

    ASSERT_EQ(d->configureSensor(), 0);
    ASSERT_EQ(d->initProcessing(), 0);
    EXPECT_EQ(library.calls[1], "init 320x240");
    FrameFormat raw{}, out{};
    // Preset so that the checks below can show that getFrameFormats fills in the size and leaves
    // the caller's type and timestamp alone.
    out.timestamp = 77;
    out.type = FrameType::AMPLITUDE;
    d->getFrameFormats(&raw, &out);
    EXPECT_EQ(raw.width, 320);
    // Each sub-frame has one row more than the image: 10 x 241 = 2410.
    EXPECT_EQ(raw.height, 2410);
    EXPECT_EQ(raw.type, FrameType::DEPTH);
    EXPECT_EQ(out.width, 320);
    EXPECT_EQ(out.height, 240);
    EXPECT_EQ(out.type, FrameType::AMPLITUDE);
    EXPECT_EQ(out.timestamp, 77u);
}

TEST_F(VgaDevice, ModeRangeAndRatesFollowTheLibrarysWorkMode) {
    auto d = attached(sensor);
    EXPECT_EQ(get(*d, Control::MODE), 1);
    EXPECT_EQ(get(*d, Control::RANGE), 4500);
    EXPECT_EQ(get(*d, Control::FRAME_RATE), 20);
    EXPECT_EQ(d->setControl(Control::MODE, 2), 1);
    ASSERT_EQ(d->setControl(Control::MODE, 0), 0);
    // The mode goes to the library at once, before processing starts, and range, default rate and
    // burst height then follow it: five sub-frames in place of ten.
    EXPECT_EQ(library.calls.back(), "setSingleFreq 1");
    EXPECT_EQ(get(*d, Control::MODE), 0);
    EXPECT_EQ(get(*d, Control::RANGE), 1250);
    EXPECT_EQ(get(*d, Control::FRAME_RATE), 40);
    ASSERT_EQ(d->configureSensor(), 0);
    EXPECT_EQ(sensor.sets.back(), (std::pair<Control, int>{Control::FMT_HEIGHT, 481 * 5}));
    FrameFormat raw{};
    d->getFrameFormats(&raw, nullptr);
    EXPECT_EQ(raw.height, 481 * 5);
    ASSERT_EQ(d->initProcessing(), 0);
    EXPECT_TRUE(library.initSingle);
    // Setting a rate makes it the answer.
    ASSERT_EQ(d->setControl(Control::FRAME_RATE, 25), 0);
    EXPECT_EQ(sensor.writes.back(), (std::pair<int, uint32_t>{0x0633, 25}));
    EXPECT_EQ(get(*d, Control::FRAME_RATE), 25);
}

TEST_F(VgaDevice, ControlTableOutsideTheLibrary) {
    auto d = attached(sensor);
    // Controls the device does not take.
    for (Control c : {Control::RANGE, Control::FRAME_MODE, Control::SKIP_FRAME, Control::SKIP_FRAME_LOOP,
                      Control::AUTO_FRAME_RATE, Control::INTRINSIC_FX, Control::INTRINSIC_CY, Control::CONFIG_DIR_EXT,
                      Control::SAVE_CALI_DATA, Control::I2C_BY_PASS, Control::I2C_BUS_NUM}) {
        EXPECT_EQ(d->setControl(c, 1), 1) << static_cast<int>(c);
    }
    // A refused control must not leak through to the sensor.
    EXPECT_TRUE(sensor.sets.empty());
    int v = -7;
    EXPECT_EQ(d->getControl(Control::FRAME_MODE, &v), 4);
    // An answer of 4 leaves the caller's variable untouched.
    EXPECT_EQ(v, -7);
    EXPECT_EQ(d->getControl(Control::RANGE, nullptr), 1);
    // The rest is the sensor's answer.
    sensor.controls[Control::SKIP_FRAME] = 2;
    EXPECT_EQ(get(*d, Control::SKIP_FRAME), 2);
    EXPECT_EQ(d->getControl(Control::AUTO_FRAME_RATE, &v), 4);
    EXPECT_EQ(d->setControlExt(Control::LOAD_CALI_DATA, "x"), 1);
    std::string text;
    ASSERT_EQ(d->setControlExt(Control::CONFIG_DIR_EXT, "cfg"), 0);
    ASSERT_EQ(d->getControlExt(Control::CONFIG_DIR_EXT, &text), 0);
    EXPECT_EQ(text, "cfg");
    EXPECT_EQ(d->getControlExt(Control::RANGE, &text), 1);
    // Sensor-side controls without bypass.
    ASSERT_EQ(d->setControl(Control::HFLIP, 1), 0);
    ASSERT_EQ(d->setControl(Control::EXPOSURE, 300), 0);
    EXPECT_EQ(sensor.sets, (std::vector<std::pair<Control, int>>{{Control::HFLIP, 1}, {Control::EXPOSURE, 300}}));
    EXPECT_EQ(get(*d, Control::HFLIP), 1);
    EXPECT_TRUE(sensor.writes.empty());
    // A frame rate of zero or less is no rate.
    EXPECT_EQ(d->setControl(Control::FRAME_RATE, 0), 1);
    EXPECT_EQ(d->setControl(Control::FRAME_RATE, -5), 1);
    EXPECT_TRUE(sensor.writes.empty());
    // A failed register write is the answer and leaves the rate unset.
    sensor.failingWrites.insert(0x0633);
    EXPECT_EQ(d->setControl(Control::FRAME_RATE, 12), -2);
    // The rate is remembered only after the register write succeeded, so the answer is still the
    // default of 20.
    EXPECT_EQ(get(*d, Control::FRAME_RATE), 20);
}

TEST_F(VgaDevice, BypassReachesTheModuleRegisters) {
    sensor.controls[Control::I2C_BY_PASS] = 1;
    // The sensor's own exposure control is not available here, yet the set below succeeds: with
    // bypass the module registers carry it.
    sensor.setResults[Control::EXPOSURE] = VelmoraNotImplemented;
    sensor.registers = {{0x0480, 0xABCD0001}, {0x0485, 0x12340000}, {0x0484, 0xFFFFFFFF}, {0x0489, 0}, {0x0402, 0x01600A00}};
    auto d = attached(sensor);

    ASSERT_EQ(d->setControl(Control::EXPOSURE, 1000), 0);
    // 1000 x 18 = 18000 = 0x4650. Only the low 16 bits of each register change and the upper half
    // is kept, so every write needs a read first. The order of the registers is checked too.
    EXPECT_EQ(sensor.writes, (std::vector<std::pair<int, uint32_t>>{
                                 {0x0480, 0xABCD4650}, {0x0485, 0x12344650}, {0x0484, 0xFFFF4650}, {0x0489, 0x4650}}));
    EXPECT_EQ(get(*d, Control::EXPOSURE), 1000);
    // The 16-bit field holds at most 3640 units; larger values would wrap.
    EXPECT_EQ(d->setControl(Control::EXPOSURE, 3641), 1);
    EXPECT_EQ(d->setControl(Control::EXPOSURE, 0), 1);
    EXPECT_EQ(d->setControl(Control::EXPOSURE, 3640), 0);
    EXPECT_EQ(sensor.registers[0x0489], 3640u * 18u);
    // The first failing access ends the sequence with its result.
    sensor.writes.clear();
    sensor.failingReads.insert(0x0484);
    EXPECT_EQ(d->setControl(Control::EXPOSURE, 10), -2);
    // 0x0484 is the third register, so the first two have already been written when its read
    // fails. They keep the new value; nothing is rolled back.
    EXPECT_EQ(sensor.writes.size(), 2u);

    // Flips are bits 13 and 14 of 0x0402.
    ASSERT_EQ(d->setControl(Control::HFLIP, 1), 0);
    // Bit 13 is 0x2000, so 0x0A00 becomes 0x2A00 and the other bits stay. VFLIP then adds 0x4000,
    // with 3 counting as on, and clearing HFLIP leaves 0x4A00.
    EXPECT_EQ(sensor.registers[0x0402], 0x01602A00u);
    ASSERT_EQ(d->setControl(Control::VFLIP, 3), 0);
    EXPECT_EQ(sensor.registers[0x0402], 0x01606A00u);
    ASSERT_EQ(d->setControl(Control::HFLIP, 0), 0);
    EXPECT_EQ(sensor.registers[0x0402], 0x01604A00u);
    EXPECT_EQ(get(*d, Control::HFLIP), 0);
    EXPECT_EQ(get(*d, Control::VFLIP), 1);
    sensor.failingReads.insert(0x0402);
    int v = 0;
    EXPECT_EQ(d->getControl(Control::VFLIP, &v), -2);
    // Setting a flip reads the register before changing one bit, so a failing read fails the set
    // as well.
    EXPECT_EQ(d->setControl(Control::VFLIP, 0), -2);

    // Frame rate as a period of the 90 MHz clock.
    ASSERT_EQ(d->setControl(Control::FRAME_RATE, 7), 0);
    // The division is whole-numbered: 90,000,000 / 7 gives 12,857,142.
    EXPECT_EQ(sensor.registers[0x0429], 90000000u / 7u);
    EXPECT_EQ(d->setControl(Control::FRAME_RATE, 0), 1);
}

TEST_F(VgaDevice, DenoiseIsTheLibrarysFlyPixelLevel) {
    auto d = started(sensor);
    EXPECT_EQ(get(*d, Control::DENOISE), 3);
    EXPECT_EQ(d->setControl(Control::DENOISE, 5), 0);
    EXPECT_EQ(get(*d, Control::DENOISE), 5);
    // The library refuses 6, and the refusal leaves the earlier level in force.
    EXPECT_EQ(d->setControl(Control::DENOISE, 6), -1);
    EXPECT_EQ(get(*d, Control::DENOISE), 5);
    library.handle = false;
    int v = 0;
    EXPECT_EQ(d->getControl(Control::DENOISE, &v), -1);
}

// ---- guards of the shared pipeline -------------------------------------------------------

TEST_F(VgaDevice, SizeAndModeStayOnceProcessingRuns) {
    auto d = started(sensor);
    EXPECT_EQ(d->setControl(Control::FMT_WIDTH, 320), 1);
    EXPECT_EQ(d->setControl(Control::FMT_HEIGHT, 240), 1);
    // Asking for the value that is already running is accepted; only a change is refused.
    EXPECT_EQ(d->setControl(Control::FMT_WIDTH, 640), 0);
    EXPECT_EQ(d->setControl(Control::MODE, 0), 1);
    EXPECT_EQ(d->setControl(Control::MODE, 1), 0);
    EXPECT_EQ(get(*d, Control::MODE), 1);
    ASSERT_EQ(d->stop(), 0);
    // Stopping the camera does not release the mode, because the shared pipeline keeps running.
    EXPECT_EQ(d->setControl(Control::MODE, 0), 1);
    EXPECT_EQ(std::count(library.calls.begin(), library.calls.end(), "setSingleFreq 1"), 0);

    // A second camera set to another size before it starts cannot join the pipeline.
    ScriptedSensor other;
    auto second = attached(other);
    // This device has not started, yet it is already held to the running 640 x 480.
    EXPECT_EQ(second->setControl(Control::FMT_WIDTH, 320), 1);
    VelmoraDeviceVGA third(BoardType::UNKNOWN);
    // Installing even the same library resets the process-wide state, which lets `third` take a
    // size that the running pipeline would have refused.
    installProcessingLibrary(&library);  // forget the pipeline: a 320 x 240 device...
    library.calls.clear();
    ASSERT_EQ(third.attachSensor(&other), 0);
    ASSERT_EQ(third.setControl(Control::FMT_WIDTH, 320), 0);
    ASSERT_EQ(third.setControl(Control::FMT_HEIGHT, 240), 0);
    auto fourth = started(sensor);  // ...meets a pipeline started at 640 x 480
    // The mismatch is answered with 1, where a failed start gives -1, and it is found before
    // anything is sent to the sensor.
    EXPECT_EQ(third.configureSensor(), 1);
    EXPECT_EQ(third.initProcessing(), 1);
    EXPECT_TRUE(other.sets.empty());
}

TEST_F(VgaDevice, ACameraSetToTheRunningSizeJoinsIt) {
    auto d = attached(sensor);
    ASSERT_EQ(d->setControl(Control::FMT_WIDTH, 320), 0);
    ASSERT_EQ(d->setControl(Control::FMT_HEIGHT, 240), 0);
    ASSERT_EQ(d->configureSensor(), 0);
    ASSERT_EQ(d->initProcessing(), 0);
    // The second camera is told its size was set: it must then have it, and join.
    ScriptedSensor other;
    auto second = attached(other);
    ASSERT_EQ(second->setControl(Control::FMT_WIDTH, 320), 0);
    ASSERT_EQ(second->setControl(Control::FMT_HEIGHT, 240), 0);
    EXPECT_EQ(get(*second, Control::FMT_WIDTH), 320);
    EXPECT_EQ(get(*second, Control::INTRINSIC_CX), 16000);
    EXPECT_EQ(second->configureSensor(), 0);
    EXPECT_EQ(second->initProcessing(), 0);
    // Processing is shared but each sensor is not: the second one still has to be set to the full
    // burst of 10 x 241 rows.
    EXPECT_EQ(other.sets, (std::vector<std::pair<Control, int>>{{Control::FMT_WIDTH, 320}, {Control::FMT_HEIGHT, 2410}}));
}

TEST_F(VgaDevice, ConversionsCheckEverySpanAgainstTheConfiguredBurst) {
    // The temporary device is gone after this line, but the mode belongs to the shared library, so
    // the device started next runs at single frequency.
    ASSERT_EQ(attached(sensor)->setControl(Control::MODE, 0), 0);  // single frequency: 5 sub-frames
    auto d = started(sensor);
    const std::size_t samples = 640 * 481 * 5;
    const std::size_t pixels = 640 * 480;
    std::vector<uint8_t> burst(samples * 2);
    // Numbers the samples, wrapping every 65,536, so that a shifted or reordered copy shows up in
    // the comparison.
    for (std::size_t i = 0; i < samples; ++i) std::memcpy(&burst[2 * i], &i, 2);
    // The eight extra samples are guards: the span passed on ends before them, and a write past
    // its end would change 0x5A5A.
    std::vector<int16_t> raw(samples + 8, 0x5A5A);
    ASSERT_EQ(d->getRawImages(burst, std::span(raw).first(samples)), 1);
    EXPECT_EQ(0, std::memcmp(raw.data(), burst.data(), burst.size()));
    EXPECT_EQ(raw[samples], 0x5A5A);
    EXPECT_EQ(d->getRawImages(std::span(burst).first(burst.size() - 1), raw), 0);
    EXPECT_EQ(d->getRawImages(burst, std::span(raw).first(samples - 1)), 0);

    std::vector<float> depth(pixels), amplitude(pixels), confidence(pixels);
    const std::vector<std::string> before = library.calls;
    EXPECT_EQ(d->getPhaseImage(std::span(burst).first(burst.size() - 2), depth, amplitude, confidence), 0);
    EXPECT_EQ(d->getPhaseImage(burst, std::span(depth).first(pixels - 1), amplitude, confidence), 0);
    EXPECT_EQ(d->getPhaseImage(burst, depth, amplitude, std::span(confidence).first(pixels - 1)), 0);
    // Short spans are turned away by the device itself; the unchanged call list shows that the
    // library never saw them.
    EXPECT_EQ(library.calls, before);

    burst[0] = 0x34;
    burst[1] = 0x12;
    ASSERT_EQ(d->getPhaseImage(burst, depth, amplitude, confidence), 1);
    // The bytes 34 12 arrive as 0x1234, so samples are read low byte first.
    EXPECT_EQ(library.lastBurstFirst, 0x1234);
    // The last pixel is checked because a plane filled only in part would still hold 0 there.
    EXPECT_EQ(depth.back(), 1000.0f);
    EXPECT_EQ(confidence.back(), 30.0f);
    // The frame's intrinsics become the answers.
    EXPECT_EQ(get(*d, Control::INTRINSIC_FX), 50050);
    EXPECT_EQ(get(*d, Control::INTRINSIC_FY), 51025);
    library.phaseResult = false;
    EXPECT_EQ(d->getPhaseImage(burst, depth, amplitude, confidence), 0);

    // A device that never configured its sensor has no burst layout to check against.
    ScriptedSensor other;
    auto unconfigured = attached(other);
    // The burst has the right length for the running pipeline, so only the missing configureSensor
    // call accounts for the 0.
    EXPECT_EQ(unconfigured->getPhaseImage(burst, depth, amplitude, confidence), 0);
}

// Whatever intrinsics a frame brings, their hundredths of a pixel are an int: beyond its range
// they saturate, and NaN answers 0.
TEST_F(VgaDevice, IntrinsicsBeyondAnIntSaturate) {
    auto d = started(sensor);
    const std::size_t pixels = 640 * 480;
    std::vector<uint8_t> burst(640 * 481 * 10 * 2);
    std::vector<float> depth(pixels), amplitude(pixels), confidence(pixels);
    const float inf = std::numeric_limits<float>::infinity();
    // Converting a float outside int's range, or NaN, to int is undefined in C++, so the limit
    // must be applied before the cast. 3e7 looks harmless, but times 100 it is 3,000,000,000,
    // above 2,147,483,647.
    const struct {
        float lens[4];
        int want[4];
    } cases[] = {
        {{1e30f, inf, -3e7f, std::nanf("")}, {INT32_MAX, INT32_MAX, INT32_MIN, 0}},
        {{-inf, 3e7f, 500.5f, -2.5f}, {INT32_MIN, INT32_MAX, 50050, -250}},
    };
    const Control controls[] = {Control::INTRINSIC_FX, Control::INTRINSIC_FY, Control::INTRINSIC_CX,
                                Control::INTRINSIC_CY};
    for (const auto& c : cases) {
        std::copy(std::begin(c.lens), std::end(c.lens), library.lens);
        // The controls answer with the lens of the last converted frame, so a frame must pass
        // before the new values can be read.
        ASSERT_EQ(d->getPhaseImage(burst, depth, amplitude, confidence), 1);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(get(*d, controls[i]), c.want[i]) << i;
    }
}

}  // namespace
}  // namespace Velmora
