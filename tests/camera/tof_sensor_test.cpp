// The control mapping both sensor back-ends share, through a fake that records what reaches
// setControlById.
#include "tof_sensor.h"

#include <vector>

#include <gtest/gtest.h>

namespace Velmora {
namespace {

// setControl forwards to the base class's applyControl, and setControlById is the only override
// that records anything. So calls holds what the mapping let through, in order, and answer plays
// the part of the driver's return value.
class RecordingSensor final : public VelmoraTOFSensor {
public:
    struct Call {
        int id;
        int value;
    };
    std::vector<Call> calls;
    int answer = 0;  // what setControlById returns

    int open(CameraInfo*) override { return 0; }
    int close() override { return 0; }
    int start() override { return 0; }
    int stop() override { return 0; }
    CameraInfo getCameraInfo() override { return {}; }
    int getFrame(std::span<uint8_t>, uint64_t*) override { return 0; }
    int setControl(Control control, int value) override { return applyControl(control, value); }
    int getControl(Control, int*) override { return VelmoraNotImplemented; }
    int readRegister(int, int*) override { return 0; }
    int writeRegister(int, int) override { return 0; }
    int setControlById(int id, int value) override {
        calls.push_back({id, value});
        return answer;
    }
    int getControlById(int, int*) override { return 0; }
};

TEST(TofSensor, StartsWithOneSubframe) { EXPECT_EQ(RecordingSensor{}.subframes, 1); }

TEST(TofSensor, ApplyControlMapsControlsToDriverIds) {
    struct Case {
        // result is what setControl has to return, so a refused control is told apart from an
        // unsupported one.
        Control control;
        int value;
        int result;
        int id;  // 0: nothing reaches the driver
    };
    // The exposure rows pin both ends of the accepted range: 1 and 65523 pass, while 0, 65524 and
    // -3 come back as invalid. RANGE, DENOISE and I2C_BUS_NUM have no shared mapping and must
    // report that without a driver call.
    const Case cases[] = {
        {Control::EXPOSURE, 1, 0, 0x00980911},
        {Control::EXPOSURE, 65523, 0, 0x00980911},
        {Control::EXPOSURE, 0, VelmoraInvalidParameter, 0},
        {Control::EXPOSURE, 65524, VelmoraInvalidParameter, 0},
        {Control::EXPOSURE, -3, VelmoraInvalidParameter, 0},
        {Control::FRAME_RATE, 30, 0, 0x00981906},
        {Control::HFLIP, 1, 0, 0x00980914},
        {Control::VFLIP, 0, 0, 0x00980915},
        {Control::RANGE, 4000, VelmoraNotImplemented, 0},
        {Control::DENOISE, 1, VelmoraNotImplemented, 0},
        {Control::I2C_BUS_NUM, 3, VelmoraNotImplemented, 0},
    };
    for (const Case& c : cases) {
        // A new sensor for each row keeps calls from an earlier row out of the count.
        RecordingSensor s;
        EXPECT_EQ(s.setControl(c.control, c.value), c.result) << static_cast<int>(c.control) << " " << c.value;
        if (c.id == 0) {
            EXPECT_TRUE(s.calls.empty());
        } else {
            // This has to be an ASSERT, because the next lines index calls[0], which does not
            // exist if nothing was recorded.
            ASSERT_EQ(s.calls.size(), 1u);
            EXPECT_EQ(s.calls[0].id, c.id);
            EXPECT_EQ(s.calls[0].value, c.value);
        }
    }
}

TEST(TofSensor, ApplyControlPassesTheDriverResultThrough) {
    RecordingSensor s;
    s.answer = VelmoraSystemError;
    EXPECT_EQ(s.setControl(Control::FRAME_RATE, 15), VelmoraSystemError);
    // Plain -1 must come back unchanged too, so the mapping may not translate driver results into
    // codes of its own.
    s.answer = -1;
    EXPECT_EQ(s.setControl(Control::EXPOSURE, 100), -1);
}

}  // namespace
}  // namespace Velmora
