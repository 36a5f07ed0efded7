// Bursts with embedded data through the correction run, over every use case, placement of the
// blocks and buffer form: the first bytes make a fixed record that the library accepts (use case,
// phase count, size, placement, one buffer or one per sub-frame, pixel modes, output types,
// optionally a calibration block and fixed frame parameters), then one to three frames follow,
// each with edited or raw blocks, an output record of any form and optionally a new dynamic
// record; the rest of the input is the pixels. Every caller buffer is exactly as large as the
// record declares, so any access past it is the library's.
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "burst_builder.h"
#include "cali_block_builder.h"
#include "correction_fuzz_input.h"
#include "correction_parameters.h"
#include "qo_correction.h"

namespace {

// Dimensions are drawn as 1 + byte % limit, so widths run 1 to 24 and heights 1 to 12, never zero.
// The output record is sized from the product of both limits, so it follows when either one is
// raised.
constexpr int kMaxWidth = 24;
constexpr int kMaxHeight = 12;

// The choices that stay the same for all frames of one run. swappedRows and shift have to agree
// with what the fixed record declares, because the burst and every later block edit are written
// with them.
struct Setup {
    CORR_USECASE_ID usecase;
    unsigned char phases;
    qo_test::BurstShape shape;
    bool swappedRows;
    unsigned shift;
    // One byte per modulation frequency. The fixed frame parameters and the calibration block both
    // derive their frequencies from it, which keeps the two in step.
    std::array<uint8_t, 4> selectors;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const qo_fuzz::PrivateWorkDir workDir;
    const qo_fuzz::CountedCostClock clock;
    qo_fuzz::FuzzBytes r{data, size};

    Setup s{};
    s.usecase = static_cast<CORR_USECASE_ID>(1 + r.Byte() % 32);
    // Bit 0 picks the phase count, bits 1 to 3 the placement, bit 4 the buffer form, bit 5 fixed
    // frame parameters, bit 6 calibration and bit 7 its layout. Three placement bits give 0 to 7,
    // so % 5 folds 5, 6 and 7 onto 0, 1 and 2.
    const uint8_t form = r.Byte();
    s.phases = (form & 1) ? 2 : 4;
    s.shape.placement = static_cast<CORR_EBD_TYPE>((form >> 1) % 5);
    s.shape.oneBuffer = (form & 16) != 0;
    // Without embedded blocks the burst carries no frame parameters, so the fixed ones are forced
    // on.
    const bool fixedFrame = (form & 32) != 0 || s.shape.placement == CORR_NO_EBD;
    const bool withCali = (form & 64) != 0;
    s.shape.width = 1 + r.Byte() % kMaxWidth;
    s.shape.height = 1 + r.Byte() % kMaxHeight;
    s.shape.ebdBytes = qo_fuzz::EbdBytesFor(s.shape.placement, r.Byte() % 8);

    qo_test::FixedParas paras;
    CORR_FIXPARA& fix = paras.fix;
    qo_test::FitToBurst(fix, s.usecase, s.phases, s.shape);
    const uint8_t pixelModes = r.Byte();
    fix.ucEnableDataSwapHighLowBits = pixelModes & 1;
    // The shift is 0 to 16 and shares its bits with the row swap flag below. For example 69
    // enables the byte swap, gives 34 % 17 = 0 as shift and has bit 6 set, so rows are swapped; 65
    // gives 32 % 17 = 15, which rules swapping out.
    s.shift = (pixelModes >> 1) % 17;
    fix.ucDataRightShiftBits = static_cast<unsigned char>(s.shift);
    s.swappedRows = (pixelModes & 64) != 0 && fix.ucEnableDataSwapHighLowBits == 1 && s.shift <= 8;
    const uint8_t modes = r.Byte();
    fix.ePixelBinningMode = static_cast<CORR_PIXEL_BINNING_MODE>((modes & 7) % 5);
    // Reads the input width, so it must come after FitToBurst. An input width of 1 halves to 0.
    if ((modes & 8) != 0) fix.usOutImgWidth = static_cast<unsigned short>(fix.usInImgWidth / 2);
    fix.ePixelGrayBgMode = static_cast<CORR_PIXEL_GRAYBG_MODE>((modes >> 4) % 3);
    fix.eHDRMode = static_cast<CORR_HDE_MODE>(modes >> 6);
    fix.usPixelGrayBgZeroValue = static_cast<unsigned short>(r.Take<uint16_t>() % 4097);
    qo_fuzz::SetDeclaredTypes(fix, r.Take<uint16_t>());
    const uint8_t valueTypes = r.Byte();
    fix.eOutDepthValueType = static_cast<DEPTH_VALUE_TYPE>(valueTypes & 1);
    fix.eOutDepthType = static_cast<DEPTH_DATA_TYPE>((valueTypes >> 1) & 1);
    fix.eOutPointCloudType = static_cast<POINTCLOUD_DATA_TYPE>((valueTypes >> 2) & 1);
    for (uint8_t& sel : s.selectors) sel = r.Byte();

    fix.ucEnableFixFrmPara = fixedFrame ? 1 : 0;
    if (fixedFrame) {
        // Gives 240 down to 16 MHz; a selector of 2 means 240 / 3 = 80.
        for (int f = 0; f < 4; ++f) paras.frame.fModFreqMHZ[f] = 240.0f / static_cast<float>(1 + s.selectors[f] % 15);
        paras.frame.usPixelRoiStartX = r.Byte();
        paras.frame.usPixelRoiStartY = r.Byte();
        // Zero is a possible step here, as well as 1 to 4.
        paras.frame.ucPixelLowResoStepX = r.Byte() % 5;
        paras.frame.ucPixelLowResoStepY = r.Byte() % 5;
        const uint8_t frameModes = r.Byte();
        paras.frame.ePixelMirrorMode = static_cast<CORR_PIXEL_MIRROR_MODE>(frameModes % 4);
        paras.frame.ePixelPhaseMode = static_cast<CORR_PIXEL_PHASE_MODE>((frameModes >> 2) % 5);
    }
    // Declared outside the branch because the fixed record keeps a raw pointer into it, which must
    // stay valid past the block that fills it.
    std::vector<uint8_t> cali;
    if (withCali) {
        std::vector<uint16_t> freqs;
        const int n = qotcorrGetUsecaseModFreqsCnt(static_cast<unsigned char>(s.usecase));
        // A use case without a frequency count still gets one entry. The division is in integers,
        // so selector 6 gives 34 here but about 34.29 in the fixed frame parameters.
        for (int f = 0; f < (n > 0 ? n : 1); ++f) freqs.push_back(static_cast<uint16_t>(240 / (1 + s.selectors[f] % 15)));
        qo_test::CaliBlockBuilder b((form & 128) != 0 ? qo_test::CaliLayout::V3_1 : qo_test::CaliLayout::V3, freqs);
        b.caliWidth = b.rawWidth = static_cast<uint16_t>(s.shape.width);
        b.caliHeight = b.rawHeight = static_cast<uint16_t>(s.shape.height);
        b.maxFreqMHz = 960.0f;
        b.WithAllModules();
        cali = b.Build();
    }
    fix.pcInCaliParas = cali.empty() ? nullptr : reinterpret_cast<char*>(cali.data());

    unsigned succ = 0, abn = 0;
    void* h = qotcorrInit(&fix, &succ, &abn, 0, 0);
    if (h == nullptr) return 0;
    // A nonzero status can come with a live handle, which still has to be released.
    if (succ != 0) {
        qotcorrRelease(&h, 0);
        return 0;
    }

    const int frames = 1 + r.Byte() % 3;
    qo_fuzz::DynamicChoice dyn = qo_fuzz::TakeDynamic(r);
    qotcorrSetDynamicConfig(h, dyn.given ? &dyn.record : nullptr, &succ, &abn, 0);

    // Per frame: record edits, raw blocks, output descriptors, missing input, a new dynamic
    // record. The pixels come last and are shared by every frame.
    struct Frame {
        std::vector<std::array<uint8_t, 3>> edits;  // sub-frame, record byte, value
        uint8_t rawBlocks = 0;
        std::array<uint8_t, 16> rawBytes{};
        std::array<uint8_t, qo_fuzz::kOutImages> outEdits{};
        uint8_t drop = 0;
        bool newDynamic = false;
        qo_fuzz::DynamicChoice dyn;
    };
    // The whole plan is read before the burst is built, since whatever input remains after it
    // becomes the pixels.
    std::vector<Frame> plan(frames);
    for (Frame& f : plan) {
        const int edits = r.Byte() % 8;
        for (int e = 0; e < edits; ++e) f.edits.push_back({r.Byte(), r.Byte(), r.Byte()});
        f.rawBlocks = r.Byte();
        if (f.rawBlocks != 0) f.rawBytes = r.Take<std::array<uint8_t, 16>>();
        for (uint8_t& e : f.outEdits) e = r.Byte();
        f.drop = r.Byte();
        f.newDynamic = (r.Byte() & 1) != 0;
        if (f.newDynamic) f.dyn = qo_fuzz::TakeDynamic(r);
    }

    qo_test::Burst burst = qo_fuzz::MakeBurst(s.usecase, s.phases, s.shape, s.selectors, r.p, r.n, s.swappedRows,
                                              s.shift);
    const int subFrames = burst.shape().subFrames;
    qo_fuzz::OutputRecord record(kMaxWidth * kMaxHeight);
    for (Frame& f : plan) {
        for (const auto& e : f.edits) {
            const int i = e[0] % subFrames;
            // Each edit starts from a freshly made record, so two edits of the same sub-frame in
            // one frame do not add up: the later one replaces the earlier.
            qo_test::EbdRecord rec = qo_fuzz::SubFrameRecord(s.usecase, s.phases, i, s.selectors, 7);
            rec[e[1] % rec.size()] = e[2];
            qo_fuzz::WriteRecord(burst, i, rec, s.swappedRows, s.shift);
        }
        // Raw blocks go in after the edits and overwrite them. Sub-frames beyond the eighth reuse
        // the mask bits, so 8 follows bit 0.
        for (int i = 0; i < subFrames && burst.Block(0) != nullptr; ++i) {
            if ((f.rawBlocks >> (i % 8) & 1) == 0) continue;
            char* block = burst.Block(i);
            for (unsigned k = 0; k < burst.shape().ebdBytes; ++k) block[k] = static_cast<char>(f.rawBytes[k % 16]);
        }
        for (int i = 0; i < qo_fuzz::kOutImages; ++i) record.Edit(i, f.outEdits[i]);
        CORR_INDATAS* in = burst.InDatas();
        // The low two bits of drop choose what is missing, the rest which sub-frame: 6 gives kind
        // 2 and index 1, the second embedded block. Zero removes nothing, and kinds 1 and 3 act
        // only on the buffer form they belong to.
        if ((f.drop & 3) == 1 && !burst.shape().oneBuffer) in->pcInSubframes[(f.drop >> 2) % subFrames] = nullptr;
        if ((f.drop & 3) == 2) in->pcInEbds[(f.drop >> 2) % subFrames] = nullptr;
        if ((f.drop & 3) == 3 && burst.shape().oneBuffer) in->pcInDepthMapBuffer = nullptr;
        if (f.newDynamic) qotcorrSetDynamicConfig(h, f.dyn.given ? &f.dyn.record : nullptr, &succ, &abn, 0);
        qotcorrRunCorrection(h, in, &record.out, &succ, &abn, 0);
        // Outputs are read back only after a successful run. A negative index means no such
        // background, so bgs is 0, 1 or 2.
        if (succ == 0) {
            const int bgs = (qotcorrGetUsecaseBackgroundIdx(static_cast<unsigned char>(s.usecase), s.phases, 0) >= 0) +
                            (qotcorrGetUsecaseBackgroundIdx(static_cast<unsigned char>(s.usecase), s.phases, 1) >= 0);
            qo_fuzz::gKeep = record.ReadHandedOut(bgs);
        }
    }
    qotcorrRelease(&h, 0);
    return 0;
}
