/*
 * Picks, by board type, the routine that turns a captured buffer into 16-bit samples, and supplies
 * those routines. They keep no state between calls: the caller's *pos carries the write position,
 * so successive buffers append to one staging area. Room is tested before each write and *pos
 * moves only after it, so on false it still marks the end of the last complete piece. The Nano
 * routine hands unpadded buffers to the Xavier one, which in turn leaves the widths it need not
 * reorder to the plain copy.
 */
#include "csi_unpack.h"

#include <algorithm>
#include <cstring>

namespace Velmora {

namespace {

// Rounds up to a multiple of `to`, which must not be zero: 80 to 64 gives 143 / 64 * 64 = 128.
constexpr std::size_t roundUp(std::size_t v, std::size_t to) { return (v + to - 1) / to * to; }

std::size_t rowBytes(const UnpackLayout& layout) { return 2 * static_cast<std::size_t>(std::max(layout.width, 0)); }

// The position is checked first because the subtraction is unsigned and would wrap to a huge free
// space if pos lay past the end.
bool fits(std::span<uint8_t> staging, std::size_t pos, std::size_t bytes) {
    return pos <= staging.size() && bytes <= staging.size() - pos;
}

// Rows of `row` bytes taken every `stride` bytes, for as long as a whole row lies inside src.
bool copyRows(std::span<const uint8_t> src, std::span<uint8_t> staging, std::size_t* pos, std::size_t row,
              std::size_t stride) {
    // Without this, a zero row with a zero stride would never advance the loop.
    if (row == 0) return true;
    stride = std::max(stride, row);
    // The last row needs only its own bytes, not its padding. A shorter remainder is dropped and
    // the result is still true.
    for (std::size_t off = 0; off + row <= src.size(); off += stride) {
        if (!fits(staging, *pos, row)) return false;
        std::memcpy(staging.data() + *pos, src.data() + off, row);
        *pos += row;
    }
    return true;
}

void putSample(std::span<uint8_t> staging, std::size_t at, uint16_t v) { std::memcpy(staging.data() + at, &v, 2); }

}  // namespace

bool unpackCopy(std::span<const uint8_t> src, std::span<uint8_t> staging, std::size_t* pos, const UnpackLayout& layout) {
    const std::size_t row = rowBytes(layout);
    if (layout.stride > row) return copyRows(src, staging, pos, row, layout.stride);
    // Unpadded: the bytes used go over as they are.
    if (!fits(staging, *pos, src.size())) return false;
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!src.empty()) std::memcpy(staging.data() + *pos, src.data(), src.size());
    *pos += src.size();
    return true;
}

bool unpackXavier(std::span<const uint8_t> src, std::span<uint8_t> staging, std::size_t* pos, const UnpackLayout& layout) {
    const std::size_t w = static_cast<std::size_t>(std::max(layout.width, 0));
    // Widths below 16 cannot hold the interleave (its pieces would start before the chunk).
    if (w % 32 == 0 || w < 16) return unpackCopy(src, staging, pos, layout);
    const std::size_t chunk = 4 * w;
    const std::size_t headA = 2 * w - 32;
    for (std::size_t off = 0; off + chunk <= src.size(); off += chunk) {
        if (!fits(staging, *pos, chunk)) return false;
        const uint8_t* c = src.data() + off;
        uint8_t* out = staging.data() + *pos;
        std::memcpy(out, c, headA);                      // row A, head
        std::memcpy(out + headA, c + 4 * w - 64, 32);    // row A, tail
        std::memcpy(out + 2 * w, c + headA, 2 * w);      // row B
        *pos += chunk;
    }
    return true;
}

bool unpackNano(std::span<const uint8_t> src, std::span<uint8_t> staging, std::size_t* pos, const UnpackLayout& layout) {
    const std::size_t row = rowBytes(layout);
    // The mapped length, not the bytes used, tells the two layouts apart: 40 x 30 samples are
    // unpadded at exactly 2400 bytes.
    if (row * static_cast<std::size_t>(std::max(layout.height, 0)) == layout.bufferLength) {
        return unpackXavier(src, staging, pos, layout);
    }
    // At width 40 a row has 80 bytes, so a reported stride of 80 is raised to 128.
    return copyRows(src, staging, pos, row, std::max(layout.stride, roundUp(row, 64)));
}

bool unpackOrin(std::span<const uint8_t> src, std::span<uint8_t> staging, std::size_t* pos, const UnpackLayout& layout) {
    const std::size_t w = static_cast<std::size_t>(std::max(layout.width, 0));
    const std::size_t row = 2 * w;
    if (row == 0) return true;
    const std::size_t stride = std::max(layout.stride, row);
    for (std::size_t off = 0; off + row <= src.size(); off += stride) {
        if (!fits(staging, *pos, row)) return false;
        // Source (the mapped buffer) and staging never overlap; the plain loop vectorises.
        const uint8_t* in = src.data() + off;
        uint8_t* out = staging.data() + *pos;
        for (std::size_t i = 0; i < w; ++i) {
            uint16_t v;
            // Copying through a local avoids any alignment demand on the source row; 0xABC0 then
            // becomes 0x0ABC.
            std::memcpy(&v, in + 2 * i, 2);
            v = static_cast<uint16_t>(v >> 4);
            std::memcpy(out + 2 * i, &v, 2);
        }
        *pos += row;
    }
    return true;
}

bool unpackPi5(std::span<const uint8_t> src, std::span<uint8_t> staging, std::size_t* pos, const UnpackLayout& layout) {
    const std::size_t w = static_cast<std::size_t>(std::max(layout.width, 0));
    if (w == 0) return true;
    const std::size_t packed = w * 3 / 2;
    const std::size_t stride = std::max(layout.stride, roundUp(packed, 16));
    for (std::size_t off = 0; off + packed <= src.size(); off += stride) {
        if (!fits(staging, *pos, 2 * w)) return false;
        const uint8_t* in = src.data() + off;
        std::size_t at = *pos;
        for (std::size_t i = 0; i + 1 < w; i += 2, in += 3, at += 4) {
            // Bytes 0x12 0x34 0x56 give 0x126 here and 0x345 on the next line.
            putSample(staging, at, static_cast<uint16_t>((in[0] << 4) | (in[2] & 0x0F)));
            putSample(staging, at + 2, static_cast<uint16_t>((in[1] << 4) | (in[2] >> 4)));
        }
        // The loop has left `in` and `at` at the unpaired sample: width 5 packs into 7 bytes, two
        // pairs use 6, and the seventh supplies the high eight bits.
        if (w % 2 != 0) putSample(staging, at, static_cast<uint16_t>(in[0] << 4));  // odd width: no low nibble
        *pos += 2 * w;
    }
    return true;
}

UnpackRoutine unpackRoutineFor(BoardType board) {
    switch (board) {
    case BoardType::JETSON_NANO: return unpackNano;
    case BoardType::JETSON_XAVIER: return unpackXavier;
    case BoardType::JETSON_ORIN: return unpackOrin;
    case BoardType::RASPBERRY_PI_5: return unpackPi5;
    default: return unpackCopy;
    }
}

std::size_t minimumStride(BoardType board, int width) {
    const std::size_t w = static_cast<std::size_t>(std::max(width, 0));
    // For width 100 this is 150 rounded up to 160 on the Pi 5 and 200 elsewhere. The Nano's
    // 64-byte padding is not included, as unpackNano applies it itself.
    return board == BoardType::RASPBERRY_PI_5 ? roundUp(w * 3 / 2, 16) : 2 * w;
}

}  // namespace Velmora
