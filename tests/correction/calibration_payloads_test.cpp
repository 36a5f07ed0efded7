/*
 * Builds calibration blocks in two binary layouts, spoils or replaces one module's part, and
 * checks what that module's loader records: a loaded value and a word of failure bits. Two sweeps
 * walk a table of modules. The first decodes the header itself, edits the decoded copy and calls a
 * loader directly; the second rewrites the block's bytes and sends them through the reader. Later
 * tests mostly swap one payload in a builder, read the block into a fresh handle and look at the
 * module's variables and decoded record. Where those tests assert the read, it must return 1 even
 * though a module refuses its payload, because failure is kept per module.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cali_block_builder.h"
#include "calibrated_road.h"
#include "correction/calibration_payloads.h"
#include "correction/calibration_reader.h"
#include "calibration_corrections/bad_points.h"
#include "calibration_corrections/fppn.h"
#include "calibration_corrections/gray_fpn.h"
#include "calibration_corrections/lens.h"
#include "calibration_corrections/lens_shading.h"
#include "calibration_corrections/mask.h"
#include "calibration_corrections/offset.h"
#include "calibration_corrections/phase_fppn.h"
#include "calibration_corrections/temperature.h"
#include "calibration_corrections/wiggling.h"
#include "depth/registration.h"
#include "reader_handle.h"
#include "temp_log.h"
#include "tof_scene.h"

using namespace NAMESPACE_CORR;
using qo_test::CaliBlockBuilder;
using qo_test::CaliLayout;
using qo_test::ReaderHandle;

namespace {

// A block's decoded header and its view, kept alive together; the arrays can be edited.
struct Decoded {
    // The view is made from the block's bytes and the decoded header, so the vector must be filled
    // before the body runs; being the first member, it is. Copying a Decoded would leave ids and
    // valid pointing at the original's arrays, which is why the tests build a new one instead.
    explicit Decoded(const CaliBlockBuilder& b) : block(b.Build()) {
        // Starts at zero so that the check at the end sees only what the header decoder put there.
        uint32_t flag = 0;
        const char* pc = reinterpret_cast<const char*>(block.data());
        if (b.IsV3()) {
            CPD3_LoadCaliParasFromIn_Common(pc, &h3.c, nullptr, &flag);
            view = CaliBlockViewOf(pc, &h3.c);
            // Points at the decoded offsets, not at the block's bytes, so an edit changes what a
            // loader sees without the header being parsed again.
            ids = h3.uiParasFirstByteId;
            valid = h3.ucParasValidFlag;
        } else {
            CPD3P1_LoadCaliParasFromIn_Common(pc, &h31.c, nullptr, &flag);
            view = CaliBlockViewOf(pc, &h31.c);
            ids = h31.uiParasFirstByteId;
            valid = h31.ucParasValidFlag;
        }
        // A header that did not decode would make the later module results meaningless, so it is
        // reported here, at its source.
        EXPECT_EQ(flag, 0u);
    }
    std::vector<uint8_t> block;
    CPD3_HEADER h3;
    CPD3P1_HEADER h31;
    uint32_t* ids = nullptr;  // the decoded arrays, editable
    uint8_t* valid = nullptr;
    CaliBlockView view{};
};

// Plain copies of the two values, so a result can outlive the handle it was read from.
struct Result {
    int loaded;
    uint32_t flag;
};

// One module: its table index, its loader and where its result lies (slot 0 for the per-slot
// modules), and its bits of the common steps.
struct ModuleCase {
    // The table below fills these fields by position. The five masks share one type, so two
    // swapped numbers would still compile and only show up as a wrong expected bit.
    const char* name;
    int (*index)(const CaliBlockBuilder&);
    bool perSlot;
    bool v31Only;
    // The same number means different steps in different modules: 0x100 is inCali for BP but modId
    // for MASK. freq is 0 for the modules without slots, whose frequency step is not run.
    uint32_t inCali, freq, modId, firstByte, valid;
    // The id picks the calibration frequency. Only the per-slot modules pass it on to their
    // loader; the others leave the parameter unnamed.
    void (*load)(ReaderHandle&, const CaliBlockView&, signed char id);
    Result (*result)(ReaderHandle&);
};

// The member pointer picks an untyped buffer of the handle and Block says how to read it. The
// compiler cannot tell whether the two belong together, so they must be paired correctly in the
// table.
template <class Block>
Result One(ReaderHandle& r, void* GLB_BUFFERS::* slot) {
    auto& b = r.B<Block>(slot);
    return {b.pstGlbVars->bCaliParaLoadSucc, b.pstGlbVars->uiCaliParaLoadSuccFlag};
}
// Reads element 0 because the per-slot loaders in the table are called with slot 0; the two must
// change together.
template <class Block>
Result Slot0(ReaderHandle& r, void* GLB_BUFFERS::* slot) {
    auto& b = r.B<Block>(slot);
    return {b.pstGlbVars->bCaliParaLoadSucc[0], b.pstGlbVars->uiCaliParaLoadSuccFlag[0]};
}

// The numbers run inCali, freq, modId, firstByte, valid. They do not have to rise: REG has 0x4000
// for modId and 0x2000 for firstByte. T and WIG take no sensor status, so their entries pass only
// the slot and the id.
const ModuleCase kModules[] = {
    {"BP", [](const CaliBlockBuilder& b) { return b.BP(); }, false, false, 0x100, 0, 0x200, 0x400, 0x800,
     [](ReaderHandle& r, const CaliBlockView& v, signed char) {
         CaliLoadBP(r.h.pGlbBuffer_BP, v, &r.v().stCaliSensorStatus);
     },
     [](ReaderHandle& r) { return One<CorrectBP_Global_Buffer_Pointer>(r, &GLB_BUFFERS::pGlbBuffer_BP); }},
    {"MASK", [](const CaliBlockBuilder& b) { return b.MASK(); }, false, true, 0x80, 0, 0x100, 0x200, 0x400,
     [](ReaderHandle& r, const CaliBlockView& v, signed char) {
         CaliLoadMask(r.h.pGlbBuffer_MASK, v, &r.v().stCaliSensorStatus);
     },
     [](ReaderHandle& r) { return One<CorrectMASK_Global_Buffer_Pointer>(r, &GLB_BUFFERS::pGlbBuffer_MASK); }},
    {"LEN", [](const CaliBlockBuilder& b) { return b.LEN(); }, false, false, 0x100, 0, 0x200, 0x400, 0x800,
     [](ReaderHandle& r, const CaliBlockView& v, signed char) {
         CaliLoadLEN(r.h.pGlbBuffer_LEN, v, &r.v().stCaliSensorStatus);
     },
     [](ReaderHandle& r) { return One<CorrectLEN_Global_Buffer_Pointer>(r, &GLB_BUFFERS::pGlbBuffer_LEN); }},
    {"T", [](const CaliBlockBuilder& b) { return b.T(0); }, true, false, 0x100, 0x1000, 0x200, 0x400, 0x800,
     [](ReaderHandle& r, const CaliBlockView& v, signed char id) { CaliLoadT(r.h.pGlbBuffer_T, v, 0, id); },
     [](ReaderHandle& r) { return Slot0<TCorrect_Global_Buffer_Pointer>(r, &GLB_BUFFERS::pGlbBuffer_T); }},
    {"OFS", [](const CaliBlockBuilder& b) { return b.OFS(0); }, true, false, 0x80, 0x800, 0x100, 0x200, 0x400,
     [](ReaderHandle& r, const CaliBlockView& v, signed char id) {
         CaliLoadOFS(r.h.pGlbBuffer_OFS, v, &r.v().stCaliSensorStatus, 0, id);
     },
     [](ReaderHandle& r) { return Slot0<CorrectOffset_Global_Buffer_Pointer>(r, &GLB_BUFFERS::pGlbBuffer_OFS); }},
    {"FPPN", [](const CaliBlockBuilder& b) { return b.FPPN(); }, true, false, 0x100, 0x1000, 0x200, 0x400, 0x800,
     [](ReaderHandle& r, const CaliBlockView& v, signed char id) {
         CaliLoadFPPN(r.h.pGlbBuffer_FPPN, v, &r.v().stCaliSensorStatus, 0, id, nullptr, nullptr);
     },
     [](ReaderHandle& r) { return Slot0<CorrectFPPN_Global_Buffer_Pointer>(r, &GLB_BUFFERS::pGlbBuffer_FPPN); }},
    {"WIG", [](const CaliBlockBuilder& b) { return b.WIG(0); }, true, false, 0x100, 0x1000, 0x200, 0x400, 0x800,
     [](ReaderHandle& r, const CaliBlockView& v, signed char id) { CaliLoadWIG(r.h.pGlbBuffer_WIG, v, 0, id); },
     [](ReaderHandle& r) { return Slot0<CorrectWIG_Global_Buffer_Pointer>(r, &GLB_BUFFERS::pGlbBuffer_WIG); }},
    {"FPN", [](const CaliBlockBuilder& b) { return b.FPN(); }, false, false, 0x80, 0, 0x20, 0x100, 0x200,
     [](ReaderHandle& r, const CaliBlockView& v, signed char) {
         CaliLoadFPN(r.h.pGlbBuffer_FPN, v, &r.v().stCaliSensorStatus);
     },
     [](ReaderHandle& r) { return One<CorrectFPN_Global_Buffer_Pointer>(r, &GLB_BUFFERS::pGlbBuffer_FPN); }},
    {"LUMA", [](const CaliBlockBuilder& b) { return b.LUMA(); }, false, true, 0x100, 0, 0x40, 0x200, 0x400,
     [](ReaderHandle& r, const CaliBlockView& v, signed char) {
         CaliLoadLUMA(r.h.pGlbBuffer_LUMA, v, &r.v().stCaliSensorStatus);
     },
     [](ReaderHandle& r) { return One<CorrectLUMA_Global_Buffer_Pointer>(r, &GLB_BUFFERS::pGlbBuffer_LUMA); }},
    {"PHASE_FPPN", [](const CaliBlockBuilder& b) { return b.PhaseFPPN(); }, false, true, 0x100, 0, 0x40, 0x200,
     0x400,
     [](ReaderHandle& r, const CaliBlockView& v, signed char) {
         CaliLoadPhaseFPPN(r.h.pGlbBuffer_PhaseFPPN, v, &r.v().stCaliSensorStatus);
     },
     [](ReaderHandle& r) {
         return One<CorrectPHASE_FPPN_Global_Buffer_Pointer>(r, &GLB_BUFFERS::pGlbBuffer_PhaseFPPN);
     }},
    {"REG", [](const CaliBlockBuilder& b) { return b.REG(); }, false, false, 0x1000, 0, 0x4000, 0x2000, 0x8000,
     [](ReaderHandle& r, const CaliBlockView& v, signed char) {
         CaliLoadREG(r.h.pGlbBuffer_REG, v, &r.v().stCaliSensorStatus);
     },
     [](ReaderHandle& r) { return One<REG_GLB_BUFFERS>(r, &GLB_BUFFERS::pGlbBuffer_REG); }},
};

TEST(CalibrationPayloads, CommonStepsSetEachModulesOwnBits) {
    // Both layouts go through the same table, so a module must report the same bits in either one.
    for (CaliLayout layout : {CaliLayout::V3, CaliLayout::V3_1}) {
        for (const ModuleCase& m : kModules) {
            if (m.v31Only && layout == CaliLayout::V3) continue;
            SCOPED_TRACE(std::string(m.name) + (layout == CaliLayout::V3 ? " v3" : " v3.1"));
            // Two frequencies make 0 and 1 the valid ids, so that id 2 is the first one out of
            // range further down.
            CaliBlockBuilder b(layout, {100, 80});
            b.WithAllModules();
            // The position in the table of modules is asked of the builder, since the steps below
            // edit the decoded arrays at exactly this entry.
            const int index = m.index(b);
            // Every run gets its own decoded block and its own handle, so a bit left by one step
            // cannot be taken for the result of the next. The damage is done after decoding and
            // before loading.
            const auto run = [&](const std::function<void(Decoded&)>& corrupt, signed char id) {
                Decoded d(b);
                corrupt(d);
                ReaderHandle r({100.0f});
                m.load(r, d.view, id);
                return m.result(r);
            };
            // The undamaged block comes first: if it did not load, the refusals below would prove
            // nothing about the single thing each step spoils.
            const Result ok = run([](Decoded&) {}, 0);
            EXPECT_EQ(ok.loaded, 1);
            EXPECT_EQ(ok.flag, 0u);
            struct Step {
                std::function<void(Decoded&)> corrupt;
                signed char id;
                uint32_t bit;
            };
            // Each step breaks one thing and expects exactly one bit, so a loader that went on
            // after the failure and added a second bit would fail too. For BP, a zero total length
            // must give 0x100 and a cleared valid flag 0x800. An offset equal to the total length
            // already lies outside the block.
            std::vector<Step> steps = {
                {[](Decoded& d) { d.view.uiTotalBytesLen = 0; }, 0, m.inCali},
                {[](Decoded& d) { d.view.iFreqsNum = 0; }, 0, m.inCali},
                {[](Decoded& d) { d.view.pucBlock = nullptr; }, 0, m.inCali},
                // M not above the index (M = 0 for the first entry is a missing table).
                {[index](Decoded& d) { d.view.iModulesNum = index; }, 0, index == 0 ? m.inCali : m.modId},
                {[index](Decoded& d) { d.ids[index] = d.view.uiTotalBytesLen; }, 0, m.firstByte},
                {[index](Decoded& d) { d.valid[index] = 0; }, 0, m.valid},
            };
            if (m.perSlot) {
                // A negative id means that no calibration frequency was found for the slot, and
                // has a bit of its own. For T, id -1 gives 0x1000, while id 2 gives 0x200, the bit
                // for an index outside the table.
                steps.push_back({[](Decoded&) {}, -1, m.freq});
                steps.push_back({[](Decoded&) {}, 2, m.modId});  // id not below F = 2
            }
            for (const Step& s : steps) {
                const Result r = run(s.corrupt, s.id);
                EXPECT_EQ(r.loaded, 0);
                EXPECT_EQ(r.flag, s.bit);
            }
        }
    }
}

// Each payload cut one byte short: refused with the module's first-byte bit, never read past.
TEST(CalibrationPayloads, APayloadThatDoesNotFitIsRefused) {
    for (CaliLayout layout : {CaliLayout::V3, CaliLayout::V3_1}) {
        for (const ModuleCase& m : kModules) {
            if (m.v31Only && layout == CaliLayout::V3) continue;
            SCOPED_TRACE(m.name);
            CaliBlockBuilder b(layout, {100});
            b.WithAllModules();
            b.Build();
            // Move the module's payload to the end of the block by giving it a copy there.
            const int index = m.index(b);
            CaliBlockBuilder moved = b;
            const auto whole = b.Build();
            // The payload's length is not asked for but derived: it runs to the nearest higher
            // offset, or to the end of the block if there is none. With offsets 300, 340 and 500,
            // the payload at 340 ends at 500.
            uint32_t start = b.OffsetOf(index), end = static_cast<uint32_t>(whole.size());
            for (int i = 0; i < b.FullCount(); ++i) {
                if (b.OffsetOf(i) > start) end = std::min(end, b.OffsetOf(i));
            }
            std::vector<uint8_t> payload(whole.begin() + start, whole.begin() + end);
            if (index == b.LEN() && layout == CaliLayout::V3) continue;  // its length is its neighbour's offset
            // Emptying the entry leaves the rest of the block as it was built, and the size of
            // that block is then the offset at which the copy will start.
            moved.Payload(index, {});
            auto block = moved.Build();
            const uint32_t at = static_cast<uint32_t>(block.size());
            moved.offsetOf[index] = at;
            moved.Payload(index, {});
            // This build must have the same size as the one before, because the copy is appended
            // at its end while the offset written below is the earlier size.
            block = moved.Build();
            // Leaving out the last byte makes the payload too short by the smallest possible
            // amount, which catches a bound that is off by one.
            block.insert(block.end(), payload.begin(), payload.end() - 1);
            const uint32_t len = static_cast<uint32_t>(block.size());
            // The block begins with its total length in four bytes. It has to count the appended
            // bytes, or the payload would appear to be short by far more than one.
            std::memcpy(block.data(), &len, 4);
            uint32_t off = at;
            // The table of four-byte offsets starts at byte 39 in version 3 and at byte 55 in
            // version 3.1. Entry 2 of a version 3 block is therefore at 39 + 8 = 47.
            const uint32_t idsAt = (layout == CaliLayout::V3 ? 39 : 55) + 4 * index;
            std::memcpy(block.data() + idsAt, &off, 4);
            // The valid flags, one byte each, follow the whole offset table. With 10 entries and
            // index 2 in version 3: 47 + 4 * 8 = 79, the end of the offsets, plus 2 gives 81. The
            // flag must be set, as a cleared one is a refusal of its own and would hide the one
            // wanted here.
            block[idsAt + 4 * (b.FullCount() - index) + index] = 1;  // valid flag
            ReaderHandle r({100.0f});
            r.Read(block);
            const Result res = m.result(r);
            // Checked together with the bit, because the module must not count as loaded with a
            // partly read payload.
            EXPECT_EQ(res.loaded, 0);
            EXPECT_EQ(res.flag, m.firstByte);
        }
    }
}

TEST(CalibrationPayloads, BadPointListEndsAtTheFirstBrokenEntryAndKeepsTheClass) {
    // A non-negative first number is a point's column, -2 marks a bad row and -3 a bad column;
    // another negative such as -5 ends the list. The closing {1, 1} in the cases is a good point
    // that must not be counted, which shows that reading stopped and did not merely skip the
    // broken entry.
    const struct {
        std::vector<std::pair<int, int>> entries;
        uint32_t points, rows, cols;
    } cases[] = {
        {{{5, 1007}, {-2, 2003}, {-3, 3010}, {-5, 0}, {1, 1}}, 1, 1, 1},
        {{{7, 1000}, {8, 1001}, {1, 1}}, 1, 0, 0},  // column 8 = W ends the list
        {{{1, -1}, {1, 1}}, 0, 0, 0},               // negative row ends it
    };
    for (const auto& c : cases) {
        CaliBlockBuilder b(CaliLayout::V3_1, {100});
        b.WithAllModules();
        b.Payload(b.BP(), qo_test::BPPayload(c.entries));
        ReaderHandle r;
        ASSERT_EQ(r.Read(b.Build()), 1);
        auto& bp = r.B<CorrectBP_Global_Buffer_Pointer>(&GLB_BUFFERS::pGlbBuffer_BP);
        // A broken entry shortens the list but is no failure: what came before it is kept, even
        // when that is nothing, as in the third case.
        EXPECT_EQ(bp.pstGlbVars->bCaliParaLoadSucc, 1);
        EXPECT_EQ(bp.pstCaliParas->uiValidBPCnt, c.points);
        EXPECT_EQ(bp.pstCaliParas->uiValidBPRowsCnt, c.rows);
        EXPECT_EQ(bp.pstCaliParas->uiValidBPColsCnt, c.cols);
        // Compares addresses: the record refers to the handle's own sensor status and does not
        // hold a copy, so it depends on the handle staying alive.
        EXPECT_EQ(bp.pstCaliParas->pstCaliSensorStatus, &r.v().stCaliSensorStatus);
        // Only the first case has a row, so this singles it out. Its second numbers are stored
        // whole: 1007 stays 1007 although the image is far smaller.
        if (c.rows == 1) {
            EXPECT_EQ(bp.pstCaliParas->pcoor2sBPList[0].sX, 5);
            EXPECT_EQ(bp.pstCaliParas->pcoor2sBPList[0].sY, 1007);
            EXPECT_EQ(bp.pstCaliParas->psBPRowsList[0], 2003);
            EXPECT_EQ(bp.pstCaliParas->psBPColsList[0], 3010);
            // The row list is closed by -1 after its last entry.
            EXPECT_EQ(bp.pstCaliParas->psBPRowsList[1], -1);
        }
    }
    // More points than the list holds: the 4097th ends it.
    std::vector<std::pair<int, int>> many(4100, {1, 1});
    CaliBlockBuilder b(CaliLayout::V3, {100});
    b.WithAllModules();
    b.Payload(b.BP(), qo_test::BPPayload(many));
    ReaderHandle r;
    ASSERT_EQ(r.Read(b.Build()), 1);
    // 4100 points were given, so the last four are dropped and the count stops at the list's
    // capacity.
    EXPECT_EQ(r.B<CorrectBP_Global_Buffer_Pointer>(&GLB_BUFFERS::pGlbBuffer_BP).pstCaliParas->uiValidBPCnt, 4096u);
}

// A module without a bad pixel, the best a factory ships, has a list of no entries: a whole
// calibration. Init reports nothing, the module counts as loaded, and no frame says its bad-point
// step failed; in both layouts (one loader) and on the one- and two-frequency roads.
TEST(CalibrationPayloads, AnEmptyBadPointListIsAWholeCalibration) {
    constexpr qo_test::BurstShape kShape{.width = 16, .height = 8, .placement = CORR_EBD_AFTER_IMG, .ebdBytes = 116};
    const struct {
        const char* name;
        CaliLayout layout;
        CORR_USECASE_ID usecase;
        std::vector<uint16_t> freqs;
    } roads[] = {
        {"version 3, one frequency", CaliLayout::V3, CORR_USECASE_ID_SF, {80}},
        {"version 3.1, two frequencies with gray and background", CaliLayout::V3_1, CORR_USECASE_ID_DF_GRAY_BG,
         {120, 80}},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        CaliBlockBuilder b(road.layout, road.freqs);
        // The block and the frames must agree on the image size, so the builder's sizes are taken
        // from the burst shape and not written twice.
        b.caliWidth = b.rawWidth = kShape.width;
        b.caliHeight = b.rawHeight = kShape.height;
        b.maxFreqMHz = 960.0f;
        b.WithAllModules();
        b.Payload(b.BP(), qo_test::BPPayload({}));
        qo_test::CalibratedRoad r(b.Build(), road.usecase, 4, kShape, road.freqs);
        // The handle is dereferenced just below, so a failed init has to stop the test here.
        ASSERT_NE(r.h, nullptr);
        EXPECT_EQ(r.initSucc, 0u);
        // The road hands out the handle untyped, so both the handle and the module's buffer are
        // cast back by hand.
        const auto* bp = static_cast<CorrectBP_Global_Buffer_Pointer*>(static_cast<GLB_BUFFERS*>(r.h)->pGlbBuffer_BP);
        EXPECT_EQ(bp->pstGlbVars->bCaliParaLoadSucc, 1);
        EXPECT_EQ(bp->pstGlbVars->uiCaliParaLoadSuccFlag, 0u);
        qo_test::TofScene scene;
        scene.freqsMHz.assign(road.freqs.begin(), road.freqs.end());
        // A slope without flat parts. Its farthest pixel, (15, 7), is at 700 + 600 + 105 = 1405
        // mm, inside the roughly 1874 mm that one cycle covers at 80 MHz, so the one-frequency
        // road can measure it without ambiguity.
        scene.distanceMM = [](int x, int y) { return 700.0 + 40.0 * x + 15.0 * y; };
        // The second frame shows that the first one left nothing behind that makes the empty list
        // fail later.
        for (int frame = 0; frame < 2; ++frame) {
            r.Run(scene);
            EXPECT_EQ(r.succ, 0u) << frame;
            // Only the bad-point bit is looked at, so another abnormal condition of this small
            // scene would not fail this line.
            EXPECT_EQ(r.abn & CORR_ARITH_ABNORMAL_CORRECT_BP_FAIL, 0u) << frame;
        }
    }
}

TEST(CalibrationPayloads, MaskRowsAndImageExpand) {
    {
        CaliBlockBuilder b(CaliLayout::V3_1, {100});
        // Three rows need one starting column and two differences for each edge.
        b.caliHeight = 3, b.rawHeight = 3;
        b.WithAllModules();
        // After the first row the edges are stored as signed differences from the row before. The
        // left edge runs 10, 10 + 2 = 12, 12 - 1 = 11; the right edge 300, 300 - 128 = 172, 172 +
        // 127 = 299. The values -128 and 127 are the ends of a signed byte, so reading them as
        // unsigned would show.
        b.Payload(b.MASK(), qo_test::MaskRowsPayload(10, {2, -1}, 300, {-128, 127}));
        ReaderHandle r;
        ASSERT_EQ(r.Read(b.Build()), 1);
        auto& m = r.B<CorrectMASK_Global_Buffer_Pointer>(&GLB_BUFFERS::pGlbBuffer_MASK);
        ASSERT_EQ(m.pstGlbVars->bCaliParaLoadSucc, 1);
        EXPECT_EQ(m.pstCaliParas->eMaskCaliFileType, MASK_CALI_FILE_TYPE_ROWS);
        const uint16_t* mn = m.pstCaliParas->pusMaskValidCoorXMinList;
        const uint16_t* mx = m.pstCaliParas->pusMaskValidCoorXMaxList;
        EXPECT_EQ(std::vector<uint16_t>(mn, mn + 3), (std::vector<uint16_t>{10, 12, 11}));
        EXPECT_EQ(std::vector<uint16_t>(mx, mx + 3), (std::vector<uint16_t>{300, 172, 299}));
    }
    {
        // 5 x 3 = 15 pixels: one byte of bits, the last 7 pixels have none and lie outside.
        CaliBlockBuilder b(CaliLayout::V3_1, {100});
        // The sizes are chosen so that the pixel count is not a multiple of eight: 15 / 8 is 1,
        // with 7 pixels left over.
        b.caliWidth = 5, b.caliHeight = 3, b.rawWidth = 5, b.rawHeight = 3;
        b.WithAllModules();
        b.Payload(b.MASK(), qo_test::MaskImagePayload({0x01}));
        ReaderHandle r;
        ASSERT_EQ(r.Read(b.Build()), 1);
        auto& m = r.B<CorrectMASK_Global_Buffer_Pointer>(&GLB_BUFFERS::pGlbBuffer_MASK);
        ASSERT_EQ(m.pstGlbVars->bCaliParaLoadSucc, 1);
        const uint8_t* img = m.pstCaliParas->pucCaliMaskImg;
        // A set bit gives 0 and a clear bit 128. The byte 0x01 sets only pixel 0, lowest bit
        // first; pixels 1 to 7 have clear bits, and the 7 without a bit get the same 128.
        std::vector<uint8_t> want(15, 128);
        want[0] = 0;
        EXPECT_EQ(std::vector<uint8_t>(img, img + 15), want);
    }
    CaliBlockBuilder b(CaliLayout::V3_1, {100});
    b.WithAllModules();
    b.Payload(b.MASK(), {3, 0, 0});
    ReaderHandle r;
    ASSERT_EQ(r.Read(b.Build()), 1);
    auto& m = r.B<CorrectMASK_Global_Buffer_Pointer>(&GLB_BUFFERS::pGlbBuffer_MASK);
    EXPECT_EQ(m.pstGlbVars->uiCaliParaLoadSuccFlag, static_cast<uint32_t>(MASK_FAIL_INVALID_CALI_FILETYPE));
    // The refused type is still written to the record, so the file type alone does not tell
    // whether a mask was loaded; the flag does.
    EXPECT_EQ(m.pstCaliParas->eMaskCaliFileType, 3);
}

TEST(CalibrationPayloads, LensCentreCountsFromZeroAndVersion3SkewNeeds44Bytes) {
    // Two focal lengths, the centre, then five distortion values. They differ enough for a shifted
    // read to be noticed.
    const float lens[9] = {500, 500, 320.5f, 240.5f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
    {
        CaliBlockBuilder b(CaliLayout::V3_1, {100});
        b.WithAllModules();
        b.Payload(b.LEN(), qo_test::LENPayload(lens, 1.25f, 0.75f));
        ReaderHandle r;
        ASSERT_EQ(r.Read(b.Build()), 1);
        const CaliParas_LenV3& c = *r.B<CorrectLEN_Global_Buffer_Pointer>(&GLB_BUFFERS::pGlbBuffer_LEN).pstCaliParas;
        // The block counts pixels from 1 and the record from 0, so 320.5 becomes 319.5.
        EXPECT_FLOAT_EQ(c.fLenParas[2], 319.5f);
        EXPECT_FLOAT_EQ(c.fLenParas[3], 239.5f);
        // The output grid's centre is the same one, counted from 0.
        EXPECT_FLOAT_EQ(c.fLenParasOut[2], 319.5f);
        EXPECT_FLOAT_EQ(c.fLenParasOut[3], 239.5f);
        EXPECT_FLOAT_EQ(c.fLenParas[8], 0.5f);
        EXPECT_FLOAT_EQ(c.fZoomCoef, 1.25f);
        EXPECT_FLOAT_EQ(c.fZoomCoefOut, 1.25f);
        EXPECT_FLOAT_EQ(c.fSkew, 0.75f);
    }
    // Nine lens values and the zoom are 40 bytes; the skew brings them to 44. A version 3 payload
    // may end before the skew, which then reads as 0 and is no failure.
    for (bool withSkew : {false, true}) {
        CaliBlockBuilder b(CaliLayout::V3, {100});
        b.WithAllModules();
        b.Payload(b.LEN(), qo_test::LENPayload(lens, 1.0f, withSkew ? std::optional<float>(2.5f) : std::nullopt));
        ReaderHandle r;
        ASSERT_EQ(r.Read(b.Build()), 1);
        auto& len = r.B<CorrectLEN_Global_Buffer_Pointer>(&GLB_BUFFERS::pGlbBuffer_LEN);
        EXPECT_EQ(len.pstGlbVars->bCaliParaLoadSucc, 1);
        EXPECT_FLOAT_EQ(len.pstCaliParas->fSkew, withSkew ? 2.5f : 0.0f);
    }
    // The second focal length is 0 and the rest of the array is filled with zeros, so the payload
    // has its full length and is refused for its values alone.
    const float flat[9] = {500, 0, 1, 1};
    CaliBlockBuilder b(CaliLayout::V3_1, {100});
    b.WithAllModules();
    b.Payload(b.LEN(), qo_test::LENPayload(flat, 1.0f, 0.0f));
    ReaderHandle r;
    ASSERT_EQ(r.Read(b.Build()), 1);
    auto& len = r.B<CorrectLEN_Global_Buffer_Pointer>(&GLB_BUFFERS::pGlbBuffer_LEN);
    EXPECT_EQ(len.pstGlbVars->bCaliParaLoadSucc, 0);
    EXPECT_EQ(len.pstGlbVars->uiCaliParaLoadSuccFlag, static_cast<uint32_t>(LEN_FAIL_INVALID_CALIPARA));
}

// Lens values outside any sensible range make a malformed lens block: focal lengths in
// (0, 2e7] pixels (so that hundredths of a pixel fit an int), a principal point within one
// sensor size of the 640 x 480 sensor, a positive zoom, nothing infinite or NaN.
TEST(CalibrationPayloads, LensValuesOutsideASensibleRangeAreRefused) {
    // NaN compares false with everything, so a check that only refuses values above or below a
    // limit would let it pass. The last two cases put it in the zoom and in a distortion value.
    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    // At the upper edge, 2e7 pixels are 2e9 hundredths, still below the int limit of about
    // 2.147e9, while 3e7 would be 3e9. The centre may lie one sensor size outside: -640 and 960
    // load, -641 and 961 do not. Apart from the row of 1e30, a refused case has one bad value, so
    // no other check can cover for a missing one.
    const struct Case {
        float fx, fy, cx, cy, zoom, k1;
        bool loads;
    } cases[] = {
        {500, 500, 320.5f, 240.5f, 1, 0.1f, true},
        {2e7f, 2e7f, -640, 960, 0.5f, 0, true},  // the edges themselves
        {1e30f, 1e30f, 1e30f, 1e30f, 1, 0, false},
        {inf, 500, 320, 240, 1, 0, false},
        {500, 500, 320, -inf, 1, 0, false},
        {3e7f, 500, 320, 240, 1, 0, false},
        {500, 500, 320, -3e7f, 1, 0, false},
        {-500, 500, 320, 240, 1, 0, false},
        {500, -3e7f, 320, 240, 1, 0, false},
        {500, 500, -641, 240, 1, 0, false},
        {500, 500, 320, 961, 1, 0, false},
        {500, 500, 320, 240, 0, 0, false},
        {500, 500, 320, 240, nan, 0, false},
        {500, 500, 320, 240, 1, nan, false},
    };
    for (CaliLayout layout : {CaliLayout::V3, CaliLayout::V3_1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.fx << " " << c.fy << " " << c.cx << " " << c.cy << " zoom "
                                              << c.zoom << " k1 " << c.k1);
            CaliBlockBuilder b(layout, {100});
            b.WithAllModules();
            // The four distortion values not named here are zero, which keeps them out of the
            // result.
            const float lens[9] = {c.fx, c.fy, c.cx, c.cy, c.k1};
            b.Payload(b.LEN(), qo_test::LENPayload(lens, c.zoom, 0.0f));
            ReaderHandle r;
            ASSERT_EQ(r.Read(b.Build()), 1) << "the block stays loaded";
            auto& len = r.B<CorrectLEN_Global_Buffer_Pointer>(&GLB_BUFFERS::pGlbBuffer_LEN);
            EXPECT_EQ(len.pstGlbVars->bCaliParaLoadSucc, c.loads ? 1 : 0);
            EXPECT_EQ(len.pstGlbVars->uiCaliParaLoadSuccFlag, c.loads ? 0u : uint32_t{LEN_FAIL_INVALID_CALIPARA});
        }
    }
}

TEST(CalibrationPayloads, TemperatureChecksItsTypesPrecisionAndFitMode) {
    // The expected bit is 0 for a payload that must load. Driver 3 and fit mode 3 are still
    // accepted while 4 is refused for both, and sensor type 2 is already refused.
    const struct {
        CaliLayout layout;
        unsigned sensor, driver;
        float precisionV3;
        unsigned fit;
        // Version 3 carries its error precision in the payload, version 3.1 in the block header.
        // The last case has a good header value and a zero in the payload and must still fail, so
        // version 3 does not fall back on the header.
        float headerPrecision;
        uint32_t bit;
    } cases[] = {
        {CaliLayout::V3_1, 1, 3, 0, 3, 0.1f, 0},
        {CaliLayout::V3_1, 1, 4, 0, 1, 0.1f, T_FAIL_INVALID_CALI_TEMPTYPE},
        {CaliLayout::V3_1, 2, 1, 0, 1, 0.1f, T_FAIL_INVALID_CALI_TEMPTYPE},
        {CaliLayout::V3_1, 1, 1, 0, 1, 0.0f, T_FAIL_INVALID_CALI_ERRPRECISION},
        {CaliLayout::V3_1, 1, 1, 0, 4, 0.1f, T_FAIL_INVALID_CALI_FITMODE},
        {CaliLayout::V3, 1, 1, 0.2f, 2, 0.1f, 0},
        {CaliLayout::V3, 1, 1, 0.0f, 2, 0.1f, T_FAIL_INVALID_CALI_ERRPRECISION},
    };
    for (const auto& c : cases) {
        const bool v3 = c.layout == CaliLayout::V3;
        CaliBlockBuilder b(c.layout, {100});
        b.WithAllModules();
        b.errPrecisionMM = c.headerPrecision;
        b.Payload(b.T(0), qo_test::TPayload(v3, c.sensor, c.driver, 41.0f, 46.0f, c.precisionV3, c.fit, {1, 2}));
        ReaderHandle r;
        ASSERT_EQ(r.Read(b.Build()), 1);
        auto& t = r.B<TCorrect_Global_Buffer_Pointer>(&GLB_BUFFERS::pGlbBuffer_T);
        EXPECT_EQ(t.pstGlbVars->uiCaliParaLoadSuccFlag[0], c.bit);
        EXPECT_EQ(t.pstGlbVars->bCaliParaLoadSucc[0], c.bit == 0 ? 1 : 0);
        // A refused payload promises nothing about the record, so its fields are compared only
        // after a successful load.
        if (c.bit != 0) continue;
        const CaliParas_TemperatureV3& rec = *t.pstCaliParas[0];
        EXPECT_EQ(rec.usCaliModFreqMHZ, 100);
        // The version 3 case that loads stores driver type 1, the version 3.1 case type 3, hence
        // the two different sensors.
        EXPECT_EQ(rec.eTDriverType, v3 ? T_DRIVER_GUANGZI3021 : T_DRIVER_ICHAUSTMP122);
        EXPECT_FLOAT_EQ(rec.fTDriver, 46.0f);
        EXPECT_FLOAT_EQ(rec.fErrPrecisionMM, v3 ? 0.2f : 0.1f);
        EXPECT_FLOAT_EQ(rec.fTempFitParas[1], 2.0f);
        // Besides its own record, the loader sets the driver type in the handle's common
        // variables, and the two must agree.
        EXPECT_EQ(r.v().eTDriverType, rec.eTDriverType);
    }
}

TEST(CalibrationPayloads, OffsetsOfBothLayouts) {
    for (CaliLayout layout : {CaliLayout::V3, CaliLayout::V3_1}) {
        const bool v3 = layout == CaliLayout::V3;
        CaliBlockBuilder b(layout, {100});
        b.WithAllModules();
        // The layouts hold different numbers of block offsets, 16 in version 3 and 5 in version
        // 3.1, and the record must tell how many it got.
        std::vector<float> blocks(v3 ? 16 : 5);
        for (std::size_t i = 0; i < blocks.size(); ++i) blocks[i] = 0.5f * static_cast<float>(i);
        b.Payload(b.OFS(0), qo_test::OFSPayload(v3, -3.0f, blocks));
        ReaderHandle r;
        ASSERT_EQ(r.Read(b.Build()), 1);
        const CaliParas_OFS& c = *r.B<CorrectOffset_Global_Buffer_Pointer>(&GLB_BUFFERS::pGlbBuffer_OFS).pstCaliParas[0];
        EXPECT_FLOAT_EQ(c.fOffsetGlobalMM, -3.0f);
        EXPECT_EQ(c.ucBlockOffsetLen, blocks.size());
        // The last offset is the one that a wrong count or a shifted start would miss: 0.5 * 15 =
        // 7.5 in version 3 and 0.5 * 4 = 2 in version 3.1.
        EXPECT_FLOAT_EQ(c.fOffsetBlocksMM[blocks.size() - 1], 0.5f * static_cast<float>(blocks.size() - 1));
        EXPECT_EQ(c.pstCaliSensorStatus, &r.v().stCaliSensorStatus);
    }
}

TEST(CalibrationPayloads, WigglingTableAndFitChecks) {
    // A payload is either a table of errors or a set of fit parameters. Each refused row spoils
    // one number of its kind and expects the bit for that number; the columns of the other kind
    // stay 0 and are not used.
    const struct {
        bool table;
        unsigned len, distZoom, step, fitMode, count;
        uint32_t bit;
    } cases[] = {
        {true, 3, 1, 10, 0, 0, 0},
        {true, 0, 1, 10, 0, 0, WIG_FAIL_INVALID_CALI_LUT_LEN},
        {true, 3, 0, 10, 0, 0, WIG_FAIL_INVALID_CALI_LUT_DISTZOOM},
        {true, 3, 1, 0, 0, 0, WIG_FAIL_INVALID_CALI_STEPDIST},
        {false, 0, 0, 0, 2, 100, 0},
        {false, 0, 0, 0, 3, 4, WIG_FAIL_INVALID_CALI_FITMODE},
        {false, 0, 0, 0, 1, 101, WIG_FAIL_INVALID_CALI_FITPARA_LEN},
        {false, 0, 0, 0, 1, 0, WIG_FAIL_INVALID_CALI_FITPARA_LEN},
    };
    for (CaliLayout layout : {CaliLayout::V3, CaliLayout::V3_1}) {
        const bool v3 = layout == CaliLayout::V3;
        for (const auto& c : cases) {
            CaliBlockBuilder b(layout, {100});
            b.WithAllModules();
            if (c.table) {
                b.Payload(b.WIG(0), qo_test::WIGTablePayload(v3, 0.5f, c.len, c.distZoom, 2, 100, c.step, {-7, 8, 9}));
            } else {
                // The payload holds as many parameters as it claims, so a count of 101 is refused
                // for being above the limit of 100 and not because the bytes run out.
                b.Payload(b.WIG(0), qo_test::WIGFitPayload(v3, 0.5f, c.fitMode, c.count,
                                                           std::vector<float>(c.count, 1.5f)));
            }
            ReaderHandle r;
            ASSERT_EQ(r.Read(b.Build()), 1);
            auto& w = r.B<CorrectWIG_Global_Buffer_Pointer>(&GLB_BUFFERS::pGlbBuffer_WIG);
            EXPECT_EQ(w.pstGlbVars->uiCaliParaLoadSuccFlag[0], c.bit);
            EXPECT_EQ(w.pstGlbVars->bCaliParaLoadSucc[0], c.bit == 0 ? 1 : 0);
            if (c.bit != 0) continue;
            const CaliParas_Wiggling_V3& rec = *w.pstCaliParas[0];
            // The 0.5 given to the payload helpers counts only in version 3; the version 3.1
            // record has 0.1 instead.
            EXPECT_FLOAT_EQ(rec.fErrPrecisionMM, v3 ? 0.5f : 0.1f);
            if (c.table) {
                EXPECT_EQ(rec.usLUTLen, 3);
                EXPECT_EQ(rec.psLUT_ErrMM[0], -7);
                EXPECT_EQ(rec.psLUT_ErrMM[2], 9);
                EXPECT_EQ(rec.ucErrIntZoomMultiple, 2);
            } else {
                EXPECT_EQ(rec.ucFitParasLen, 100);
                // Index 99 is the last parameter of the largest count allowed.
                EXPECT_FLOAT_EQ(rec.fWigFitParas[99], 1.5f);
            }
        }
        // Types on both sides of the valid ones; neither a table nor a fit may be assumed for
        // them.
        for (unsigned type : {0u, 3u}) {
            CaliBlockBuilder b(layout, {100});
            b.WithAllModules();
            b.Payload(b.WIG(0), qo_test::WIGPayloadWithType(v3, type, 0.5f));
            ReaderHandle r;
            ASSERT_EQ(r.Read(b.Build()), 1);
            EXPECT_EQ(r.B<CorrectWIG_Global_Buffer_Pointer>(&GLB_BUFFERS::pGlbBuffer_WIG).pstGlbVars->uiCaliParaLoadSuccFlag[0],
                      static_cast<uint32_t>(WIG_FAIL_INVALID_CALI_FILETYPE));
        }
    }
}

// A wiggling error is part of one phase cycle (1500 mm at 100 MHz): a table whose stored errors,
// at the block's precision and error zoom, reach farther is malformed, whatever it would scale
// to (1e30 mm, infinite, or -1.1e11 distance steps that no int holds).
TEST(CalibrationPayloads, WigglingErrorsBeyondOneCycleAreRefused) {
    const float inf = std::numeric_limits<float>::infinity();
    // A stored error is worth error * precision / zoom in mm. At zoom 2, -3000 is -1500 mm and
    // loads; at zoom 1, 1501 is one too many. In the last case infinity times 0 is NaN, which is
    // not greater than any limit, so the precision itself must be refused even though the errors
    // are zero.
    const struct {
        float precisionMM;
        unsigned errZoom;
        std::vector<int16_t> errors;
        bool loads;
    } cases[] = {
        {1.0f, 1, {-7, 8, 1500}, true},  // the edge itself
        {1.0f, 2, {-3000, 0, 2999}, true},
        {1.0f, 1, {-7, 8, 1501}, false},
        {1.0f, 1, {-1501, 0, 0}, false},
        {3.4e6f, 1, {0, -32768, 0}, false},
        {1e30f, 1, {0, 1, 0}, false},
        {inf, 1, {0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.precisionMM << " / " << c.errZoom << ", " << c.errors[0] << " "
                                          << c.errors[1] << " " << c.errors[2]);
        CaliBlockBuilder b(CaliLayout::V3, {100});
        b.WithAllModules();
        // Version 3 is used because there the precision is part of this payload and can be set for
        // each case.
        b.Payload(b.WIG(0), qo_test::WIGTablePayload(true, c.precisionMM, 3, 1, c.errZoom, 100, 10, c.errors));
        ReaderHandle r;
        ASSERT_EQ(r.Read(b.Build()), 1) << "the block stays loaded";
        auto& w = r.B<CorrectWIG_Global_Buffer_Pointer>(&GLB_BUFFERS::pGlbBuffer_WIG);
        EXPECT_EQ(w.pstGlbVars->bCaliParaLoadSucc[0], c.loads ? 1 : 0);
        EXPECT_EQ(w.pstGlbVars->uiCaliParaLoadSuccFlag[0], c.loads ? 0u : uint32_t{WIG_FAIL_INVALID_CALI_ERRPRECISION});
    }
}

TEST(CalibrationPayloads, GrayFpnTypes) {
    // Type 1 has one error per column, 8, and type 2 one per pixel, 8 * 6 = 48. Type 3 is refused
    // with the error bit and leaves 0 in the record, whereas type 4 has its own bit and stays in
    // the record.
    const struct {
        unsigned type;
        int values;
        uint32_t bit;
        uint8_t keptType;
    } cases[] = {
        {1, 8, 0, 1}, {2, 48, 0, 2}, {0, 0, FPN_FAIL_INVALID_CALI_ERR, 0},
        {3, 48, FPN_FAIL_INVALID_CALI_ERR, 0}, {4, 48, FPN_FAIL_INVALID_CALI_FILETYPE, 4},
    };
    for (const auto& c : cases) {
        CaliBlockBuilder b(CaliLayout::V3_1, {100});
        b.WithAllModules();
        std::vector<int16_t> errors(c.values);
        // Negative and positive errors both occur, running from -5 upwards, so the last one is
        // values - 1 - 5 = values - 6: 2 for the columns and 42 for the pixels.
        for (int i = 0; i < c.values; ++i) errors[i] = static_cast<int16_t>(i - 5);
        b.Payload(b.FPN(), qo_test::FPNPayload(false, c.type, errors));
        ReaderHandle r;
        ASSERT_EQ(r.Read(b.Build()), 1);
        auto& f = r.B<CorrectFPN_Global_Buffer_Pointer>(&GLB_BUFFERS::pGlbBuffer_FPN);
        EXPECT_EQ(f.pstGlbVars->uiCaliParaLoadSuccFlag, c.bit);
        EXPECT_EQ(f.pstCaliParas->ucCaliFileType, c.keptType);
        // The condition also keeps the case with no values from reading index -1.
        if (c.bit == 0) { EXPECT_EQ(f.pstCaliParas->psCaliFPNErr[c.values - 1], c.values - 6); }
    }
    CaliBlockBuilder b(CaliLayout::V3, {100});
    b.WithAllModules();
    // Type 0, refused in version 3.1 above, loads in version 3 as one error per column.
    b.Payload(b.FPN(), qo_test::FPNPayload(true, 0, {1, 2, 3, 4, 5, 6, 7, -8}));
    ReaderHandle r;
    ASSERT_EQ(r.Read(b.Build()), 1);
    auto& f = r.B<CorrectFPN_Global_Buffer_Pointer>(&GLB_BUFFERS::pGlbBuffer_FPN);
    EXPECT_EQ(f.pstGlbVars->bCaliParaLoadSucc, 1);
    EXPECT_EQ(f.pstCaliParas->ucCaliFileType, FPN_CALI_ERR_TYPE_COLS);
    EXPECT_EQ(f.pstCaliParas->psCaliFPNErr[7], -8);
}

TEST(CalibrationPayloads, LensShadingRefusesEmptyBlocksWithoutDividing) {
    // The number of gains follows from dividing the image size by the block size in whole numbers,
    // so a zero must be caught first; a division by it could end the whole test program. Two zeros
    // report both bits. A block 9 wide on an image 8 wide gives 8 / 9 = 0 blocks, which is refused
    // as well.
    const struct {
        unsigned type, bx, by;
        int gains;
        uint32_t bit;
    } cases[] = {
        {1, 2, 3, 8, 0},  // (8 / 2) x (6 / 3)
        {1, 0, 3, 0, LUMA_FAIL_INVALID_CALI_BLOCK_X},
        {1, 2, 0, 0, LUMA_FAIL_INVALID_CALI_BLOCK_Y},
        {1, 0, 0, 0, LUMA_FAIL_INVALID_CALI_BLOCK_X | LUMA_FAIL_INVALID_CALI_BLOCK_Y},
        {1, 9, 1, 0, LUMA_FAIL_INVALID_CALI_LUMA_PARAS},  // wider than the image: no block
        {2, 2, 3, 8, LUMA_FAIL_INVALID_CALI_LUMA_PARAS},
        {4, 2, 3, 8, LUMA_FAIL_INVALID_CALI_FILETYPE},
    };
    for (const auto& c : cases) {
        CaliBlockBuilder b(CaliLayout::V3_1, {100});
        b.WithAllModules();
        b.Payload(b.LUMA(), qo_test::LUMAPayload(c.type, c.bx, c.by, std::vector<float>(c.gains, 1.5f)));
        ReaderHandle r;
        ASSERT_EQ(r.Read(b.Build()), 1);
        auto& l = r.B<CorrectLUMA_Global_Buffer_Pointer>(&GLB_BUFFERS::pGlbBuffer_LUMA);
        EXPECT_EQ(l.pstGlbVars->uiCaliParaLoadSuccFlag, c.bit);
        EXPECT_EQ(l.pstGlbVars->bCaliParaLoadSucc, c.bit == 0 ? 1 : 0);
        // Eight gains were stored, so index 7 is the last.
        if (c.bit == 0) { EXPECT_FLOAT_EQ(l.pstCaliParas->fLumaFitParas[7], 1.5f); }
    }
}

TEST(CalibrationPayloads, PhaseFppnAndRegistration) {
    CaliBlockBuilder b(CaliLayout::V3_1, {100});
    b.WithAllModules();
    // This is set on the builder's header side, not in the payload, and must reach the phase
    // record all the same.
    b.is2PhaseMode = 1;
    std::vector<uint16_t> ref(48);
    // A different value for each of the 48 pixels, so that a shifted or reordered copy does not
    // compare equal.
    for (int i = 0; i < 48; ++i) ref[i] = static_cast<uint16_t>(2000 + i);
    b.Payload(b.PhaseFPPN(), qo_test::PhaseFPPNPayload(ref));
    ReaderHandle r;
    ASSERT_EQ(r.Read(b.Build()), 1);
    auto& p = r.B<CorrectPHASE_FPPN_Global_Buffer_Pointer>(&GLB_BUFFERS::pGlbBuffer_PhaseFPPN);
    EXPECT_EQ(p.pstGlbVars->bCaliParaLoadSucc, 1);
    EXPECT_EQ(p.pstCaliParas->ucIs2PhaseMode, 1);
    EXPECT_EQ(std::vector<uint16_t>(p.pstCaliParas->usPhaseFPPNParas, p.pstCaliParas->usPhaseFPPNParas + 48), ref);
    auto& reg = r.B<REG_GLB_BUFFERS>(&GLB_BUFFERS::pGlbBuffer_REG);
    EXPECT_EQ(reg.pstGlbVars->bCaliParaLoadSucc, 1);
    // The matrices hold numbers of different size, 1, 10 and 30 at the places checked, so reading
    // one in place of another would show.
    EXPECT_FLOAT_EQ(reg.pstREGCaliParas->fTofIntrinsicMatrix[0], 1.0f);
    EXPECT_FLOAT_EQ(reg.pstREGCaliParas->fRgbIntrinsicMatrix[0], 10.0f);
    EXPECT_FLOAT_EQ(reg.pstREGCaliParas->fTranslationMatrix[2], 30.0f);
    EXPECT_EQ(reg.pstREGCaliParas->bIsRgbCameraLeft, 1);
}

// Version 3.1 FPPN: the file type follows what loaded; the image is loaded once and shared.
TEST(CalibrationPayloads, FppnFileTypeFollowsWhatLoaded) {
    std::vector<uint8_t> image16(48 * 2);
    // Two bytes per pixel, low byte first, so writing only the even bytes gives the 16-bit value
    // 90 at pixel 20 and 0 elsewhere.
    for (int i = 0; i < 48; ++i) image16[2 * i] = static_cast<uint8_t>(i == 20 ? 90 : 0);  // one impulse
    // Type 1 means the error image, 2 the fit and 3 both. Here fit mode 1 fails the fit, and
    // source 1 or element type 3 fails the image. If one of the two is left, the module loads
    // without a failure bit and its type drops from 3 to the one that worked. If both fail, it is
    // refused with both bits.
    const struct {
        unsigned type, source, fitMode, elementType;
        uint8_t wantType;
        uint32_t bit;
        const char* message;
    } cases[] = {
        {3, 0, 1, 1, 1, 0, "but FitParas load failed!"},
        {3, 1, 2, 1, 2, 0, "but pcFPPNErrImg load failed!"},
        {1, 0, 2, 1, 1, 0, nullptr},
        {2, 0, 3, 1, 2, 0, nullptr},
        {1, 1, 1, 1, 1, FPPN_FAIL_INVALID_CALI_FITMODE | FPPN_FAIL_INVALID_CALI_ERR_IMG,
         "both pcFPPNErrImg & FitParas load failed!"},
        {1, 0, 1, 3, 1, FPPN_FAIL_INVALID_CALI_FITMODE | FPPN_FAIL_INVALID_CALI_ERR_IMG, "invalid ucImgBitWidth = 3"},
        {0, 0, 2, 1, 0, FPPN_FAIL_INVALID_CALI_FILETYPE, nullptr},
    };
    for (const auto& c : cases) {
        CaliBlockBuilder b(CaliLayout::V3_1, {100, 80});
        b.WithAllModules();
        std::vector<qo_test::FPPNFit> fits(2);
        fits[0].mode = static_cast<uint8_t>(c.fitMode);
        // The second frequency has a good fit, so only slot 0, the one checked, depends on the
        // case.
        fits[1].mode = 2;
        b.Payload(b.FPPN(), qo_test::FPPNPayload(false, c.type, c.source, 0, fits, 4, c.elementType, image16));
        ReaderHandle r({100.0f, 80.0f});
        qo_test::TempLog log;
        // The log goes in with the read because a half-successful load sets no bit; the message is
        // the only trace of the part that failed.
        ASSERT_EQ(r.Read(b.Build(), log.File()), 1);
        auto& f = r.B<CorrectFPPN_Global_Buffer_Pointer>(&GLB_BUFFERS::pGlbBuffer_FPPN);
        EXPECT_EQ(f.pstGlbVars->uiCaliParaLoadSuccFlag[0], c.bit);
        EXPECT_EQ(f.pstGlbVars->bCaliParaLoadSucc[0], c.bit == 0 ? 1 : 0);
        // With an unknown file type the record is not looked at, only the flag.
        if (c.bit != FPPN_FAIL_INVALID_CALI_FILETYPE) {
            EXPECT_EQ(f.pstCaliParas[0]->ucCaliFileType, c.wantType);
        }
        if (c.message != nullptr) { EXPECT_NE(log.Text().find(c.message), std::string::npos) << log.Text(); }
    }
    // Two slots bound to two calibration frequencies share one image, loaded once, with its
    // 3 x 3 box mean beside it.
    CaliBlockBuilder b(CaliLayout::V3_1, {100, 80});
    b.WithAllModules();
    b.Payload(b.FPPN(), qo_test::FPPNPayload(false, 3, 0, 0, std::vector<qo_test::FPPNFit>(2), 4, 1, image16));
    ReaderHandle r({100.0f, 80.0f});
    ASSERT_EQ(r.Read(b.Build()), 1);
    auto& f = r.B<CorrectFPPN_Global_Buffer_Pointer>(&GLB_BUFFERS::pGlbBuffer_FPPN);
    EXPECT_EQ(f.bHasLoadCaliErrImageMM, 1);
    // Two records but only one pair of images, raw and smoothed, of 96 bytes each. A second load
    // for the second slot would add to this sum.
    EXPECT_EQ(f.uiDynBufferBytes, 2 * sizeof(CaliParas_FPPN_V3) + 2 * image16.size());
    for (int s = 0; s < 2; ++s) {
        // Same addresses in both slots: the records borrow the module's images and do not own
        // them.
        EXPECT_EQ(f.pstCaliParas[s]->pFPPNErrImgMM, f.pCaliErrImageMM);
        EXPECT_EQ(f.pstCaliParas[s]->pFPPNErrImgMMFilter, f.pCaliErrImageMMFilter);
        EXPECT_EQ(f.pstCaliParas[s]->eFPPNErrImgType, FPPN_CALI_ERR_IMG_TYPE_SHORT);
    }
    EXPECT_EQ(f.pstCaliParas[1]->usCaliModFreqMHZ, 80);
    const auto* raw = static_cast<const int16_t*>(f.pCaliErrImageMM);
    const auto* smooth = static_cast<const int16_t*>(f.pCaliErrImageMMFilter);
    EXPECT_EQ(raw[20], 90);
    // The box mean spreads the single 90 over nine pixels, 90 / 9 = 10.
    EXPECT_EQ(smooth[20], 10);  // pixel (4, 2) of 8 x 6: nine pixels, one of 90
    EXPECT_EQ(smooth[0], 0);

    // Version 3: the first slot loads the int8 image into the unsmoothed buffer only.
    CaliBlockBuilder b3(CaliLayout::V3, {100, 80});
    b3.WithAllModules();
    ReaderHandle r3({100.0f, 80.0f});
    ASSERT_EQ(r3.Read(b3.Build()), 1);
    auto& f3 = r3.B<CorrectFPPN_Global_Buffer_Pointer>(&GLB_BUFFERS::pGlbBuffer_FPPN);
    // Slot 1 is checked here because it has to succeed with an image that was loaded for slot 0.
    EXPECT_EQ(f3.pstGlbVars->bCaliParaLoadSucc[1], 1);
    EXPECT_EQ(f3.pstCaliParas[1]->pFPPNErrImgMM, f3.pCaliErrImageMM);
    // Index 47 is the last of the 48 one-byte pixels, so the whole image was copied.
    EXPECT_EQ(static_cast<const int8_t*>(f3.pCaliErrImageMM)[47], 2);
    EXPECT_EQ(f3.pstCaliParas[0]->pFPPNErrImgMMFilter, nullptr);
}

// A failed record allocation leaves the module without calibration and says why.
TEST(CalibrationPayloads, FailedAllocationsLeaveTheModuleWithoutCalibration) {
    CaliBlockBuilder b(CaliLayout::V3_1, {100});
    b.WithAllModules();
    const auto block = b.Build();
    Decoded d(b);
    // Made before the failures are switched on, since its own buffers have to be allocated
    // normally.
    ReaderHandle r;
    // The argument is the number of allocations that still succeed, so 0 makes the very first one
    // fail.
    GLB_FailAllocationAfter(0);
    CaliLoadWIG(r.h.pGlbBuffer_WIG, d.view, 0, 0);
    // -1 switches the failures off again. It must follow the load directly, or later allocations
    // in this or another test could fail too.
    GLB_FailAllocationAfter(-1);
    auto& w = r.B<CorrectWIG_Global_Buffer_Pointer>(&GLB_BUFFERS::pGlbBuffer_WIG);
    EXPECT_EQ(w.pstGlbVars->bCaliParaLoadSucc[0], 0);
    // Without a record there are two complaints: the allocation failed, and the pointer to the
    // parameters is missing. In the second round the record exists, so only the first bit is
    // expected.
    EXPECT_EQ(w.pstGlbVars->uiCaliParaLoadSuccFlag[0],
              static_cast<uint32_t>(WIG_FAIL_INVALID_CALI_BUFFER | WIG_FAIL_INVALID_CALIPARA_POINTER));
    GLB_FailAllocationAfter(1);  // the record, then not its error table
    // Loads into slot 1, still unused, so that the failed attempt on slot 0 has no influence on
    // how many allocations are needed.
    CaliLoadWIG(r.h.pGlbBuffer_WIG, d.view, 1, 0);
    GLB_FailAllocationAfter(-1);
    EXPECT_EQ(w.pstGlbVars->bCaliParaLoadSucc[1], 0);
    EXPECT_EQ(w.pstGlbVars->uiCaliParaLoadSuccFlag[1], static_cast<uint32_t>(WIG_FAIL_INVALID_CALI_BUFFER));
}

}  // namespace
