// One pixel loop for a vector op and its scalar twin: each op type has kLanes and
// operator()(int i) handling elements i .. i + kLanes - 1 with the same rule.
#pragma once

#include "qo_namespaces.h"

namespace NAMESPACE_CORR {

// Runs `op` over [i, end) in steps of Op::kLanes and returns the first index it did not reach,
// so the scalar tail starts exactly where the vector part stopped.
template <class Op>
int Sweep(int i, int end, Op op) {
    for (; i + Op::kLanes <= end; i += Op::kLanes) op(i);
    return i;
}

}  // namespace NAMESPACE_CORR
