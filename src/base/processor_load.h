// How many of the processors this process may use other programs leave free.
//
// Only the processors of the calling thread's affinity mask count (taskset, cpusets), and never
// more than the cgroup's processor quota allows: a process kept to two idle processors of a busy
// machine has two free, one kept to two busy processors of an idle machine none. The load is the
// idle time of those processors (/proc/stat) over a short window, plus this process's own
// processor time in it (its threads are not "other programs").
#pragma once

#include <sched.h>

#include <atomic>
#include <cstdint>
#include <string_view>

namespace qo {

// One look at the processors of a mask: their idle and I/O-wait time summed, in clock ticks of
// /proc/stat, and how many of them the text listed.
struct IdleTicks {
    int64_t ticks = 0;
    int cpus = 0;
};

// Sums the "cpuN" lines of /proc/stat text whose N is in `mask`; lines that are not a
// processor's, or are cut short, count nothing.
IdleTicks SumIdleTicks(std::string_view statText, const cpu_set_t& mask) noexcept;

// What two looks, `seconds` apart, say: the processors free for this process, rounded to the
// nearest whole one, between 0 and min(processors of the mask, cap). `ownSeconds` is this
// process's processor time between the looks; `ticksPerSecond` the clock of /proc/stat.
int FreeProcessors(IdleTicks before, IdleTicks after, double seconds, double ownSeconds, int64_t ticksPerSecond,
                   int cap) noexcept;

// Whole processors a cgroup's "cpu.max" text ("max 100000", "150000 100000") allows, at least 1;
// 0 when it sets no limit or cannot be read.
int ProcessorsOfQuota(std::string_view cpuMax) noexcept;

// The cgroup quota of this process (version 2, or the version 1 cpu controller), its own group's
// and every enclosing group's: whole processors, or 0 for none.
int ProcessQuotaProcessors() noexcept;

// Reads the machine: the free processors of the calling thread's mask, looking again at most
// every `every` nanoseconds (in between, the last figure holds). Safe from any thread; a thread
// that finds another looking takes the last figure. Never allocates.
class FreeProcessorGauge {
public:
    // `idleNs`, when given, counts nanoseconds this process's threads spent waiting without
    // work (spinning): they are not counted as this process's work.
    explicit FreeProcessorGauge(int64_t everyNs, const std::atomic<int64_t>* idleNs = nullptr) noexcept;
    // Free processors at steady-clock time `now` (nanoseconds), and the processors of the mask
    // within the quota in `usable`.
    int Free(int64_t now, int* usable = nullptr) noexcept;

private:
    void LookAgain(int64_t now) noexcept;

    const int64_t every_;
    const std::atomic<int64_t>* idleNs_;
    const int quota_;
    const int64_t ticksPerSecond_;
    // The last look, read and written only by the thread holding looking_.
    struct Look {
        int64_t at = 0;
        int64_t ownNs = 0;  // less idleNs_
        cpu_set_t mask;
        IdleTicks idle;
    };
    Look last_{};
    bool looked_ = false;
    std::atomic<bool> looking_{false};
    std::atomic<int64_t> nextLook_{0};
    // At the last look: the free processors (until there were two looks, every usable one), and
    // the processors of the mask within the quota.
    std::atomic<int> free_{1};
    std::atomic<int> usable_{1};
};

}  // namespace qo
