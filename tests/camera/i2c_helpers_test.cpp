// The exported I2C helpers through an installed fake seam: names, requests and failures as
// negative errno.
#include "i2c_helpers.h"

#include <linux/i2c-dev.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "fake_v4l2_system.h"

namespace {

// Each test gets its own fake kernel, in which bus 3 is the one adapter added.
class I2cHelpers : public ::testing::Test {
protected:
    void SetUp() override {
        fake.addI2cAdapter(3, "adapter");
        Velmora::installKernelSeam(&fake);
    }
    // The fake is a member and dies with the fixture, so the seam must let go of it first.
    void TearDown() override { Velmora::installKernelSeam(nullptr); }
    qo_test::FakeV4l2System fake;
};

TEST_F(I2cHelpers, OpenFormatsTheNodeNameAndReportsAMissingBus) {
    char name[20];
    const int fd = i2c_open_i2c_dev(3, name, sizeof name, 0);
    EXPECT_GE(fd, 0);
    EXPECT_STREQ(name, "/dev/i2c-3");
    // The name is written even when the open fails, so a caller can still report which node was
    // missing.
    EXPECT_EQ(i2c_open_i2c_dev(9, name, sizeof name, 1), -ENOENT);
    EXPECT_STREQ(name, "/dev/i2c-9");
    // A short buffer is truncated and terminated; the real node is still opened.
    char tiny[6];
    const int fd2 = i2c_open_i2c_dev(3, tiny, sizeof tiny, 0);
    EXPECT_GE(fd2, 0);
    // Six bytes hold five characters and the terminator.
    EXPECT_STREQ(tiny, "/dev/");
    // A caller that has no use for the name may pass null with size 0.
    EXPECT_GE(i2c_open_i2c_dev(3, nullptr, 0, 0), 0);
}

TEST_F(I2cHelpers, RequestsReachTheAdapterAndFailuresAreNegativeErrno) {
    const int fd = i2c_open_i2c_dev(3, nullptr, 0, 1);
    unsigned long funcs = 0;
    EXPECT_EQ(i2c_get_functionality(fd, &funcs), 0);
    EXPECT_EQ(funcs, 0x1u);
    // The last argument picks the request: 0 sends I2C_SLAVE, 1 sends I2C_SLAVE_FORCE.
    EXPECT_EQ(i2c_set_slave_addr(fd, 0x0c, 0), 0);
    EXPECT_EQ(i2c_set_slave_addr(fd, 0x0c, 1), 0);
    EXPECT_EQ(i2c_set_adapter_timeout(fd, 0), 0);
    EXPECT_EQ(i2c_set_adapter_retries(fd, 0), 0);
    // Comparing the whole list also shows that opening sends no request and that each helper sends
    // exactly one.
    EXPECT_EQ(fake.requests, (std::vector<unsigned long>{I2C_FUNCS, I2C_SLAVE, I2C_SLAVE_FORCE, I2C_TIMEOUT, I2C_RETRIES}));

    // failNext takes the errno as a positive number; the helper has to return it negated.
    fake.failNext(I2C_FUNCS, EIO);
    EXPECT_EQ(i2c_get_functionality(fd, &funcs), -EIO);
    fake.failNext(I2C_SLAVE, EBUSY);
    EXPECT_EQ(i2c_set_slave_addr(fd, 0x0c, 0), -EBUSY);
    fake.failNext(I2C_TIMEOUT, EINVAL);
    EXPECT_EQ(i2c_set_adapter_timeout(fd, 5), -EINVAL);
    fake.failNext(I2C_RETRIES, EINVAL);
    EXPECT_EQ(i2c_set_adapter_retries(fd, 5), -EINVAL);
    EXPECT_EQ(i2c_get_functionality(-1, &funcs), -EBADF);
}

}  // namespace
