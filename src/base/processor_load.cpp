#include "base/processor_load.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>

namespace qo {

namespace {

// Reads a whole small file into `buf` (at most size - 1 bytes, terminated); false when it cannot.
bool ReadSmallFile(const char* path, char* buf, std::size_t size) noexcept {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t have = 0;
    for (ssize_t got; have + 1 < size && (got = read(fd, buf + have, size - 1 - have)) > 0;)
        have += static_cast<std::size_t>(got);
    close(fd);
    buf[have] = '\0';
    return have > 0;
}

// The next whitespace-separated unsigned number of `text` from `pos`; false when there is none.
bool NextNumber(std::string_view text, std::size_t& pos, int64_t& value) noexcept {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    const char* first = text.data() + pos;
    const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
    if (error != std::errc() || value < 0) return false;
    pos += static_cast<std::size_t>(end - first);
    return true;
}

// Adds one "cpuN user nice system idle iowait ..." line when N is in the mask.
void AddCpuLine(std::string_view line, const cpu_set_t& mask, IdleTicks& sum) noexcept {
    std::size_t pos = 3;  // after "cpu"; the line of all processors ("cpu  ...") has no number
    int64_t cpu = 0;
    if (pos >= line.size() || line[pos] < '0' || line[pos] > '9' || !NextNumber(line, pos, cpu)) return;
    if (cpu >= CPU_SETSIZE || !CPU_ISSET(static_cast<int>(cpu), &mask)) return;
    int64_t field[5];
    for (int64_t& f : field)
        if (!NextNumber(line, pos, f)) return;
    sum.ticks += field[3] + field[4];  // idle, I/O wait
    ++sum.cpus;
}

// Adds the complete lines of `text` (those ending in a newline, and the last one when `whole`);
// returns the bytes used, or npos once a line that is not a processor's was met (the processor
// lines come first: nothing after it counts).
std::size_t AddCpuLines(std::string_view text, bool whole, const cpu_set_t& mask, IdleTicks& sum) noexcept {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            if (!whole) return start;
            end = text.size();
        }
        const std::string_view line = text.substr(start, end - start);
        if (line.substr(0, 3) != "cpu") return std::string_view::npos;
        AddCpuLine(line, mask, sum);
        start = end + 1;
    }
    return text.size();
}

// /proc/stat for the processors of `mask`, read in pieces (the interrupt lines after the
// processors' can be long on big machines).
IdleTicks ReadIdleTicks(const cpu_set_t& mask) noexcept {
    IdleTicks sum;
    const int fd = open("/proc/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return sum;
    char buf[4096];
    std::size_t have = 0;
    for (;;) {
        const ssize_t got = read(fd, buf + have, sizeof buf - have);
        const bool whole = got <= 0;
        if (!whole) have += static_cast<std::size_t>(got);
        const std::size_t used = AddCpuLines(std::string_view(buf, have), whole, mask, sum);
        // Done at the end, after the processors' lines, or at a line longer than the buffer.
        if (whole || used == std::string_view::npos || used == 0) break;
        std::memmove(buf, buf + used, have - used);
        have -= used;
    }
    close(fd);
    return sum;
}

int64_t ProcessCpuNs() noexcept {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// The quota of one group directory: "cpu.max" (version 2) or the two files of version 1.
int QuotaOfGroup(const std::string& dir) {
    char buf[128];
    if (ReadSmallFile((dir + "/cpu.max").c_str(), buf, sizeof buf)) return ProcessorsOfQuota(buf);
    char period[64];
    if (!ReadSmallFile((dir + "/cpu.cfs_quota_us").c_str(), buf, sizeof buf - sizeof period) ||
        !ReadSmallFile((dir + "/cpu.cfs_period_us").c_str(), period, sizeof period))
        return 0;
    std::string both(buf);
    while (!both.empty() && (both.back() == '\n' || both.back() == ' ')) both.pop_back();
    return ProcessorsOfQuota(both + " " + period);
}

// The smallest quota of the group `path` under `root` and of the groups above it.
int QuotaUpFrom(const std::string& root, std::string path) {
    int least = 0;
    for (;;) {
        const int q = QuotaOfGroup(root + path);
        if (q > 0) least = least == 0 ? q : std::min(least, q);
        const std::size_t slash = path.find_last_of('/');
        if (slash == std::string::npos || path == "/") return least;
        path.erase(slash == 0 ? 1 : slash);
    }
}

}  // namespace

IdleTicks SumIdleTicks(std::string_view statText, const cpu_set_t& mask) noexcept {
    IdleTicks sum;
    AddCpuLines(statText, true, mask, sum);
    return sum;
}

int FreeProcessors(IdleTicks before, IdleTicks after, double seconds, double ownSeconds, int64_t ticksPerSecond,
                   int cap) noexcept {
    const int usable = cap > 0 ? std::min(after.cpus, cap) : after.cpus;
    // Not the same processors both times, or no time between: nothing to go by.
    if (before.cpus != after.cpus || seconds <= 0 || ticksPerSecond <= 0) return usable;
    const double idle = static_cast<double>(std::max<int64_t>(after.ticks - before.ticks, 0)) /
                        static_cast<double>(ticksPerSecond);
    const double free = (idle + std::max(ownSeconds, 0.0)) / seconds;
    return std::clamp(static_cast<int>(free + 0.5), 0, usable);
}

int ProcessorsOfQuota(std::string_view cpuMax) noexcept {
    std::size_t pos = 0;
    while (pos < cpuMax.size() && cpuMax[pos] == ' ') ++pos;
    int64_t quota = 0, period = 0;
    if (!NextNumber(cpuMax, pos, quota) || !NextNumber(cpuMax, pos, period) || quota <= 0 || period <= 0) return 0;
    return static_cast<int>(std::max<int64_t>(quota / period, 1));
}

int ProcessQuotaProcessors() noexcept {
    try {
        char buf[4096];
        if (!ReadSmallFile("/proc/self/cgroup", buf, sizeof buf)) return 0;
        int least = 0;
        const auto take = [&](int q) {
            if (q > 0) least = least == 0 ? q : std::min(least, q);
        };
        // Lines "id:controllers:path": version 2 has no controllers, version 1's cpu controller
        // is mounted alone or together with cpuacct.
        for (std::string_view rest(buf); !rest.empty();) {
            const std::size_t nl = rest.find('\n');
            const std::string_view line = rest.substr(0, nl);
            rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
            const std::size_t a = line.find(':'), b = a == std::string_view::npos ? a : line.find(':', a + 1);
            if (b == std::string_view::npos) continue;
            const std::string_view controllers = line.substr(a + 1, b - a - 1);
            const std::string path(line.substr(b + 1));
            if (controllers.empty()) {
                take(QuotaUpFrom("/sys/fs/cgroup", path));
                continue;
            }
            bool cpu = false;
            for (std::string_view c = controllers; !c.empty();) {
                const std::size_t comma = c.find(',');
                cpu = cpu || c.substr(0, comma) == "cpu";
                c = comma == std::string_view::npos ? std::string_view() : c.substr(comma + 1);
            }
            if (!cpu) continue;
            take(QuotaUpFrom("/sys/fs/cgroup/cpu", path));
            take(QuotaUpFrom("/sys/fs/cgroup/cpu,cpuacct", path));
        }
        return least;
    } catch (const std::exception&) {
        return 0;
    }
}

FreeProcessorGauge::FreeProcessorGauge(int64_t everyNs, const std::atomic<int64_t>* idleNs) noexcept
    : every_(everyNs), idleNs_(idleNs), quota_(ProcessQuotaProcessors()), ticksPerSecond_(sysconf(_SC_CLK_TCK)) {}

int FreeProcessorGauge::Free(int64_t now, int* usable) noexcept {
    if (now >= nextLook_.load(std::memory_order_relaxed) && !looking_.exchange(true, std::memory_order_acquire)) {
        LookAgain(now);
        looking_.store(false, std::memory_order_release);
    }
    if (usable != nullptr) *usable = usable_.load(std::memory_order_relaxed);
    return free_.load(std::memory_order_relaxed);
}

void FreeProcessorGauge::LookAgain(int64_t now) noexcept {
    if (now < nextLook_.load(std::memory_order_relaxed)) return;  // another thread just looked
    nextLook_.store(now + every_, std::memory_order_relaxed);
    Look look{};
    look.at = now;
    look.ownNs = ProcessCpuNs() - (idleNs_ != nullptr ? idleNs_->load(std::memory_order_relaxed) : 0);
    CPU_ZERO(&look.mask);
    if (sched_getaffinity(0, sizeof look.mask, &look.mask) != 0) {
        for (int cpu = 0, n = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)); cpu < n && cpu < CPU_SETSIZE; ++cpu)
            CPU_SET(cpu, &look.mask);
    }
    look.idle = ReadIdleTicks(look.mask);
    const int inMask = std::max(1, look.idle.cpus > 0 ? look.idle.cpus : CPU_COUNT(&look.mask));
    const int usable = quota_ > 0 ? std::min(inMask, quota_) : inMask;
    int free = usable;
    if (looked_ && CPU_EQUAL(&look.mask, &last_.mask) && look.idle.cpus > 0) {
        free = FreeProcessors(last_.idle, look.idle, 1e-9 * static_cast<double>(look.at - last_.at),
                              1e-9 * static_cast<double>(look.ownNs - last_.ownNs), ticksPerSecond_, usable);
    }
    last_ = look;
    looked_ = true;
    usable_.store(usable, std::memory_order_relaxed);
    free_.store(free, std::memory_order_relaxed);
}

}  // namespace qo
