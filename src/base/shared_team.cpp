#include "base/shared_team.h"

#include <linux/futex.h>
#include <omp.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace qo {

namespace {

thread_local bool tOptedIn = false;
thread_local bool tInBand = false;

using Clock = std::chrono::steady_clock;

// How long a waiting thread spins before it sleeps: longer than the gaps between the regions of
// one frame, the hand-over from one worker to the other and the frame exit's turn on the caller's
// thread (at 200 us the team slept through some of them and a 640 x 480 chain on four
// processors ran at 1.9 times its one-processor rate instead of 2.4). Between frames of a
// stream the threads sleep after this millisecond.
constexpr std::chrono::microseconds kSpinFor{1000};

inline void Pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Sleeps while *word holds `seen`; returns at once when it does not, and may return early.
void FutexWait(std::atomic<uint32_t>& word, uint32_t seen) noexcept {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

void FutexWake(std::atomic<uint32_t>& word, int count) noexcept {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

// OMP_WAIT_POLICY=passive asks that threads waiting for work do not spin; the team honours it.
bool SpinAllowed() {
    const char* policy = std::getenv("OMP_WAIT_POLICY");
    return policy == nullptr || strcasecmp(policy, "passive") != 0;
}

// Waits until done(): spins for kSpinFor when spinning is allowed, then sleeps on `word`. Whoever
// makes done() true changes `word` first and then wakes it if `sleepers` is not 0; done() reads
// with sequential consistency, so either the waker sees the sleeper counted or the sleeper sees
// done().
template <class Done>
void SpinThenSleep(std::atomic<uint32_t>& word, std::atomic<uint32_t>& sleepers, bool spin, Done done) {
    if (done()) return;
    if (spin) {
        const auto until = Clock::now() + kSpinFor;
        for (;;) {
            for (int i = 0; i < 64; ++i) {
                if (done()) return;
                Pause();
            }
            if (Clock::now() >= until) break;
        }
    }
    for (;;) {
        const uint32_t seen = word.load();
        sleepers.fetch_add(1);
        const bool finished = done();
        if (!finished) FutexWait(word, seen);
        sleepers.fetch_sub(1);
        if (finished || done()) return;
    }
}

class Team {
public:
    explicit Team(int helpers) : helpers_(helpers), slots_(std::make_unique<Slot[]>(helpers)) {
        for (int i = 0; i < helpers_; ++i) std::thread([this, i] { Help(i); }).detach();
    }

    int Bands() const noexcept { return helpers_ + 1; }

    bool TryRun(int wanted, BandFunction band, void* context, BandsRun how) {
        const int bands = std::min(wanted, Bands());
        if (bands < 2 || forked_.load(std::memory_order_relaxed) || busy_.exchange(true, std::memory_order_acquire))
            return false;
        band_ = band;
        context_ = context;
        bands_ = bands;
        left_.store(static_cast<uint32_t>(bands - 1));
        arrived_.store(0);
        ++runs_;
        for (int i = 0; i + 1 < bands; ++i) {
            Slot& s = slots_[i];
            s.claimed.store(false);
            s.go.store(runs_);
            if (s.sleepers.load() != 0) FutexWake(s.go, 1);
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
        SpinThenSleep(left_, callerSleeping_, spin_, [this] { return left_.load() == 0; });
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
            if (barrierSleepers_.load() != 0) FutexWake(phase_, INT32_MAX);
            return;
        }
        SpinThenSleep(phase_, barrierSleepers_, spin_, [&] { return phase_.load() != phase; });
    }

    void Forked() noexcept { forked_.store(true); }

private:
    struct alignas(64) Slot {
        std::atomic<uint32_t> go{0};        // number of the last run this helper was asked into
        std::atomic<uint32_t> sleepers{0};  // 1 while the helper sleeps (or is about to) on `go`
        std::atomic<bool> claimed{true};     // its band of the run has been taken, by it or the caller
    };

    [[noreturn]] void Help(int index) {
        tInBand = true;  // a helper runs nothing but bands
        Slot& s = slots_[index];
        uint32_t done = 0;
        for (;;) {
            SpinThenSleep(s.go, s.sleepers, spin_, [&] { return s.go.load() != done; });
            done = s.go.load();
            // Claimed before the run's data is read: a helper that wakes late may find its band
            // run already, or (its slot cleared again) the band of a later run.
            if (s.claimed.exchange(true)) continue;
            band_(context_, index + 1, bands_);
            if (left_.fetch_sub(1) == 1 && callerSleeping_.load() != 0) FutexWake(left_, 1);
        }
    }

    const int helpers_;
    const bool spin_ = SpinAllowed();
    std::unique_ptr<Slot[]> slots_;
    std::atomic<bool> busy_{false};
    std::atomic<bool> forked_{false};
    // The run in progress, written before the helpers' `go` and read after it.
    BandFunction band_ = nullptr;
    void* context_ = nullptr;
    int bands_ = 0;
    uint32_t runs_ = 0;
    alignas(64) std::atomic<uint32_t> left_{0};  // helpers of the run not yet finished
    std::atomic<uint32_t> callerSleeping_{0};  // 1 while the caller sleeps on `left_`
    alignas(64) std::atomic<uint32_t> arrived_{0};
    std::atomic<uint32_t> phase_{0};
    std::atomic<uint32_t> barrierSleepers_{0};  // bands asleep on `phase_`
};

// Never destroyed: its threads sleep until the process ends, so no caller, however late at
// exit, finds it gone. A child of fork has none of its threads and takes the other road.
Team* gTeam = nullptr;
std::once_flag gTeamOnce;

Team* TheTeam() {
    std::call_once(gTeamOnce, [] {
        gTeam = new Team(std::max(1, omp_get_num_procs()) - 1);
        pthread_atfork(nullptr, nullptr, [] { gTeam->Forked(); });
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
