// Host-board detection from the device-tree model, through the fake and through the libc seam
// rooted in a scratch directory.
#include "board_detection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "fake_v4l2_system.h"

namespace Velmora {
namespace {

// Some models hold more than one word the classifier knows, so the order of its tests decides: the
// Orin Nano row must give JETSON_NANO although a plain AGX Orin gives JETSON_ORIN. In the same way
// both Pi 5 rows share their first words with the Pi 4 row and must be told apart before the
// general RASPBERRY_PI answer.
TEST(BoardDetection, ModelLinesClassifyInOrder) {
    const struct {
        const char* model;
        BoardType board;
    } cases[] = {
        {"NVIDIA Jetson Xavier NX Developer Kit", BoardType::JETSON_XAVIER},
        {"NVIDIA Jetson Orin Nano Developer Kit", BoardType::JETSON_NANO},  // "Nano" before "Orin"
        {"NVIDIA Jetson AGX Orin", BoardType::JETSON_ORIN},
        {"NVIDIA Jetson TX1", BoardType::JETSON_NANO},
        {"NVIDIA Jetson TX2", BoardType::JETSON_XAVIER},
        {"NVIDIA Orin NX carrier", BoardType::JETSON_XAVIER},  // " Orin" without "Jetson"
        {"NVIDIA-Orin carrier", BoardType::UNKNOWN},
        {"Raspberry Pi 5 Model B Rev 1.0", BoardType::RASPBERRY_PI_5},
        {"Raspberry Pi Compute Module 5 Rev 1.0", BoardType::RASPBERRY_PI_5},
        {"Raspberry Pi 4 Model B Rev 1.4", BoardType::RASPBERRY_PI},
        {"Radxa ROCK 5B", BoardType::ROCKCHIP},
        {"Rockchip rv1126b EVB", BoardType::ROCKCHIP},
        {"", BoardType::UNKNOWN},
        {"QEMU Virtual Machine", BoardType::UNKNOWN},
    };
    for (const auto& c : cases) EXPECT_EQ(boardTypeFromModel(c.model), c.board) << c.model;
}

// One fake serves three steps in turn: no model file at all, a model with text behind its NUL, and
// a model that is too long.
TEST(BoardDetection, ReadsTheFirstLineOfTheModelAndMissingMeansUnknown) {
    qo_test::FakeV4l2System fake;
    EXPECT_EQ(detectBoardType(fake), BoardType::UNKNOWN);
    using namespace std::string_literals;
    // The s suffix keeps the whole literal, NUL included; a plain literal would end at the NUL and
    // the test would never offer the word behind it.
    fake.addFile("/sys/firmware/devicetree/base/model", "Raspberry Pi 5 Model B\0Jetson"s);
    EXPECT_EQ(detectBoardType(fake), BoardType::RASPBERRY_PI_5);
    // Only the first 99 characters count.
    std::string longModel(99, 'x');
    // The known name starts at index 99, just past the last character that counts, so a read even
    // a little longer could change the result.
    longModel.append("Raspberry Pi 5");
    fake.addFile("/sys/firmware/devicetree/base/model", longModel);
    EXPECT_EQ(detectBoardType(fake), BoardType::UNKNOWN);
}

// Detection has a side effect on Rockchip boards. The file is rewritten with four zeros when one
// of its first two numbers is set; "0 0 1 1" stays because only the later two are set, and "junk"
// stays because it holds no numbers.
TEST(BoardDetection, RockchipClearsTheCompactTestModeOnlyWhenSet) {
    const char* kPath = "/sys/devices/platform/rkcif-mipi-lvds2/compact_test";
    const struct {
        const char* before;
        const char* after;
    } cases[] = {{"1 0", "0 0 0 0"}, {"0 1\n", "0 0 0 0"}, {"0 0 1 1", "0 0 1 1"}, {"junk", "junk"}};
    for (const auto& c : cases) {
        qo_test::FakeV4l2System fake;
        fake.addFile("/sys/firmware/devicetree/base/model", "Radxa ROCK 3A");
        fake.addFile(kPath, c.before);
        EXPECT_EQ(detectBoardType(fake), BoardType::ROCKCHIP);
        EXPECT_EQ(fake.files[kPath], c.after) << c.before;
    }
    // Not a Rockchip board: the file is left alone.
    qo_test::FakeV4l2System fake;
    fake.addFile("/sys/firmware/devicetree/base/model", "Raspberry Pi 4");
    fake.addFile(kPath, "1 1");
    detectBoardType(fake);
    EXPECT_EQ(fake.files[kPath], "1 1");
}

TEST(BoardDetection, LibcSeamReadsBelowItsRoot) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/qo_board_XXXXXX";
    // mkdtemp replaces the X characters in place, so the name has to be a writable array and root
    // may be taken from it only after this call.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path root = tmpl;
    fs::create_directories(root / "sys/firmware/devicetree/base");
    fs::create_directories(root / "sys/devices/platform/rkcif-mipi-lvds2");
    std::ofstream(root / "sys/firmware/devicetree/base/model") << "Radxa ROCK 5B" << '\0';
    std::ofstream(root / "sys/devices/platform/rkcif-mipi-lvds2/compact_test") << "1 1\n";
    fs::create_directories(root / "dir/a");
    // The link's target is not created. readlink has to return the stored text without following
    // it, and the listing has to include the link all the same.
    fs::create_symlink("../../devices/v4l-subdev2", root / "dir/link");

    LibcKernelSeam seam(root.string());
    EXPECT_EQ(detectBoardType(seam), BoardType::ROCKCHIP);
    std::string text;
    // Reading back through the seam shows that detection changed the file on disk below the root:
    // "1 1" and its newline are fully replaced.
    ASSERT_EQ(seam.readFile("/sys/devices/platform/rkcif-mipi-lvds2/compact_test", &text, 100), 0);
    EXPECT_EQ(text, "0 0 0 0");
    std::vector<std::string> names;
    ASSERT_EQ(seam.listDirectory("/dir", &names), 0);
    // Directory entries come in no fixed order, so they are sorted before the comparison. The
    // exact list also proves that "." and ".." are left out.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "link"}));
    ASSERT_EQ(seam.readlink("/dir/link", &text), 0);
    EXPECT_EQ(text, "../../devices/v4l-subdev2");
    EXPECT_LT(seam.readFile("/missing", &text, 10), 0);
    EXPECT_LT(seam.open("/missing", 0), 0);
    fs::remove_all(root);
}

}  // namespace
}  // namespace Velmora
