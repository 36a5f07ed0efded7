#include "base/team_size.h"

#include <omp.h>

namespace qo {

int TeamSize() noexcept {
    const int half = omp_get_num_procs() / 2;
    return half < 1 ? 1 : half;
}

}  // namespace qo
