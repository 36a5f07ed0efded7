// Board-specific routines that turn one dequeued V4L2 buffer into 16-bit samples appended to the
// staging buffer. Every routine writes whole rows of `width` samples (2 x width bytes), reads no
// byte at or past src.size() (the bytes used) and never writes past staging.size(): when the
// next row would not fit it stops and reports false, leaving what it wrote so far.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "camera_types.h"

namespace Velmora {

struct UnpackLayout {
    int width = 0;              // samples per row
    int height = 0;             // rows of the sensor frame (cameraInfo height)
    std::size_t stride = 0;     // source bytes from one row to the next (bytesperline)
    std::size_t bufferLength = 0;  // length of the mapped buffer
};

// src: the buffer's bytes used; *pos: byte offset in staging where the next row goes, advanced.
using UnpackRoutine = bool (*)(std::span<const uint8_t> src, std::span<uint8_t> staging, std::size_t* pos,
                               const UnpackLayout& layout);

// Rows of 2 x width bytes from rows `stride` apart (a plain copy when there is no padding).
bool unpackCopy(std::span<const uint8_t> src, std::span<uint8_t> staging, std::size_t* pos, const UnpackLayout& layout);
// Xavier capture: widths that are a multiple of 32 are copied; other widths arrive as chunks of
// 4 x width bytes, each holding two rows: A = [0, 2w-32) + [4w-64, 4w-32), B = [2w-32, 4w-32).
bool unpackXavier(std::span<const uint8_t> src, std::span<uint8_t> staging, std::size_t* pos, const UnpackLayout& layout);
// Nano capture: an unpadded buffer (width x height x 2 == buffer length) is taken as on Xavier;
// otherwise rows sit on 64-byte boundaries (or the driver's larger stride).
bool unpackNano(std::span<const uint8_t> src, std::span<uint8_t> staging, std::size_t* pos, const UnpackLayout& layout);
// Orin capture: 12-bit samples in the high bits of 16; every sample is shifted right by 4.
bool unpackOrin(std::span<const uint8_t> src, std::span<uint8_t> staging, std::size_t* pos, const UnpackLayout& layout);
// Pi 5 packed 12-bit: bytes b0 b1 b2 give (b0 << 4) | (b2 & 0xF) and (b1 << 4) | (b2 >> 4); each
// packed row of floor(1.5 w) bytes is padded to the stride (a multiple of 16 bytes).
bool unpackPi5(std::span<const uint8_t> src, std::span<uint8_t> staging, std::size_t* pos, const UnpackLayout& layout);

UnpackRoutine unpackRoutineFor(BoardType board);

// Source bytes per row a board's capture delivers when the driver reports none larger: packed
// rows of the Pi 5 padded to 16 bytes, 2 x width elsewhere.
std::size_t minimumStride(BoardType board, int width);

}  // namespace Velmora
