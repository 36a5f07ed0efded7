// Post-processing defaults that several layers write down: the post-processing library's own
// default record and its replacement for an out-of-range level, the runtime's built-in key
// default and the caller settings it starts from, and the camera's default "ConfigAlgorithm.json".
// They live here, below all of them, so that they cannot drift apart.
#pragma once

namespace qo {

// Spatial denoise level of depth (1 to 5; 0 is off).
inline constexpr int kDefaultSDenoiseLevelDepth = 3;

}  // namespace qo
