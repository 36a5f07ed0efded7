// Correction stage over any configuration and any raw frame: the first bytes choose the region,
// binning, work modes and the frame's header, the rest is the raw frame (and a calibration block
// handed to the stage). Every sub-frame and embedded-row pointer the mapping hands to the library
// must lie inside the raw frame; a calibration block is kept only when it fits its bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fake_stage_libraries.h"
#include "logger.h"
#include "stage_setup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 12) return 0;
    static const bool quiet = (Logger::GetInstance().SetLogLevel("off", true), true);
    (void)quiet;
    static QoSdk::ImageBufferManager buffers;
    static QoSdk::AlgoShare share;
    static QoSdk::CaliAlgo stage(qo_test::kFakeCorrectionLibrary, buffers, share);

    const uint16_t w = static_cast<uint16_t>((data[0] | data[1] << 8) % 700);
    const uint16_t h = static_cast<uint16_t>((data[2] | data[3] << 8) % 520);
    const QoSdk::WorkModeConfig mode{data[4] % 10u, data[5] % 20u};
    QoSdk::TofConfig cfg = qo_test::StageTofConfig(w, h, mode, data[6] % 6u);
    cfg.roi.xStep = cfg.roi.yStep = 1 + data[7] % 2;
    stage.ConfigParams(cfg, qo_test::StageAlgoConfig());

    QoSdk::ImageBuffer frame{};
    frame.numInputFrames = data[8] % 9;
    frame.addInfoLines = data[9] % 8;
    frame.pixelFormat = data[10] & 1 ? QoSdk::PIXEL_FORMAT_RAW16 : data[10];
    frame.phasesNum = 5;
    data += 12;
    size -= 12;
    std::vector<uint8_t> raw(data, data + size);
    frame.raw = {raw.data(), static_cast<uint32_t>(raw.size())};
    CORR_INDATAS in{};
    stage.fillInputBuffers(&in, frame);
    const char* begin = reinterpret_cast<const char*>(raw.data());
    for (int i = 0; i < 18; ++i) {
        for (const char* p : {in.pcInSubframes[i], in.pcInEbds[i]}) {
            if (p != nullptr && (p < begin || p >= begin + raw.size())) std::abort();
        }
    }
    stage.setCaliData(raw.data(), static_cast<uint32_t>(raw.size()));
    return 0;
}
