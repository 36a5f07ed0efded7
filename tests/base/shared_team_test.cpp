#include "base/shared_team.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/lanes.h"

namespace {

using qo::lanes::ForEach;
using qo::BandsRun;
using qo::lanes::RunBands;

// Runs `work` on a thread of its own and fails (ending the program, whose threads may be stuck)
// when it has not returned within the watchdog's time.
template <class Work>
void WithinWatchdog(Work work) {
    std::packaged_task<void()> task(work);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "still running after 30 s: a deadlock";
        std::abort();
    }
    runner.join();
    done.get();
}

// Where each index of a ForEach ran: the band's thread, and whether it was one of the team's.
struct Trace {
    explicit Trace(int n) : runs(n), thread(n), inBand(n) {}
    std::vector<std::atomic<int>> runs;
    std::vector<std::thread::id> thread;
    std::vector<char> inBand;
    void Record(int i) {
        ++runs[i];
        thread[i] = std::this_thread::get_id();
        inBand[i] = qo::InSharedTeamBand();
    }
};

bool TeamOfTwoOrMore() { return omp_get_num_procs() >= 2; }

TEST(SharedTeam, RunsEveryIndexOnceInStaticContiguousBands) {
    if (!TeamOfTwoOrMore()) GTEST_SKIP() << "one processor: every team is the caller alone";
    WithinWatchdog([] {
        const qo::SharedTeamScope scope;
        for (int n : {2, 3, 7, 64, 1001}) {
            Trace t(n);
            ForEach(n, 4, [&](int i) { t.Record(i); }, 1);
            // Band b is indices [n b / bands, n (b + 1) / bands), all on one thread; band 0 on
            // the caller (a band whose helper is late runs on the caller too).
            const int bands = std::min({n, 4, qo::SharedTeamBands()});
            for (int i = 0; i < n; ++i) {
                EXPECT_EQ(t.runs[i].load(), 1) << "n " << n << " index " << i;
                EXPECT_TRUE(t.inBand[i]) << "n " << n << " index " << i;
            }
            for (int b = 0; b < bands; ++b) {
                const int first = n * b / bands, end = n * (b + 1) / bands;
                for (int i = first; i < end; ++i) EXPECT_EQ(t.thread[i], t.thread[first]) << "n " << n << " index " << i;
            }
            EXPECT_EQ(t.thread[0], std::this_thread::get_id()) << "n " << n;
        }
    });
}

TEST(SharedTeam, AThreadThatDidNotOptInKeepsItsOpenMpRegions) {
    WithinWatchdog([] {
        Trace t(256);
        ForEach(256, 2, [&](int i) { t.Record(i); });
        for (int i = 0; i < 256; ++i) {
            EXPECT_EQ(t.runs[i].load(), 1);
            EXPECT_FALSE(t.inBand[i]);
        }
        int ignored = 0;
        auto band = [&](int, int) { ++ignored; };
        EXPECT_FALSE(qo::TryRunSharedTeam(2, band, BandsRun::kAnyOrder));
        EXPECT_EQ(ignored, 0);
    });
}

TEST(SharedTeam, BusyTeamSendsTheSecondCallerToItsOtherRoadWithoutWaiting) {
    if (!TeamOfTwoOrMore()) GTEST_SKIP() << "one processor: every team is the caller alone";
    WithinWatchdog([] {
        std::promise<void> holding, release;
        std::shared_future<void> released = release.get_future().share();
        // The first caller holds the team inside its run until the second has finished (bands in
        // any order: a run of bands that meet at a barrier may get no team on a busy machine).
        std::thread first([&] {
            const qo::SharedTeamScope scope;
            auto band = [&](int b, int) {
                if (b != 0) return;
                holding.set_value();
                released.wait();
            };
            EXPECT_TRUE(qo::TryRunSharedTeam(2, band, BandsRun::kAnyOrder));
        });
        holding.get_future().wait();
        {
            const qo::SharedTeamScope scope;
            int ran = 0;
            auto band = [&](int, int) { ++ran; };
            EXPECT_FALSE(qo::TryRunSharedTeam(2, band, BandsRun::kAnyOrder));
            EXPECT_EQ(ran, 0);
            Trace t(300);
            ForEach(300, 4, [&](int i) { t.Record(i); });
            for (int i = 0; i < 300; ++i) {
                EXPECT_EQ(t.runs[i].load(), 1);
                EXPECT_FALSE(t.inBand[i]) << "index " << i << " ran on the busy team";
            }
            // Bands with a barrier run inline, as one band that meets nobody.
            std::vector<int> seen(4, -1), written(4, 0);
            int got = 0;
            RunBands(4, [&](int b, int bands) {
                if (b == 0) got = bands;
                written[b] = b + 1;
                qo::lanes::BandBarrier(bands);
                seen[b] = written[(b + 1) % bands];
            }, BandsRun::kTogether);
            for (int b = 0; b < got; ++b) EXPECT_EQ(seen[b], (b + 1) % got + 1) << "band " << b;
        }
        release.set_value();
        first.join();
    });
}

TEST(SharedTeam, CallsFromInsideABandRunInline) {
    if (!TeamOfTwoOrMore()) GTEST_SKIP() << "one processor: every team is the caller alone";
    WithinWatchdog([] {
        const qo::SharedTeamScope scope;
        std::atomic<int> inlineBands{0}, total{0};
        RunBands(4, [&](int, int) {
            EXPECT_FALSE(qo::SharedTeamIsMine());
            const std::thread::id me = std::this_thread::get_id();
            bool allHere = true;
            ForEach(200, 4, [&](int) {
                allHere = allHere && std::this_thread::get_id() == me;
                ++total;
            }, 1);
            RunBands(4, [&](int b, int bands) {
                EXPECT_EQ(b, 0);
                EXPECT_EQ(bands, 1);
                qo::lanes::BandBarrier(bands);  // a band of one meets nobody
            }, BandsRun::kTogether);
            if (allHere) ++inlineBands;
        });
        EXPECT_EQ(total.load(), 200 * std::min(4, qo::SharedTeamBands()));
        EXPECT_EQ(inlineBands.load(), std::min(4, qo::SharedTeamBands()));
    });
}

TEST(SharedTeam, BandsMeetAtTheBarrierEveryRound) {
    if (!TeamOfTwoOrMore()) GTEST_SKIP() << "one processor: every team is the caller alone";
    WithinWatchdog([] {
        const qo::SharedTeamScope scope;
        constexpr int kRounds = 50;
        std::vector<std::atomic<int>> value(8);
        std::atomic<int> wrong{0}, bandsSeen{0};
        RunBands(8, [&](int b, int bands) {
            bandsSeen = bands;
            for (int r = 1; r <= kRounds; ++r) {
                value[b] = r;
                qo::lanes::BandBarrier(bands);
                for (int o = 0; o < bands; ++o)
                    if (value[o].load() != r) ++wrong;
                qo::lanes::BandBarrier(bands);
            }
        }, BandsRun::kTogether);
        // Fewer when other programs keep processors busy.
        EXPECT_GE(bandsSeen.load(), 1);
        EXPECT_LE(bandsSeen.load(), std::min(8, qo::SharedTeamBands()));
        EXPECT_EQ(wrong.load(), 0);
    });
}

TEST(SharedTeam, TwoThreadsUseItInTurn) {
    if (!TeamOfTwoOrMore()) GTEST_SKIP() << "one processor: every team is the caller alone";
    WithinWatchdog([] {
        // Like the runtime's two workers: each waits for the other's turn to end.
        constexpr int kTurns = 200, kN = 1000;
        std::vector<int> data(kN, 0);
        std::atomic<int> turn{0};
        auto worker = [&](int parity) {
            const qo::SharedTeamScope scope;
            for (int t = parity; t < kTurns; t += 2) {
                while (turn.load() != t) std::this_thread::yield();
                ForEach(kN, 4, [&](int i) { data[i] += 1; });
                turn.store(t + 1);
            }
        };
        std::thread a(worker, 0), b(worker, 1);
        a.join();
        b.join();
        for (int i = 0; i < kN; ++i) ASSERT_EQ(data[i], kTurns) << "index " << i;
    });
}

TEST(SharedTeam, AThrowingCallerBandWaitsForTheStartedBandsThenThrows) {
    if (!TeamOfTwoOrMore()) GTEST_SKIP() << "one processor: every team is the caller alone";
    WithinWatchdog([] {
        const qo::SharedTeamScope scope;
        std::atomic<int> started{0}, finished{0};
        auto band = [&](int b, int) {
            if (b == 0) throw std::runtime_error("band 0");
            ++started;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++finished;
        };
        EXPECT_THROW(qo::TryRunSharedTeam(4, band, BandsRun::kAnyOrder), std::runtime_error);
        EXPECT_EQ(finished.load(), started.load());
        std::atomic<int> ran{0};  // and the team is free again
        auto next = [&](int, int) { ++ran; };
        EXPECT_TRUE(qo::TryRunSharedTeam(2, next, BandsRun::kAnyOrder));
        EXPECT_EQ(ran.load(), 2);
    });
}

// Threads of this process.
int ProcessThreads() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(dir)) count += e->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

// Distinct threads and bands of one kTogether run of up to 8 bands from an opted-in thread.
struct TeamSeen {
    int bands = 0;
    std::size_t threads = 0;
};

TeamSeen RunTogether() {
    std::mutex m;
    std::set<std::thread::id> ids;
    int bands = 0;
    RunBands(8, [&](int, int n) {
        const std::lock_guard<std::mutex> lock(m);
        ids.insert(std::this_thread::get_id());
        bands = n;
    }, BandsRun::kTogether);
    return {bands, ids.size()};
}

// The OpenMP runtime reads OMP_THREAD_LIMIT when a process starts, so each limit is checked in
// a fresh process: gtest's "threadsafe" death tests run this program again, with the
// environment set here, and keep only the statement's exit code.
TEST(SharedTeam, StaysWithinOmpThreadLimit) {
    if (!TeamOfTwoOrMore()) GTEST_SKIP() << "one processor: every team is the caller alone";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int limit : {1, 2, 3}) {
        setenv("OMP_THREAD_LIMIT", std::to_string(limit).c_str(), 1);
        const int expected = std::min(limit, omp_get_num_procs());
        EXPECT_EXIT(
            {
                alarm(30);
                const qo::SharedTeamScope scope;
                const TeamSeen seen = RunTogether();
                const int threads = ProcessThreads();
                std::fprintf(stderr, "bands %d on %zu threads, %d threads in the process\n", seen.bands,
                             seen.threads, threads);
                // A run may take fewer threads when other programs keep processors busy.
                std::_Exit(qo::SharedTeamBands() == expected && seen.bands <= expected &&
                                   static_cast<int>(seen.threads) <= expected && threads == expected
                               ? 0
                               : 1);
            },
            testing::ExitedWithCode(0), "")
            << "OMP_THREAD_LIMIT=" << limit;
    }
    unsetenv("OMP_THREAD_LIMIT");
}

// At exit the helpers are joined once the run in progress has ended, and callers that come
// later (a worker still streaming while the process ends) run their bands inline.
TEST(SharedTeam, ExitJoinsTheHelpersWhileAWorkerKeepsRunning) {
    if (!TeamOfTwoOrMore()) GTEST_SKIP() << "one processor: every team is the caller alone";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(30);
            // Registered before the team's own handler, so it runs after it.
            std::atexit([] {
                const qo::SharedTeamScope scope;
                const TeamSeen seen = RunTogether();
                const int threads = ProcessThreads();  // this one and the worker
                std::fprintf(stderr, "after exit: bands %d, %d threads\n", seen.bands, threads);
                std::_Exit(seen.bands == 1 && threads == 2 ? 0 : 1);
            });
            std::atomic<bool> started{false};
            std::thread([&] {
                const qo::SharedTeamScope scope;
                std::vector<int> data(4096);
                for (int round = 0;; ++round) {
                    ForEach(4096, 8, [&](int i) { data[i] = round; });
                    started = true;
                }
            }).detach();
            while (!started) std::this_thread::yield();
            std::exit(3);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
