// The default configuration texts reach the working directory byte for byte (compared with the
// golden copies beside this test), replace what was there, and a file that cannot be written
// stops the writing with a failure.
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

TEST(DefaultConfigs, WritesTheThreeTextsByteForByteOverOlderFiles) {
    qo_test::TempWorkDir dir;
    // Longer stale content must not survive past the new end.
    for (const auto& file : kDefaultConfigFiles) std::ofstream(file.name) << std::string(20000, 'x');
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

TEST(DefaultConfigs, AFileThatCannotBeOpenedStopsTheWriting) {
    qo_test::TempWorkDir dir;
    std::filesystem::create_directory("ConfigCamera.json");
    EXPECT_EQ(writeDefaultConfigFiles(), -1);
    EXPECT_EQ(dir.Read("ConfigAlgorithm.json"), golden("ConfigAlgorithm.json"));
    EXPECT_FALSE(dir.Exists("register.json"));
}

}  // namespace
}  // namespace Velmora
