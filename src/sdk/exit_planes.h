// The planes of a frame on their way out of the runtime, after post-processing: depth counts to
// whole millimetres, the planes copied into the result frame, and the caller's float planes.
// Every pixel goes by one rule (a vector lane and the one-value tail give the same bits, and
// every 16-bit and 8-bit value is exact in a float), so the one pass gives the bytes of the
// separate steps whatever its team and wherever its bands end. Targets must not overlap sources.
#pragma once

#include <cstdint>

namespace QoSdk {

// Converts depth counts to whole millimetres in place: trunc(count x unit), saturated at 65535;
// a unit that is negative or not a number gives 0.
void DepthCountsToMillimetres(uint16_t* depth, uint64_t pixels, float unitMM);

// Every value as a float.
void WidenToFloat(const uint16_t* from, float* to, uint64_t n);
void WidenToFloat(const uint8_t* from, float* to, uint64_t n);

// The caller's float planes of one frame.
struct FloatPlanes {
    float* depth;
    float* amp;
    float* conf;
};

// Sources and targets of the pass. A null target is not written; depth is converted only with
// its target.
struct ExitPlanes {
    const uint16_t* depth;  // counts
    const uint16_t* gray;
    const uint16_t* bg;
    const uint16_t* amp;
    const uint8_t* flag;
    const uint8_t* conf;
    uint16_t* depthOut;  // millimetres
    uint16_t* grayOut;
    uint16_t* bgOut;
    uint16_t* ampOut;
    uint8_t* flagOut;
};

// One pass over `pixels` pixels in bands over a team of `team` threads (1: inline on the calling
// thread): depthOut = the millimetres of depth, the other targets copies of their sources; with
// `floats` (which needs depth, depthOut, amp and conf) also floats->depth = depthOut,
// floats->amp = amp and floats->conf = conf as floats.
void FinishPlanes(const ExitPlanes& planes, uint64_t pixels, float unitMM, const FloatPlanes* floats, int32_t team);

}  // namespace QoSdk
