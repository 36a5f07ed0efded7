// The spatial edge-preserving filters of post-processing on a 640 x 480 depth scene (a slanted
// wall, a box in front of it, a fringe of fly pixels, noise), each with the tables the library
// builds at its level, vector path timed against its one-lane twin in the same loop (counter
// x_one_lane = one-lane time / vector time). Depth bilateral without a weight plane at levels 3
// (4 x 4) and 5 (5 x 5), the gray bilateral with one, and the gray joint filter guided by depth.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "imgproc/bilateral_filter.h"
#include "paired_timing.h"

namespace {

constexpr int kW = 640, kH = 480;
constexpr RECT16S kWhole{0, 0, kW - 1, kH - 1};

struct Scene {
    std::vector<uint16_t> depth, gray;
    std::vector<FLAG_PIXEL> flag, noFlag;
};

const Scene& TheScene() {
    static const Scene s = [] {
        Scene s{std::vector<uint16_t>(kW * kH), std::vector<uint16_t>(kW * kH), std::vector<FLAG_PIXEL>(kW * kH),
                std::vector<FLAG_PIXEL>(kW * kH)};
        std::mt19937 rng(26);
        std::uniform_real_distribution<double> noise(-1.0, 1.0);
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const int i = y * kW + x;
                const bool box = x > kW / 3 && x < 2 * kW / 3 && y > kH / 4 && y < 3 * kH / 4;
                const bool fringe = box && (x < kW / 3 + 3 || x > 2 * kW / 3 - 3);
                const double mm = (box ? 800.0 : 1200.0 + 800.0 * x / kW) * (1.0 + 0.005 * noise(rng));
                s.depth[i] = static_cast<uint16_t>(std::lround(mm * 4.0));  // quarter millimetres
                s.gray[i] = static_cast<uint16_t>(std::lround(300.0 + 200.0 * y / kH + 20.0 * noise(rng)));
                s.flag[i].ucFlagValue = fringe ? 0x40 : 0;
            }
        }
        return s;
    }();
    return s;
}

// Tables as the library makes them: 4096 x exp(-d^2 / 2 sigma^2) per difference and position.
struct Tables {
    std::vector<unsigned int> dist, gwt;
    Tables(int win, float sigmaDist, int sigma, int len) : dist(win * win), gwt(len) {
        IF_CalcIntensityGaussianWeightTable(gwt.data(), len, sigma, 4096);
        const double p = -1.0 / (2.0 * sigmaDist * sigmaDist + 1e-6);
        for (int dy = -(win >> 1), m = 0; dy < win - (win >> 1); ++dy)
            for (int dx = -(win >> 1); dx < win - (win >> 1); ++dx, ++m)
                dist[m] = static_cast<unsigned int>(std::exp(p * (dx * dx + dy * dy)) * 4096 + 0.5);
    }
};

void Bilateral(benchmark::State& state, bool depth, int win, float sigmaDist, int sigma, int len) {
    const Scene& s = TheScene();
    Tables t(win, sigmaDist, sigma, len);
    std::vector<uint16_t> img = depth ? s.depth : s.gray, low(kW * kH), weight(kW * kH);
    std::vector<uint16_t> expImg((kW + win) * (kH + win));
    std::vector<FLAG_PIXEL> flag = depth ? s.flag : s.noFlag, expFlag(expImg.size());
    std::vector<int> offsets(win * win);
    const auto run = [&](qo::lanes::LanePath path) {
        return [&, path] {
            IF_ImageBilteralFilter(img.data(), expImg.data(), flag.data(), expFlag.data(), kW, kH, kWhole, win,
                                   win, offsets.data(), t.dist.data(), t.gwt.data(), len, 12, low.data(),
                                   depth ? nullptr : weight.data(), 1, path);
            benchmark::DoNotOptimize(low.data());
        };
    };
    qo_bench::VectorAgainstOneLane(state, run(qo::lanes::LanePath::kVector),
                                   run(qo::lanes::LanePath::kScalarOnly));
}

// The runtime's default depth level 3 and the heaviest, 5.
void BM_DepthBilateral(benchmark::State& state) {
    if (state.range(0) == 3)
        Bilateral(state, true, 4, 4.0f, 1200, 3000);
    else
        Bilateral(state, true, 5, 7.0f, 2000, 3000);
}
BENCHMARK(BM_DepthBilateral)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond);

// The gray filtered by itself at level 1, with the weight plane the enhancement needs.
void BM_GrayBilateral(benchmark::State& state) {
    Bilateral(state, false, 3, 1.5f, 50, 150);
}
BENCHMARK(BM_GrayBilateral)->Unit(benchmark::kMillisecond);

// The gray guided by depth at level 1 (the configuration file's default; the runtime's own
// settings leave gray unfiltered): a 3 x 3 window.
void BM_GrayJoint(benchmark::State& state) {
    const Scene& s = TheScene();
    std::vector<unsigned int> gwt(150);
    IF_CalcIntensityGaussianWeightTable(gwt.data(), 150, 50, 4096);
    std::vector<uint16_t> gray = s.gray, guide = s.depth, low(kW * kH), weight(kW * kH);
    std::vector<int> offsets(9);
    const auto run = [&](qo::lanes::LanePath path) {
        return [&, path] {
            IF_ImageUnilateralFilter(gray.data(), guide.data(), nullptr, kW, kH, kWhole, 3, 3, offsets.data(),
                                     gwt.data(), 150, low.data(), weight.data(), path);
            benchmark::DoNotOptimize(low.data());
        };
    };
    qo_bench::VectorAgainstOneLane(state, run(qo::lanes::LanePath::kVector), run(qo::lanes::LanePath::kScalarOnly));
}
BENCHMARK(BM_GrayJoint)->Unit(benchmark::kMillisecond);

}  // namespace

// The runtime's plain depth smoothing both ways: into the low plane and copied back, against
// written over the image (counter x_in_place = copy-back time / in-place time). Both arms start
// from the same image, restored before each run.
void BM_DepthBilateralInPlace(benchmark::State& state) {
    constexpr int win = 4, len = 3000;
    const Scene& s = TheScene();
    Tables t(win, 4.0f, 1200, len);
    std::vector<uint16_t> img = s.depth, low(kW * kH);
    std::vector<uint16_t> expImg((kW + win) * (kH + win));
    std::vector<FLAG_PIXEL> flag = s.flag, expFlag(expImg.size());
    std::vector<int> offsets(win * win);
    const auto filter = [&](uint16_t* out) {
        IF_ImageBilteralFilter(img.data(), expImg.data(), flag.data(), expFlag.data(), kW, kH, kWhole, win, win,
                               offsets.data(), t.dist.data(), t.gwt.data(), len, 12, out, nullptr, 1,
                               qo::lanes::LanePath::kVector);
    };
    qo_bench::Best copyBack, inPlace;
    for (auto _ : state) {
        std::copy(s.depth.begin(), s.depth.end(), img.begin());
        copyBack.Add(qo_bench::Seconds([&] {
            filter(low.data());
            std::copy(low.begin(), low.end(), img.begin());
        }));
        const std::vector<uint16_t> viaLow = img;
        std::copy(s.depth.begin(), s.depth.end(), img.begin());
        inPlace.Add(qo_bench::Seconds([&] { filter(img.data()); }));
        if (img != viaLow) state.SkipWithError("in place differs from the copy back");
        benchmark::ClobberMemory();
    }
    state.counters["ms_copy_back"] = copyBack.s * 1e3;
    state.counters["ms_in_place"] = inPlace.s * 1e3;
    state.counters["x_in_place"] = copyBack.s / inPlace.s;
}
BENCHMARK(BM_DepthBilateralInPlace)->Unit(benchmark::kMillisecond);
