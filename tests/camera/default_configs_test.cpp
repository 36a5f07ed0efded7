// The default configuration texts reach the working directory byte for byte (compared with the
// golden copies beside this test), a user's file of the same name is moved aside first, and a
// file that cannot be moved aside or written stops the writing with a failure.
#include "default_configs.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "temp_workdir.h"

namespace Velmora {
namespace {

std::string golden(const char* name) {
    const auto path = std::filesystem::path(__FILE__).parent_path() / "golden" / name;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(DefaultConfigs, WritesTheThreeTextsByteForByte) {
    qo_test::TempWorkDir dir;
    ASSERT_EQ(writeDefaultConfigFiles(), 0);
    for (const char* name : {"ConfigAlgorithm.json", "ConfigCamera.json", "register.json"}) {
        const std::string expected = golden(name);
        ASSERT_FALSE(expected.empty()) << name;
        EXPECT_EQ(dir.Read(name), expected) << name;
    }
    // Only the algorithm text ends with a line break.
    EXPECT_EQ(dir.Read("ConfigAlgorithm.json").back(), '\n');
    EXPECT_NE(dir.Read("ConfigCamera.json").back(), '\n');
    EXPECT_NE(dir.Read("register.json").back(), '\n');
}

// A file of the user's under one of the names is lost work if written over: it is moved to the
// first free backup name and the move is told; a file that already holds the default stays.
TEST(DefaultConfigs, AUserFileIsMovedAsideAndToldNotWrittenOver) {
    namespace fs = std::filesystem;
    qo_test::TempWorkDir dir;
    std::ofstream("ConfigAlgorithm.json", std::ios::binary) << golden("ConfigAlgorithm.json");
    std::ofstream("ConfigCamera.json") << "[PLL]\nfreq0=100\n";  // the user's, malformed or not
    std::ofstream("ConfigCamera.json.bak") << "an earlier backup";
    std::ofstream("mine.txt") << "mine";
    fs::create_symlink("mine.txt", "register.json");

    testing::internal::CaptureStderr();
    ASSERT_EQ(writeDefaultConfigFiles(), 0);
    const std::string told = testing::internal::GetCapturedStderr();
    for (const char* name : {"ConfigAlgorithm.json", "ConfigCamera.json", "register.json"}) {
        EXPECT_EQ(dir.Read(name), golden(name)) << name;
    }
    EXPECT_EQ(dir.Read("ConfigCamera.json.bak.1"), "[PLL]\nfreq0=100\n");
    EXPECT_EQ(dir.Read("ConfigCamera.json.bak"), "an earlier backup");
    EXPECT_FALSE(dir.Exists("ConfigAlgorithm.json.bak"));
    // The link was moved, not written through.
    EXPECT_EQ(dir.Read("mine.txt"), "mine");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status("register.json.bak")));
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status("register.json")));
    EXPECT_NE(told.find("warning: ConfigCamera.json in " + fs::current_path().string() + " "), std::string::npos) << told;
    EXPECT_NE(told.find("moved to ConfigCamera.json.bak.1\n"), std::string::npos) << told;
    EXPECT_NE(told.find("warning: register.json in "), std::string::npos) << told;
    EXPECT_EQ(told.find("ConfigAlgorithm"), std::string::npos) << told;

    // Now every file is the default: nothing more is moved or told.
    testing::internal::CaptureStderr();
    ASSERT_EQ(writeDefaultConfigFiles(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(dir.Exists("ConfigCamera.json.bak.2"));
}

TEST(DefaultConfigs, AUserFileThatCannotBeMovedAsideStopsTheWriting) {
    qo_test::TempWorkDir dir;
    std::ofstream("ConfigAlgorithm.json") << "mine";
    std::ofstream("ConfigAlgorithm.json.bak") << "backup";
    for (int n = 1; n < 100; ++n) std::ofstream("ConfigAlgorithm.json.bak." + std::to_string(n)) << "backup";
    testing::internal::CaptureStderr();
    EXPECT_EQ(writeDefaultConfigFiles(), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot move ConfigAlgorithm.json aside"), std::string::npos);
    EXPECT_EQ(dir.Read("ConfigAlgorithm.json"), "mine");
    EXPECT_FALSE(dir.Exists("ConfigCamera.json"));
}

TEST(DefaultConfigs, AFileThatCannotBeOpenedStopsTheWriting) {
    qo_test::TempWorkDir dir;
    std::filesystem::create_directory("ConfigCamera.json");
    EXPECT_EQ(writeDefaultConfigFiles(), -1);
    EXPECT_EQ(dir.Read("ConfigAlgorithm.json"), golden("ConfigAlgorithm.json"));
    EXPECT_FALSE(dir.Exists("register.json"));
}

}  // namespace
}  // namespace Velmora
