// Which lanes a depth kernel runs on. kVector is the library's way: vector blocks, then one
// lane for the rest; kScalarOnly runs every pixel on one lane, the rule the vector blocks
// must reproduce (tests compare the two).
#pragma once

namespace qo::lanes {

enum class LanePath { kVector, kScalarOnly };

}  // namespace qo::lanes
