/*
 * Picks the OpenMP team size from a thread-local override, where 0 means unset, else from the
 * processor count.
 */
#include "base/team_size.h"

#include <omp.h>

namespace qo {

namespace {
thread_local int tTeam = 0;
}  // namespace

int TeamSize() noexcept {
    if (tTeam >= 1) return tTeam;
    const int half = omp_get_num_procs() / 2;
    return half < 1 ? 1 : half;
}

void SetTeamSizeForThisThread(int team) noexcept { tTeam = team < 1 ? 0 : team; }

}  // namespace qo
