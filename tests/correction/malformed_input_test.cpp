// Robustness of the exported correction calls against malformed outside input: fixed and
// dynamic records with random and out-of-range fields, NULL in every pointer position, bursts
// with missing parts, random pixels and random embedded data, many frames on one handle.
//
// Seeded and bounded: every run draws the same cases and ends in a few seconds under the
// address and undefined-behaviour sanitizers, which turn any overrun or undefined operation into
// a failure. The assertions are the contract of every call and hold whether or not a frame is
// turned into depth: init returns a handle or sets a success bit, a run never reports a missing
// input as success, only declared bits appear in the words, and release leaves NULL behind.
#include "qo_correction.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "burst_builder.h"
#include "correction/correction_handle.h"
#include "correction_parameters.h"
#include "depth/demotion_blur.h"
#include "depth/phase_diff.h"
#include "depth/registration.h"
#include "temp_workdir.h"

using namespace NAMESPACE_CORR;
using qo_test::Burst;
using qo_test::BurstShape;

namespace {

// Every bit each word can carry; anything else in a word is garbage.
constexpr unsigned kInitFailBits = 0x007FFFFF;
constexpr unsigned kInitAbnormalBits = 0x0001FFFF;
constexpr unsigned kRunFailBits = 0x0FFFFFFF;
constexpr unsigned kRunAbnormalBits = 0x003FFFFF;
constexpr unsigned kMissingInput = CORR_ARITH_FAIL_INVALID_IN_DEPTHMAP | CORR_ARITH_FAIL_INVALID_IN_SUBFRAMES |
                                   CORR_ARITH_FAIL_INVALID_IN_EBDS;

// A small generator of its own: the standard distributions differ between libraries, and the
// cases must be the same everywhere.
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint32_t Next() {
        s_ = s_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>(s_ >> 33);
    }
    int In(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<uint32_t>(hi - lo + 1)); }
    bool Chance(int percent) { return In(0, 99) < percent; }
    template <class T, std::size_t N>
    T Pick(const T (&a)[N]) {
        return a[Next() % N];
    }
    void Fill(void* p, std::size_t n) {
        auto* b = static_cast<uint8_t*>(p);
        for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(Next());
    }

private:
    uint64_t s_;
};

// An enumeration field: half the time a valid value, else a neighbour of the range or an extreme.
template <class E>
E AnyEnum(Rng& r, int lo, int hi) {
    const int outside[] = {lo - 1, hi + 1, -1, INT_MIN, INT_MAX, 255, 0x10000};
    return static_cast<E>(r.Chance(50) ? r.In(lo, hi) : r.Pick(outside));
}

bool InlineBlocks(int placement) {
    return placement == CORR_EBD_BEFORE_IMG || placement == CORR_EBD_AFTER_IMG || placement == CORR_ADDINFO_AFTER_IMG;
}

bool Within(int v, int lo, int hi) { return v >= lo && v <= hi; }

// What every accepted fixed record must hold for a run to stay inside the caller's burst and
// the library's planes: sizes inside the sensor, enumerations that index tables, blocks at
// least one record long and of even size inside the burst, replaced fields in range.
void ExpectSound(const CORR_FIXPARA& f) {
    EXPECT_TRUE(Within(f.usInImgWidth, 1, 640) && Within(f.usInImgHeight, 1, 480));
    EXPECT_EQ(f.usOutImgHeight, f.usInImgHeight);
    const bool columnBinning = f.ePixelBinningMode == CORR_PIXEL_BINNING_1x2 || f.ePixelBinningMode == CORR_PIXEL_BINNING_2x2;
    EXPECT_TRUE(f.usOutImgWidth == f.usInImgWidth || (columnBinning && f.usOutImgWidth == f.usInImgWidth / 2));
    EXPECT_GE(f.usOutImgWidth, 1);
    EXPECT_TRUE(Within(f.eUsecaseID, 1, 32) && Within(f.eIsHasEbd, 0, 4) && Within(f.ePixelBinningMode, 0, 4));
    EXPECT_TRUE(f.ucDepthPhaseNum == 2 || f.ucDepthPhaseNum == 4);
    EXPECT_TRUE(Within(f.ePixelGrayBgMode, 0, 2) && Within(f.eHDRMode, 0, 3));
    if (InlineBlocks(f.eIsHasEbd)) {
        EXPECT_GE(f.uiEbdBytes, f.eIsHasEbd == CORR_ADDINFO_AFTER_IMG ? 232u : 116u);
        EXPECT_EQ(f.uiEbdBytes % 2, 0u);
    }
    if (f.ucEnableFixFrmPara == 1) {
        EXPECT_NE(f.pstFixFrmPara, nullptr);
    } else {
        EXPECT_TRUE(f.eIsHasEbd != CORR_NO_EBD && f.uiEbdBytes != 0);
    }
    EXPECT_LE(f.ucEnableDataSwapHighLowBits, 1);
    EXPECT_LE(f.ucDataRightShiftBits, 16);
    for (OUT_IMAGE_BUFFER_TYPE t : {f.eOutBufferType_PointCloud, f.eOutBufferType_Depth, f.eOutBufferType_Amp,
                                    f.eOutBufferType_Gray, f.eOutBufferType_Bg, f.eOutBufferType_Confidence,
                                    f.eOutBufferType_Flag}) {
        EXPECT_TRUE(Within(t, 0, 2));
    }
    EXPECT_TRUE(Within(f.eOutDepthValueType, 0, 1) && Within(f.eOutDepthType, 0, 1) && Within(f.eOutPointCloudType, 0, 1));
}

void ExpectReleasedToNull(void*& h) {
    qotcorrRelease(&h, 0);
    EXPECT_EQ(h, nullptr);
}

// The sensor's usual record with a random frame id, half the time with every field the library
// decodes drawn at random (PLL dividers including 0, region, steps, mirror, phase mode,
// frequency selector, integration count, temperatures).
qo_test::EbdFields RandomRecord(Rng& r) {
    qo_test::EbdFields f = qo_test::SensorRecord(static_cast<uint16_t>(r.Next()));
    if (r.Chance(50)) {
        f.SetPll(r.In(0, 2047), r.In(0, 3), r.In(0, 127));
        f.seq_work_mode = static_cast<uint8_t>(r.In(0, 15));
        f.seq_mode_freq_sel = static_cast<uint8_t>(r.In(0, 7));
        f.seq_mod_freq = static_cast<uint8_t>(r.In(0, 15));
        f.seq_int_duty = static_cast<uint16_t>(r.Next());
        f.x_start = static_cast<uint16_t>(r.Next());
        f.y_start = static_cast<uint16_t>(r.Next());
        f.x_step = static_cast<uint8_t>(r.Next());
        f.y_step = static_cast<uint8_t>(r.Next());
        f.v_mirror = static_cast<uint8_t>(r.In(0, 1));
        f.h_mirror = static_cast<uint8_t>(r.In(0, 1));
        f.out_mode = static_cast<uint8_t>(r.In(0, 7));
        f.tsensor_data = static_cast<uint16_t>(r.Next());
        f.SetDriverWord(static_cast<uint16_t>(r.Next()));
    }
    return f;
}

// Fresh random content for a burst: pixels, and per block either raw random bytes or a random
// record in the burst's own form.
void Scramble(Burst& b, Rng& r) {
    for (int i = 0; i < b.shape().subFrames; ++i) {
        r.Fill(b.Image(i), static_cast<std::size_t>(b.Pixels()) * 2);
        if (b.Block(i) == nullptr) continue;
        if (r.Chance(30)) {
            r.Fill(b.Block(i), b.shape().ebdBytes);
        } else {
            b.SetRecord(i, RandomRecord(r), r.Chance(30), r.In(0, 8));
        }
    }
}

// Output records in every form the caller may hand over: descriptors missing or present, of
// any buffer type, with or without a caller's buffer large enough for any image type.
struct OutRecord {
    CORR_OUTDATAS out{};
    CORR_OIMG images[9]{};
    std::vector<std::vector<char>> buffers;
    char line[116]{};

    OutRecord(Rng& r, int outPixels) {
        CORR_OIMG** slots[] = {&out.pstOutPointCloud, &out.pstOutDepth,      &out.pstOutAmp,
                               &out.pstOutGray,       &out.pstOutBg[0],      &out.pstOutBg[1],
                               &out.pstOutConfidence, &out.pstOutFlag,       &out.pstOutRegRgb};
        for (int i = 0; i < 9; ++i) {
            if (r.Chance(20)) continue;  // no descriptor
            CORR_OIMG& img = images[i];
            img.eBufferType = AnyEnum<OUT_IMAGE_BUFFER_TYPE>(r, 0, 2);
            if (r.Chance(60)) {
                buffers.emplace_back(static_cast<std::size_t>(outPixels) * 16, '\0');
                img.pcBuffer = buffers.back().data();
            }
            img.usWidth = static_cast<unsigned short>(r.Next());
            img.usHeight = static_cast<unsigned short>(r.Next());
            *slots[i] = &img;
        }
        if (r.Chance(50)) out.pcOutParasLn = line;
    }
};

// A random dynamic record: raw bytes (most fields out of range, the threshold any float,
// NaN included), or the defaults with a few switches flipped.
CORR_DYNPARA RandomDynamic(Rng& r) {
    CORR_DYNPARA d{};
    if (r.Chance(50)) {
        r.Fill(&d, sizeof d);
        return d;
    }
    d.ucEnableCorrBP = d.ucEnableCorrLen = d.ucEnableCorrT = d.ucEnableCorrOFS = 1;
    d.usAEOverExposureThres = 240;
    d.usAEOptAmpThres = 200;
    d.usAEContrast = 100;
    d.fFusionErrorExpandMinTsh = 0.3f;
    d.ucEnableDeALI = static_cast<unsigned char>(r.In(0, 1));
    d.ucEnableDeMotionBlur = static_cast<unsigned char>(r.In(0, 1));
    d.ucEnableCorrSingleDepth = static_cast<unsigned char>(r.In(0, 1));
    d.ucEnableRegistration = static_cast<unsigned char>(r.In(0, 1));
    return d;
}

// A two-byte region that no entry of the input record may lead into: the library reads only
// the buffers its form and the use case name, and an overrun from here is reported.
char gUnread[2];

// One run; checks the words and that a missing input is never reported as success. The entries
// the library must not read point at gUnread; the fields it must ignore hold noise.
void RunOnce(void* h, Burst& b, Rng& r, int outPixels, bool inputMissing) {
    CORR_INDATAS* in = b.InDatas();
    const int n = b.shape().subFrames;
    for (int i = 0; i < 18; ++i) {
        if (b.shape().oneBuffer || i >= n) in->pcInSubframes[i] = gUnread;
        if (b.shape().placement != CORR_EBD_INDEPENDENT || i >= n) in->pcInEbds[i] = gUnread;
    }
    if (!b.shape().oneBuffer && r.Chance(50)) in->ucIsInDatasUsed = static_cast<unsigned char>(r.In(2, 255));
    in->ucInImagesNum = static_cast<unsigned char>(r.Next());
    OutRecord o(r, outPixels);
    unsigned succ = 0xDEADBEEF, abn = 0xDEADBEEF;
    qotcorrRunCorrection(h, in, &o.out, &succ, &abn, static_cast<unsigned char>(r.Chance(10) ? 1 : r.In(0, 2) * 2));
    EXPECT_EQ(succ & ~kRunFailBits, 0u);
    EXPECT_EQ(abn & ~kRunAbnormalBits, 0u);
    if (inputMissing) {
        EXPECT_NE(succ & kMissingInput, 0u);
    }
}

}  // namespace

// Fixed records from valid ones with up to four fields made malformed. Each accepted record
// must be sound, gives a handle that takes dynamic records and bursts of its own shape, and is
// released to NULL; each refused one gives no handle and a success bit.
TEST(MalformedInput, FixedRecordsWithRandomFields) {
    qo_test::TempWorkDir dir;
    Rng r(0x5EED0001);
    char cali[32];
    int accepted = 0, refused = 0;
    const std::function<void(qo_test::FixedParas&)> mutations[] = {
        [&](qo_test::FixedParas& p) { r.Fill(p.fix.cSensorID, sizeof p.fix.cSensorID); },  // maybe unterminated
        [&](qo_test::FixedParas& p) { p.fix.eUsecaseID = AnyEnum<CORR_USECASE_ID>(r, 1, 32); },
        [&](qo_test::FixedParas& p) {
            const int w[] = {0, 1, 2, 7, 639, 640, 641, 65535};
            p.fix.usInImgWidth = static_cast<unsigned short>(r.Pick(w));
        },
        [&](qo_test::FixedParas& p) {
            const int hgt[] = {0, 1, 3, 479, 480, 481, 65535};
            p.fix.usInImgHeight = static_cast<unsigned short>(r.Pick(hgt));
        },
        [&](qo_test::FixedParas& p) { p.fix.usOutImgWidth = static_cast<unsigned short>(r.In(0, 700)); },
        [&](qo_test::FixedParas& p) { p.fix.usOutImgHeight = static_cast<unsigned short>(r.In(0, 500)); },
        [&](qo_test::FixedParas& p) {
            p.fix.ePixelBinningMode = r.Chance(50) ? CORR_PIXEL_BINNING_1x2 : CORR_PIXEL_BINNING_2x2;
            p.fix.usOutImgWidth = static_cast<unsigned short>(p.fix.usInImgWidth / 2);
        },
        [&](qo_test::FixedParas& p) { p.fix.eIsHasEbd = AnyEnum<CORR_EBD_TYPE>(r, 0, 4); },
        [&](qo_test::FixedParas& p) {
            const unsigned bytes[] = {0, 1, 115, 116, 117, 231, 232, 233, 0xFFFFFFFFu};
            p.fix.uiEbdBytes = r.Pick(bytes);
        },
        [&](qo_test::FixedParas& p) { p.fix.ucEnableFixFrmPara = static_cast<unsigned char>(r.Next()); },
        [&](qo_test::FixedParas& p) { p.fix.pstFixFrmPara = nullptr; },
        [&](qo_test::FixedParas& p) {
            const float f[] = {0.0f, -1.0f, 1e-9f, 321.0f, 321.5f, 1e30f, std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity()};
            p.frame.fModFreqMHZ[r.In(0, 3)] = r.Pick(f);
        },
        [&](qo_test::FixedParas& p) {
            p.frame.usPixelRoiStartX = static_cast<unsigned short>(r.Next());
            p.frame.usPixelRoiStartY = static_cast<unsigned short>(r.Next());
            p.frame.ucPixelLowResoStepX = static_cast<unsigned char>(r.Next());
            p.frame.ucPixelLowResoStepY = static_cast<unsigned char>(r.Next());
        },
        [&](qo_test::FixedParas& p) { p.frame.ePixelMirrorMode = AnyEnum<CORR_PIXEL_MIRROR_MODE>(r, 0, 3); },
        [&](qo_test::FixedParas& p) { p.frame.ePixelPhaseMode = AnyEnum<CORR_PIXEL_PHASE_MODE>(r, 0, 4); },
        [&](qo_test::FixedParas& p) { p.fix.ePixelBinningMode = AnyEnum<CORR_PIXEL_BINNING_MODE>(r, 0, 4); },
        [&](qo_test::FixedParas& p) { p.fix.ucDepthPhaseNum = static_cast<unsigned char>(r.In(0, 6)); },
        [&](qo_test::FixedParas& p) { p.fix.ePixelGrayBgMode = AnyEnum<CORR_PIXEL_GRAYBG_MODE>(r, 0, 2); },
        [&](qo_test::FixedParas& p) { p.fix.usPixelGrayBgZeroValue = static_cast<unsigned short>(r.Next()); },
        [&](qo_test::FixedParas& p) { p.fix.eHDRMode = AnyEnum<CORR_HDE_MODE>(r, 0, 3); },
        [&](qo_test::FixedParas& p) {
            p.fix.ucEnableDataSwapHighLowBits = static_cast<unsigned char>(r.Next());
            p.fix.ucDataRightShiftBits = static_cast<unsigned char>(r.Next());
        },
        [&](qo_test::FixedParas& p) {
            OUT_IMAGE_BUFFER_TYPE* types[] = {&p.fix.eOutBufferType_PointCloud, &p.fix.eOutBufferType_Depth,
                                              &p.fix.eOutBufferType_Amp,        &p.fix.eOutBufferType_Gray,
                                              &p.fix.eOutBufferType_Bg,         &p.fix.eOutBufferType_Confidence,
                                              &p.fix.eOutBufferType_Flag,       &p.fix.eOutBufferType_RegRgb};
            for (OUT_IMAGE_BUFFER_TYPE* t : types) *t = AnyEnum<OUT_IMAGE_BUFFER_TYPE>(r, 0, 2);
        },
        [&](qo_test::FixedParas& p) {
            p.fix.eOutDepthValueType = AnyEnum<DEPTH_VALUE_TYPE>(r, 0, 1);
            p.fix.eOutDepthType = AnyEnum<DEPTH_DATA_TYPE>(r, 0, 1);
            p.fix.eOutPointCloudType = AnyEnum<POINTCLOUD_DATA_TYPE>(r, 0, 1);
        },
        [&](qo_test::FixedParas& p) {
            // A calibration block of random bytes (long enough for its header), or none.
            r.Fill(cali, sizeof cali);
            p.fix.pcInCaliParas = r.Chance(50) ? cali : nullptr;
            p.fix.pcInCaliParasFPPN = r.Chance(50) ? cali : nullptr;
            p.fix.pcInCaliParasFPN = r.Chance(50) ? cali : nullptr;
        },
    };

    for (int iter = 0; iter < 800; ++iter) {
        SCOPED_TRACE(iter);
        // A valid record of a small random shape, then the malformed fields.
        qo_test::FixedParas p;
        const int placement = r.In(0, 4);
        const unsigned ebd = placement == CORR_ADDINFO_AFTER_IMG ? 232 : placement == CORR_NO_EBD ? 0 : 116;
        const BurstShape shape{.width = r.In(1, 19), .height = r.In(1, 5), .placement = static_cast<CORR_EBD_TYPE>(placement),
                               .ebdBytes = ebd + 2u * r.In(0, 3) * (ebd != 0), .oneBuffer = r.Chance(50)};
        const auto usecase = static_cast<CORR_USECASE_ID>(r.In(1, 32));
        const unsigned char phases = r.Chance(50) ? 2 : 4;
        qo_test::FitToBurst(p.fix, usecase, phases, shape);
        p.fix.ucEnableFixFrmPara = placement == CORR_NO_EBD || r.Chance(30) ? 1 : 0;
        p.fix.pcInCaliParas = nullptr;
        for (int m = r.In(0, 4); m > 0; --m) mutations[r.Next() % std::size(mutations)](p);

        unsigned succ = 0xDEADBEEF, abn = 0xDEADBEEF;
        void* h = qotcorrInit(&p.fix, &succ, &abn, iter % 8 == 0 ? 1 : 0, iter % 16 == 0 ? 1 : 0);
        EXPECT_EQ(succ & ~kInitFailBits, 0u);
        EXPECT_EQ(abn & ~kInitAbnormalBits, 0u);
        if (succ != 0) {
            ++refused;
            EXPECT_EQ(h, nullptr);
            continue;
        }
        ++accepted;
        ASSERT_NE(h, nullptr);
        ExpectSound(p.fix);

        CORR_DYNPARA dyn = RandomDynamic(r);
        unsigned dsucc = 1, dabn = 0;
        qotcorrSetDynamicConfig(h, &dyn, &dsucc, &dabn, 0);
        EXPECT_EQ(dsucc, 0u);
        // Bursts of the accepted shape (the library cannot know the caller's buffer sizes, so
        // they are what the record declares).
        if (p.fix.uiEbdBytes <= 4096) {
            const BurstShape actual{.width = p.fix.usInImgWidth, .height = p.fix.usInImgHeight,
                                    .placement = p.fix.eIsHasEbd, .ebdBytes = p.fix.uiEbdBytes,
                                    .oneBuffer = shape.oneBuffer};
            Burst b = Burst::ForUsecase(p.fix.eUsecaseID, p.fix.ucDepthPhaseNum, actual);
            for (int frame = 0; frame < 2; ++frame) {
                Scramble(b, r);
                RunOnce(h, b, r, p.fix.usOutImgWidth * p.fix.usOutImgHeight, false);
            }
        }
        ExpectReleasedToNull(h);
    }
    // The draw reaches both outcomes often enough to mean something.
    EXPECT_GT(accepted, 100);
    EXPECT_GT(refused, 100);
}

// NULL in every pointer position of the calls on a handle: each call returns, touches nothing it
// was not given, and says why in its words when it has them.
TEST(MalformedInput, NullPointersInEveryPosition) {
    qo_test::TempWorkDir dir;
    const BurstShape shape{.width = 9, .height = 3, .placement = CORR_EBD_INDEPENDENT, .ebdBytes = 116, .oneBuffer = false};
    qo_test::FixedParas p;
    qo_test::FitToBurst(p.fix, CORR_USECASE_ID_DF_BG_GRAY, 4, shape);
    unsigned succ = 0, abn = 0;
    void* h = qotcorrInit(&p.fix, &succ, &abn, 1, 1);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(succ, 0u);

    // The words themselves missing: the calls return at once.
    CORR_DYNPARA dyn{};
    Burst b = Burst::ForUsecase(CORR_USECASE_ID_DF_BG_GRAY, 4, shape);
    CORR_OUTDATAS out{};
    for (int which = 0; which < 3; ++which) {
        unsigned* s = which == 1 ? nullptr : &succ;
        unsigned* a = which == 2 ? nullptr : &abn;
        if (which == 0) s = a = nullptr;
        qotcorrSetDynamicConfig(h, &dyn, s, a, 1);
        qotcorrRunCorrection(h, b.InDatas(), &out, s, a, 1);
    }
    EXPECT_EQ(static_cast<GLB_BUFFERS*>(h)->pstGlbFixVars->uiArithFrmCnt, 0u);

    // Every sub-frame and every block missing in turn: the run names the missing kind.
    const int n = b.shape().subFrames;
    for (int i = 0; i < 2 * n; ++i) {
        SCOPED_TRACE(i);
        Burst part = Burst::ForUsecase(CORR_USECASE_ID_DF_BG_GRAY, 4, shape);
        part.SetAllRecords(qo_test::SensorRecord(1));
        if (i < n) {
            part.DropSubframe(i);
        } else {
            part.DropBlock(i - n);
        }
        qotcorrRunCorrection(h, part.InDatas(), &out, &succ, &abn, 1);
        EXPECT_NE(succ & (i < n ? CORR_ARITH_FAIL_INVALID_IN_SUBFRAMES : CORR_ARITH_FAIL_INVALID_IN_EBDS), 0u);
    }

    // Records and handle missing.
    qotcorrRunCorrection(h, nullptr, &out, &succ, &abn, 1);
    EXPECT_EQ(succ, static_cast<unsigned>(CORR_ARITH_FAIL_INVALID_INDATAS_POINTER));
    qotcorrRunCorrection(h, b.InDatas(), nullptr, &succ, &abn, 1);
    EXPECT_EQ(succ, static_cast<unsigned>(CORR_ARITH_FAIL_INVALID_OUTDATAS_POINTER));
    qotcorrRunCorrection(nullptr, b.InDatas(), &out, &succ, &abn, 1);
    EXPECT_EQ(succ, static_cast<unsigned>(CORR_ARITH_FAIL_INVALID_OUTER_BUFFER));
    qotcorrSetDynamicConfig(nullptr, &dyn, &succ, &abn, 1);
    EXPECT_EQ(succ, static_cast<unsigned>(CORR_ARITH_FAIL_INVALID_OUTER_BUFFER));
    qotcorrSetDynamicConfig(h, nullptr, &succ, &abn, 1);
    EXPECT_EQ(succ, 0u);
    EXPECT_EQ(abn, static_cast<unsigned>(CORR_ARITH_ABNORMAL_INVALID_DYNPARA_POINTER));

    // Debug calls without their pointers.
    qotcorrdGetDebugImages(nullptr, nullptr);
    qotcorrdGetDebugImages(h, nullptr);
    qotcorrdSetDebugImages(nullptr, nullptr);
    qotcorrdReleaseDebugImages(nullptr);
    qotcorrdSetMonitorPoint(nullptr, CORRD_MONIPNT{});
    qotcorrdGetWBRegion(h, nullptr, nullptr, nullptr, nullptr, nullptr);
    qotcorrdGetWBRegion(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);

    ExpectReleasedToNull(h);
    qotcorrRelease(&h, 1);
    qotcorrRelease(nullptr, 1);
    EXPECT_EQ(h, nullptr);
}

// Random dynamic records, one after another on one handle: each is applied (never refused),
// reports only its two abnormal bits, and leaves every switched module with its work buffers
// exactly while it is on and the handle's byte count where the switches say.
TEST(MalformedInput, RandomDynamicRecordsOnOneHandle) {
    qo_test::TempWorkDir dir;
    Rng r(0x5EED0002);
    const BurstShape shape{.width = 11, .height = 3, .placement = CORR_EBD_AFTER_IMG, .ebdBytes = 116};
    qo_test::FixedParas p;
    qo_test::FitToBurst(p.fix, CORR_USECASE_ID_DF, 4, shape);
    unsigned succ = 0, abn = 0;
    void* h = qotcorrInit(&p.fix, &succ, &abn, 0, 0);
    ASSERT_NE(h, nullptr);
    auto* blocks = static_cast<GLB_BUFFERS*>(h);
    auto* dmb = static_cast<DMB_GLB_BUFFERS*>(blocks->pGlbBuffer_DMB);
    auto* pdp = static_cast<PDP_GLB_BUFFERS*>(blocks->pGlbBuffer_PDP);
    ASSERT_TRUE(dmb != nullptr && pdp != nullptr);

    CORR_DYNPARA off{};
    off.fFusionErrorExpandMinTsh = 0.3f;
    qotcorrSetDynamicConfig(h, &off, &succ, &abn, 0);
    const unsigned base = blocks->uiDynBufferBytes;

    Burst b = Burst::ForUsecase(CORR_USECASE_ID_DF, 4, shape);
    for (int iter = 0; iter < 200; ++iter) {
        SCOPED_TRACE(iter);
        CORR_DYNPARA dyn = RandomDynamic(r);
        const CORR_DYNPARA before = dyn;
        qotcorrSetDynamicConfig(h, &dyn, &succ, &abn, iter % 50 == 0 ? 1 : 0);
        EXPECT_EQ(succ, 0u);
        EXPECT_EQ(abn & ~static_cast<unsigned>(CORR_ARITH_ABNORMAL_INVALID_DYNPARA), 0u);
        EXPECT_EQ(std::memcmp(&dyn, &before, sizeof dyn), 0);  // the caller's record is untouched

        const bool dmbOn = dmb->pstGlbVars->bEnableDeMotionBlur == 1;
        const bool pdpOn = pdp->pstGlbVars->bEnablePhaseProcess == 1;
        EXPECT_LE(dmb->pstGlbVars->bEnableDeMotionBlur, 1);
        EXPECT_LE(pdp->pstGlbVars->bEnablePhaseProcess, 1);
        EXPECT_EQ(dmb->pcOffsetImage != nullptr, dmbOn);
        EXPECT_EQ(pdp->psExpandImg != nullptr, pdpOn);
        const auto* reg = static_cast<const REG_GLB_BUFFERS*>(blocks->pGlbBuffer_REG);
        const bool regOn = reg->pstGlbVars->bEnableRegistration == 1;
        EXPECT_EQ(reg->pstDepthToRgbMap != nullptr, regOn);
        EXPECT_EQ(blocks->uiDynBufferBytes, base + (dmbOn ? dmb->uiDynBufferBytes : 0u) +
                                                (pdpOn ? pdp->uiDynBufferBytes : 0u) +
                                                (regOn ? reg->uiDynBufferBytes : 0u));
        if (iter % 10 == 0) {
            b.SetAllRecords(RandomRecord(r));
            RunOnce(h, b, r, b.Pixels(), false);
        }
    }
    qotcorrSetDynamicConfig(h, &off, &succ, &abn, 0);
    EXPECT_EQ(blocks->uiDynBufferBytes, base);
    ExpectReleasedToNull(h);
}

// Many frames on one handle per burst form, the embedded data changing every frame (random
// bytes, random dividers, geometry, mirror and phase fields, frame ids), the dynamic switches
// now and then, and parts of the burst going missing at random: every frame returns with declared bits only, and a frame with a
// missing part is never reported as success.
TEST(MalformedInput, RandomBurstsOnOneHandle) {
    qo_test::TempWorkDir dir;
    Rng r(0x5EED0003);
    for (int config = 0; config < 64; ++config) {
        SCOPED_TRACE(config);
        const int placement = 1 + config % 4;  // every placement with embedded data
        const unsigned ebd = placement == CORR_ADDINFO_AFTER_IMG ? 232 + 2u * r.In(0, 4) : 116 + 2u * r.In(0, 4);
        const BurstShape shape{.width = r.In(1, 17), .height = r.In(1, 6), .placement = static_cast<CORR_EBD_TYPE>(placement),
                               .ebdBytes = ebd, .oneBuffer = (config / 4) % 2 == 0};
        const auto usecase = static_cast<CORR_USECASE_ID>(r.In(1, 32));
        const unsigned char phases = r.Chance(50) ? 2 : 4;
        qo_test::FixedParas p;
        qo_test::FitToBurst(p.fix, usecase, phases, shape);
        const CORR_PIXEL_BINNING_MODE binnings[] = {CORR_PIXEL_BINNING_OFF, CORR_PIXEL_BINNING_1x2,
                                                    CORR_PIXEL_BINNING_2x1, CORR_PIXEL_BINNING_2x2,
                                                    CORR_PIXEL_BINNING_4x4};
        p.fix.ePixelBinningMode = r.Pick(binnings);
        p.fix.ucEnableDataSwapHighLowBits = static_cast<unsigned char>(r.In(0, 1));
        p.fix.ucDataRightShiftBits = static_cast<unsigned char>(r.In(0, 16));
        p.fix.pcInCaliParas = nullptr;
        unsigned succ = 0, abn = 0;
        void* h = qotcorrInit(&p.fix, &succ, &abn, 0, 0);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(succ, 0u);
        CORR_DYNPARA dyn = RandomDynamic(r);
        qotcorrSetDynamicConfig(h, &dyn, &succ, &abn, 0);

        Burst b = Burst::ForUsecase(usecase, phases, shape);
        const int n = b.shape().subFrames;
        for (int frame = 0; frame < 12; ++frame) {
            SCOPED_TRACE(frame);
            const int outPixels = p.fix.usOutImgWidth * p.fix.usOutImgHeight;
            if (r.Chance(15)) {  // switches change between frames, work buffers come and go
                dyn = RandomDynamic(r);
                qotcorrSetDynamicConfig(h, &dyn, &succ, &abn, 0);
                EXPECT_EQ(succ, 0u);
            }
            if (!r.Chance(25)) {
                Scramble(b, r);
                RunOnce(h, b, r, outPixels, false);
                continue;
            }
            // Missing parts: an embedded-data block, the whole buffer, or one sub-frame.
            Burst broken = Burst::ForUsecase(usecase, phases, shape);
            if (placement == CORR_EBD_INDEPENDENT && r.Chance(50)) {
                broken.DropBlock(r.In(0, n - 1));
            } else if (shape.oneBuffer) {
                broken.DropWholeBuffer();
            } else {
                broken.DropSubframe(r.In(0, n - 1));
            }
            Scramble(broken, r);
            RunOnce(h, broken, r, outPixels, true);
        }
        ExpectReleasedToNull(h);
    }
}

// The use-case queries take any id, phase count and index: an index outside its range answers
// -1, and for every known layout each position they name lies inside its burst.
TEST(MalformedInput, UsecaseQueriesWithAnyArguments) {
    const int phaseCounts[] = {0, 1, 2, 3, 4, 5, 127, 128, 255};
    for (int id = 0; id < 256; ++id) {
        for (int ph : phaseCounts) {
            const auto u = static_cast<unsigned char>(id);
            const auto p = static_cast<unsigned char>(ph);
            const int count = qotcorrGetUsecaseImagesCnt(u, p);
            EXPECT_LE(qotcorrGetUsecaseModFreqsCnt(u), 4);
            for (int i : {INT_MIN, -1, 4, 5, INT_MAX}) {
                EXPECT_EQ(qotcorrGetUsecaseThisFreq1stPhIdx(u, p, i), -1);
                EXPECT_EQ(qotcorrGetUsecaseThisFreq1stBgPhIdx(u, p, i), -1);
            }
            EXPECT_EQ(qotcorrGetUsecaseBackgroundIdx(u, p, 2), -1);
            EXPECT_EQ(qotcorrGetUsecaseBackgroundIdx(u, p, -1), -1);
            if (id < 1 || id > 32 || (ph != 2 && ph != 4)) continue;
            SCOPED_TRACE(testing::Message() << "use case " << id << " phases " << ph);
            EXPECT_LE(count, 18);
            const int freqs = qotcorrGetUsecaseModFreqsCnt(u);
            for (int f = 0; f < freqs; ++f) {
                const int first = qotcorrGetUsecaseThisFreq1stPhIdx(u, p, f);
                const int firstBg = qotcorrGetUsecaseThisFreq1stBgPhIdx(u, p, f);
                EXPECT_TRUE(first >= 0 && first + ph <= count);
                EXPECT_LE(firstBg + ph, count);  // -1 when the layout has none
            }
            EXPECT_LT(qotcorrGetUsecaseGrayIdx(u, p), count);
            EXPECT_LT(qotcorrGetUsecaseBackgroundIdx(u, p, 0), count);
            EXPECT_LT(qotcorrGetUsecaseBackgroundIdx(u, p, 1), count);
        }
    }
}

// An odd embedded-data size inside the burst would put the 16-bit images that follow a block on
// odd addresses; init refuses it wherever that happens and keeps it where blocks lie apart.
// With an even size every image is read in place: the byte swap reaches every pixel.
TEST(MalformedInput, OddEmbeddedDataSizeIsRefusedWhereImagesFollowBlocks) {
    qo_test::TempWorkDir dir;
    struct Case {
        CORR_EBD_TYPE placement;
        unsigned size;
        bool refused;
    };
    const Case cases[] = {
        {CORR_EBD_BEFORE_IMG, 117, true}, {CORR_EBD_AFTER_IMG, 117, true},  {CORR_ADDINFO_AFTER_IMG, 233, true},
        {CORR_EBD_INDEPENDENT, 117, false}, {CORR_EBD_BEFORE_IMG, 118, false}, {CORR_EBD_AFTER_IMG, 118, false},
        {CORR_ADDINFO_AFTER_IMG, 234, false},
    };
    for (const Case& c : cases) {
        for (bool oneBuffer : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.placement << " " << c.size << " one buffer " << oneBuffer);
            const BurstShape shape{.width = 7, .height = 3, .placement = c.placement, .ebdBytes = c.size,
                                   .oneBuffer = oneBuffer};
            qo_test::FixedParas p;
            qo_test::FitToBurst(p.fix, CORR_USECASE_ID_SF_GRAY, 4, shape);
            p.fix.ucEnableDataSwapHighLowBits = 1;
            unsigned succ = 0, abn = 0;
            void* h = qotcorrInit(&p.fix, &succ, &abn, 0, 0);
            if (c.refused) {
                EXPECT_EQ(h, nullptr);
                EXPECT_EQ(succ, static_cast<unsigned>(CORR_INIT_FAIL_INVALID_PARA_EBD_BYTES));
                continue;
            }
            ASSERT_NE(h, nullptr);
            if (c.size % 2 != 0) {  // the independent blocks: no burst of this shape to build
                ExpectReleasedToNull(h);
                continue;
            }
            Burst b = Burst::ForUsecase(CORR_USECASE_ID_SF_GRAY, 4, shape);
            b.SetAllRecords(qo_test::SensorRecord(3));
            for (int i = 0; i < b.shape().subFrames; ++i) b.FillImage(i, 0x1234);
            CORR_OUTDATAS out{};
            qotcorrRunCorrection(h, b.InDatas(), &out, &succ, &abn, 0);
            EXPECT_EQ(succ & kMissingInput, 0u);
            for (int i = 0; i < b.shape().subFrames; ++i) {
                EXPECT_EQ(b.Image(i)[0], 0x3412);
                EXPECT_EQ(b.Image(i)[b.Pixels() - 1], 0x3412);
            }
            ExpectReleasedToNull(h);
        }
    }
}

// A caller's buffer at an odd address cannot hold 16-bit images in place: the run refuses it as
// it refuses a missing buffer, instead of reading misaligned pixels.
TEST(MalformedInput, CallerBufferAtAnOddAddressIsRefused) {
    qo_test::TempWorkDir dir;
    const int w = 5, hgt = 2, subFrames = 4;
    const BurstShape shape{.width = w, .height = hgt, .placement = CORR_EBD_INDEPENDENT, .ebdBytes = 116};
    qo_test::FixedParas p;
    qo_test::FitToBurst(p.fix, CORR_USECASE_ID_SF, 4, shape);
    p.fix.ucEnableDataSwapHighLowBits = 1;
    unsigned succ = 0, abn = 0;
    void* h = qotcorrInit(&p.fix, &succ, &abn, 0, 0);
    ASSERT_NE(h, nullptr);

    const std::size_t imageBytes = w * hgt * 2;
    std::vector<uint16_t> storage(subFrames * (imageBytes / 2 + 1) + 1, 0x1234);
    char* odd = reinterpret_cast<char*>(storage.data()) + 1;
    std::vector<char> blocks(subFrames * 116, 0);
    CORR_INDATAS in{};
    for (int i = 0; i < subFrames; ++i) in.pcInEbds[i] = blocks.data() + i * 116;
    CORR_OUTDATAS out{};

    in.ucIsInDatasUsed = 1;
    in.pcInDepthMapBuffer = odd;
    qotcorrRunCorrection(h, &in, &out, &succ, &abn, 1);
    EXPECT_EQ(succ, static_cast<unsigned>(CORR_ARITH_FAIL_INVALID_IN_DEPTHMAP));

    // One sub-frame of four at an odd address.
    in.ucIsInDatasUsed = 0;
    for (int i = 0; i < subFrames; ++i) in.pcInSubframes[i] = reinterpret_cast<char*>(storage.data()) + i * (imageBytes + 2);
    in.pcInSubframes[2] = odd;
    qotcorrRunCorrection(h, &in, &out, &succ, &abn, 1);
    EXPECT_EQ(succ, static_cast<unsigned>(CORR_ARITH_FAIL_INVALID_IN_SUBFRAMES));
    EXPECT_EQ(storage[0], 0x1234);  // a refused burst is not preprocessed
    ExpectReleasedToNull(h);
}
