// What every correction module record promises, checked row by row over CORR_Modules(): its
// block, kept after a failed allocation, counts only what it holds, and its release gives back
// every byte; its switch, turned off through the dynamic configuration, takes its correction out
// of a calibrated road (as if it had been off from the start) and, turned on again, puts it back
// bit for bit with the handle's byte count where it was, also after its buffers could not all be
// allocated; its slot reset forgets exactly its slot; its state files are written only under the
// monitor point. A module without a switch or without slots has no entry for that part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/allocator.h"
#include "cali_block_builder.h"
#include "calibrated_road.h"
#include "calibration_corrections/fppn.h"
#include "calibration_corrections/offset.h"
#include "calibration_corrections/temperature.h"
#include "calibration_corrections/wiggling.h"
#include "correction/modules/correction_module.h"
#include "correction/output_images.h"
#include "counting_heap.h"
#include "temp_workdir.h"
#include "tof_scene.h"

using namespace NAMESPACE_CORR;
using qo_test::BurstShape;

namespace {

// ---- The road the switches are seen on ------------------------------------------------------

enum class Road {
    kDual,    // dual frequency (120 and 80 MHz), every calibrated module
    kSingle,  // one frequency (80 MHz), a wide floor beyond its cycle for the de-aliasing
    kMotion,  // dual frequency, and pixels whose phase pairs disagree as under motion
};

std::vector<uint16_t> FreqsOf(Road road) {
    return road == Road::kSingle ? std::vector<uint16_t>{80} : std::vector<uint16_t>{120, 80};
}

BurstShape ShapeOf(Road road) {
    return {.width = road == Road::kSingle ? 256 : 16, .height = 8, .placement = CORR_EBD_AFTER_IMG, .ebdBytes = 116};
}

// Depth-to-colour registration of a pinhole depth camera beside the colour camera's 640 x 480:
// intrinsic matrices, rotation and translation (mm), row by row, then the colour camera's side.
std::vector<uint8_t> RegistrationPayload(const BurstShape& shape) {
    qo_test::CaliBytesWriter w;
    const float f = 1.25f * shape.width, cx = shape.width / 2.0f, cy = shape.height / 2.0f;
    for (float v : {f, 0.0f, cx, 0.0f, f, cy, 0.0f, 0.0f, 1.0f,                  // depth camera
                    500.0f, 0.0f, 320.0f, 0.0f, 500.0f, 240.0f, 0.0f, 0.0f, 1.0f,  // colour camera
                    1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f,          // rotation
                    25.0f, 0.0f, 0.0f})
        w.F32(v);
    w.U8(1);
    return w.bytes;
}

// Every module calibrated, with values that show: a temperature drift, a distorted lens, gray
// fixed-pattern errors and lens-shading gains that differ from pixel to pixel.
std::vector<uint8_t> FullCalibration(Road road) {
    const BurstShape shape = ShapeOf(road);
    const int kW = shape.width, kH = shape.height;
    qo_test::CaliBlockBuilder b(qo_test::CaliLayout::V3_1, FreqsOf(road));
    b.caliWidth = b.rawWidth = kW;
    b.caliHeight = b.rawHeight = kH;
    b.maxFreqMHz = 960.0f;
    b.WithAllModules();
    for (int j = 0; j < b.F(); ++j) b.Payload(b.T(j), qo_test::TPayload(false, 1, 0, 35.0f, 0.0f, 0.0f, 1, {10.0f, 0.0f}));
    const float focal = 1.25f * kW;
    const float lens[9] = {focal, focal, kW / 2.0f + 0.5f, kH / 2.0f + 0.5f, 0.3f, 0.0f, 0.0f, 0.0f, 0.0f};
    b.Payload(b.LEN(), qo_test::LENPayload(lens, 1.0f, 0.0f));
    std::vector<int16_t> fpn(kW * kH);
    for (int i = 0; i < kW * kH; ++i) fpn[i] = static_cast<int16_t>((i % kW) * 5 - (i / kW) * 3);
    b.Payload(b.FPN(), qo_test::FPNPayload(false, 2, fpn));
    std::vector<float> gains((kW / 2) * (kH / 2));
    for (std::size_t i = 0; i < gains.size(); ++i) gains[i] = 1.0f + 0.02f * static_cast<float>(i % 7);
    b.Payload(b.LUMA(), qo_test::LUMAPayload(1, 2, 2, gains));
    b.Payload(b.REG(), RegistrationPayload(shape));
    return b.Build();
}

// Detail in every pixel, so a correction that moves pixels or repairs some of them shows; one
// frequency sees a floor that runs beyond its cycle (1874 mm at 80 MHz), dimmer with distance.
qo_test::TofScene Scene(Road road) {
    qo_test::TofScene s;
    for (uint16_t f : FreqsOf(road)) s.freqsMHz.push_back(f);
    if (road == Road::kSingle) {
        const auto floorMM = [w = ShapeOf(road).width](int x) { return 1300.0 + 1200.0 * x / (w - 1); };
        s.distanceMM = [floorMM](int x, int) { return floorMM(x); };
        s.amplitude = [floorMM](int x, int) { return 1800.0 * std::pow(1300.0 / floorMM(x), 2); };
    } else {
        s.distanceMM = [](int x, int y) { return 600.0 + 61.3 * x + 17.9 * y; };
        s.amplitude = [](int x, int y) { return 300.0 + (x * 37 + y * 101) % 1200; };
    }
    s.gray = 1234;
    s.background = 321;
    s.editRecord = [](qo_test::EbdFields& f) { f.tsensor_data = 55; };
    return s;
}

// Every output plane of a frame, and the words it reported.
struct Frame {
    std::vector<std::vector<char>> planes;
    unsigned succ = 0, abn = 0;
    bool operator==(const Frame&) const = default;
};

// The planes two frames differ in ("" when none), by name.
std::string Differing(const Frame& a, const Frame& b) {
    static const char* const kNames[] = {"depth", "amp", "gray", "bg", "confidence", "flag", "point cloud",
                                         "registered colour", "exposure times", "exposure/registration flags"};
    std::string out;
    for (std::size_t i = 0; i < a.planes.size() && i < b.planes.size(); ++i)
        if (a.planes[i] != b.planes[i]) out += std::string(out.empty() ? "" : ", ") + kNames[i];
    if (a.succ != b.succ || a.abn != b.abn) out += std::string(out.empty() ? "" : ", ") + "words";
    return out;
}

// A calibrated handle with every output image the library owns.
struct ContractRoad : qo_test::CalibratedRoad {
    explicit ContractRoad(Road road, const std::function<void(CORR_DYNPARA&)>& tweak = {})
        : qo_test::CalibratedRoad(FullCalibration(road),
                                  road == Road::kSingle ? CORR_USECASE_ID_SF_GRAY_BG : CORR_USECASE_ID_DF_GRAY_BG, 4,
                                  ShapeOf(road),
                                  FreqsOf(road), tweak),
          road(road) {
        for (CORR_OIMG* img : Images()) img->eBufferType = OIMG_BUFFER_INNER;
        out.pstOutAmp = &amp;
        out.pstOutGray = &gray;
        out.pstOutBg[0] = &bg;
        out.pstOutConfidence = &conf;
        out.pstOutFlag = &flag;
        out.pstOutPointCloud = &pc;
        regRgb.eBufferType = OIMG_BUFFER_USER;
        regRgb.pcBuffer = reinterpret_cast<char*>(rgb.data());
        out.pstOutRegRgb = &regRgb;
        dyn = {};
        PRE_SetDefaultDynamicParas(&dyn);
        dyn.fFusionErrorExpandMinTsh = 0.3f;
        if (tweak) tweak(dyn);
    }

    std::vector<CORR_OIMG*> Images() { return {&depth, &amp, &gray, &bg, &conf, &flag, &pc}; }
    GLB_BUFFERS& handle() const { return *static_cast<GLB_BUFFERS*>(h); }

    // One frame of the road's scene, with a colour frame for the registration; the outputs a
    // frame may leave untouched are reset before it.
    Frame Next() {
        qo_test::Burst burst = Scene(road).Build(paras.fix.eUsecaseID, shape);
        if (road == Road::kMotion) Blur(burst);
        CORR_INDATAS* in = burst.InDatas();
        in->pucInYuvImg = yuv.data();
        std::fill(rgb.begin(), rgb.end(), 0xAB);
        out.ucRegRgbSuccFlag = 0;
        out.ucSetAEIntTimeFlag = 0;
        std::fill(std::begin(out.usAEIntTimeUS), std::end(out.usAEIntTimeUS), 0);
        succ = abn = 0;
        qotcorrRunCorrection(h, in, &out, &succ, &abn, 0);
        Frame f{{}, succ, abn};
        for (CORR_OIMG* img : Images()) {
            const char* p = img->pcBuffer;
            const std::size_t bytes = std::size_t{img->usWidth} * img->usHeight * MAINC_OutImageBytesPerPixel(img->eDataType);
            f.planes.emplace_back(p, p == nullptr ? p : p + bytes);
        }
        f.planes.emplace_back(rgb.begin(), rgb.end());
        const auto* ae = reinterpret_cast<const char*>(out.usAEIntTimeUS);
        f.planes.emplace_back(ae, ae + sizeof out.usAEIntTimeUS);
        f.planes.push_back({static_cast<char>(out.ucSetAEIntTimeFlag), static_cast<char>(out.ucRegRgbSuccFlag)});
        return f;
    }
    // Every fifth pixel's second and fourth phase images of each frequency raised, so their sum
    // no longer matches the first and third.
    void Blur(qo_test::Burst& burst) const {
        for (int f = 0; f < static_cast<int>(FreqsOf(road).size()); ++f) {
            const int first = qotcorrGetUsecaseThisFreq1stPhIdx(paras.fix.eUsecaseID, 4, f);
            for (int k : {1, 3}) {
                uint16_t* img = burst.Image(first + k);
                for (int i = 0; i < burst.Pixels(); i += 5) img[i] = static_cast<uint16_t>(img[i] + 400);
            }
        }
    }
    // The dynamic record this handle runs with, changed by `edit`, through the public call.
    unsigned Configure(const std::function<void(CORR_DYNPARA&)>& edit) {
        edit(dyn);
        unsigned s = 0, a = 0;
        qotcorrSetDynamicConfig(h, &dyn, &s, &a, 0);
        return s;
    }

    Road road;
    CORR_DYNPARA dyn{};
    CORR_OIMG amp{}, gray{}, bg{}, conf{}, flag{}, pc{}, regRgb{};
    // A uniform colour frame of the registration's 640 x 480 (Y 100, U = V = 128), and the
    // registered colour image of the output size.
    std::vector<uint8_t> yuv = [] {
        std::vector<uint8_t> y(640 * 480 * 3 / 2, 128);
        std::fill(y.begin(), y.begin() + 640 * 480, 100);
        return y;
    }();
    std::vector<uint8_t> rgb = std::vector<uint8_t>(std::size_t(shape.width) * shape.height * 3);
};

// ---- The table -------------------------------------------------------------------------------

// A slot's state: its load result, its armed once step and its record's bytes.
struct SlotState {
    int loaded = 0;
    uint32_t flag = 0;
    int initOnce = 0;
    std::vector<char> record;
    bool operator==(const SlotState&) const = default;
};

template <class Block>
SlotState SlotOf(const GLB_BUFFERS& h, void* GLB_BUFFERS::* block, int s) {
    const auto* b = CORR_BlockWithVars<Block>(h, block);
    if (b == nullptr) return {};
    const auto* rec = reinterpret_cast<const char*>(b->pstCaliParas[s]);
    return {b->pstGlbVars->bCaliParaLoadSucc[s], b->pstGlbVars->uiCaliParaLoadSuccFlag[s],
            b->pstGlbVars->bEnableInitOnce[s],
            rec == nullptr ? std::vector<char>{} : std::vector<char>(rec, rec + sizeof *b->pstCaliParas[s])};
}

struct Row {
    void* GLB_BUFFERS::* block;
    // The module's dynamic switch; NULL: it has none.
    unsigned char CORR_DYNPARA::* sw = nullptr;
    // The road its correction shows on.
    Road road = Road::kDual;
    // It keeps a history over frames that its switch does not reset (a frame count), so on again
    // brings its correction back but not the first frame's bits.
    bool history = false;
    // The state of one of its calibration slots; NULL: it has none.
    SlotState (*slot)(const GLB_BUFFERS&, void* GLB_BUFFERS::*, int) = nullptr;
};

const Row kRows[] = {
    {&GLB_BUFFERS::pGlbBuffer_CD},
    {&GLB_BUFFERS::pGlbBuffer_BP, &CORR_DYNPARA::ucEnableCorrBP},
    // The mask's switch reaches its block, but the flag image is masked whatever it says.
    {&GLB_BUFFERS::pGlbBuffer_MASK},
    {&GLB_BUFFERS::pGlbBuffer_LEN, &CORR_DYNPARA::ucEnableCorrLen},
    {&GLB_BUFFERS::pGlbBuffer_T, &CORR_DYNPARA::ucEnableCorrT, Road::kDual, false,
     SlotOf<TCorrect_Global_Buffer_Pointer>},
    {&GLB_BUFFERS::pGlbBuffer_FPPN, &CORR_DYNPARA::ucEnableCorrFPPN, Road::kDual, false,
     SlotOf<CorrectFPPN_Global_Buffer_Pointer>},
    {&GLB_BUFFERS::pGlbBuffer_WIG, &CORR_DYNPARA::ucEnableCorrWig, Road::kDual, false,
     SlotOf<CorrectWIG_Global_Buffer_Pointer>},
    {&GLB_BUFFERS::pGlbBuffer_FPN, &CORR_DYNPARA::ucEnableCorrFPN},
    {&GLB_BUFFERS::pGlbBuffer_LUMA, &CORR_DYNPARA::ucEnableCorrLUMA},
    // Its switch governs only its own whole correction (the driver's per-frequency step): on the
    // frame road the offsets act through the FPPN tables, whatever the offset switch says.
    {&GLB_BUFFERS::pGlbBuffer_OFS, nullptr, Road::kDual, false, SlotOf<CorrectOffset_Global_Buffer_Pointer>},
    {&GLB_BUFFERS::pGlbBuffer_PhaseFPPN},
    {&GLB_BUFFERS::pGlbBuffer_MFF},
    {&GLB_BUFFERS::pGlbBuffer_SDA, &CORR_DYNPARA::ucEnableCorrSingleDepth, Road::kSingle, true},
    {&GLB_BUFFERS::pGlbBuffer_CC},
    {&GLB_BUFFERS::pGlbBuffer_CPC},
    {&GLB_BUFFERS::pGlbBuffer_AE, &CORR_DYNPARA::ucEnableAE},
    {&GLB_BUFFERS::pGlbBuffer_REG, &CORR_DYNPARA::ucEnableRegistration},
    {&GLB_BUFFERS::pGlbBuffer_DMB, &CORR_DYNPARA::ucEnableDeMotionBlur, Road::kMotion},
    // Switched by its own debug call, not the dynamic record (tests/correction/multi_frame_modules_road_test.cpp).
    {&GLB_BUFFERS::pGlbBuffer_WB},
    {&GLB_BUFFERS::pGlbBuffer_DBG},
    {&GLB_BUFFERS::pGlbBuffer_PDP, &CORR_DYNPARA::ucEnableDeALI},
};

const Row* RowOf(const CorrModule& m) {
    for (const Row& r : kRows) {
        if (r.block == m.block) return &r;
    }
    return nullptr;
}

// Every module record has its row, and a row claims a slot only for a module that resets one.
TEST(ModuleContract, EveryModuleHasItsRow) {
    std::set<const Row*> used;
    for (const CorrModule* m : CORR_Modules()) {
        const Row* r = RowOf(*m);
        ASSERT_NE(r, nullptr) << m->name << " has no row in the contract table";
        used.insert(r);
        EXPECT_EQ(r->slot != nullptr, m->forgetSlot != nullptr) << m->name;
        if (r->sw != nullptr) {
            EXPECT_NE(m->applyDynamic, nullptr) << m->name;
        }
    }
    EXPECT_EQ(used.size(), std::size(kRows));
}

// ---- Allocation and release ------------------------------------------------------------------

// Each allocation of a module's block fails in turn: a block kept without it counts fewer bytes
// than a whole one, and a release gives back every byte either way.
TEST(ModuleContract, BlockCountsOnlyWhatItHoldsWhicheverAllocationFails) {
    ContractRoad road(Road::kDual);
    ASSERT_NE(road.h, nullptr);
    const GLB_FIXVAR& v = *road.handle().pstGlbFixVars;
    for (const CorrModule* m : CORR_Modules()) {
        SCOPED_TRACE(m->name);
        void* whole = m->allocateFix(v);
        ASSERT_NE(whole, nullptr);
        const unsigned wholeBytes = GLB_ModuleFixBytes(whole);
        m->release(&whole);
        for (long k = 0;; ++k) {
            const std::size_t before = qo_test::HeapLiveBytes();
            GLB_FailAllocationAfter(k);
            void* block = m->allocateFix(v);
            const bool fired = !GLB_AllocationFailurePending();
            GLB_FailAllocationAfter(-1);
            if (fired && block != nullptr) {
                EXPECT_LT(GLB_ModuleFixBytes(block), wholeBytes) << "allocation " << k << " failed but was counted";
            }
            m->release(&block);
            EXPECT_EQ(block, nullptr);
            EXPECT_EQ(qo_test::HeapLiveBytes(), before) << "allocation " << k;
            if (!fired) break;
        }
    }
}

// Each allocation of a calibrated handle's init fails in turn: a handle it still gives counts no
// more bytes than a whole one, runs a frame, and its release gives back every byte. A frame that
// differs from a whole handle's is never silent: the init word or the frame's words say so.
TEST(ModuleContract, HandleKeptAfterAFailedAllocationRunsAndGivesBackEveryByte) {
    unsigned wholeBytes = 0, wholeSucc = 0, wholeAbn = 0;
    Frame wholeFrame;
    {
        ContractRoad whole(Road::kDual);
        ASSERT_NE(whole.h, nullptr);
        wholeBytes = whole.handle().uiFixBufferBytes + whole.handle().uiDynBufferBytes;
        wholeSucc = whole.initSucc;
        wholeAbn = whole.initAbn;
        wholeFrame = whole.Next();
    }
    int kept = 0;
    for (long k = 0;; ++k) {
        SCOPED_TRACE(::testing::Message() << "allocation " << k);
        const std::size_t before = qo_test::HeapLiveBytes();
        bool fired = false;
        {
            GLB_FailAllocationAfter(k);
            ContractRoad road(Road::kDual);
            fired = !GLB_AllocationFailurePending();
            GLB_FailAllocationAfter(-1);
            if (road.h != nullptr && fired) {
                ++kept;
                EXPECT_LE(road.handle().uiFixBufferBytes + road.handle().uiDynBufferBytes, wholeBytes);
                const Frame f = road.Next();
                if (f.planes != wholeFrame.planes) {
                    EXPECT_TRUE(road.initSucc != wholeSucc || road.initAbn != wholeAbn || f.succ != wholeFrame.succ ||
                                f.abn != wholeFrame.abn)
                        << "frame differs (" << Differing(f, wholeFrame) << ") with no word saying so";
                }
            }
        }
        EXPECT_EQ(qo_test::HeapLiveBytes(), before);
        if (!fired) break;
    }
    EXPECT_GT(kept, 0) << "no failure left a handle";
}

// Each allocation of a calibrated init fails in turn: a module whose block the handle keeps with
// fewer dynamic bytes than a whole init's (a work buffer or calibration array it went without)
// is never silent, the init word says so; on the one- and two-frequency roads, whose modules
// differ.
TEST(ModuleContract, AModuleKeptWithoutItsBuffersShowsInTheInitWord) {
    struct Held {
        bool block;
        unsigned bytes;
        bool operator==(const Held&) const = default;
    };
    const auto held = [](void* h) {
        std::vector<Held> all;
        for (const CorrModule* m : CORR_Modules()) {
            const void* block = static_cast<GLB_BUFFERS*>(h)->*m->block;
            all.push_back({block != nullptr, GLB_ModuleDynBytes(block)});
        }
        return all;
    };
    for (const Road road : {Road::kDual, Road::kSingle}) {
        SCOPED_TRACE(road == Road::kDual ? "two frequencies" : "one frequency");
        ContractRoad road0(road);  // its fixed record inits every handle below
        CORR_FIXPARA& fix = road0.paras.fix;
        unsigned succ = 0, abn = 0;
        void* whole = qotcorrInit(&fix, &succ, &abn, 0, 0);
        ASSERT_NE(whole, nullptr);
        ASSERT_EQ(succ, 0u);
        const std::vector<Held> wholeHeld = held(whole);
        qotcorrRelease(&whole, 0);
        int short_ = 0;
        for (long k = 0;; ++k) {
            succ = abn = 0;
            GLB_FailAllocationAfter(k);
            void* h = qotcorrInit(&fix, &succ, &abn, 0, 0);
            const bool fired = !GLB_AllocationFailurePending();
            GLB_FailAllocationAfter(-1);
            if (h != nullptr) {
                const std::vector<Held> now = held(h);
                for (std::size_t i = 0; i < now.size(); ++i) {
                    if (!now[i].block || now[i].bytes >= wholeHeld[i].bytes) continue;
                    ++short_;
                    EXPECT_NE(succ & CORR_INIT_FAIL_GLB_BUFFER_ALLOCATE, 0u)
                        << CORR_Modules().first[i]->name << " kept short after allocation " << k;
                }
                if (!fired) EXPECT_EQ(now, wholeHeld);
            }
            qotcorrRelease(&h, 0);
            if (!fired) break;
        }
        EXPECT_GT(short_, 0) << "no failed allocation left a module short";
    }
}

// ---- Switches --------------------------------------------------------------------------------

unsigned ModuleDynBytes(const ContractRoad& r, const CorrModule& m) { return GLB_ModuleDynBytes(r.handle().*m.block); }

// On, off, on again through the dynamic configuration: off takes the module's correction out of
// the road, exactly as a handle that had it off from the start; on again gives back the first
// frame bit for bit and the handle's byte count.
TEST(ModuleContract, SwitchingOffRemovesTheCorrectionAndOnRestoresIt) {
    for (const CorrModule* m : CORR_Modules()) {
        const Row& row = *RowOf(*m);
        if (row.sw == nullptr) continue;
        SCOPED_TRACE(m->name);
        const auto with = [&row](unsigned char on) { return [&row, on](CORR_DYNPARA& d) { d.*row.sw = on; }; };
        ContractRoad road(row.road, with(1));
        ASSERT_NE(road.h, nullptr);
        const unsigned bytesOn = road.handle().uiDynBufferBytes;
        const Frame on = road.Next();
        ASSERT_EQ(on.succ, 0u);

        ASSERT_EQ(road.Configure([&](CORR_DYNPARA& d) { d.*row.sw = 0; }), 0u);
        const Frame off = road.Next();
        EXPECT_NE(off.planes, on.planes) << "switching off changed nothing";
        ContractRoad neverOn(row.road, with(0));
        EXPECT_EQ(road.handle().uiDynBufferBytes, neverOn.handle().uiDynBufferBytes) << "bytes counted when off";
        EXPECT_EQ(Differing(neverOn.Next(), off), "") << "off is not the same as never on";

        ASSERT_EQ(road.Configure([&](CORR_DYNPARA& d) { d.*row.sw = 1; }), 0u);
        EXPECT_EQ(road.handle().uiDynBufferBytes, bytesOn);
        const Frame again = road.Next();
        if (row.history) {
            EXPECT_NE(again.planes, off.planes) << "on again did not bring the correction back";
        } else {
            EXPECT_EQ(Differing(again, on), "") << "on again did not restore the correction";
        }
    }
}

// Switching on while an allocation fails: the module counts only what it holds (fewer bytes
// than a whole switch-on), frames still run, and switching off gives back the handle's count.
TEST(ModuleContract, SwitchingOnUnderAFailedAllocationCountsOnlyWhatItHolds) {
    for (const CorrModule* m : CORR_Modules()) {
        const Row& row = *RowOf(*m);
        if (row.sw == nullptr) continue;
        SCOPED_TRACE(m->name);
        ContractRoad road(row.road, [&row](CORR_DYNPARA& d) { d.*row.sw = 0; });
        ASSERT_NE(road.h, nullptr);
        const unsigned bytesOff = road.handle().uiDynBufferBytes;
        ASSERT_EQ(road.Configure([&](CORR_DYNPARA& d) { d.*row.sw = 1; }), 0u);
        const unsigned wholeBytes = ModuleDynBytes(road, *m);
        const Frame on = road.Next();
        for (long k = 0;; ++k) {
            road.Configure([&](CORR_DYNPARA& d) { d.*row.sw = 0; });
            ASSERT_EQ(road.handle().uiDynBufferBytes, bytesOff) << "allocation " << k;
            GLB_FailAllocationAfter(k);
            road.Configure([&](CORR_DYNPARA& d) { d.*row.sw = 1; });
            const bool fired = !GLB_AllocationFailurePending();
            GLB_FailAllocationAfter(-1);
            if (!fired) break;
            EXPECT_LT(ModuleDynBytes(road, *m), wholeBytes) << "allocation " << k << " failed but was counted";
            road.Next();
        }
        if (!row.history) {
            EXPECT_EQ(Differing(road.Next(), on), "");
        }
    }
}

// ---- Slots -----------------------------------------------------------------------------------

// A module's slot reset forgets its record, load result and once step for that slot only: its
// other slot and every other module's slots keep theirs.
TEST(ModuleContract, SlotResetForgetsExactlyItsSlot) {
    const CorrModuleList modules = CORR_Modules();
    for (const CorrModule* m : modules) {
        const Row& row = *RowOf(*m);
        if (row.slot == nullptr) continue;
        SCOPED_TRACE(m->name);
        ContractRoad road(Road::kDual);
        ASSERT_NE(road.h, nullptr);
        road.Next();
        auto states = [&] {
            std::vector<SlotState> all;
            for (const CorrModule* o : modules) {
                const Row& r = *RowOf(*o);
                for (int s = 0; r.slot != nullptr && s < 2; ++s) all.push_back(r.slot(road.handle(), o->block, s));
            }
            return all;
        };
        std::vector<SlotState> want = states();
        ASSERT_EQ(row.slot(road.handle(), m->block, 0).loaded, 1);
        ASSERT_EQ(row.slot(road.handle(), m->block, 1).loaded, 1);

        m->forgetSlot(road.handle(), 0);
        const SlotState forgotten = row.slot(road.handle(), m->block, 0);
        EXPECT_EQ(forgotten.loaded, 0);
        EXPECT_EQ(forgotten.flag, 0u);
        EXPECT_EQ(forgotten.initOnce, 1);
        EXPECT_EQ(forgotten.record, std::vector<char>(forgotten.record.size(), 0));
        int at = 0;
        for (const CorrModule* o : modules) {
            if (RowOf(*o)->slot == nullptr) continue;
            if (o == m) want[at] = forgotten;
            at += 2;
        }
        EXPECT_EQ(states(), want);
    }
}

// ---- State files -----------------------------------------------------------------------------

// A module's state files appear with the monitor point's first frame and never without it.
TEST(ModuleContract, StateFilesOnlyWithTheMonitorSwitch) {
    for (const CorrModule* m : CORR_Modules()) {
        if (m->printState == nullptr) continue;
        SCOPED_TRACE(m->name);
        std::set<std::string> own;
        {
            qo_test::TempWorkDir dir;
            ContractRoad road(Road::kDual);
            ASSERT_NE(road.h, nullptr);
            road.Next();
            const std::set<std::string> logs = dir.Files();
            m->printState(road.handle(), *road.handle().pstGlbFixVars);
            for (const std::string& f : dir.Files())
                if (logs.count(f) == 0) own.insert(f);
        }
        ASSERT_FALSE(own.empty()) << "prints no file";
        for (const unsigned char monitor : {0, 1}) {
            qo_test::TempWorkDir dir;
            ContractRoad road(Road::kDual);
            ASSERT_NE(road.h, nullptr);
            qotcorrdSetMonitorPoint(road.h, CORRD_MONIPNT{monitor, 5, 2, 1, 100, 3, 3});
            road.Next();
            road.Next();
            for (const std::string& f : own) EXPECT_EQ(dir.Exists(f.c_str()), monitor == 1) << f;
        }
    }
}

}  // namespace
