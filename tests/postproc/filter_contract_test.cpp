// What every post-processing module record promises, checked row by row over PP_Modules(): its
// fixed block comes whole or not at all, its per-image buffers kept after a failed allocation
// count only what they hold, and its release gives back every byte (a handle that qotppInit still gives under a
// failed allocation runs a frame and gives back every byte too); its switch, turned off through
// qotppSetDynamicConfig, takes its effect out of the road (as if it had been off from the start)
// and, turned on again, puts it back bit for bit with the handle's byte count where it was, or,
// for a filter that keeps a history over frames, at least brings it back; the log and cost-time
// files are written only when their switch asks. A record without a switch has no entry for
// that part, and its row says why. A filter defined here, outside the library and with no field
// in the handle, passes the same rows: a new filter needs no handle field.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "counting_heap.h"
#include "filters/module_blocks.h"
#include "filters/pp_confidence.h"
#include "handle.h"
#include "pp_modules.h"
#include "pp_scene.h"
#include "qo_postproc.h"
#include "temp_workdir.h"

using namespace NAMESPACE_PP;

namespace {

constexpr int kW = 67, kH = 41;

// The confidence scales are averaged over the last kCcRingLen frames whatever filter runs: a
// history of the road's own. A step of the switch tests runs that many frames, so the last one
// sees only frames of one setting.
constexpr unsigned kStepFrames = kCcRingLen;

// ---- The road the switches are seen on ------------------------------------------------------

// Every filter off: no temporal or spatial denoise, no outlier or hole repair, no point cloud.
PP_DYNPARA Quiet() {
    PP_DYNPARA p = qo_test::PpConfigDefaults(kW, kH);
    p.eTDenoiseLvl_Depth = p.eTDenoiseLvl_Gray = PP_DENOISE_LEVEL_0;
    p.eSDenoiseLvl_Depth = p.eSDenoiseLvl_Gray = PP_DENOISE_LEVEL_0;
    p.eRDOLvl = PP_DENOISE_LEVEL_0;
    p.ucEnableDeHoles = 0;
    p.ucEnableOutPointCloud = 0;
    return p;
}

// Every filter used at once.
PP_DYNPARA Busy() {
    PP_DYNPARA p = qo_test::PpConfigDefaults(kW, kH);
    p.eTDenoiseMethod_Depth = PP_TDENOISE_METHOD_FIR;
    p.eTDenoiseMethod_Gray = PP_TDENOISE_METHOD_MF;
    p.eSDenoiseMethod_Depth = PP_SDENOISE_METHOD_BF;
    p.eSDenoiseLvl_Gray = PP_DENOISE_LEVEL_2;
    p.eSDenoiseMethod_Gray = PP_SDENOISE_METHOD_NLM;
    p.eRDOLvl = PP_DENOISE_LEVEL_5;
    p.ucEnableDeHoles = 1;
    p.ucEnableOutPointCloud = 1;
    return p;
}

// Every output plane of a frame, and the words it reported.
struct Frame {
    std::vector<uint16_t> depth, amp, gray;
    std::vector<uint8_t> confidence;
    std::vector<char> flag;
    std::vector<float> points;
    unsigned succ = 0, abn = 0;
    bool operator==(const Frame&) const = default;
};

// The planes two frames differ in ("" when none), by name.
std::string Differing(const Frame& a, const Frame& b) {
    std::string out;
    const auto note = [&out](bool differs, const char* name) {
        if (differs) out += std::string(out.empty() ? "" : ", ") + name;
    };
    note(a.depth != b.depth, "depth");
    note(a.amp != b.amp, "amp");
    note(a.gray != b.gray, "gray");
    note(a.confidence != b.confidence, "confidence");
    note(a.flag != b.flag, "flag");
    note(std::memcmp(a.points.data(), b.points.data(), a.points.size() * sizeof(float)) != 0 ||
             a.points.size() != b.points.size(),
         "point cloud");
    note(a.succ != b.succ || a.abn != b.abn, "words");
    return out;
}

// ---- A filter from outside the library --------------------------------------------------------

// A filter the library does not know, its record appended to the library's list: its block is
// kept in the handle's bookkeeping and reached through GLB_ModuleBlock. While a configuration
// uses it (ucEnableAntiMCI 1, which no step of the library reads) it holds a ramp of the image
// size, which its step adds to the depth.
struct OutsideVars {
    uint16_t usStep;
};
struct OutsideBlock {
    uint32_t uiFixBufferBytes, uiDynBufferBytes;
    OutsideVars* pstGlbVars;
    uint16_t* pusRamp;
};

void OutsideReleaseDyn(void** block) {
    auto* b = static_cast<OutsideBlock*>(*block);
    if (b == nullptr) return;
    PP_Free(b->pusRamp);
    b->uiDynBufferBytes = 0;
}

const Module_Operations kOutsideOps = {
    .AllocateFixGlbBuffers = []() -> void* { return PP_NewModuleBlock<OutsideBlock, OutsideVars>(); },
    .InitGlbVars = [](void* block) { static_cast<OutsideBlock*>(block)->pstGlbVars->usStep = 3; },
    .AllocateDynGlbBuffers =
        [](void* block, int w, int h, GLB_DYN_BUFFERS*) {
            auto& b = *static_cast<OutsideBlock*>(block);
            const std::size_t n = static_cast<std::size_t>(w) * h;
            if (!PP_ObtainCounted(b.pusRamp, n * sizeof(uint16_t), b.uiDynBufferBytes)) return false;
            for (std::size_t i = 0; i < n; ++i) b.pusRamp[i] = static_cast<uint16_t>((i % 7 + 1) * b.pstGlbVars->usStep);
            return true;
        },
    .ReleaseDynBuffers = OutsideReleaseDyn,
    .ReleaseGlbBuffers =
        [](void** block) {
            auto* b = static_cast<OutsideBlock*>(*block);
            if (b == nullptr) return;
            OutsideReleaseDyn(block);
            PP_Free(b->pstGlbVars);
            PP_Free(b);
            *block = nullptr;
        },
};

const PpModule kOutsideFilter = {
    .name = "OUTSIDE",
    .ops = &kOutsideOps,
    .buffers = PpBuffers::kOnDemand,
    .used = [](const PP_DYNPARA& p) { return p.ucEnableAntiMCI == 1; },
};

// The library's modules and the outside filter after them.
PpModuleList WithOutsideFilter() {
    static const auto list = [] {
        std::array<const PpModule*, kMaxModules> l{};
        int n = 0;
        for (const PpModule* m : PP_Modules()) l[n++] = m;
        l[n] = &kOutsideFilter;
        return l;
    }();
    return {list.data(), PP_Modules().count + 1};
}

// The outside filter's line of the frame road.
void RunOutsideFilter(const GLB_BUFFERS& glb, std::vector<uint16_t>& depth) {
    const auto* b = static_cast<const OutsideBlock*>(GLB_ModuleBlock(glb, kOutsideFilter));
    if (b == nullptr || b->pusRamp == nullptr) return;
    for (std::size_t i = 0; i < depth.size(); ++i) depth[i] = static_cast<uint16_t>(depth[i] + b->pusRamp[i]);
}

// A handle as qotppInit makes it, or, with the outside filter, as qotppInit would make it with
// that filter in its list.
void* NewHandle(unsigned* init, bool outside) {
    return outside ? PRE_CreateHandle(init, kW, kH, WithOutsideFilter(), 0, nullptr) : qotppInit(init, kW, kH, 0, 0);
}

// A handle of the public calls (with the outside filter: made as above, its step run after each
// frame), configured with `p`.
struct PpRoad {
    explicit PpRoad(const PP_DYNPARA& p, bool withOutside = false) : outside(withOutside), h(NewHandle(&init, outside)) {
        if (h != nullptr) Configure(p);
    }
    ~PpRoad() { qotppRelease(&h, 0); }
    PpRoad(const PpRoad&) = delete;
    PpRoad& operator=(const PpRoad&) = delete;

    GLB_BUFFERS& handle() const { return *static_cast<GLB_BUFFERS*>(h); }
    unsigned Configure(const PP_DYNPARA& p) {
        paras = p;
        unsigned s = 0, a = 0;
        qotppSetDynamicConfig(h, &paras, kW, kH, &s, &a, 0);
        return s;
    }
    // Frames `first` .. `first + count - 1` of the scene, 8-bit gray, a point-cloud image when
    // the parameters ask for a point cloud; the outputs of the last.
    Frame Run(unsigned first = 0, unsigned count = kStepFrames) {
        Frame f;
        for (unsigned k = first; k < first + count; ++k) {
            qo_test::PpScene s = qo_test::PpScene::Make(kW, kH, k);
            PP_DATAS d;
            s.Bind(d);
            s.grayImg.eOutDataType = OIMG_DTYPE_UINT8;
            f.points.assign(std::size_t{kW} * kH * 3, -7.0f);
            PP_IMG pc{};
            pc.pcBuffer = reinterpret_cast<char*>(f.points.data());
            pc.usWidth = kW;
            pc.usHeight = kH;
            pc.eOutDataType = OIMG_DTYPE_PC32F;
            if (paras.ucEnableOutPointCloud == 1) d.pstPointCloud = &pc;
            f.succ = f.abn = 0;
            qotppRunPostProcess(h, &d, &f.succ, &f.abn, 0);
            if (outside) RunOutsideFilter(handle(), s.depth);
            f.depth = s.depth;
            f.amp = s.amp;
            f.gray = s.gray;
            f.confidence = s.confidence;
            const auto* flag = reinterpret_cast<const char*>(s.flag.data());
            f.flag.assign(flag, flag + s.flag.size() * sizeof(FLAG_PIXEL));
        }
        return f;
    }

    bool outside;
    unsigned init = 0;
    void* h = nullptr;
    PP_DYNPARA paras{};
};

// The first handle of a program brings the runtime's lasting allocations (thread teams, once-only
// tables) that no release gives back: made and run once before bytes are counted.
void WarmUp() {
    static const bool once = [] {
        PpRoad road(Busy());
        road.Run();
        return true;
    }();
    (void)once;
}

// ---- The table -------------------------------------------------------------------------------

struct Row {
    void* GLB_BUFFERS::* block;
    // Switches the module on or off in a parameter record; NULL: it has no switch (`why`).
    void (*sw)(PP_DYNPARA&, bool on) = nullptr;
    const char* why = nullptr;
    // It keeps a history over frames, so on again brings its effect back but not the first
    // frames' bits.
    bool history = false;
    // A filter from outside the library (no handle field).
    const PpModule* outside = nullptr;
};

const Row kRows[] = {
    {&GLB_BUFFERS::pGlbBuffer_BF,
     [](PP_DYNPARA& p, bool on) {
         p.eSDenoiseMethod_Depth = PP_SDENOISE_METHOD_BF;
         p.eSDenoiseLvl_Depth = on ? PP_DENOISE_LEVEL_3 : PP_DENOISE_LEVEL_0;
     }},
    {&GLB_BUFFERS::pGlbBuffer_MF,
     [](PP_DYNPARA& p, bool on) {
         p.eTDenoiseMethod_Depth = PP_TDENOISE_METHOD_MF;
         p.eTDenoiseLvl_Depth = on ? PP_DENOISE_LEVEL_3 : PP_DENOISE_LEVEL_0;
     },
     nullptr, true},
    {&GLB_BUFFERS::pGlbBuffer_FIR,
     [](PP_DYNPARA& p, bool on) {
         p.eTDenoiseMethod_Depth = PP_TDENOISE_METHOD_FIR;
         p.eTDenoiseLvl_Depth = on ? PP_DENOISE_LEVEL_3 : PP_DENOISE_LEVEL_0;
     },
     nullptr, true},
    {&GLB_BUFFERS::pGlbBuffer_NLM,
     [](PP_DYNPARA& p, bool on) {
         p.eSDenoiseMethod_Depth = PP_SDENOISE_METHOD_NLM;
         p.eSDenoiseLvl_Depth = on ? PP_DENOISE_LEVEL_3 : PP_DENOISE_LEVEL_0;
     }},
    {&GLB_BUFFERS::pGlbBuffer_RDO,
     [](PP_DYNPARA& p, bool on) { p.eRDOLvl = on ? PP_DENOISE_LEVEL_3 : PP_DENOISE_LEVEL_0; }},
    // Confidence itself is computed on every frame; its switch is the hole repair.
    {&GLB_BUFFERS::pGlbBuffer_CC, [](PP_DYNPARA& p, bool on) { p.ucEnableDeHoles = on ? 1 : 0; }},
    {&GLB_BUFFERS::pGlbBuffer_CPC, [](PP_DYNPARA& p, bool on) { p.ucEnableOutPointCloud = on ? 1 : 0; }},
    {&GLB_BUFFERS::pGlbBuffer_GM, nullptr, "runs whenever the gray image asks for 8-bit output; no dynamic switch"},
    {&GLB_BUFFERS::pGlbBuffer_DBG, nullptr, "cost timing is chosen once, at qotppInit; no dynamic switch"},
    {nullptr, [](PP_DYNPARA& p, bool on) { p.ucEnableAntiMCI = on ? 1 : 0; }, nullptr, false, &kOutsideFilter},
};

const Row* RowOf(const PpModule& m) {
    for (const Row& r : kRows) {
        if (m.block != nullptr ? r.block == m.block : r.outside == &m) return &r;
    }
    return nullptr;
}

// Every module record has its row, and a row without a switch says why.
TEST(FilterContract, EveryModuleHasItsRow) {
    std::set<const Row*> used;
    for (const PpModule* m : WithOutsideFilter()) {
        const Row* r = RowOf(*m);
        ASSERT_NE(r, nullptr) << m->name << " has no row in the contract table";
        used.insert(r);
        EXPECT_EQ(r->sw == nullptr, r->why != nullptr) << m->name;
    }
    EXPECT_EQ(used.size(), std::size(kRows));
}

// ---- Allocation and release ------------------------------------------------------------------

// Runs `attempt` with the allocation after the first k made to fail, for k = 0, 1, ... until one
// attempt makes no more allocations than that; `check` sees each attempt with whether it failed.
void EachAllocationFailingInTurn(const std::function<void(long k)>& attempt,
                                 const std::function<void(long k, bool fired)>& check) {
    for (long k = 0;; ++k) {
        PP_FailAllocationAfter(k);
        attempt(k);
        const bool fired = !PP_AllocationFailurePending();
        PP_FailAllocationAfter(-1);
        check(k, fired);
        if (!fired) break;
    }
}

uint32_t DynBytes(const void* block) {
    return static_cast<const Module_Buffer_Head*>(block)->uiDynBufferBytes;
}
uint32_t FixBytes(const void* block) {
    return static_cast<const Module_Buffer_Head*>(block)->uiFixBufferBytes;
}

// Each allocation of a module's fixed block, then of its per-image buffers, fails in turn: the
// block comes whole or not at all, buffers kept without the failed one count fewer bytes than
// whole ones, and the release gives back every byte (through the per-image release first, for a
// module that gives its buffers back between configurations).
TEST(FilterContract, BlockAndBuffersCountOnlyWhatTheyHoldWhicheverAllocationFails) {
    WarmUp();
    PpRoad road(Quiet());
    ASSERT_NE(road.h, nullptr);
    GLB_DYN_BUFFERS* shared = road.handle().pstGlbDynBuffers;
    for (const PpModule* m : WithOutsideFilter()) {
        SCOPED_TRACE(m->name);
        const Module_Operations& ops = *m->ops;
        const auto wholeBlock = [&] {
            void* b = ops.AllocateFixGlbBuffers();
            if (b != nullptr && ops.InitGlbVars != nullptr) ops.InitGlbVars(b);
            return b;
        };
        void* whole = wholeBlock();
        ASSERT_NE(whole, nullptr);
        const uint32_t wholeFix = FixBytes(whole);
        if (ops.AllocateDynGlbBuffers != nullptr) {
            ASSERT_TRUE(ops.AllocateDynGlbBuffers(whole, kW, kH, shared));
        }
        const uint32_t wholeDyn = DynBytes(whole);
        ops.ReleaseGlbBuffers(&whole);
        EXPECT_EQ(whole, nullptr);

        std::size_t before = 0;
        void* block = nullptr;
        EachAllocationFailingInTurn(
            [&](long) {
                before = qo_test::HeapLiveBytes();
                block = ops.AllocateFixGlbBuffers();
            },
            [&](long k, bool fired) {
                if (block != nullptr) {
                    EXPECT_FALSE(fired) << "allocation " << k << " failed but a block came back";
                    EXPECT_EQ(FixBytes(block), wholeFix);
                    ops.ReleaseGlbBuffers(&block);
                }
                EXPECT_EQ(qo_test::HeapLiveBytes(), before) << "allocation " << k;
            });
        if (ops.AllocateDynGlbBuffers == nullptr) continue;
        for (const bool dynReleaseFirst : {false, true}) {
            if (dynReleaseFirst && ops.ReleaseDynBuffers == nullptr) continue;
            bool ok = false;
            EachAllocationFailingInTurn(
                [&](long k) {
                    PP_FailAllocationAfter(-1);
                    before = qo_test::HeapLiveBytes();
                    block = wholeBlock();
                    PP_FailAllocationAfter(k);
                    ok = ops.AllocateDynGlbBuffers(block, kW, kH, shared);
                },
                [&](long k, bool fired) {
                    EXPECT_EQ(ok, !fired) << "allocation " << k;
                    if (fired) {
                        EXPECT_LT(DynBytes(block), wholeDyn) << "allocation " << k << " failed but was counted";
                    } else {
                        EXPECT_EQ(DynBytes(block), wholeDyn);
                    }
                    if (dynReleaseFirst) {
                        ops.ReleaseDynBuffers(&block);
                        EXPECT_EQ(DynBytes(block), 0u);
                    }
                    ops.ReleaseGlbBuffers(&block);
                    EXPECT_EQ(block, nullptr);
                    EXPECT_EQ(qo_test::HeapLiveBytes(), before) << "allocation " << k;
                });
        }
    }
}

// Each allocation of qotppInit fails in turn (and of a handle with the outside filter): a handle
// it still gives, configured with every filter, runs frames, and its release gives back every
// byte.
TEST(FilterContract, HandleKeptAfterAFailedAllocationRunsAndGivesBackEveryByte) {
    WarmUp();
    for (const bool outside : {false, true}) {
        int kept = 0;
        std::size_t before = 0;
        void* h = nullptr;
        unsigned init = 0;
        EachAllocationFailingInTurn(
            [&](long) {
                before = qo_test::HeapLiveBytes();
                h = NewHandle(&init, outside);
            },
            [&](long k, bool fired) {
                // No SCOPED_TRACE here: the first one of a thread allocates test-framework memory
                // that it keeps, which the byte count below would take for the handle's.
                if (h != nullptr) {
                    if (fired) {
                        ++kept;
                        EXPECT_NE(init & PP_INIT_FAIL_GLB_BUFFER_ALLOCATE, 0u)
                            << "allocation " << k << ": a failed allocation reported as success";
                    }
                    PP_DYNPARA p = Busy();
                    if (outside) p.ucEnableAntiMCI = 1;
                    unsigned s = 0, a = 0;
                    qotppSetDynamicConfig(h, &p, kW, kH, &s, &a, 0);
                    qo_test::PpScene scene = qo_test::PpScene::Make(kW, kH, 0);
                    PP_DATAS d;
                    scene.Bind(d);
                    for (int frame = 0; frame < 2; ++frame) {
                        qotppRunPostProcess(h, &d, &s, &a, 0);
                        if (outside) RunOutsideFilter(*static_cast<GLB_BUFFERS*>(h), scene.depth);
                    }
                    qotppRelease(&h, 0);
                    EXPECT_EQ(h, nullptr) << "allocation " << k << (outside ? " (outside filter)" : "");
                }
                EXPECT_EQ(qo_test::HeapLiveBytes(), before) << "allocation " << k << (outside ? " (outside filter)" : "");
            });
        EXPECT_GT(kept, 0) << "no failure left a handle" << (outside ? " (outside filter)" : "");
    }
}

// ---- Switches --------------------------------------------------------------------------------

PP_DYNPARA With(const Row& row, bool on) {
    PP_DYNPARA p = Quiet();
    row.sw(p, on);
    return p;
}

// On, off, on again through qotppSetDynamicConfig: off takes the filter's effect out of the road,
// exactly as a handle that never had it on, with that handle's byte count; on again gives back
// the first frames bit for bit and the byte count (a filter with a history: its effect).
TEST(FilterContract, SwitchingOffRemovesTheEffectAndOnRestoresIt) {
    for (const PpModule* m : WithOutsideFilter()) {
        const Row* found = RowOf(*m);
        if (found == nullptr) {
            ADD_FAILURE() << m->name << " has no row in the contract table";
            continue;
        }
        const Row& row = *found;
        SCOPED_TRACE(m->name);
        if (row.sw == nullptr) {
            std::printf("[ skipped  ] %s: %s\n", m->name, row.why);
            continue;
        }
        const bool outside = row.outside != nullptr;
        PpRoad road(With(row, true), outside);
        ASSERT_NE(road.h, nullptr);
        const unsigned bytesOn = road.handle().uiDynBufferBytes;
        const Frame on = road.Run();
        ASSERT_EQ(on.succ, 0u);

        ASSERT_EQ(road.Configure(With(row, false)), 0u);
        const Frame off = road.Run();
        EXPECT_NE(Differing(off, on), "") << "switching off changed nothing";
        PpRoad neverOn(With(row, false), outside);
        EXPECT_EQ(road.handle().uiDynBufferBytes, neverOn.handle().uiDynBufferBytes) << "bytes counted when off";
        EXPECT_EQ(Differing(neverOn.Run(), off), "") << "off is not the same as never on";

        ASSERT_EQ(road.Configure(With(row, true)), 0u);
        EXPECT_EQ(road.handle().uiDynBufferBytes, bytesOn);
        const Frame again = road.Run();
        if (row.history) {
            EXPECT_NE(Differing(again, off), "") << "on again did not bring the effect back";
        } else {
            EXPECT_EQ(Differing(again, on), "") << "on again did not restore the effect";
        }
    }
}

// Switching on while an allocation fails: the configuration reports it, the handle counts no
// more than a whole switch-on, frames still run, and switching off gives back the handle's count.
TEST(FilterContract, SwitchingOnUnderAFailedAllocationCountsOnlyWhatItHolds) {
    for (const PpModule* m : WithOutsideFilter()) {
        const Row* found = RowOf(*m);
        if (found == nullptr) {
            ADD_FAILURE() << m->name << " has no row in the contract table";
            continue;
        }
        const Row& row = *found;
        if (row.sw == nullptr) continue;
        SCOPED_TRACE(m->name);
        PpRoad road(With(row, false), row.outside != nullptr);
        ASSERT_NE(road.h, nullptr);
        const unsigned bytesOff = road.handle().uiDynBufferBytes;
        ASSERT_EQ(road.Configure(With(row, true)), 0u);
        const unsigned wholeBytes = road.handle().uiDynBufferBytes;
        const Frame on = road.Run();
        unsigned succ = 0;
        for (long k = 0;; ++k) {
            ASSERT_EQ(road.Configure(With(row, false)), 0u);
            ASSERT_EQ(road.handle().uiDynBufferBytes, bytesOff) << "allocation " << k;
            PP_FailAllocationAfter(k);
            succ = road.Configure(With(row, true));
            const bool fired = !PP_AllocationFailurePending();
            PP_FailAllocationAfter(-1);
            if (!fired) break;
            EXPECT_NE(succ, 0u) << "allocation " << k << " failed but the configuration reported success";
            EXPECT_LT(road.handle().uiDynBufferBytes, wholeBytes) << "allocation " << k << " failed but was counted";
            road.Run();
        }
        EXPECT_EQ(succ, 0u);
        if (!row.history) {
            EXPECT_EQ(Differing(road.Run(), on), "");
        }
    }
}

// ---- Log and cost-time files ----------------------------------------------------------------

// A whole life cycle with every filter used writes a file only under the switch that asks for it:
// none with every switch off, the logs only with the log switch, the cost-time files only with
// the cost-time switch of qotppInit.
TEST(FilterContract, FilesOnlyWhenTheirSwitchAsks) {
    const auto life = [](unsigned char log, unsigned char costLog) {
        qo_test::TempWorkDir dir;
        unsigned init = 0, s = 0, a = 0;
        void* h = qotppInit(&init, kW, kH, log, costLog);
        EXPECT_NE(h, nullptr);
        PP_DYNPARA p = Busy();
        qotppSetDynamicConfig(h, &p, kW, kH, &s, &a, log);
        qo_test::PpScene scene = qo_test::PpScene::Make(kW, kH, 0);
        PP_DATAS d;
        scene.Bind(d);
        for (int frame = 0; frame < 3; ++frame) qotppRunPostProcess(h, &d, &s, &a, log);
        qotppRelease(&h, log);
        return dir.Files();
    };
    const std::set<std::string> none = life(0, 0), logs = life(1, 0), costs = life(0, 1), both = life(1, 1);
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(logs.empty());
    EXPECT_FALSE(costs.empty());
    for (const std::string& f : logs) EXPECT_EQ(costs.count(f), 0u) << f << " written by both switches";
    std::set<std::string> either = logs;
    either.insert(costs.begin(), costs.end());
    EXPECT_EQ(both, either);
    for (const std::string& f : costs) EXPECT_NE(f.find("costtime"), std::string::npos) << f;
}

}  // namespace
