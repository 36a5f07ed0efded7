// Team size of every OpenMP parallel region in libqo4c.
#pragma once

namespace qo {

// Half the processor count, at least 1. Kernels split their rows into static contiguous bands,
// so results never depend on this number.
int TeamSize() noexcept;

}  // namespace qo
