// The runtime logger is one process-wide object created on first use, so every test that
// touches it runs in a forked child and checks what the child wrote to standard output.
#include "logger.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "temp_workdir.h"

namespace {

using qo_test::RunInChild;

// True when `out` is exactly one line: date, time with milliseconds, tag, level, this file's
// name and a line number (stored in *line), then the text.
bool IsLogLine(const std::string& out, const std::string& level, const std::string& text, int* line = nullptr) {
    const std::string stamp = "0000-00-00 00:00:00.000 ";  // 0: any digit
    if (out.size() < stamp.size()) return false;
    for (size_t i = 0; i < stamp.size(); ++i) {
        bool digit = std::isdigit(static_cast<unsigned char>(out[i])) != 0;
        if (stamp[i] == '0' ? !digit : out[i] != stamp[i]) return false;
    }
    const std::string head = "[QO-IN] [" + level + "] [logger_test.cpp:";
    if (out.compare(stamp.size(), head.size(), head) != 0) return false;
    size_t pos = stamp.size() + head.size();
    size_t digits = 0;
    while (pos + digits < out.size() && std::isdigit(static_cast<unsigned char>(out[pos + digits]))) ++digits;
    if (digits == 0) return false;
    if (line != nullptr) *line = std::stoi(out.substr(pos, digits));
    return out.substr(pos + digits) == "] " + text + "\n";
}

TEST(LogLevelFromName, ExactLowerCaseNamesOnlyOthersGiveInfo) {
    const struct {
        const char* name;
        spdlog::level::level_enum level;
    } cases[] = {
        {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug},   {"info", spdlog::level::info},
        {"warn", spdlog::level::warn},   {"error", spdlog::level::err},     {"critical", spdlog::level::critical},
        {"off", spdlog::level::off},     {"warning", spdlog::level::info},  {"INFO", spdlog::level::info},
        {"Off", spdlog::level::info},    {"", spdlog::level::info},         {"err", spdlog::level::info},
        {"off ", spdlog::level::info},
    };
    for (const auto& c : cases) EXPECT_EQ(LogLevelFromName(c.name), c.level) << '"' << c.name << '"';
}

TEST(Logger, LineCarriesTimeTagLevelSourceAndTextWithoutColourOnAPipe) {
    // Constructed at level info: the debug line stays out.
    const int line = __LINE__; auto r = RunInChild([] { QO_LOG_INFO("frame {} of {}", 3, 7); QO_LOG_DEBUG("hidden"); return 0; });
    ASSERT_EQ(r.exitCode, 0);
    int logged = 0;
    ASSERT_TRUE(IsLogLine(r.out, "info", "frame 3 of 7", &logged)) << r.out;
    EXPECT_EQ(logged, line);
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

TEST(Logger, LevelAndFlushLevelFollowTheNameAndGateEveryLine) {
    auto r = RunInChild([] {
        auto& log = Logger::GetInstance();
        auto report = [&](const char* name) {
            log.SetLogLevel(name, true);
            auto l = log.GetLogger();
            std::printf("%s=%d/%d\n", name, static_cast<int>(l->level()), static_cast<int>(l->flush_level()));
        };
        report("off");
        QO_LOG_ERROR("error while off");
        report("trace");
        QO_LOG_DEBUG("debug while trace");
        report("error");
        QO_LOG_INFO("info while error");
        QO_LOG_ERROR("error while error");
        report("warning");
        QO_LOG_DEBUG("debug while warning");
        QO_LOG_INFO("info while warning");
        return 0;
    });
    ASSERT_EQ(r.exitCode, 0);
    std::istringstream in(r.out);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 7u) << r.out;
    EXPECT_EQ(lines[0], "off=6/6");
    EXPECT_EQ(lines[1], "trace=0/0");
    EXPECT_NE(lines[2].find("[debug] [logger_test.cpp:"), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find("debug while trace"), std::string::npos);
    EXPECT_EQ(lines[3], "error=4/4");
    EXPECT_NE(lines[4].find("error while error"), std::string::npos) << lines[4];
    EXPECT_EQ(lines[5], "warning=2/2");
    EXPECT_NE(lines[6].find("info while warning"), std::string::npos) << lines[6];
}

// The console logger cannot be created when its name is taken; log sites must then write
// nothing instead of touching the missing logger, and a later call without console may still
// create the file logger once the name is free.
TEST(Logger, FailedCreationLeavesNoLoggerAndLogSitesStaySilent) {
    auto r = RunInChild([] {
        spdlog::register_logger(std::make_shared<spdlog::logger>("Mainlog"));
        auto& log = Logger::GetInstance();
        if (log.GetLogger()) return 2;
        QO_LOG_ERROR("no logger {}", 1);
        QO_LOG_DEBUG("no logger {}", 2);
        log.SetLogLevel("debug", true);  // the name is still taken
        if (log.GetLogger()) return 3;

        spdlog::drop("Mainlog");
        qo_test::TempWorkDir dir;
        log.SetLogLevel("warn", false);
        if (!log.GetLogger()) return 4;
        QO_LOG_INFO("below the level");
        QO_LOG_WARN("to file {}", 5);
        spdlog::shutdown();  // drains the asynchronous queue
        std::printf("FILE:%s", dir.Read("log/Mainlog.log").c_str());
        return 0;
    });
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string failed = "Log initialization failed: ";
    size_t first = r.out.find(failed);
    ASSERT_NE(first, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(failed, first + 1), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Save log to file./log/Mainlog.log\n"), std::string::npos) << r.out;
    size_t file = r.out.find("FILE:");
    ASSERT_NE(file, std::string::npos) << r.out;
    EXPECT_TRUE(IsLogLine(r.out.substr(file + 5), "warning", "to file 5")) << r.out;
    EXPECT_EQ(r.out.find("no logger"), std::string::npos);
}

TEST(Logger, ConsoleFlagFalseAfterCreationMakesNoFile) {
    auto r = RunInChild([] {
        qo_test::TempWorkDir dir;
        Logger::GetInstance().SetLogLevel("info", false);
        QO_LOG_INFO("still on the console");
        return std::filesystem::exists("log") ? 1 : 0;
    });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("still on the console"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Save log to file"), std::string::npos) << r.out;
}

// A child forked while another thread of its parent is inside a log line (its write waits on a
// full standard output) still logs, and ends through every static destructor.
TEST(Logger, AChildForkedWhileAParentThreadWritesALogLineLogsAndEnds) {
    auto r = RunInChild([] {
        QO_LOG_INFO("parent");  // the logger and its console sink exist; each line is flushed
        std::fflush(stdout);
        // Standard output becomes a pipe that nobody reads yet, filled up.
        int fds[2];
        if (pipe(fds) != 0) return 2;
        const int saved = dup(STDOUT_FILENO);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        const int flags = fcntl(STDOUT_FILENO, F_GETFL);
        fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK);
        const std::string fill(4096, '.');
        while (write(STDOUT_FILENO, fill.data(), fill.size()) > 0) {
        }
        fcntl(STDOUT_FILENO, F_SETFL, flags);
        std::thread writer([] { QO_LOG_INFO("slow line"); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the writer waits in its write
        // Reserved: the reader allocates nothing while the fork may happen (the sanitizer
        // build's allocator keeps no lock of its own across fork).
        std::string drained;
        drained.reserve(1 << 20);
        std::thread reader([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            char buf[4096];
            ssize_t got;
            while ((got = ::read(fds[0], buf, sizeof buf)) > 0) drained.append(buf, static_cast<size_t>(got));
        });
        const pid_t child = fork();
        if (child == 0) {
            alarm(10);
            QO_LOG_INFO("child of the fork");
            std::exit(0);
        }
        writer.join();
        int status = 0;
        const bool waited = child > 0 && waitpid(child, &status, 0) == child;
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);  // the pipe's last writer closes: the reader ends
        reader.join();
        std::printf("child line:%d\n", drained.find("child of the fork\n") != std::string::npos);
        if (!waited) return 3;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 4;
    });
    EXPECT_EQ(r.exitCode, 0) << "(4: the child was killed by its time limit)\n" << r.out;
    EXPECT_NE(r.out.find("child line:1\n"), std::string::npos) << r.out;
}

}  // namespace
