// Raw-burst utilities over any geometry: the first bytes choose frame work mode, binning mode,
// pixel format, byte swap and width, the rest is the burst (as many whole sub-frames as it holds,
// or the wrong size when asked). Nothing may be read or written outside the buffers.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "logger.h"
#include "sdk/frame_formats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Silent: a log line carries the time, which would make the coverage, and with it the inputs
    // a fixed seed tries, depend on the clock.
    static const bool quiet = (Logger::GetInstance().SetLogLevel("off", true), true);
    (void)quiet;
    if (size < 6) return 0;
    const uint32_t subWorkMode = data[0] % 13;
    const uint32_t binning = data[1] % 6;
    const uint32_t format = (data[2] & 3) == 0 ? 4 : (data[2] & 3) == 1 ? 8 : 16;
    const bool swap = data[2] & 4;
    const bool wrongSize = data[2] & 8;
    const uint32_t width = 1 + ((data[3] | data[4] << 8) % 700);
    data += 5;
    size -= 5;

    const uint32_t n = QoSdk::SubFramesPerRawFrame(subWorkMode);
    const size_t samples = size / 2;
    const uint32_t rows = n == 0 ? 1 : static_cast<uint32_t>(samples / (size_t{width} * n));
    const uint32_t height = rows == 0 ? 0 : rows - 1;
    std::vector<uint16_t> burst(size_t{width} * (height + 1) * n + 1);
    std::memcpy(burst.data(), data, std::min(size, (burst.size() - 1) * 2));
    const auto bytes = static_cast<uint32_t>((burst.size() - 1) * 2 + (wrongSize ? 2 : 0));

    QoSdk::FormatFrameData(burst.data(), bytes, width, height, swap, format, subWorkMode);

    const uint32_t shift = binning == 3 ? 1 : binning == 4 ? 2 : 0;
    std::vector<uint16_t> out(size_t{n} * (width >> shift) * ((height >> shift) + 1) + 1);
    QoSdk::ReduceResolution(burst.data(), bytes, width, height, out.data(),
                            static_cast<uint32_t>((out.size() - 1) * 2), binning, subWorkMode);

    std::vector<uint16_t> unpacked(size / 5 * 4 + 1);
    QoSdk::Convert10BitCSI2To16Bit(data, static_cast<uint32_t>(size / 5 * 5 + (wrongSize ? 1 : 0)), unpacked.data(),
                                   static_cast<uint32_t>(size / 5 * 8));
    return 0;
}
