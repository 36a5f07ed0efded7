// Per-frequency calibration (wiggling, temperature drift, offsets, FPPN) bound to the frequencies
// of the frames, through the exported calls: a stream whose frame layout comes from its embedded
// data is corrected exactly like the same stream with the layout given at init; a frequency
// change rebinds and rebuilds the tables; a frequency the calibration does not have is left
// uncorrected and reported on every frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "base/allocator.h"
#include "cali_block_builder.h"
#include "calibrated_road.h"
#include "correction/correction_handle.h"
#include "tof_scene.h"

using namespace NAMESPACE_CORR;
using qo_test::BurstShape;

namespace {

constexpr BurstShape kShape{.width = 16, .height = 8, .placement = CORR_EBD_AFTER_IMG, .ebdBytes = 116};
constexpr int kPixels = kShape.width * kShape.height;
constexpr float kPrecisionMM = 0.1f;

// Calibrated errors in millimetres, the same at every frequency: wiggling at the raw distance
// x, a drift of 1 mm per sensor degree and 0.5 mm per driver degree above 35 and 40 degrees, 2
// or 3 mm of column offset, and a per-pixel FPPN error.
double WigMM(double x) { return 4.0 + 0.004 * x + 2.0 * std::sin(2.0 * std::numbers::pi * x / 700.0); }
constexpr int kSensorDegrees = 45, kDriverDegrees = 50;
double DriftMM() { return ((kSensorDegrees - 35) * 10.0 + (kDriverDegrees - 40) * 5.0) * kPrecisionMM; }
double OffsetMM(int x) { return x < kShape.width / 2 ? 2.0 : 3.0; }
int16_t FppnUnits(int x, int y) { return static_cast<int16_t>(300 + 40 * x - 30 * y); }  // 0.01 mm each
double FppnMM(int x, int y) { return FppnUnits(x, y) / 100.0; }

double TrueMM(int x, int y) { return 700.0 + 15.0 * x + 10.0 * y; }

// The raw distance m a pixel reports: m = d + drift + offset + FPPN + wiggling(m).
double MeasuredMM(int x, int y) {
    const double d = TrueMM(x, y) + DriftMM() + OffsetMM(x) + FppnMM(x, y);
    double m = d;
    for (int i = 0; i < 50; ++i) m = d + WigMM(m);
    return m;
}

// The wiggling curve as fit coefficients in distance steps of a frequency: a = p0 x,
// E = p1 + p3 sin a + p6 x.
std::vector<float> WigFit(double freqMHz) {
    const double u = qo_test::UnitOfDepthMM(freqMHz);
    std::vector<float> p(8, 0.0f);
    p[0] = static_cast<float>(2.0 * std::numbers::pi / 700.0);
    p[1] = static_cast<float>(4.0 / u);
    p[3] = static_cast<float>(2.0 / u);
    p[6] = static_cast<float>(0.004 / u);
    return p;
}

// All four per-frequency modules for each calibration frequency. The drift reads the driver
// chip whose temperature is the record byte 84 (an embedded value another chip decodes
// differently), so a frame decoded before its binding knows the chip would drift wrongly.
// `edit` changes the block before it is built.
std::vector<uint8_t> Calibration(const std::vector<uint16_t>& freqs,
                                 const std::function<void(qo_test::CaliBlockBuilder&)>& edit = {}) {
    qo_test::CaliBlockBuilder b(qo_test::CaliLayout::V3_1, freqs);
    b.caliWidth = b.rawWidth = kShape.width;
    b.caliHeight = b.rawHeight = kShape.height;
    b.maxFreqMHz = 960.0f;
    b.errPrecisionMM = kPrecisionMM;
    for (int j = 0; j < b.F(); ++j) {
        const std::vector<float> fit = WigFit(freqs[j]);
        b.Payload(b.WIG(j), qo_test::WIGFitPayload(false, 0.0f, 2, static_cast<unsigned>(fit.size()), fit));
        b.Payload(b.T(j), qo_test::TPayload(false, 1, T_DRIVER_JUYOUOPN7011, 35.0f, 40.0f, 0.0f, 1, {0.0f, 10.0f, 5.0f}));
        b.Payload(b.OFS(j), qo_test::OFSPayload(false, 2.0f, {0.0f, 1.0f}));
    }
    std::vector<int16_t> image(kPixels);
    for (int y = 0; y < kShape.height; ++y)
        for (int x = 0; x < kShape.width; ++x) image[y * kShape.width + x] = FppnUnits(x, y);
    std::vector<uint8_t> bytes(image.size() * sizeof(int16_t));
    std::memcpy(bytes.data(), image.data(), bytes.size());
    b.Payload(b.FPPN(), qo_test::FPPNPayload(false, 1, 0, 0.0f, std::vector<qo_test::FPPNFit>(freqs.size()), 10, 1, bytes));
    if (edit) edit(b);
    return b.Build();
}

qo_test::TofScene Scene(const std::vector<double>& freqs) {
    qo_test::TofScene s;
    s.freqsMHz = freqs;
    s.distanceMM = MeasuredMM;
    s.editRecord = [](qo_test::EbdFields& f) {
        f.tsensor_data = kSensorDegrees;
        f.SPI_RX_BUFFER[32] = kDriverDegrees;
    };
    return s;
}

constexpr unsigned kPerFrequencyBits = CORR_ARITH_ABNORMAL_CORRECT_T_FAIL | CORR_ARITH_ABNORMAL_CORRECT_FPPN_FAIL |
                                       CORR_ARITH_ABNORMAL_CORRECT_OFS_FAIL | CORR_ARITH_ABNORMAL_CORRECT_WIG_FAIL;

// A calibrated handle with depth, amplitude and flag outputs. No frame frequencies: the layout
// comes from the embedded data.
struct Road : qo_test::CalibratedRoad {
    Road(const std::vector<uint8_t>& block, CORR_USECASE_ID usecase, const std::vector<uint16_t>& frameFreqs,
         const std::function<void(CORR_DYNPARA&)>& tweak = {})
        : qo_test::CalibratedRoad(block, usecase, 4, kShape, frameFreqs, tweak) {
        amp.eBufferType = flag.eBufferType = OIMG_BUFFER_INNER;
        out.pstOutAmp = &amp;
        out.pstOutFlag = &flag;
    }
    // One frame; its depth, amplitude and flag bytes.
    std::vector<uint8_t> Frame(const std::vector<double>& freqs) {
        EXPECT_NE(h, nullptr);
        Run(Scene(freqs));
        EXPECT_EQ(succ, 0u);
        return Bytes();
    }
    // The last frame's depth, amplitude and flag bytes.
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> bytes;
        for (const CORR_OIMG* img : {&depth, &amp}) {
            const auto* p = reinterpret_cast<const uint8_t*>(img->pcBuffer);
            bytes.insert(bytes.end(), p, p + 2 * kPixels);
        }
        const auto* f = reinterpret_cast<const uint8_t*>(flag.pcBuffer);
        bytes.insert(bytes.end(), f, f + kPixels);
        return bytes;
    }
    double WorstErrorMM() const {
        double worst = 0.0;
        for (int i = 0; i < kPixels; ++i)
            worst = std::max(worst, std::fabs(DepthMM(i) - TrueMM(i % kShape.width, i / kShape.width)));
        return worst;
    }
    CORR_OIMG amp{}, flag{};
};

// The per-frequency modules switched off: what a frame gets without their calibration.
void PerFrequencyModulesOff(CORR_DYNPARA& d) { d.ucEnableCorrT = d.ucEnableCorrOFS = d.ucEnableCorrFPPN = d.ucEnableCorrWig = 0; }
void DeAliasingOff(CORR_DYNPARA& d) { d.ucEnableCorrSingleDepth = 0; }

TEST(FrequencyBinding, LayoutFromEmbeddedDataIsCorrectedLikeTheLayoutGivenAtInit) {
    struct Case {
        const char* name;
        CORR_USECASE_ID usecase;
        std::vector<uint16_t> freqs;
    } cases[] = {{"one frequency", CORR_USECASE_ID_SF, {80}}, {"two frequencies", CORR_USECASE_ID_DF, {120, 80}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> block = Calibration(c.freqs);
        const std::vector<double> freqs(c.freqs.begin(), c.freqs.end());
        Road atInit(block, c.usecase, c.freqs);
        Road fromFrames(block, c.usecase, {});
        // The caller's block need not outlive init.
        std::fill(fromFrames.cali.begin(), fromFrames.cali.end(), uint8_t{0xEE});
        for (int frame = 0; frame < 3; ++frame) {
            SCOPED_TRACE(frame);
            ASSERT_EQ(fromFrames.Frame(freqs), atInit.Frame(freqs));
            // The first frame of embedded layout builds its coordinate maps and reports what
            // init reports for the other road; nothing else differs.
            EXPECT_EQ(fromFrames.abn & ~CORR_ARITH_ABNORMAL_INVALID_COOR_MAP, atInit.abn);
            EXPECT_EQ(fromFrames.abn & kPerFrequencyBits, 0u);
            EXPECT_LT(fromFrames.WorstErrorMM(), 1.0);
        }
    }
}

// One-frequency use case against a calibration of 120 and 20 MHz: the slot follows the frames.
TEST(FrequencyBinding, FrequencyChangeMidStreamRebindsAndRebuildsTheTables) {
    const std::vector<uint8_t> block = Calibration({120, 20});
    Road started20(block, CORR_USECASE_ID_SF, {}, DeAliasingOff);
    Road started120(block, CORR_USECASE_ID_SF, {}, DeAliasingOff);
    started20.Frame({20});
    started120.Frame({120});
    const std::vector<uint8_t> want20 = started20.Frame({20});
    const std::vector<uint8_t> want120 = started120.Frame({120});
    ASSERT_NE(want20, want120);
    struct Case {
        const char* name;
        std::vector<uint16_t> layoutAtInit;
    } cases[] = {{"layout from the frames", {}}, {"120 MHz given at init", {120}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Road r(block, CORR_USECASE_ID_SF, c.layoutAtInit, DeAliasingOff);
        EXPECT_EQ(r.Frame({120}), want120);
        for (int frame = 0; frame < 2; ++frame) {
            EXPECT_EQ(r.Frame({20}), want20) << frame;
            EXPECT_EQ(r.abn & kPerFrequencyBits, 0u);
            EXPECT_LT(r.WorstErrorMM(), 1.0);
        }
        EXPECT_EQ(r.Frame({120}), want120);
    }
}

TEST(FrequencyBinding, FrequencyMissingFromTheCalibrationIsReportedAndUncorrected) {
    const std::vector<uint8_t> block = Calibration({120, 20});
    // What an 80 MHz frame gets from this block: bad points and lens, none of the four.
    Road without(block, CORR_USECASE_ID_SF, {80}, [](CORR_DYNPARA& d) {
        PerFrequencyModulesOff(d);
        DeAliasingOff(d);
    });
    const std::vector<uint8_t> want80 = without.Frame({80});
    EXPECT_EQ(without.abn & kPerFrequencyBits, 0u);
    struct Case {
        const char* name;
        std::vector<uint16_t> layoutAtInit;
        std::vector<double> before;  // frames before the 80 MHz ones
    } cases[] = {{"80 MHz given at init", {80}, {}},
                 {"layout from the frames", {}, {}},
                 {"after 120 MHz frames", {}, {120, 120}},
                 {"after 120 MHz frames, 120 MHz given at init", {120}, {120}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Road r(block, CORR_USECASE_ID_SF, c.layoutAtInit, DeAliasingOff);
        for (double f : c.before) {
            r.Frame({f});
            EXPECT_EQ(r.abn & kPerFrequencyBits, 0u);
        }
        for (int frame = 0; frame < 2; ++frame) {
            EXPECT_EQ(r.Frame({80}), want80) << frame;
            EXPECT_EQ(r.abn & kPerFrequencyBits, kPerFrequencyBits) << frame;
        }
        r.Frame({120});
        EXPECT_EQ(r.abn & kPerFrequencyBits, 0u);
        EXPECT_LT(r.WorstErrorMM(), 1.0);
    }
    // A module switched off is not reported.
    Road noWiggling(block, CORR_USECASE_ID_SF, {}, [](CORR_DYNPARA& d) { d.ucEnableCorrWig = 0; });
    noWiggling.Frame({80});
    EXPECT_EQ(noWiggling.abn & kPerFrequencyBits, kPerFrequencyBits & ~CORR_ARITH_ABNORMAL_CORRECT_WIG_FAIL);
}

// Init that cannot keep its copy of the block says so, and its frames, which then cannot bind
// their frequencies, say so too: with the layout from the frames no slot has records, and with
// the layout given at init a frame at another frequency would read the records loaded for that
// one.
TEST(FrequencyBinding, CopyOfTheBlockFailingToAllocate) {
    struct Case {
        const char* name;
        std::vector<uint16_t> caliFreqs, layoutAtInit;
    } cases[] = {{"layout from the frames", {80}, {}}, {"120 MHz given at init", {120, 80}, {120}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> block = Calibration(c.caliFreqs);
        for (long k = 0;; ++k) {
            GLB_FailAllocationAfter(k);
            Road r(block, CORR_USECASE_ID_SF, c.layoutAtInit);
            const bool fired = !GLB_AllocationFailurePending();
            GLB_FailAllocationAfter(-1);
            ASSERT_TRUE(fired) << "the copy was never allocated";
            if (r.h == nullptr) continue;
            const GLB_BUFFERS& h = *static_cast<GLB_BUFFERS*>(r.h);
            if (h.pstGlbFixVars == nullptr || h.pstGlbFixVars->bLoadCaliParasSuccFlag != 1 ||
                h.pcCaliParasCopy != nullptr)
                continue;
            EXPECT_EQ(r.initSucc, static_cast<unsigned>(CORR_INIT_FAIL_GLB_BUFFER_ALLOCATE));
            r.Frame({80});
            EXPECT_EQ(r.abn & kPerFrequencyBits, kPerFrequencyBits);
            break;
        }
    }
}

// The one-frequency frame and the second frequency of a dual-frequency frame, both at 80 MHz,
// against a block of 120 and 80 MHz.
struct FreqRoad {
    const char* name;
    CORR_USECASE_ID usecase;
    std::vector<uint16_t> freqs;
};
const FreqRoad kFreqRoads[] = {{"one frequency", CORR_USECASE_ID_SF, {80}},
                               {"second of two frequencies", CORR_USECASE_ID_DF, {120, 80}}};
const std::vector<uint16_t> kCaliFreqs = {120, 80};

// Records of a frame frequency that the library cannot use leave that frequency without the
// module's correction, and every such frame says so with the module's bit: records the block has
// but refuses as malformed (a refused fit, an entry that points past the block's end), and, on a
// frame whose other frequency has the module's records, an entry flagged absent. The entry absent
// at every frequency (or FPPN's one entry absent) is a calibration without the module, as is a
// one-frequency frame's absent entry: nothing is reported. Switched off, the module says nothing.
TEST(FrequencyBinding, RecordsThatCannotBeUsedAreReportedOnEveryFrame) {
    using Builder = qo_test::CaliBlockBuilder;
    struct Module {
        const char* name;
        unsigned bit;
        unsigned char CORR_DYNPARA::* sw;
        int (*entry)(const Builder&, int j);  // table entry of calibration frequency j
        bool perFrequency;                    // one entry per calibration frequency
        void (*refuse)(Builder&);             // the 80 MHz (second) frequency's records refused
    } modules[] = {
        {"temperature, fit mode refused", CORR_ARITH_ABNORMAL_CORRECT_T_FAIL, &CORR_DYNPARA::ucEnableCorrT,
         [](const Builder& b, int j) { return b.T(j); }, true,
         [](Builder& b) {
             b.Payload(b.T(1), qo_test::TPayload(false, 1, T_DRIVER_JUYOUOPN7011, 35.0f, 40.0f, 0.0f, 7, {0.0f, 10.0f}));
         }},
        {"wiggling, entry past the end", CORR_ARITH_ABNORMAL_CORRECT_WIG_FAIL, &CORR_DYNPARA::ucEnableCorrWig,
         [](const Builder& b, int j) { return b.WIG(j); }, true, [](Builder& b) { b.offsetOf[b.WIG(1)] = 0xFFFFFF00u; }},
        {"offsets, entry past the end", CORR_ARITH_ABNORMAL_CORRECT_OFS_FAIL, &CORR_DYNPARA::ucEnableCorrOFS,
         [](const Builder& b, int j) { return b.OFS(j); }, true, [](Builder& b) { b.offsetOf[b.OFS(1)] = 0xFFFFFF00u; }},
        {"FPPN, entry past the end", CORR_ARITH_ABNORMAL_CORRECT_FPPN_FAIL, &CORR_DYNPARA::ucEnableCorrFPPN,
         [](const Builder& b, int) { return b.FPPN(); }, false, [](Builder& b) { b.offsetOf[b.FPPN()] = 0xFFFFFF00u; }},
    };
    for (const FreqRoad& road : kFreqRoads) {
        const std::vector<double> freqs(road.freqs.begin(), road.freqs.end());
        const bool twoFreqs = road.freqs.size() > 1;
        for (const Module& m : modules) {
            for (const bool atInit : {true, false}) {
                SCOPED_TRACE(::testing::Message() << road.name << ", " << m.name << (atInit ? ", layout at init" : ""));
                const std::vector<uint16_t> layout = atInit ? road.freqs : std::vector<uint16_t>{};
                const auto handle = [&](const std::function<void(Builder&)>& edit, bool on = true) {
                    return std::make_unique<Road>(Calibration(kCaliFreqs, edit), road.usecase, layout,
                                                  [&](CORR_DYNPARA& d) {
                                                      DeAliasingOff(d);
                                                      if (!on) d.*m.sw = 0;
                                                  });
                };
                const auto absentAt80 = handle([&](Builder& b) { b.validOf[m.entry(b, 1)] = 0; });
                const auto without = handle([&](Builder& b) {
                    for (int j = 0; j < b.F(); ++j) b.validOf[m.entry(b, j)] = 0;
                });
                const auto refused = handle(m.refuse);
                const auto off = handle(m.refuse, false);
                for (int frame = 0; frame < 2; ++frame) {
                    SCOPED_TRACE(frame);
                    const std::vector<uint8_t> uncorrectedAt80 = absentAt80->Frame(freqs);
                    EXPECT_EQ(absentAt80->abn & kPerFrequencyBits, twoFreqs && m.perFrequency ? m.bit : 0u);
                    EXPECT_EQ(refused->Frame(freqs), uncorrectedAt80);
                    EXPECT_EQ(refused->abn & kPerFrequencyBits, m.bit);
                    without->Frame(freqs);
                    EXPECT_EQ(without->abn & kPerFrequencyBits, 0u);
                    off->Frame(freqs);
                    EXPECT_EQ(off->abn & kPerFrequencyBits, 0u);
                }
            }
        }
    }
}

// The first frame with the layout from the frames loads its frequencies' records from the kept
// block; each allocation of that frame fails in turn. A frame whose images differ from a whole
// one's says so in its words, and a record that could not be allocated leaves its module's bit
// on that frame and the next (the frequencies did not change, so nothing loads again).
TEST(FrequencyBinding, RecordsThatCannotBeAllocatedAtAFrameAreReported) {
    const std::vector<uint8_t> block = Calibration(kCaliFreqs);
    for (const FreqRoad& road : kFreqRoads) {
        SCOPED_TRACE(road.name);
        const std::vector<double> freqs(road.freqs.begin(), road.freqs.end());
        Road whole(block, road.usecase, {}, DeAliasingOff);
        const std::vector<uint8_t> wholeBytes = whole.Frame(freqs);
        int reported = 0;
        for (long k = 0;; ++k) {
            SCOPED_TRACE(::testing::Message() << "allocation " << k);
            Road r(block, road.usecase, {}, DeAliasingOff);
            ASSERT_NE(r.h, nullptr);
            GLB_FailAllocationAfter(k);
            r.Run(Scene(freqs));
            const bool fired = !GLB_AllocationFailurePending();
            GLB_FailAllocationAfter(-1);
            if (!fired) break;
            if (r.Bytes() != wholeBytes) {
                EXPECT_TRUE(r.succ != whole.succ || r.abn != whole.abn) << "frame differs with no word saying so";
            }
            const unsigned bits = r.abn & kPerFrequencyBits;
            if (bits == 0) continue;
            ++reported;
            r.Run(Scene(freqs));
            EXPECT_EQ(r.abn & bits, bits);
        }
        EXPECT_GT(reported, 0) << "no failed allocation left a record unloaded";
    }
}

}  // namespace
