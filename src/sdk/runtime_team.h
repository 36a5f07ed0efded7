// Team of the runtime's parallel work. One frame is in flight, so the frame entry, the two stages
// and the frame exit take turns: whichever runs may use every processor its thread may use,
// while the threads of the others wait.
#pragma once

#include <omp.h>

#include <algorithm>
#include <cstdint>

#include "base/shared_team.h"
#include "base/team_size.h"

namespace QoSdk {

// Processors the calling thread may use, at least 1.
inline int32_t RuntimeTeam() { return std::max(1, omp_get_num_procs()); }

// While it lives, every parallel region the thread starts uses the runtime's team: the
// libraries' own regions (which otherwise take half the processors) and those without a team
// of their own. For the workers, whose threads run nothing else. Their row loops and bands run
// on the process's shared team (base/shared_team.h), which both workers and the frame entry use
// in turn, so each region starts on threads still awake from the last, whichever stage ran it.
class RuntimeTeamScope {
public:
    RuntimeTeamScope() {
        omp_set_num_threads(team_);
        qo::SetTeamSizeForThisThread(team_);
    }
    ~RuntimeTeamScope() { qo::SetTeamSizeForThisThread(0); }
    RuntimeTeamScope(const RuntimeTeamScope&) = delete;
    RuntimeTeamScope& operator=(const RuntimeTeamScope&) = delete;

private:
    const int32_t team_ = RuntimeTeam();
    const qo::SharedTeamScope shared_;
};

}  // namespace QoSdk
