// How the runtime's threads wait, measured where users run it: the whole chain through the
// exported functions (640 x 480 dual-frequency bursts, the runtime's settings), each run in a
// fresh process of this program, so the OpenMP runtime and the shared team read
// OMP_WAIT_POLICY and OMP_THREAD_LIMIT at start and the process's processor time is its own.
// The runs being compared alternate, several times each, and the medians are compared:
// - BM_PacedIdle: bursts at a camera's 30 frames a second on idle processors; processor time
//   per frame (getrusage, every thread of the process) and the median latency of a frame,
//   default waiting against OMP_WAIT_POLICY=passive ("x_cpu_ms", "x_lat_ms": default / passive).
// - BM_BusyMachine: every processor kept busy by a spinning process of this benchmark's own
//   (one per processor, stopped at the end); frames a second back to back and the frame rate
//   reached at 30 frames a second, default against passive ("x_fps", "x_fps_paced":
//   default / passive).
// - BM_FourAgainstOne: back to back on idle processors, the process on four processors against
//   one ("x_four_default", "x_four_passive": frames a second on four / on one).
// - BM_ThreadLimit: back to back under OMP_THREAD_LIMIT=1 and =2; processor time over wall time
//   ("cpu_per_wall_1", "cpu_per_wall_2").
// With QO_PREVIOUS_BENCH naming this program built from an earlier release, BM_PacedIdle and
// BM_BusyMachine also alternate with its streams (default waiting) and hold the default against
// them ("x_cpu_ms_previous", "x_fps_previous", ...: default / previous).
// Run on a quiet machine; the processors used are the first of the benchmark's own (run it
// under taskset to choose them).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cpu_affinity.h"
#include "paired_timing.h"
#include "qo_sdk.h"
#include "sdk_burst.h"
#include "sdk_config_files.h"
#include "temp_workdir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kW = 640, kH = 480;
constexpr int kWarmFrames = 10;
constexpr auto kCameraPeriod = std::chrono::microseconds(33333);

// ---- The child: one stream, its figures on standard output ------------------------------

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Streams `frames` bursts (after the warm ones), paced at 30 a second or back to back, and
// prints processor milliseconds per frame, the median latency in milliseconds, frames a second
// and processor time over wall time.
int StreamInChild(bool paced, int frames) {
    qo_test::TempWorkDir dir;
    qo_test::WriteSdkConfigFiles(dir.path());
    qo_test::TofScene scene = qo_test::SdkWall(0.0);
    scene.distanceMM = [](int x, int) { return 500.0 + 3000.0 * x / kW; };
    const std::vector<uint16_t> burst = qo_test::SdkBurst(scene, kW, kH);
    QoSDKWrapper* h = nullptr;
    if (!QoSDKCreate(&h) || !QoSDKInit(h, kW, kH) || !QoSDKSetConfig(h, dir.path().c_str()) || !QoSDKStart(h))
        return 2;
    std::vector<float> depth(size_t{kW} * kH), amp(depth.size()), conf(depth.size());
    auto frame = [&] { return QoSDKGetPhaseImage(h, burst.data(), depth.data(), amp.data(), conf.data()); };
    for (int i = 0; i < kWarmFrames; ++i)
        if (!frame()) return 3;
    std::vector<double> latency;
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    auto next = t0;
    for (int i = 0; i < frames; ++i) {
        if (paced) std::this_thread::sleep_until(next);
        next += kCameraPeriod;
        latency.push_back(qo_bench::Seconds([&] {
            if (!frame()) std::_Exit(4);
        }));
    }
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = CpuSeconds() - cpu0;
    std::printf("%f %f %f %f\n", 1e3 * cpu / frames, 1e3 * qo_bench::Median(latency), frames / wall, cpu / wall);
    std::fflush(stdout);
    QoSDKDestroy(&h);
    return 0;
}

// ---- The parent ---------------------------------------------------------------------------

struct Stream {
    double cpuMs = 0, latencyMs = 0, fps = 0, cpuPerWall = 0;
    bool ok = false;
};

struct Setting {
    bool passive = false;
    const char* threadLimit = nullptr;  // OMP_THREAD_LIMIT, unset when null
    int cpus = 0;                       // the first `cpus` processors of this process; 0: all
    const char* program = "/proc/self/exe";  // this program, or the same of another build
};

// Runs one stream in a fresh process of this program, killed after two minutes.
Stream RunStream(const Setting& s, bool paced, int frames) {
    int out[2];
    if (pipe(out) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        std::optional<qo_test::CpuScope> cpus;  // the program run below keeps these processors
        if (s.cpus > 0 && !cpus.emplace(s.cpus)) _exit(5);
        if (s.passive) setenv("OMP_WAIT_POLICY", "passive", 1); else unsetenv("OMP_WAIT_POLICY");
        if (s.threadLimit) setenv("OMP_THREAD_LIMIT", s.threadLimit, 1); else unsetenv("OMP_THREAD_LIMIT");
        alarm(120);
        const std::string n = std::to_string(frames);
        execl(s.program, "runtime_waiting_bench", "--stream", paced ? "paced" : "back-to-back", n.c_str(),
              static_cast<char*>(nullptr));
        _exit(6);
    }
    close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t got; (got = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(got));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // The figures are the last line (the runtime prints a line of its own when it starts).
    const size_t lineEnd = text.find_last_not_of('\n');
    const size_t line = lineEnd == std::string::npos ? 0 : text.find_last_of('\n', lineEnd);
    Stream r;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           std::sscanf(text.c_str() + (line == std::string::npos ? 0 : line + 1), "%lf %lf %lf %lf", &r.cpuMs,
                       &r.latencyMs, &r.fps, &r.cpuPerWall) == 4;
    return r;
}

// One spinning process per processor of this one, each on its own, until destroyed.
class BusyMachine {
public:
    BusyMachine() {
        cpu_set_t mine;
        CPU_ZERO(&mine);
        sched_getaffinity(0, sizeof mine, &mine);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &mine)) continue;
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                sched_setaffinity(0, sizeof one, &one);
                alarm(600);
                for (;;) asm volatile("" ::: "memory");
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~BusyMachine() {
        for (pid_t pid : pids_) kill(pid, SIGKILL);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    BusyMachine(const BusyMachine&) = delete;
    BusyMachine& operator=(const BusyMachine&) = delete;

private:
    std::vector<pid_t> pids_;
};

// Medians over alternating runs of each setting.
struct Alternation {
    std::vector<std::vector<double>> cpuMs, latencyMs, fps, cpuPerWall;
    bool ok = true;

    Alternation(const std::vector<Setting>& settings, bool paced, int frames, int rounds)
        : cpuMs(settings.size()), latencyMs(settings.size()), fps(settings.size()), cpuPerWall(settings.size()) {
        for (int r = 0; r < rounds && ok; ++r) {
            for (size_t i = 0; i < settings.size(); ++i) {
                const Stream s = RunStream(settings[i], paced, frames);
                ok = ok && s.ok;
                cpuMs[i].push_back(s.cpuMs);
                latencyMs[i].push_back(s.latencyMs);
                fps[i].push_back(s.fps);
                cpuPerWall[i].push_back(s.cpuPerWall);
            }
        }
    }
    double Fps(size_t i) const { return qo_bench::Median(fps[i]); }
    double CpuPerWall(size_t i) const { return qo_bench::Median(cpuPerWall[i]); }
};

constexpr int kRounds = 5;
const Setting kDefault{}, kPassive{true};

// The default and passive settings, and the previous release's default when one is named.
std::vector<Setting> DefaultPassiveAndPrevious() {
    std::vector<Setting> settings{kDefault, kPassive};
    if (const char* previous = std::getenv("QO_PREVIOUS_BENCH")) settings.push_back(Setting{false, nullptr, 0, previous});
    return settings;
}

// Counters "<what>_default", "<what>_passive" (and "<what>_previous") of one figure of the
// settings above, with "x_<what>" = default / passive (and "x_<what>_previous").
void Compare(benchmark::State& state, const std::string& what, const std::vector<std::vector<double>>& runs) {
    static const char* const kNames[] = {"default", "passive", "previous"};
    for (size_t i = 0; i < runs.size(); ++i) state.counters[what + "_" + kNames[i]] = qo_bench::Median(runs[i]);
    state.counters["x_" + what] = qo_bench::Median(runs[0]) / qo_bench::Median(runs[1]);
    if (runs.size() > 2) state.counters["x_" + what + "_previous"] = qo_bench::Median(runs[0]) / qo_bench::Median(runs[2]);
}

void BM_PacedIdle(benchmark::State& state) {
    for (auto _ : state) {
        const Alternation a(DefaultPassiveAndPrevious(), true, 90, kRounds);
        if (!a.ok) return state.SkipWithError("a stream failed");
        Compare(state, "cpu_ms", a.cpuMs);
        Compare(state, "lat_ms", a.latencyMs);
    }
}

void BM_BusyMachine(benchmark::State& state) {
    for (auto _ : state) {
        const BusyMachine load;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const Alternation back(DefaultPassiveAndPrevious(), false, 60, kRounds);
        const Alternation paced(DefaultPassiveAndPrevious(), true, 60, kRounds);
        if (!back.ok || !paced.ok) return state.SkipWithError("a stream failed");
        Compare(state, "fps", back.fps);
        Compare(state, "fps_paced", paced.fps);
    }
}

void BM_FourAgainstOne(benchmark::State& state) {
    if (qo_test::UsableCpus() < 4) return state.SkipWithError("needs four processors");
    for (auto _ : state) {
        const Alternation a({Setting{false, nullptr, 4}, Setting{false, nullptr, 1}, Setting{true, nullptr, 4},
                             Setting{true, nullptr, 1}},
                            false, 40, kRounds);
        if (!a.ok) return state.SkipWithError("a stream failed");
        state.counters["fps_four_default"] = a.Fps(0);
        state.counters["fps_one_default"] = a.Fps(1);
        state.counters["x_four_default"] = a.Fps(0) / a.Fps(1);
        state.counters["fps_four_passive"] = a.Fps(2);
        state.counters["fps_one_passive"] = a.Fps(3);
        state.counters["x_four_passive"] = a.Fps(2) / a.Fps(3);
    }
}

void BM_ThreadLimit(benchmark::State& state) {
    for (auto _ : state) {
        const Alternation a({Setting{false, "1"}, Setting{false, "2"}}, false, 60, 3);
        if (!a.ok) return state.SkipWithError("a stream failed");
        state.counters["cpu_per_wall_1"] = a.CpuPerWall(0);
        state.counters["cpu_per_wall_2"] = a.CpuPerWall(1);
        state.counters["fps_1"] = a.Fps(0);
        state.counters["fps_2"] = a.Fps(1);
    }
}

}  // namespace

BENCHMARK(BM_PacedIdle)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_BusyMachine)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_FourAgainstOne)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ThreadLimit)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--stream") == 0) {
        return StreamInChild(std::strcmp(argv[2], "paced") == 0, std::atoi(argv[3]));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
