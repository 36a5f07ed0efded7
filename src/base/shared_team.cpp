#include "base/shared_team.h"

#include "base/processor_load.h"

#include <fcntl.h>
#include <omp.h>
#include <pthread.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace qo {

namespace {

thread_local bool tOptedIn = false;
thread_local bool tInBand = false;

using Clock = std::chrono::steady_clock;
using Nanos = std::chrono::nanoseconds;

// How long a helper spins for the next run. A frame's regions come in the same order every
// frame, so the gap that followed a region last time predicts the gap that follows it now: a
// helper spins through a gap that was short (the next region of the same frame) and sleeps at
// once through one that was long (serial work between regions, the frame's last region before
// the camera's next burst), so a stream at a camera's rate pays no processor time for spinning
// through its idle time. Past kLongGap a gap costs more to spin through, on every helper, than
// the wake-up it saves: a 640 x 480 frame of the runtime has about 22 runs, most gaps under
// 10 us, about five of 50 to 150 us and three of 150 to 300 us.
constexpr Nanos kLongGap = std::chrono::microseconds(100);
// A region not seen before (or whose last gap is not known yet) gets this much.
constexpr Nanos kFirstSpin = std::chrono::microseconds(50);
// Threads waiting inside a run (the caller for the helpers' bands, bands at a barrier) wait
// for work already under way, and spin at most this long.
constexpr Nanos kRunSpin = std::chrono::microseconds(1000);
// Spinning on oversubscribed processors only takes turns from the threads doing work (ours or
// other programs'), so nobody spins for kBusyFor once other programs leave fewer of this
// process's processors free than a run wants (counted every kLookEvery over the processors the
// process may use, base/processor_load.h), or a spinning thread finds kPreempted gone between two
// looks at the clock (it lost its processor to another thread). Nor do runs take more threads
// than the processors other programs leave free: a band's thread that shares its processor loses
// it for a whole time slice now and then, and the run waits for it (a chain of short regions on
// every processor of a machine kept busy ran at a quarter of its rate on the caller alone).
constexpr Nanos kPreempted = std::chrono::microseconds(200);
constexpr Nanos kBusyFor = std::chrono::milliseconds(200);
constexpr Nanos kLookEvery = std::chrono::milliseconds(50);

inline void Pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

int64_t Now() noexcept { return Clock::now().time_since_epoch().count(); }

// OMP_WAIT_POLICY=passive asks that threads waiting for work do not spin; the team honours it.
bool SpinAllowed() {
    const char* policy = std::getenv("OMP_WAIT_POLICY");
    return policy == nullptr || strcasecmp(policy, "passive") != 0;
}

// Nanoseconds the team's threads have spent spinning, all together.
std::atomic<int64_t> gSpunNs{0};

// The processors other programs leave free.
FreeProcessorGauge& Gauge() noexcept {
    static FreeProcessorGauge gauge(kLookEvery.count(), &gSpunNs);
    return gauge;
}

// Where the team's threads wait. Each wait spins for at most the time it is given while the
// processors are not oversubscribed, then sleeps in std::atomic's wait (a futex).
class Waiting {
public:
    // For the caller about to start a run of up to `bands` threads: how many the processors
    // that other programs leave free can take (at least 1), and no spinning for a while when
    // they are fewer than `bands` (or than the processors the process may use, if fewer).
    int Look(int bands) noexcept {
        const int64_t now = Now();
        int usable = 1;
        const int free = Gauge().Free(now, &usable);
        if (free < std::min(bands, usable)) busyUntil_.store(now + kBusyFor.count(), std::memory_order_relaxed);
        return std::clamp(free, 1, bands);
    }

    // Returns once word != seen, or at once when it is not seen now. Whoever changes the word
    // notifies it afterwards; the standard library skips the system call when nobody sleeps.
    template <class Done>
    void Until(const std::atomic<uint32_t>& word, Nanos spin, Done done) noexcept {
        if (done()) return;
        if (spin_ && spin.count() > 0 && Now() >= busyUntil_.load(std::memory_order_relaxed)) {
            int64_t last = Now();
            const int64_t until = last + spin.count();
            // Time spent spinning is this process's but no work: the look at the load counts it
            // as taken, or spinning would make the processors seem free.
            const Spun counted(last);
            for (;;) {
                for (int i = 0; i < 64; ++i) {
                    if (done()) return;
                    Pause();
                }
                const int64_t now = Now();
                if (now - last > kPreempted.count()) {
                    busyUntil_.store(now + kBusyFor.count(), std::memory_order_relaxed);
                    break;
                }
                if (now >= until) break;
                last = now;
            }
        }
        for (uint32_t seen = word.load(); !done(); seen = word.load()) word.wait(seen);
    }

private:
    struct Spun {
        explicit Spun(int64_t from) : from_(from) {}
        ~Spun() { gSpunNs.fetch_add(Now() - from_, std::memory_order_relaxed); }
        int64_t from_;
    };

    const bool spin_ = SpinAllowed();
    std::atomic<int64_t> busyUntil_{0};
};

// The gap that followed each region last time, by the call site of the region and of the one
// before it (a function called twice in a frame has two entries). A table with collisions:
// a wrong guess only costs a spin or a wake-up.
class GapBook {
public:
    GapBook() { std::fill(std::begin(gaps_), std::end(gaps_), -1); }

    // Notes the gap since the last run ended and returns how long the helpers should spin
    // after the run that starts now (`band` names its call site).
    Nanos Start(BandFunction band) noexcept {
        const int64_t now = Now();
        if (lastEnd_ != 0) gaps_[key_] = now - lastEnd_;
        key_ = (reinterpret_cast<uintptr_t>(band) * 31 + reinterpret_cast<uintptr_t>(lastBand_)) % kEntries;
        lastBand_ = band;
        const int64_t expected = gaps_[key_];
        if (expected < 0) return kFirstSpin;
        return expected > kLongGap.count() ? Nanos(0) : std::min(Nanos(2 * expected), kLongGap);
    }
    void End() noexcept { lastEnd_ = Now(); }

private:
    static constexpr std::size_t kEntries = 251;
    int64_t gaps_[kEntries];
    std::size_t key_ = 0;
    BandFunction lastBand_ = nullptr;
    int64_t lastEnd_ = 0;
};

// Threads an OpenMP region of the calling thread could have: the processors it may use, within
// OMP_THREAD_LIMIT and the cgroup's processor quota.
int TeamLimit() {
    int usable = 1;
    Gauge().Free(Now(), &usable);
    return std::max(1, std::min({omp_get_num_procs(), omp_get_thread_limit(), usable}));
}

class Team {
public:
    explicit Team(int helpers) : slots_(std::make_unique<Slot[]>(std::max(helpers, 1))) {
        // Fewer helpers than asked for when the system refuses threads.
        try {
            for (; helpers_ < helpers; ++helpers_) slots_[helpers_].thread = std::thread([this, i = helpers_] { Help(i); });
        } catch (const std::exception&) {
        }
    }

    int Bands() const noexcept { return helpers_ + 1; }

    bool TryRun(int wanted, BandFunction band, void* context, BandsRun how) {
        int bands = std::min(wanted, Bands());
        if (bands < 2 || closing_.load(std::memory_order_relaxed) || busy_.exchange(true, std::memory_order_acquire))
            return false;
        // As many threads as there are free processors: bands in any order keep their number and
        // the caller runs those of the helpers it does not wake; bands that meet at a barrier
        // need a thread each, so there are fewer of them.
        const int threads = waiting_.Look(bands);
        if (how == BandsRun::kTogether) bands = threads;
        if (closing_.load() || bands < 2) {  // closed while this caller took the flag, or no team
            busy_.store(false, std::memory_order_release);
            return false;
        }
        band_ = band;
        context_ = context;
        bands_ = bands;
        spinAfter_.store(gaps_.Start(band).count(), std::memory_order_relaxed);
        left_.store(static_cast<uint32_t>(bands - 1));
        arrived_.store(0);
        ++runs_;
        for (int i = 0; i + 1 < bands; ++i) {
            Slot& s = slots_[i];
            s.claimed.store(false);
            if (i + 1 >= threads) continue;
            s.go.store(runs_);
            s.go.notify_one();
        }
        std::exception_ptr thrown;
        tInBand = true;
        try {
            band(context, 0, bands);
            // A band whose helper has not woken yet (asleep, or its processor busy with other
            // work) runs here, the last first: nobody waits for a late thread.
            if (how == BandsRun::kAnyOrder) {
                for (int i = bands - 2; i >= 0; --i) {
                    if (slots_[i].claimed.exchange(true)) continue;
                    band(context, i + 1, bands);
                    left_.fetch_sub(1);
                }
            }
        } catch (...) {
            thrown = std::current_exception();
            for (int i = bands - 2; i >= 0; --i)  // bands not started stay so
                if (!slots_[i].claimed.exchange(true)) left_.fetch_sub(1);
        }
        tInBand = false;
        // The helpers still read this run's data until they are done.
        waiting_.Until(left_, kRunSpin, [this] { return left_.load() == 0; });
        gaps_.End();
        busy_.store(false, std::memory_order_release);
        if (thrown) std::rethrow_exception(thrown);
        return true;
    }

    // Sense-reversing: the last band to arrive starts the next phase and wakes the sleepers.
    void Barrier() noexcept {
        const uint32_t phase = phase_.load();
        if (arrived_.fetch_add(1) + 1 == static_cast<uint32_t>(bands_)) {
            arrived_.store(0);
            phase_.fetch_add(1);
            phase_.notify_all();
            return;
        }
        waiting_.Until(phase_, kRunSpin, [&] { return phase_.load() != phase; });
    }

    // A child of fork has none of the threads: it never runs on the team, nor joins it.
    void Forked() noexcept {
        forked_ = true;
        closing_.store(true);
    }

    // At exit: no run starts from now on (callers run their bands inline); once the run in
    // progress, if any, has finished, the helpers are woken and joined. The object itself stays,
    // for callers that come later still.
    void Close() noexcept {
        // A band that ends the process holds the run it is in: its helpers end with it.
        if (closing_.exchange(true) || forked_ || tInBand) return;
        while (busy_.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
        stopping_.store(true);
        for (int i = 0; i < helpers_; ++i) {
            slots_[i].go.fetch_add(1);
            slots_[i].go.notify_one();
        }
        for (int i = 0; i < helpers_; ++i) slots_[i].thread.join();
    }

private:
    struct alignas(64) Slot {
        std::atomic<uint32_t> go{0};     // number of the last run this helper was asked into
        std::atomic<bool> claimed{true};  // its band of the run has been taken, by it or the caller
        std::thread thread;
    };

    void Help(int index) {
        tInBand = true;  // a helper runs nothing but bands
        Slot& s = slots_[index];
        uint32_t done = 0;
        Nanos spin = kFirstSpin;
        for (;;) {
            waiting_.Until(s.go, spin, [&] { return s.go.load() != done; });
            done = s.go.load();
            if (stopping_.load()) return;
            // Claimed before the run's data is read: a helper that wakes late may find its band
            // run already, or (its slot cleared again) the band of a later run.
            if (s.claimed.exchange(true)) continue;
            band_(context_, index + 1, bands_);
            spin = Nanos(spinAfter_.load(std::memory_order_relaxed));
            if (left_.fetch_sub(1) == 1) left_.notify_one();
        }
    }

    int helpers_ = 0;
    std::unique_ptr<Slot[]> slots_;
    Waiting waiting_;
    std::atomic<bool> busy_{false};
    std::atomic<bool> closing_{false};
    std::atomic<bool> stopping_{false};
    bool forked_ = false;
    // The run in progress, written before the helpers' `go` and read after it.
    BandFunction band_ = nullptr;
    void* context_ = nullptr;
    int bands_ = 0;
    uint32_t runs_ = 0;
    GapBook gaps_;                           // the caller's, under busy_
    std::atomic<int64_t> spinAfter_{0};      // nanoseconds the helpers spin after this run
    alignas(64) std::atomic<uint32_t> left_{0};  // helpers of the run not yet finished
    alignas(64) std::atomic<uint32_t> arrived_{0};
    std::atomic<uint32_t> phase_{0};
};

// Never destroyed, so no caller, however late at exit, finds it gone: at exit it is closed
// (its threads joined) and callers run their bands inline from then on.
alignas(Team) unsigned char gTeamMemory[sizeof(Team)];
Team* gTeam = nullptr;
std::once_flag gTeamOnce;

Team* TheTeam() {
    std::call_once(gTeamOnce, [] {
        gTeam = new (gTeamMemory) Team(TeamLimit() - 1);
        pthread_atfork(nullptr, nullptr, [] { gTeam->Forked(); });
        std::atexit([] { gTeam->Close(); });
    });
    return gTeam;
}

}  // namespace

SharedTeamScope::SharedTeamScope() noexcept : before_(tOptedIn) { tOptedIn = true; }
SharedTeamScope::~SharedTeamScope() { tOptedIn = before_; }

bool SharedTeamIsMine() noexcept { return tOptedIn && !tInBand; }

bool InSharedTeamBand() noexcept { return tInBand; }

int SharedTeamBands() noexcept { return TheTeam()->Bands(); }

bool TryRunSharedTeam(int wanted, BandFunction band, void* context, BandsRun how) {
    if (!SharedTeamIsMine() || wanted < 2) return false;
    return TheTeam()->TryRun(wanted, band, context, how);
}

void SharedTeamBarrier() noexcept {
    if (tInBand) TheTeam()->Barrier();
}

}  // namespace qo
