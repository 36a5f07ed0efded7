// A user's program with the runtime in it ends, however it ends: without QoSDKDestroy, with a
// destroy from a global object's destructor or from an atexit handler registered before the first
// QoSDKCreate, and around fork (a child that inherited a streaming runtime exits, with or without
// destroying what it inherited, and the parent streams on). Each program is this test program run
// again as a child, with only the scenario below in it, under a time limit: a hang fails the test.
#include "qo_sdk.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "sdk_burst.h"
#include "sdk_config_files.h"
#include "temp_workdir.h"

namespace {

constexpr char kScenarioVariable[] = "QO_RUNTIME_EXIT_SCENARIO";
constexpr char kConfigVariable[] = "QO_RUNTIME_EXIT_CONFIG";
constexpr unsigned kTimeLimitS = 30;
constexpr int kW = 320, kH = 240;

// The ThreadSanitizer build runs the OpenMP runtime with its sanitizer tool, which itself crashes
// at the exit of a forked child of a process that ran parallel regions: that build leaves the
// fork scenario to the others.
#if defined(__SANITIZE_THREAD__)
#define QO_TEST_FORK_SCENARIO 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QO_TEST_FORK_SCENARIO 0
#endif
#endif
#ifndef QO_TEST_FORK_SCENARIO
#define QO_TEST_FORK_SCENARIO 1
#endif
// The AddressSanitizer build's allocator takes no lock across fork: a child that allocates may
// wait for ever for a lock that a thread of its parent held inside that allocator at the fork
// (a limit of the tool; the C library's allocator is safe across fork).
#if defined(__SANITIZE_ADDRESS__)
#define QO_TEST_FORK_SAFE_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QO_TEST_FORK_SAFE_ALLOCATOR 0
#endif
#endif
#ifndef QO_TEST_FORK_SAFE_ALLOCATOR
#define QO_TEST_FORK_SAFE_ALLOCATOR 1
#endif
constexpr size_t kPixels = size_t{kW} * kH;

// A handle started over the configuration files the parent test wrote, after one frame of a
// wall at 1000 mm; null when any step failed.
QoSDKWrapper* StreamingHandle() {
    const char* dir = std::getenv(kConfigVariable);
    QoSDKWrapper* h = nullptr;
    if (dir == nullptr || !QoSDKCreate(&h) || !QoSDKInit(h, kW, kH) || !QoSDKSetConfig(h, dir) || !QoSDKStart(h)) {
        return nullptr;
    }
    const std::vector<uint16_t> raw = qo_test::SdkBurst(qo_test::SdkWall(1000.0), kW, kH);
    qo_test::SdkPlanes out(kPixels);
    if (!QoSDKGetPhaseImage(h, raw.data(), out.depth.data(), out.amp.data(), out.conf.data())) return nullptr;
    return out.depth[kPixels / 2 + kW / 2] > 900.0f ? h : nullptr;
}

bool TakesAFrame(QoSDKWrapper* h, bool* untouched = nullptr) {
    const std::vector<uint16_t> raw = qo_test::SdkBurst(qo_test::SdkWall(1000.0), kW, kH);
    qo_test::SdkPlanes out(kPixels);
    const bool taken = QoSDKGetPhaseImage(h, raw.data(), out.depth.data(), out.amp.data(), out.conf.data());
    if (untouched != nullptr) {
        const auto unset = [](const std::vector<float>& p) {
            return std::all_of(p.begin(), p.end(), [](float v) { return v == -1.0f; });
        };
        *untouched = unset(out.depth) && unset(out.amp) && unset(out.conf);
    }
    return taken;
}

// A forked child of a process whose handle streams: calls on the inherited handle fail without
// touching the planes, a new handle is refused, QoSDKDestroy (when `destroy`) nulls the pointer;
// then the child exits through every static destructor. The parent waits for it (it has its own
// time limit) and streams on. 0 when all of that held.
int ForkAndStreamOn(QoSDKWrapper* h, bool destroy) {
    const pid_t child = fork();
    if (child < 0) return 10;
    if (child == 0) {
        alarm(kTimeLimitS);
        bool untouched = false;
        int failures = TakesAFrame(h, &untouched) || !untouched ? 1 : 0;
        QoSDKWrapper* fresh = nullptr;
        failures += QoSDKCreate(&fresh) ? 1 : 0;
        if (destroy) {
            QoSDKDestroy(&h);
            failures += h != nullptr ? 1 : 0;
        }
        std::exit(failures == 0 ? 0 : 11);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 12;
    return TakesAFrame(h) ? 0 : 13;
}

// Children forked at every moment of the process's first QoSDKCreate, which another thread makes:
// from before it begins to after it ended. Each child either only exits, or calls QoSDKCreate
// first, which must return (false when the parent's had ended at the fork), then exits through
// every static destructor. 0 when every child ended so within its time limit.
int ForkDuringTheFirstCreate() {
    constexpr unsigned kChildLimitS = 10;
    constexpr int kForksAfterCreate = 3;
    constexpr size_t kMostForks = 200;
    QoSDKWrapper* h = nullptr;
    std::atomic<bool> made{false};
    std::thread maker([&] {
        QoSDKCreate(&h);
        made = true;
    });
    std::vector<pid_t> children;
    for (int after = 0; after < kForksAfterCreate && children.size() < kMostForks;) {
        const bool madeAtFork = made.load();
        after += madeAtFork ? 1 : 0;
        const pid_t child = fork();
        if (child < 0) break;
        if (child == 0) {
            alarm(kChildLimitS);
            if (children.size() % 2 == 1) std::exit(0);
            QoSDKWrapper* mine = nullptr;
            std::exit(QoSDKCreate(&mine) && madeAtFork ? 1 : 0);
        }
        children.push_back(child);
    }
    maker.join();
    int failed = h != nullptr ? 0 : 1;
    for (size_t i = 0; i < children.size(); ++i) {
        int status = 0;
        if (waitpid(children[i], &status, 0) == children[i] && WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;
        ++failed;
        std::printf("child %zu: %s %d\n", i, WIFEXITED(status) ? "exit status" : "signal",
                    WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    }
    QoSDKDestroy(&h);
    std::printf("%zu children, %d failed\n", children.size(), failed);
    return failed;
}

// Adds `option` to the sanitizer options in the environment variable `name`.
void AppendOption(const char* name, const char* option) {
    const char* options = std::getenv(name);
    setenv(name, (std::string(options != nullptr ? options : "") + ":" + option).c_str(), 1);
}

struct DestroyedByItsDestructor {
    QoSDKWrapper* handle = nullptr;
    ~DestroyedByItsDestructor() { QoSDKDestroy(&handle); }
};

QoSDKWrapper* atExitHandle = nullptr;

// The scenarios; each ends the program itself.
[[noreturn]] void RunScenario(const std::string& name) {
    if (name == "exit without destroy") {
        static QoSDKWrapper* const kept = StreamingHandle();  // reachable: not a leak
        std::exit(kept != nullptr ? 0 : 2);
    }
    if (name == "destroy from a global destructor") {
        // Made before anything of the runtime, so destroyed after all of it.
        static DestroyedByItsDestructor global;
        global.handle = StreamingHandle();
        std::exit(global.handle != nullptr ? 0 : 2);
    }
    if (name == "destroy from an early atexit handler") {
        std::atexit([] { QoSDKDestroy(&atExitHandle); });
        atExitHandle = StreamingHandle();
        std::exit(atExitHandle != nullptr ? 0 : 2);
    }
    if (name == "fork") {
        QoSDKWrapper* h = StreamingHandle();
        if (h == nullptr) std::exit(2);
        const int withDestroy = ForkAndStreamOn(h, true);
        const int withoutDestroy = withDestroy == 0 ? ForkAndStreamOn(h, false) : 0;
        QoSDKDestroy(&h);
        std::exit(withDestroy != 0 ? withDestroy : withoutDestroy != 0 ? withoutDestroy + 10 : 0);
    }
    if (name == "fork during the first create") std::exit(ForkDuringTheFirstCreate() == 0 ? 0 : 2);
    std::exit(3);
}

}  // namespace

// The child's program: runs only when the test below started it.
TEST(RuntimeExitChild, Scenario) {
    const char* scenario = std::getenv(kScenarioVariable);
    if (scenario == nullptr) GTEST_SKIP() << "runs as the child of RuntimeExit tests only";
    RunScenario(scenario);
}

namespace {

// This test program run again with only `scenario` in it, under the time limit.
qo_test::ChildResult RunScenarioProgram(const std::string& scenario, const std::string& configDir) {
    return qo_test::RunInChild(
        [&] {
            setenv(kScenarioVariable, scenario.c_str(), 1);
            // Workers nobody stopped are still there at exit, as they may be.
            AppendOption("TSAN_OPTIONS", "report_thread_leaks=0");
            // The sanitizer build's leak checker cannot stop, in a forked child, the threads it
            // inherited the records of (they do not exist there): it would take the memory only
            // they reach for leaks. The other scenarios check for leaks.
            if (scenario.find("fork") != std::string::npos) AppendOption("ASAN_OPTIONS", "detect_leaks=0");
            setenv(kConfigVariable, configDir.c_str(), 1);
            execl("/proc/self/exe", "runtime_exit_test", "--gtest_filter=RuntimeExitChild.Scenario", nullptr);
            return 127;
        },
        kTimeLimitS);
}

}  // namespace

TEST(RuntimeExit, TheProgramEndsWhateverTheOrderOfItsEnd) {
    qo_test::TempWorkDir dir;
    ASSERT_TRUE(qo_test::WriteSdkConfigFiles(dir.path()));
    for (const char* scenario : {"exit without destroy", "destroy from a global destructor",
                                 "destroy from an early atexit handler", "fork"}) {
        if (!QO_TEST_FORK_SCENARIO && std::string(scenario) == "fork") continue;
        const qo_test::ChildResult child = RunScenarioProgram(scenario, dir.path());
        EXPECT_EQ(child.exitCode, 0) << scenario << " (-1: killed, by the time limit or a crash)\n" << child.out;
    }
}

// A fork while a thread makes the process's first handle: every child ends, whatever the moment.
// Each run is a new program, whose first create it is.
TEST(RuntimeExit, ChildrenForkedAtAnyMomentOfTheFirstCreateEnd) {
    if (!QO_TEST_FORK_SCENARIO || !QO_TEST_FORK_SAFE_ALLOCATOR) {
        GTEST_SKIP() << "fork while another thread allocates: this build's tool is not safe across it";
    }
    constexpr int kRuns = 10;
    for (int run = 0; run < kRuns; ++run) {
        const qo_test::ChildResult child = RunScenarioProgram("fork during the first create", "");
        EXPECT_EQ(child.exitCode, 0) << "run " << run << " (-1: killed, by the time limit or a crash)\n" << child.out;
    }
}
