// Team size of every OpenMP parallel region in libqo4c.
#pragma once

namespace qo {

// Half the processor count, at least 1, or the team this thread asked for. Kernels split their
// rows into static contiguous bands, so results never depend on this number.
int TeamSize() noexcept;

// Every region this thread starts from now on uses a team of `team` (1: everything inline on
// this thread); 0 or less returns to the default. For a caller that knows its thread runs alone
// (the runtime's workers take turns, so each takes every processor) and for benchmarks and
// tests that compare team sizes; the libraries themselves never call it.
void SetTeamSizeForThisThread(int team) noexcept;

}  // namespace qo
