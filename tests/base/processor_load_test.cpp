#include "base/processor_load.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace {

// /proc/stat text of a machine whose processor i has been idle idle[i] ticks (and I/O-waiting
// 1), each line busy 1000 ticks, followed by the lines that are not a processor's.
std::string StatText(std::initializer_list<int> idle) {
    std::string text = "cpu  8000 0 0 9999 8 0 0 0 0 0\n";
    int cpu = 0;
    for (int i : idle)
        text += "cpu" + std::to_string(cpu++) + " 900 0 100 " + std::to_string(i) + " 1 0 0 0 0 0\n";
    return text + "intr 123 4 5 6\nctxt 99\ncpu99 0 0 0 5000 0 0 0 0 0\nprocs_running 3\n";
}

cpu_set_t Mask(std::initializer_list<int> cpus) {
    cpu_set_t m;
    CPU_ZERO(&m);
    for (int c : cpus) CPU_SET(c, &m);
    return m;
}

TEST(ProcessorLoad, CountsOnlyTheProcessorsOfTheMask) {
    // 8 processors over 0.1 s at 100 ticks a second: 10 ticks is a whole idle processor. This
    // process used `own` seconds of processor time meanwhile; the quota caps at `cap` (0: none).
    struct Case {
        const char* what;
        std::initializer_list<int> mask;
        std::initializer_list<int> idleAfter;  // per processor; every one was at 0 before
        double own;
        int cap;
        int free;
    } const cases[] = {
        {"two idle processors of a busy machine", {0, 1}, {10, 10, 0, 0, 0, 0, 0, 0}, 0, 0, 2},
        {"two busy processors of an idle machine", {2, 3}, {10, 10, 0, 0, 10, 10, 10, 10}, 0, 0, 0},
        {"the whole idle machine", {0, 1, 2, 3, 4, 5, 6, 7}, {10, 10, 10, 10, 10, 10, 10, 10}, 0, 0, 8},
        {"this process's own work is not load", {2, 3}, {10, 10, 0, 0, 10, 10, 10, 10}, 0.2, 0, 2},
        {"less than half of one processor taken", {0, 1}, {10, 6, 0, 0, 0, 0, 0, 0}, 0, 0, 2},
        {"most of one processor taken", {0, 1}, {10, 3, 0, 0, 0, 0, 0, 0}, 0, 0, 1},
        {"a quota of two on an idle machine", {0, 1, 2, 3, 4, 5, 6, 7}, {10, 10, 10, 10, 10, 10, 10, 10}, 0, 2, 2},
        {"a processor outside the listed ones", {1, 40}, {0, 10, 0, 0, 0, 0, 0, 0}, 0, 0, 1},
    };
    const std::string before = StatText({0, 0, 0, 0, 0, 0, 0, 0});
    for (const Case& c : cases) {
        const cpu_set_t mask = Mask(c.mask);
        const qo::IdleTicks b = qo::SumIdleTicks(before, mask);
        const qo::IdleTicks a = qo::SumIdleTicks(StatText(c.idleAfter), mask);
        EXPECT_EQ(a.cpus, b.cpus) << c.what;
        EXPECT_EQ(qo::FreeProcessors(b, a, 0.1, c.own, 100, c.cap), c.free) << c.what;
    }
}

TEST(ProcessorLoad, SumsIdleAndWaitOfListedProcessorsAndSkipsTheRest) {
    const std::string text =
        "cpu  1 2 3 4 5 6 7 8 9 10\n"
        "cpu0 1 2 3 40 5 6 7 8 9 10\n"
        "cpu1 1 2 3 400 50\n"         // the oldest kernels' short line still has idle and wait
        "cpu2 1 2 3\n"                // cut short: nothing
        "cpux 1 2 3 4 5\n"            // not a processor
        "cpu3 1 2 3 4000 500 0 0 0 0 0"  // the last line without its newline
        ;
    const qo::IdleTicks all = qo::SumIdleTicks(text, Mask({0, 1, 2, 3}));
    EXPECT_EQ(all.cpus, 3);
    EXPECT_EQ(all.ticks, 45 + 450 + 4500);
    const qo::IdleTicks one = qo::SumIdleTicks(text, Mask({1}));
    EXPECT_EQ(one.cpus, 1);
    EXPECT_EQ(one.ticks, 450);
    // Processor lines after another line do not count.
    const qo::IdleTicks after = qo::SumIdleTicks("cpu0 0 0 0 7 0\nintr 1\ncpu1 0 0 0 9 0\n", Mask({0, 1}));
    EXPECT_EQ(after.cpus, 1);
    EXPECT_EQ(after.ticks, 7);
}

TEST(ProcessorLoad, NothingToGoByGivesEveryUsableProcessor) {
    const qo::IdleTicks two{100, 2}, three{100, 3};
    EXPECT_EQ(qo::FreeProcessors(two, three, 0.1, 0, 100, 0), 3);  // the mask changed
    EXPECT_EQ(qo::FreeProcessors(two, two, 0.0, 0, 100, 0), 2);    // no time between
    EXPECT_EQ(qo::FreeProcessors(three, three, 0.0, 0, 100, 1), 1);
    // The counters never run backwards; if they seem to, nothing is free.
    EXPECT_EQ(qo::FreeProcessors({500, 2}, {100, 2}, 0.1, 0, 100, 0), 0);
}

TEST(ProcessorLoad, QuotaInWholeProcessors) {
    struct Case {
        const char* text;
        int processors;
    } const cases[] = {
        {"max 100000\n", 0}, {"200000 100000\n", 2}, {"150000 100000", 1}, {"50000 100000", 1},
        {"-1 100000", 0},  // version 1: no quota
        {"", 0},           {"100000", 0},            {"x 100000", 0},       {"400000 0", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(qo::ProcessorsOfQuota(c.text), c.processors) << c.text;
}

TEST(ProcessorLoad, TheGaugeStaysWithinTheProcessorsThisThreadMayUse) {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    qo::FreeProcessorGauge gauge(0);  // looks on every call
    int usable = 0;
    for (int64_t now : {int64_t{1'000'000'000}, int64_t{1'020'000'000}, int64_t{1'050'000'000}}) {
        const int free = gauge.Free(now, &usable);
        EXPECT_GE(usable, 1);
        EXPECT_LE(usable, CPU_COUNT(&mine));
        EXPECT_GE(free, 0);
        EXPECT_LE(free, usable);
    }
}

}  // namespace
