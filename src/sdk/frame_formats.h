// Format utilities for raw bursts and output images of the frame entry. Each works on
// caller-owned memory only, takes no lock and returns a runtime status: 0 done, 3 invalid
// argument (refused before anything is written).
//
// Raw burst layout: n sub-frames back to back, each `height` rows of `width` 16-bit samples
// followed by one embedded line of `width` samples; n follows from the frame work mode
// (SubFramesPerRawFrame). The embedded line carries the sensor's 116-byte embedded-data record,
// one byte per sample as the sensor sends it, packed into the line's first 116 bytes by
// FormatFrameData; ReduceResolution expects the packed form.
#pragma once

#include <cstdint>

namespace QoSdk {

// Sub-frames per raw frame of a frame work mode: 4 for 1 and 10; 5 for 2, 3 and 11; 7 for 7, 8
// and 9; 0 for every other mode.
uint32_t SubFramesPerRawFrame(uint32_t subWorkMode);

// Zeroes every depth sample i < `pixels` whose confidence byte i is below `threshold`. Refused:
// a null plane, depth smaller than 2 x `pixels` bytes or confidence smaller than `pixels` bytes.
int FmtDepthByConfid(uint16_t* depth, uint64_t depthBytes, const uint8_t* conf, uint64_t confBytes, uint64_t pixels,
                     uint8_t threshold);

// Unpacks MIPI CSI-2 RAW10: each 5-byte group b0..b4 gives the samples (b0 << 2) | (b4 & 3),
// (b1 << 2) | ((b4 >> 2) & 3), (b2 << 2) | ((b4 >> 4) & 3), (b3 << 2) | (b4 >> 6). Refused: null
// buffers, `srcBytes` x 16 != `dstBytes` x 10, or `srcBytes` not a multiple of 5.
int Convert10BitCSI2To16Bit(const uint8_t* src, uint32_t srcBytes, uint16_t* dst, uint32_t dstBytes);

// Keeps every second (binning mode 3) or fourth (mode 4) pixel of every second or fourth row of
// each sub-frame of a raw burst; any other mode logs an error and copies with step 1. The
// output sub-frame is (width / s) x (height / s) pixels plus its embedded line, which takes the
// first width / s bytes of the input line; in that packed record x_step and y_step become s and
// x_size and y_size are divided by s (when the copied bytes hold those fields). Source and
// destination must not overlap. Refused: null buffers, `srcBytes` != width x 2 x (height + 1) x n,
// `dstBytes` != n x 2 x (width / s) x (height / s + 1).
int ReduceResolution(const uint16_t* src, uint32_t srcBytes, uint32_t width, uint32_t height, uint16_t* dst,
                     uint32_t dstBytes, uint32_t binningMode, uint32_t subWorkMode);

// In place: byte-swaps every sample when `byteSwap`, then shifts it left by 2 for pixel format 4
// or 0 for format 8 (any other format logs an error and uses 0); then packs each sub-frame's
// embedded line: sample j (j < 116 and j < width) is shifted back right and its low byte goes to
// byte j of the line. Refused: a null burst, `bytes` != width x 2 x (height + 1) x n.
int FormatFrameData(uint16_t* burst, uint32_t bytes, uint32_t width, uint32_t height, bool byteSwap,
                    uint32_t pixelFormat, uint32_t subWorkMode);

}  // namespace QoSdk
