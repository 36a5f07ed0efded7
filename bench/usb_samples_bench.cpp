// Conversion of one 640 x 480 USB image into staging samples, against a memcpy of the same
// output bytes in the same run: the vector conversions should stay within a small factor of it.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "usb_samples.h"

namespace {

constexpr size_t kSamples = 640 * 480;

void BM_UsbMemcpyBaseline(benchmark::State& state) {
    std::vector<uint8_t> src(2 * kSamples, 0x5A), dst(2 * kSamples);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), dst.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * dst.size()));
}
BENCHMARK(BM_UsbMemcpyBaseline);

// Argument: bit width (8 one byte per sample, otherwise two).
void BM_UsbConvert(benchmark::State& state) {
    const int bits = static_cast<int>(state.range(0));
    const int bpp = bits > 8 ? 2 : 1;
    std::vector<uint8_t> src(kSamples * bpp, 0x5A), dst(2 * kSamples);
    for (auto _ : state) {
        Velmora::ConvertUsbSamples(src.data(), dst.data(), static_cast<int>(kSamples), bits, bpp);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * dst.size()));
}
BENCHMARK(BM_UsbConvert)->Arg(8)->Arg(10)->Arg(12)->Arg(16);

}  // namespace
