// One team of helper threads for the whole process, for callers whose threads take turns.
//
// An OpenMP region forks the calling thread's own pool; two threads that each start regions own
// two pools, and once the pools together hold more threads than there are processors the OpenMP
// runtime lets their threads spin only a moment before they sleep, so every short region pays
// their wake-up. The runtime's workers take turns (one frame is in flight), so they share this
// one team instead: its threads spin after a run only when the gap that followed the same region
// last time was short (the next region of the same frame), sleep at once through long gaps (the
// time between a camera's frames), and stop spinning for a while when they find their
// processors taken by other programs (counted over the processors the process may use); a run
// then takes only as many threads as there are free processors, since a band whose thread
// shares its processor holds up the whole run.
// OMP_WAIT_POLICY=passive stops the spinning, and the team has at most OMP_THREAD_LIMIT
// threads, the caller's among them.
//
// A thread uses the team only while a SharedTeamScope of its own lives; every other caller keeps
// its OpenMP regions. One run at a time: a caller that finds the team busy (a second runtime
// streaming, or a call from inside a band of a run) gets false from TryRun and runs its bands
// inline, so nobody ever waits for another caller's work. At exit the team is closed: the run in
// progress ends, the helpers are joined, and TryRun gives false from then on; the team's memory
// stays for callers that come later still. A child of fork never uses its parent's team.
#pragma once

namespace qo {

// The calling thread uses the shared team while this lives (and did before it, if it did then).
class SharedTeamScope {
public:
    SharedTeamScope() noexcept;
    ~SharedTeamScope();
    SharedTeamScope(const SharedTeamScope&) = delete;
    SharedTeamScope& operator=(const SharedTeamScope&) = delete;

private:
    bool before_;
};

// True when the calling thread opted in and is not itself running a band of the team.
bool SharedTeamIsMine() noexcept;

// True while the calling thread runs a band of a shared-team run.
bool InSharedTeamBand() noexcept;

// Bands the team can run at once for the calling thread: its helpers plus the caller, at least
// 1. Creates the team on first use, sized by the processors the calling thread may use within
// OMP_THREAD_LIMIT.
int SharedTeamBands() noexcept;

using BandFunction = void (*)(void* context, int band, int bands);

// kAnyOrder: the bands are independent, and the caller runs, after its own, every band whose
// helper has not started it yet. kTogether: every band runs on a thread of its own at the same
// time, so bands may meet at SharedTeamBarrier (and must then not throw).
enum class BandsRun { kAnyOrder, kTogether };

// Runs band(context, b, bands) for every b in [0, bands), band 0 on the calling thread, and
// returns when all have returned; bands is min(wanted, SharedTeamBands()), and for kTogether
// also at most the processors that other threads of the system leave free. False, with nothing
// run, when the team is busy or closed, the thread did not opt in, or fewer than two bands
// result. A band
// that throws on the calling thread is thrown again once the others are done. Runs never
// allocate.
bool TryRunSharedTeam(int wanted, BandFunction band, void* context, BandsRun how);

// Inside a band of a kTogether run: returns once every band of the run has reached it.
void SharedTeamBarrier() noexcept;

// The same over a callable: fn(b, bands).
template <class Fn>
bool TryRunSharedTeam(int wanted, Fn& fn, BandsRun how) {
    return TryRunSharedTeam(
        wanted, [](void* c, int b, int bands) { (*static_cast<Fn*>(c))(b, bands); },
        const_cast<void*>(static_cast<const void*>(&fn)), how);
}

}  // namespace qo
