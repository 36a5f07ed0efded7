/*
 * Checks the log helpers against real files in the working directory: appended text must arrive
 * byte for byte, and a target that cannot be written is skipped quietly.
 */
#include "base/log_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string ReadAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

TEST(LogFile, AppendsBytesAsGivenAndResetTruncates) {
    const char* path = "log_file_test_tmp.txt";
    // Clears what an interrupted earlier run may have left, since AppendLog adds to existing
    // content.
    qo::ResetLog(path);
    // GBK bytes pass through untouched.
    qo::AppendLog(path, "\n    %s: \xc9\xee\xb6\xc8\n", "CORR_ARITH_FAIL_CALC_DEPTH");
    qo::AppendLog(path, "%d", 7);
    EXPECT_EQ(ReadAll(path), "\n    CORR_ARITH_FAIL_CALC_DEPTH: \xc9\xee\xb6\xc8\n7");
    qo::ResetLog(path);
    EXPECT_EQ(ReadAll(path), "");
    std::filesystem::remove(path);
}

TEST(LogFile, UnopenableFileIsSkipped) {
    qo::AppendLog("no_such_dir_for_log/x.txt", "%s", "lost");
    qo::StreamLog(nullptr, "%s", "lost");
    EXPECT_FALSE(std::filesystem::exists("no_such_dir_for_log"));
}
