// Outlier removal and the two repair filters on a 640 x 480 frame like the road's (a sloped wall,
// a box with a fly fringe, sparse holes, 0.5 % noise), on one thread. Ratios in the same process:
// outlier removal against its one-lane twin and against a copy of the depth plane; each repair
// against the same copy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "postproc/filters/dynamic_buffers.h"
#include "imgproc/repair_filter.h"
#include "postproc/filters/outlier_removal.h"
#include "paired_timing.h"

using namespace NAMESPACE_PP;

namespace {

// Builds one synthetic frame, keeps it as the master and times the kernels on a working copy that
// is restored from it, outside the timed part, so every timed run starts from the same pixels.
// Kernels and a plain copy of the depth plane take turns inside one loop, and the smallest time of
// each goes into the ratios. The second benchmark first passes its master through outlier removal
// once, so the repairs start from that result.
constexpr int kW = 640, kH = 480;
// The bounds are inclusive: the last column and row are 639 and 479.
constexpr RECT16S kWhole{0, 0, kW - 1, kH - 1};

struct Scene {
    std::vector<uint16_t> depth;
    std::vector<FLAG_PIXEL> flag;
};

Scene RoadLikeScene() {
    Scene s{std::vector<uint16_t>(kW * kH), std::vector<FLAG_PIXEL>(kW * kH)};
    // The fixed seed repeats the same noise on each call, so both benchmarks build the same frame.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const int i = y * kW + x;
            const double wall = 1200.0 + 800.0 * x / (kW - 1);
            const bool box = x >= kW / 3 && x <= 2 * kW / 3 && y >= kH / 4 && y <= 3 * kH / 4;
            // The box spans columns 213 to 426, which leaves the fringe one column on either side,
            // 212 and 427. At x = 212 the wall is about 1465 mm, so the fringe lies near 1133 mm,
            // halfway between box and wall.
            const bool fringe = y >= kH / 4 && y <= 3 * kH / 4 && (x == kW / 3 - 1 || x == 2 * kW / 3 + 1);
            double mm = fringe ? 0.5 * (800.0 + wall) : box ? 800.0 : wall;
            mm *= 1.0 + 0.005 * noise(rng);
            // Tested after the noise is drawn, so a hole does not shift the random sequence of the
            // pixels that follow.
            if ((x * 31 + y * 17) % 997 == 0) {
                mm = 0.0;
                s.flag[i].ucFlagValue = 0x01;
            }
            // The farthest wall, 2000 mm plus 0.5 %, gives 8040 counts, well within 16 bits.
            s.depth[i] = static_cast<uint16_t>(mm / 0.25);  // 0.25 mm per count
        }
    return s;
}

// The module block and the shared planes as the handle holds them.
struct OutlierRig {
    RDO_GLB_BUFFERS* block = nullptr;
    std::vector<uint16_t> expDepth;
    std::vector<FLAG_PIXEL> expFlag;
    GLB_DYN_BUFFERS shared{};
    OutlierRig() {
        block = static_cast<RDO_GLB_BUFFERS*>(RDO_AllocateFixGlbBuffers());
        RDO_InitGlbVars(block);
        RDO_AllocateDynGlbBuffers(block, kW, kH);
        const Global_Dynamic_Buffer_Bytes b = GLB_DynBufferBytes(kW, kH);
        // The sizes are in bytes, hence the halving for 16-bit elements. shared keeps raw pointers
        // into both vectors, so they must not be resized afterwards.
        expDepth.resize(b.pusExpandImgTemp / 2);
        expFlag.resize(b.pucExpandFlagTemp);
        shared.pusExpandImgTemp = expDepth.data();
        shared.pucExpandFlagTemp = expFlag.data();
        shared.stBytes = b;
    }
    ~OutlierRig() {
        // The release call takes the address of a void pointer, which the typed block cannot
        // supply directly.
        void* p = block;
        RDO_ReleaseGlbBuffers(&p);
    }
    void Run(Scene& s, RDO_RunKernel runs) {
        RDO_INPARAS in{block, &shared, 0};
        RDO_OUTPARAS out{};
        // 0.25f repeats the millimetres per count that RoadLikeScene divides by; change both
        // together.
        RDO_RemoveDepthOutliers(s.depth.data(), s.flag.data(), &in, kW, kH, kWhole, 0.25f, PP_DENOISE_LEVEL_3,
                                PP_DENOISE_LEVEL_3, 0, &out, 0, 1, runs);
    }
};

void Restore(Scene& work, const Scene& from) {
    std::memcpy(work.depth.data(), from.depth.data(), from.depth.size() * sizeof(uint16_t));
    // The element count serves as the byte count, which holds only while FLAG_PIXEL is one byte.
    std::memcpy(static_cast<void*>(work.flag.data()), from.flag.data(), from.flag.size());
}

// Best time of copying the depth plane, timed in the same loop as the kernels.
double CopyDepth(const Scene& from, std::vector<uint16_t>& to) {
    return qo_bench::Seconds([&] {
        std::memcpy(to.data(), from.depth.data(), from.depth.size() * sizeof(uint16_t));
        // Nothing reads the copy, so without this the compiler could drop it.
        benchmark::DoNotOptimize(to.data());
    });
}

void BM_OutlierRemovalAgainstOneLaneAndCopy(benchmark::State& state) {
    OutlierRig rig;
    const Scene scene = RoadLikeScene();
    Scene work = scene;
    std::vector<uint16_t> copy(scene.depth.size());
    qo_bench::Best vec, one, mem;
    // The benchmark's own time per iteration also includes the restores and the copy, so read the
    // counters instead.
    for (auto _ : state) {
        Restore(work, scene);
        vec.Add(qo_bench::Seconds([&] { rig.Run(work, RDO_RUNS_VECTOR); }));
        Restore(work, scene);
        one.Add(qo_bench::Seconds([&] { rig.Run(work, RDO_RUNS_SCALAR); }));
        mem.Add(CopyDepth(scene, copy));
        benchmark::ClobberMemory();
    }
    state.counters["ms_vector"] = vec.s * 1e3;
    // Above 1 the vector path is faster: 6 ms against 2 ms gives 3.
    state.counters["x_one_lane"] = one.s / vec.s;
    state.counters["per_copy"] = vec.s / mem.s;
}
BENCHMARK(BM_OutlierRemovalAgainstOneLaneAndCopy)->Unit(benchmark::kMillisecond);

// The repairs see the flags outlier removal leaves (bits 3, 4 and 6) and the holes' bit 0.
void BM_RepairFiltersAgainstCopy(benchmark::State& state) {
    OutlierRig rig;
    Scene scene = RoadLikeScene();
    rig.Run(scene, RDO_RUNS_VECTOR);
    Scene work = scene;
    // The expanded planes are 644 x 484, two extra pixels on each side.
    std::vector<uint16_t> copy(scene.depth.size()), expImg((kW + 4) * (kH + 4));
    std::vector<FLAG_PIXEL> expFlag(expImg.size());
    std::vector<uint8_t> conf(scene.depth.size(), 200);
    std::vector<int> table(24);
    qo_bench::Best fly, low, mem;
    for (auto _ : state) {
        Restore(work, scene);
        fly.Add(qo_bench::Seconds([&] {
            IF_ImageMaxFilter16US_RepairFlyPoint(work.depth.data(), expImg.data(), work.flag.data(), expFlag.data(),
                                                 table.data(), kW, kH, kWhole, 2, 2, 1);
        }));
        // Without this second restore the low-confidence repair would start from the fly-point
        // repair's output.
        Restore(work, scene);
        low.Add(qo_bench::Seconds([&] {
            IF_ImageMaxFilter16US_RepairLowConfi(work.depth.data(), expImg.data(), work.flag.data(), expFlag.data(),
                                                 conf.data(), table.data(), kW, kH, kWhole, 1, 1, 120, 1);
        }));
        mem.Add(CopyDepth(scene, copy));
        benchmark::ClobberMemory();
    }
    state.counters["ms_fly"] = fly.s * 1e3;
    state.counters["fly_per_copy"] = fly.s / mem.s;
    state.counters["ms_low_confidence"] = low.s * 1e3;
    state.counters["low_confidence_per_copy"] = low.s / mem.s;
}
BENCHMARK(BM_RepairFiltersAgainstCopy)->Unit(benchmark::kMillisecond);

}  // namespace
