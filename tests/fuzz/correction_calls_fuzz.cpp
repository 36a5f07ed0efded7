// Sequences of exported correction calls on two handles that share one output record, as a
// caller that keeps its record across a work-mode switch or runs two cameras does: init, dynamic
// configuration, run, release, the debug calls and the queries, in any order, with log switches
// and arguments taken from the input. After every successful frame each image the record hands
// out is read whole, so a pointer left into freed or foreign memory shows; every write the
// library makes through the shared record lands in memory it may use.
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "burst_builder.h"
#include "correction_fuzz_input.h"
#include "correction_parameters.h"
#include "qo_correction.h"

namespace {

// Sizes a handle may have: two of them differ so that images of one do not fit the other.
constexpr qo_test::BurstShape kShapes[] = {
    {.width = 8, .height = 4},
    {.width = 24, .height = 10},
    {.width = 13, .height = 7},
};
constexpr int kMaxPixels = 24 * 10;

// One handle slot with the burst its shape takes.
struct Slot {
    void* h = nullptr;
    CORR_USECASE_ID usecase = CORR_USECASE_ID_UNKNOWN;
    unsigned char phases = 4;
    std::optional<qo_test::Burst> burst;
    std::array<uint8_t, 4> selectors{};

    void Release(unsigned char log) {
        qotcorrRelease(&h, log);  // also with no handle: refused, as a caller may do
        burst.reset();
    }
    int Backgrounds() const {
        const auto id = static_cast<unsigned char>(usecase);
        return (qotcorrGetUsecaseBackgroundIdx(id, phases, 0) >= 0) + (qotcorrGetUsecaseBackgroundIdx(id, phases, 1) >= 0);
    }
};

void Init(Slot& s, qo_fuzz::FuzzBytes& r) {
    s.Release(0);
    const uint8_t form = r.Byte();
    s.usecase = static_cast<CORR_USECASE_ID>(1 + r.Byte() % 32);
    s.phases = (form & 1) ? 2 : 4;
    qo_test::BurstShape shape = kShapes[(form >> 1) % 3];
    shape.placement = static_cast<CORR_EBD_TYPE>(1 + (form >> 3) % 4);
    shape.oneBuffer = (form & 32) != 0;
    shape.ebdBytes = qo_fuzz::EbdBytesFor(shape.placement, 0);
    for (uint8_t& sel : s.selectors) sel = r.Byte();

    qo_test::FixedParas paras;
    qo_test::FitToBurst(paras.fix, s.usecase, s.phases, shape);
    paras.fix.pcInCaliParas = nullptr;
    qo_fuzz::SetDeclaredTypes(paras.fix, r.Take<uint16_t>());
    paras.fix.eOutDepthType = static_cast<DEPTH_DATA_TYPE>((form >> 6) & 1);
    paras.fix.eOutPointCloudType = static_cast<POINTCLOUD_DATA_TYPE>(form >> 7);
    unsigned succ = 0, abn = 0;
    s.h = qotcorrInit(&paras.fix, &succ, &abn, r.Byte(), r.Byte());
    if (s.h == nullptr) return;
    s.burst.emplace(qo_fuzz::MakeBurst(s.usecase, s.phases, shape, s.selectors, nullptr, 0));
}

void Run(Slot& s, qo_fuzz::OutputRecord& record, qo_fuzz::FuzzBytes& r) {
    const uint8_t sub = r.Byte(), at = r.Byte(), value = r.Byte(), pixel = r.Byte();
    const unsigned char log = r.Byte();
    unsigned succ = 0, abn = 0;
    if (!s.burst) {  // a refused or released handle: the call must refuse it
        qo_test::Burst none(qo_test::BurstShape{.width = 1, .height = 1, .subFrames = 1});
        qotcorrRunCorrection(s.h, none.InDatas(), &record.out, &succ, &abn, log);
        return;
    }
    qo_test::Burst& b = *s.burst;
    const int i = sub % b.shape().subFrames;
    qo_test::EbdRecord rec = qo_fuzz::SubFrameRecord(s.usecase, s.phases, i, s.selectors, 7);
    rec[at % rec.size()] = value;
    qo_fuzz::WriteRecord(b, i, rec, false, 0);
    b.FillImage(i, static_cast<uint16_t>(pixel << 4));
    qotcorrRunCorrection(s.h, b.InDatas(), &record.out, &succ, &abn, log);
    if (succ == 0) {
        qo_fuzz::gKeep = record.ReadHandedOut(s.Backgrounds());
    }
}

void DebugCalls(Slot& s, qo_fuzz::FuzzBytes& r) {
    const uint8_t which = r.Byte();
    switch (which % 5) {
        case 0: {
            CORRD_OIMG images[6]{};
            qotcorrdGetDebugImages(s.h, (which & 8) ? nullptr : images);
            break;
        }
        case 1: {
            CORRD_OIMG images[6]{};
            qotcorrdSetDebugImages(s.h, images);
            qotcorrdReleaseDebugImages((which & 8) ? nullptr : images);
            break;
        }
        case 2: qotcorrdSetMonitorPoint(s.h, r.Take<CORRD_MONIPNT>()); break;
        case 3: {
            unsigned char ok = 0;
            unsigned short c[4] = {};
            qotcorrdGetWBRegion(s.h, (which & 8) ? nullptr : &ok, (which & 16) ? nullptr : &c[0], &c[1],
                                (which & 32) ? nullptr : &c[2], &c[3]);
            break;
        }
        default: qotcorrdGetDebugImgDataType(static_cast<CORRD_IMG_NAME>(r.Take<int>())); break;
    }
}

void Queries(qo_fuzz::FuzzBytes& r) {
    const uint8_t id = r.Byte(), phases = r.Byte();
    const int index = r.Take<int8_t>();
    switch (r.Byte() % 7) {
        case 0: {
            char version[37];
            qotcorrGetVersion(version);
            break;
        }
        case 1: qotcorrGetUsecaseImagesCnt(id, phases); break;
        case 2: qotcorrGetUsecaseModFreqsCnt(id); break;
        case 3: qotcorrGetUsecaseThisFreq1stPhIdx(id, phases, index); break;
        case 4: qotcorrGetUsecaseThisFreq1stBgPhIdx(id, phases, index); break;
        case 5: qotcorrGetUsecaseGrayIdx(id, phases); break;
        default: qotcorrGetUsecaseBackgroundIdx(id, phases, index); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const qo_fuzz::PrivateWorkDir workDir;
    const qo_fuzz::CountedCostClock clock;
    qo_fuzz::FuzzBytes r{data, size};
    Slot slots[2];
    qo_fuzz::OutputRecord record(kMaxPixels);
    for (int step = 0; step < 48 && !r.empty(); ++step) {
        const uint8_t op = r.Byte();
        Slot& s = slots[op >> 7];
        switch (op % 7) {
            case 0: Init(s, r); break;
            case 1: {
                qo_fuzz::DynamicChoice dyn = qo_fuzz::TakeDynamic(r);
                unsigned succ = 0, abn = 0;
                qotcorrSetDynamicConfig(s.h, dyn.given ? &dyn.record : nullptr, &succ, &abn, r.Byte());
                break;
            }
            case 2: Run(s, record, r); break;
            case 3: s.Release(r.Byte()); break;
            case 4: {
                const uint8_t image = r.Byte();
                record.Edit(image % qo_fuzz::kOutImages, r.Byte());
                break;
            }
            case 5: DebugCalls(s, r); break;
            default: Queries(r); break;
        }
    }
    for (Slot& s : slots) s.Release(0);
    return 0;
}
