// One output record kept by a caller for its whole life, as the runtime keeps its own: across a
// release and a new init (a work-mode switch), and between two live handles of different sizes.
// Nothing the library left in the record for one handle (its parameter line, its own images) may
// be written through by another. Under ASan a write through a released handle's pointer is a
// use after free and one through a smaller live handle's image an overflow; without it the
// other handle's images and line are compared before and after.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "burst_builder.h"
#include "correction/correction_handle.h"
#include "correction/parameter_checks.h"
#include "correction_parameters.h"
#include "temp_workdir.h"
#include "tof_scene.h"

using namespace NAMESPACE_CORR;
using qo_test::BurstShape;

namespace {

// Backgrounds, gray and one frequency: every descriptor of the record is reconciled.
constexpr CORR_USECASE_ID kUsecase = CORR_USECASE_ID_BG_GRAY_BG_SF;
constexpr BurstShape kSmall{.width = 8, .height = 4, .placement = CORR_EBD_AFTER_IMG, .ebdBytes = 116};
constexpr BurstShape kLarge{.width = 24, .height = 10, .placement = CORR_EBD_AFTER_IMG, .ebdBytes = 116};

// The images of a record in the order of the fixed record's buffer types.
enum Image { kPointCloud, kDepth, kAmp, kGray, kBg, kConfidence, kFlag, kImages };
using Declared = std::array<OUT_IMAGE_BUFFER_TYPE, kImages>;
constexpr Declared kAllInner = {OIMG_BUFFER_INNER, OIMG_BUFFER_INNER, OIMG_BUFFER_INNER, OIMG_BUFFER_INNER,
                                OIMG_BUFFER_INNER, OIMG_BUFFER_INNER, OIMG_BUFFER_INNER};
// Only the depth from the library; the rest the caller's or not wanted.
constexpr Declared kMixed = {OIMG_BUFFER_NULL, OIMG_BUFFER_INNER, OIMG_BUFFER_USER, OIMG_BUFFER_NULL,
                             OIMG_BUFFER_USER, OIMG_BUFFER_NULL,  OIMG_BUFFER_USER};

// A handle of the use case at one size, with its burst of a flat wall.
struct Corrector {
    Corrector(const BurstShape& s, const Declared& d) : shape(s), declared(d) {
        qo_test::FitToBurst(paras.fix, kUsecase, 4, shape);
        paras.fix.pcInCaliParas = nullptr;
        OUT_IMAGE_BUFFER_TYPE* types[] = {&paras.fix.eOutBufferType_PointCloud, &paras.fix.eOutBufferType_Depth,
                                          &paras.fix.eOutBufferType_Amp,        &paras.fix.eOutBufferType_Gray,
                                          &paras.fix.eOutBufferType_Bg,         &paras.fix.eOutBufferType_Confidence,
                                          &paras.fix.eOutBufferType_Flag};
        for (int i = 0; i < kImages; ++i) *types[i] = declared[i];
        unsigned succ = 0, abn = 0;
        h = qotcorrInit(&paras.fix, &succ, &abn, 0, 0);
        EXPECT_EQ(succ, 0u);
        CORR_DYNPARA dyn{};
        PRE_SetDefaultDynamicParas(&dyn);
        dyn.fFusionErrorExpandMinTsh = 0.3f;
        qotcorrSetDynamicConfig(h, &dyn, &succ, &abn, 0);
        EXPECT_EQ(succ, 0u);
        qo_test::TofScene scene;
        scene.freqsMHz = {80};
        scene.distanceMM = [](int, int) { return 1500.0; };
        burst = std::make_unique<qo_test::Burst>(scene.Build(kUsecase, shape));
    }
    ~Corrector() { Release(); }
    void Release() {
        if (h != nullptr) qotcorrRelease(&h, 0);
    }
    unsigned Run(CORR_OUTDATAS& out) {
        unsigned succ = 0, abn = 0;
        qotcorrRunCorrection(h, burst->InDatas(), &out, &succ, &abn, 0);
        return succ;
    }
    GLB_OUTDATAS& own() const { return *static_cast<GLB_BUFFERS*>(h)->pstGlbOutDatas; }
    int pixels() const { return shape.width * shape.height; }
    // The library's own image of a descriptor slot (k: background index).
    const char* OwnImage(Image i, int k = 0) const {
        const GLB_OUTDATAS& o = own();
        switch (i) {
            case kPointCloud: return o.pcOutPointCloud;
            case kDepth: return reinterpret_cast<const char*>(o.pusOutDepth);
            case kAmp: return reinterpret_cast<const char*>(o.pusOutAmp);
            case kGray: return reinterpret_cast<const char*>(o.pusOutGray);
            case kBg: return o.pusOutBg == nullptr ? nullptr : reinterpret_cast<const char*>(o.pusOutBg + k * pixels());
            case kConfidence: return reinterpret_cast<const char*>(o.pucOutConfidence);
            case kFlag: return reinterpret_cast<const char*>(o.pucOutFlag);
            default: return nullptr;
        }
    }
    // Copies of every own image and of the line, to prove another handle left them alone.
    std::vector<std::string> Snapshot() const {
        static constexpr int kBytesPerPixel[kImages] = {12, 2, 2, 2, 2, 1, 1};
        std::vector<std::string> s;
        for (int i = 0; i < kImages; ++i) {
            for (int k = 0; k < (i == kBg ? 2 : 1); ++k) {
                const char* p = OwnImage(static_cast<Image>(i), k);
                s.emplace_back(p == nullptr ? "" : std::string(p, static_cast<std::size_t>(pixels()) * kBytesPerPixel[i]));
            }
        }
        s.emplace_back(own().pcOutParasLn, kOutParasLnBytes);
        return s;
    }

    BurstShape shape;
    Declared declared;
    qo_test::FixedParas paras;
    void* h = nullptr;
    std::unique_ptr<qo_test::Burst> burst;
};

// The caller's record: a descriptor for every image, each asking for the library's buffer.
struct SharedRecord {
    CORR_OIMG images[kImages + 1]{};  // the background slot twice
    CORR_OUTDATAS out{};
    SharedRecord() {
        for (CORR_OIMG& img : images) img.eBufferType = OIMG_BUFFER_INNER;
        out.pstOutPointCloud = &images[kPointCloud];
        out.pstOutDepth = &images[kDepth];
        out.pstOutAmp = &images[kAmp];
        out.pstOutGray = &images[kGray];
        out.pstOutBg[0] = &images[kBg];
        out.pstOutBg[1] = &images[kImages];
        out.pstOutConfidence = &images[kConfidence];
        out.pstOutFlag = &images[kFlag];
    }
    // Descriptor of an image slot with its background index.
    const CORR_OIMG& Of(Image i, int k) const { return i == kBg && k == 1 ? images[kImages] : images[i]; }
};

// After handle c ran on the record: every image c declared INNER is c's own image; every other
// descriptor was taken back (type NULL, no pointer); the line is c's.
void ExpectRecordBelongsTo(const SharedRecord& r, const Corrector& c) {
    for (int i = 0; i < kImages; ++i) {
        for (int k = 0; k < (i == kBg ? 2 : 1); ++k) {
            SCOPED_TRACE(testing::Message() << "image " << i << " background " << k);
            const CORR_OIMG& img = r.Of(static_cast<Image>(i), k);
            if (c.declared[i] == OIMG_BUFFER_INNER) {
                EXPECT_EQ(img.eBufferType, OIMG_BUFFER_INNER);
                EXPECT_EQ(img.pcBuffer, c.OwnImage(static_cast<Image>(i), k));
            } else {
                EXPECT_EQ(img.eBufferType, OIMG_BUFFER_NULL);
                EXPECT_EQ(img.pcBuffer, nullptr);
            }
            EXPECT_EQ(img.usWidth, c.shape.width);
        }
    }
    EXPECT_EQ(r.out.pcOutParasLn, c.own().pcOutParasLn);
    EXPECT_EQ(r.out.usOutParasLnBytes, kOutParasLnBytes);
    ASSERT_NE(r.out.pcOutParasLn, nullptr);
    EXPECT_EQ(std::string(r.out.pcOutParasLn, 2), "CO");
}

struct Case {
    const char* name;
    BurstShape first, second;
};
const Case kCases[] = {
    {"small, then large", kSmall, kLarge},
    {"large, then small", kLarge, kSmall},
};

}  // namespace

TEST(SharedOutputRecord, KeptAcrossReleaseAndInit) {
    qo_test::TempWorkDir dir;
    for (const Case& c : kCases) {
        for (const Declared& next : {kAllInner, kMixed}) {
            SCOPED_TRACE(testing::Message() << c.name << (next == kMixed ? ", mixed" : ", all inner"));
            SharedRecord record;
            {
                Corrector first(c.first, kAllInner);
                ASSERT_EQ(first.Run(record.out), 0u);
                ExpectRecordBelongsTo(record, first);
            }  // released: the record now points into freed memory
            Corrector second(c.second, next);
            EXPECT_EQ(second.Run(record.out), 0u);
            ExpectRecordBelongsTo(record, second);
            EXPECT_EQ(second.Run(record.out), 0u);  // and the next frame of the same handle
            ExpectRecordBelongsTo(record, second);
        }
    }
}

TEST(SharedOutputRecord, SharedByTwoLiveHandlesOfDifferentSizes) {
    qo_test::TempWorkDir dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Corrector a(c.first, kAllInner);
        Corrector b(c.second, kMixed);
        SharedRecord record;
        ASSERT_EQ(a.Run(record.out), 0u);
        const std::vector<std::string> aAfterItsFrame = a.Snapshot();

        EXPECT_EQ(b.Run(record.out), 0u);
        ExpectRecordBelongsTo(record, b);
        EXPECT_EQ(a.Snapshot(), aAfterItsFrame);  // neither A's images nor A's line were touched

        // Back to A: the descriptors B took back stay unwanted (reported, not produced), the
        // depth returns to A's own image, and B's images and line stay as B left them.
        const std::vector<std::string> bAfterItsFrame = b.Snapshot();
        EXPECT_EQ(a.Run(record.out), 0u);
        EXPECT_EQ(b.Snapshot(), bAfterItsFrame);
        EXPECT_EQ(record.out.pstOutDepth->pcBuffer, a.OwnImage(kDepth));
        EXPECT_EQ(record.out.pstOutAmp->eBufferType, OIMG_BUFFER_NULL);
        EXPECT_EQ(record.out.pstOutAmp->pcBuffer, nullptr);
        EXPECT_EQ(record.out.pcOutParasLn, a.own().pcOutParasLn);
    }
}

// A frame that stops in its frame init hands out no line, whatever the record held before.
TEST(SharedOutputRecord, FrameStoppedEarlyHandsOutNoLine) {
    qo_test::TempWorkDir dir;
    Corrector a(kSmall, kAllInner);
    SharedRecord record;
    char callers[kOutParasLnBytes];
    std::memset(callers, 'x', sizeof callers);
    record.out.pcOutParasLn = callers;
    record.out.usOutParasLnBytes = 7;
    a.burst->DropWholeBuffer();
    EXPECT_EQ(a.Run(record.out), static_cast<unsigned>(CORR_ARITH_FAIL_INVALID_IN_DEPTHMAP));
    EXPECT_EQ(record.out.pcOutParasLn, nullptr);
    EXPECT_EQ(record.out.usOutParasLnBytes, 0);
    EXPECT_EQ(std::string(callers, sizeof callers), std::string(sizeof callers, 'x'));
}
