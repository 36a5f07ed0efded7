// One whole qotcorrRunCorrection of a 640 x 480 dual-frequency burst (four phases per frequency,
// 120 and 80 MHz named by each sub-frame's embedded data, no calibration), with every output
// image the library's own and the point cloud on.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "correction/embedded_data.h"
#include "qo_correction.h"

namespace {

constexpr int kWidth = 640, kHeight = 480, kPixels = kWidth * kHeight;
// Each sub-frame: the image, then its embedded-data record.
constexpr int kEbdWords = sizeof(NAMESPACE_CORR::EMBEDDED_DATA_t) / 2;
constexpr int kSubFrameWords = kPixels + kEbdWords;
constexpr double kPi = 3.14159265358979323846;

struct DualFrequencyCamera {
    DualFrequencyCamera() {
        std::strcpy(fix.cSensorID, "VRT7340");
        fix.eUsecaseID = CORR_USECASE_ID_DF;
        fix.usInImgWidth = fix.usOutImgWidth = kWidth;
        fix.usInImgHeight = fix.usOutImgHeight = kHeight;
        fix.eIsHasEbd = CORR_EBD_AFTER_IMG;
        fix.uiEbdBytes = sizeof(NAMESPACE_CORR::EMBEDDED_DATA_t);
        fix.ucDepthPhaseNum = 4;
        for (OUT_IMAGE_BUFFER_TYPE* t : {&fix.eOutBufferType_PointCloud, &fix.eOutBufferType_Depth, &fix.eOutBufferType_Amp,
                                         &fix.eOutBufferType_Confidence, &fix.eOutBufferType_Flag}) {
            *t = OIMG_BUFFER_INNER;
        }
        unsigned succ = 0, abn = 0;
        handle = qotcorrInit(&fix, &succ, &abn, 0, 0);
        qotcorrSetDynamicConfig(handle, nullptr, &succ, &abn, 0);

        // A tilted wall from 0.5 m to 3.5 m across the image.
        const int subFrames = qotcorrGetUsecaseImagesCnt(CORR_USECASE_ID_DF, 4);
        burst.assign(static_cast<size_t>(subFrames) * kSubFrameWords, 2048);
        const double freqMHz[2] = {120.0, 80.0};  // 240 MHz / 2 and / 3 of the sensor at 960 MHz
        for (int f = 0; f < 2; ++f) {
            const double cycleMM = 150000.0071246177 / freqMHz[f];
            const int first = qotcorrGetUsecaseThisFreq1stPhIdx(CORR_USECASE_ID_DF, 4, f);
            for (int k = 0; k < 4; ++k) {
                uint16_t* img = burst.data() + static_cast<size_t>(first + k) * kSubFrameWords;
                NAMESPACE_CORR::EMBEDDED_DATA_t rec{};
                rec.SeqCtrl2.bits.seq_mode_freq_sel = 3;
                rec.SeqCtrl2.bits.seq_mod_freq = static_cast<uint8_t>(f + 2);
                rec.seq_int_duty[0] = 0xC0;  // 24000 counts: 1000 us
                rec.seq_int_duty[1] = 0x5D;
                rec.x_step = 1;
                rec.y_step = 1;
                std::memcpy(img + kPixels, &rec, sizeof rec);
                for (int i = 0; i < kPixels; ++i) {
                    const double mm = 500.0 + 3000.0 * (i % kWidth) / kWidth;
                    img[i] = static_cast<uint16_t>(std::lround(2048 + 1200 * std::cos(2 * kPi * mm / cycleMM + k * kPi / 2)));
                }
            }
        }
        in.ucIsInDatasUsed = 1;
        in.pcInDepthMapBuffer = reinterpret_cast<char*>(burst.data());
        for (CORR_OIMG* img : {&pc, &depth, &amp, &conf, &flag}) img->eBufferType = OIMG_BUFFER_INNER;
        out.pstOutPointCloud = &pc;
        out.pstOutDepth = &depth;
        out.pstOutAmp = &amp;
        out.pstOutConfidence = &conf;
        out.pstOutFlag = &flag;
    }
    ~DualFrequencyCamera() { qotcorrRelease(&handle, 0); }

    CORR_FIXPARA fix{};
    void* handle = nullptr;
    std::vector<uint16_t> burst;
    CORR_INDATAS in{};
    CORR_OIMG pc{}, depth{}, amp{}, conf{}, flag{};
    CORR_OUTDATAS out{};
};

void BM_RunCorrection_DualFrequency_VGA(benchmark::State& state) {
    DualFrequencyCamera cam;
    unsigned succ = 0, abn = 0;
    for (auto _ : state) {
        qotcorrRunCorrection(cam.handle, &cam.in, &cam.out, &succ, &abn, 0);
        benchmark::DoNotOptimize(cam.depth.pcBuffer);
    }
    if (succ != 0) state.SkipWithError("the frame was not corrected");
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_RunCorrection_DualFrequency_VGA)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
