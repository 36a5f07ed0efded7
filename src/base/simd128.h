// 128-bit universal intrinsics. Kernels use only the fixed-width types (v_uint16x8, v_int16x8,
// v_int32x4, v_uint32x4, v_float32x4): the width-varying ones grow to 16 lanes under AVX2 and
// would break the 8-pixel block layout of the buffers. No OpenCV routine is called.
#pragma once

#include <opencv2/core/hal/intrin.hpp>

#if !CV_SIMD128
#error "libqo4c needs 128-bit universal intrinsics (SSE2 or NEON)"
#endif
