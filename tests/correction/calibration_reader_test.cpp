/*
 * Builds small calibration blocks in the version 3 and 3.1 layouts and checks what the reader
 * decodes, loads or refuses. The usual path sets fields and payloads on a CaliBlockBuilder, calls
 * Build, hands the bytes to ReaderHandle::Read and inspects the module buffers of the handle. Some
 * tests call the header decoders directly instead, and the last one goes through qotcorrInit. A
 * header or geometry error makes Read return 0 for the whole block, while a module without a valid
 * payload shows up just in that module's own load flag.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cali_block_builder.h"
#include "correction/calibration_payloads.h"
#include "correction/calibration_reader.h"
#include "correction/frame_layout.h"
#include "correction_parameters.h"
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

using namespace NAMESPACE_CORR;
using qo_test::CaliBlockBuilder;
using qo_test::CaliLayout;
using qo_test::ReaderHandle;

namespace {

using Header31 = CPD3P1_HEADER;
using Header3 = CPD3_HEADER;

// The result borrows the vector's storage. Passing a temporary from Build() works for a single
// call, because the temporary lives until the end of the full expression; a pointer kept longer
// needs a named block.
const char* Pc(const std::vector<uint8_t>& b) { return reinterpret_cast<const char*>(b.data()); }

// V3_1_AsV is a second way to write the version text of a 3.1 block, so two of the three builder
// layouts must map to the same version value.
TEST(CalibrationReader, VersionTextSelectsTheLayout) {
    const struct {
        CaliLayout layout;
        CALI_PARAS_VERSION version;
    } cases[] = {{CaliLayout::V3, CALI_PARAS_V3}, {CaliLayout::V3_1, CALI_PARAS_V3_1},
                 {CaliLayout::V3_1_AsV, CALI_PARAS_V3_1}};
    for (const auto& c : cases) {
        CaliBlockBuilder b(c.layout, {100});
        EXPECT_EQ(GLB_GetCaliParasVersion(Pc(b.Build())), c.version);
    }
}

TEST(CalibrationReader, HeadersOfBothLayoutsDecode) {
    for (CaliLayout layout : {CaliLayout::V3, CaliLayout::V3_1}) {
        CaliBlockBuilder b(layout, {100, 20});
        b.WithAllModules();
        b.caliWidth = 8, b.caliHeight = 6, b.rawWidth = 16, b.rawHeight = 12, b.startX = 3, b.startY = 2;
        b.flipMode = 1, b.binningType = 0;  // the sizes say 2x2: corrected to 3
        b.expoTimeUS = {900, 800};
        const auto block = b.Build();
        uint32_t flag = 0;
        // The two headers have different types, so each branch points these at its own arrays and
        // the checks after the branches serve both layouts. h3 and h31 are declared outside the
        // branches because these pointers still refer into them afterwards.
        const uint32_t* ids;
        const uint8_t* valid;
        const uint16_t* freqs;
        GLB_CALI_SENSOR_STATUS st{};
        Header3 h3;
        Header31 h31;
        if (layout == CaliLayout::V3) {
            // The loader is given the inner c part, yet the offset, valid and frequency arrays
            // checked further down are members of the enclosing header object.
            CPD3_LoadCaliParasFromIn_Common(Pc(block), &h3.c, nullptr, &flag);
            CPD3_GetCaliSensorStatus(&h3.c, &st);
            EXPECT_STREQ(h3.c.cVersion, "CALI0300");
            EXPECT_STREQ(h3.c.cSensorID, "VRT7340");
            EXPECT_EQ(h3.c.ucParasModulesNum, b.FullCount());
            EXPECT_EQ(h3.c.usCaliExpoTimeUS[1], 800);
            EXPECT_EQ(h3.c.ucPixelLowResoStepX, 1);
            ids = h3.uiParasFirstByteId, valid = h3.ucParasValidFlag, freqs = h3.usCaliModFreqMHZ;
        } else {
            CPD3P1_LoadCaliParasFromIn_Common(Pc(block), &h31.c, nullptr, &flag);
            CPD3P1_GetCaliSensorStatus(&h31.c, &st);
            EXPECT_STREQ(h31.c.cVersion, "CALI0301");
            EXPECT_STREQ(h31.c.cCaliArithVersion, "ARITH-1.0");
            EXPECT_EQ(h31.c.ucParasModulesNum, b.FullCount());
            EXPECT_FLOAT_EQ(h31.c.fErrPrecisionMM, 0.1f);
            EXPECT_EQ(st.usCaliMaxFreq, 100);
            ids = h31.uiParasFirstByteId, valid = h31.ucParasValidFlag, freqs = h31.usCaliModFreqMHZ;
        }
        EXPECT_EQ(flag, 0u);
        EXPECT_EQ(freqs[0], 100);
        EXPECT_EQ(freqs[1], 20);
        // The module table holds byte offsets from the start of the block, indexed by module
        // number. The number is asked of the builder, so the check does not depend on how a layout
        // numbers its modules.
        EXPECT_EQ(ids[b.REG()], b.OffsetOf(b.REG()));
        EXPECT_EQ(valid[b.REG()], 1);
        // WithAllModules leaves AE without a valid payload in version 3, although AE still has its
        // place in the table.
        if (layout == CaliLayout::V3) { EXPECT_EQ(valid[b.AE()], 0); }
        EXPECT_EQ(st.usCaliWidth, 8);
        EXPECT_EQ(st.usCaliPixelRawResoHeight, 12);
        EXPECT_EQ(st.usCaliPixelRoiStartX, 3);
        EXPECT_EQ(st.ucCaliFlipMode, 1);
        EXPECT_EQ(st.eCaliBinningMode, CORR_PIXEL_BINNING_2x2);
    }
}

// Nothing but the start of the first payload tells how many optional fields a 3.1 header carries.
// A reader that ignored this limit would take payload bytes for a maximum frequency or a two-phase
// flag.
TEST(CalibrationReader, OptionalFieldsStopAtTheFirstPayload) {
    {
        CaliBlockBuilder b(CaliLayout::V3_1, {100});
        b.WithAllModules();
        b.optionalFields = 0;  // module 0 starts at q + 21
        ReaderHandle r;
        r.v().bMaxFreqLoadFromCaliParas = 0;
        // 7 is a marker. Finding it again after Read shows that an absent field leaves the
        // handle's value alone instead of zeroing it, while the copy in the sensor status must
        // read 0.
        r.v().iMaxFreqFromCali = 7;
        EXPECT_EQ(r.Read(b.Build()), 1);
        EXPECT_EQ(r.v().bMaxFreqLoadFromCaliParas, 0);
        EXPECT_EQ(r.v().iMaxFreqFromCali, 7);
        EXPECT_EQ(r.v().stCaliSensorStatus.usCaliMaxFreq, 0);
    }
    // With one field the block ends its header after the maximum frequency; with four it also
    // reaches the two-phase flag. The frequency must load in both cases.
    for (int fields : {1, 4}) {
        CaliBlockBuilder b(CaliLayout::V3_1, {100});
        b.WithAllModules();
        b.optionalFields = fields;
        b.is2PhaseMode = 1;
        ReaderHandle r;
        EXPECT_EQ(r.Read(b.Build()), 1);
        EXPECT_EQ(r.v().bMaxFreqLoadFromCaliParas, 1);
        EXPECT_EQ(r.v().iMaxFreqFromCali, 100);
        EXPECT_EQ(r.v().stCaliSensorStatus.usCaliMaxFreq, 100);
        auto& pf = r.B<CorrectPHASE_FPPN_Global_Buffer_Pointer>(&GLB_BUFFERS::pGlbBuffer_PhaseFPPN);
        // The builder asks for two-phase mode in both rounds, but with one field the flag has no
        // room before the first payload, so the reader must report 0 for it.
        EXPECT_EQ(pf.pstCaliParas->ucIs2PhaseMode, fields == 4 ? 1 : 0);
    }
}

// Converting a float outside the integer's range is undefined in C++, so the value has to be
// checked before the cast. NaN needs care because it compares false with everything and slips
// through a plain "too large or negative" test. The block itself still loads, since the field is
// optional.
TEST(CalibrationReader, AHugeOrNonNumberMaximumFrequencyCountsAsAbsent) {
    for (float f : {1e30f, -5.0f, std::numeric_limits<float>::quiet_NaN()}) {
        CaliBlockBuilder b(CaliLayout::V3_1, {100});
        b.WithAllModules();
        b.maxFreqMHz = f;
        ReaderHandle r;
        EXPECT_EQ(r.Read(b.Build()), 1);
        EXPECT_EQ(r.v().bMaxFreqLoadFromCaliParas, 0);
        EXPECT_EQ(r.v().stCaliSensorStatus.usCaliMaxFreq, 0);
    }
}

TEST(CalibrationReader, WorkSlotsBindToTheFirstWholeMHzMatch) {
    const uint16_t cali[] = {100, 20, 101, 100};
    uint8_t ids[4];
    // The expected ids fit rounding up to a whole MHz before the search: 19.4 becomes 20 and finds
    // index 1, 100.1 becomes 101 and finds index 2, and 21.0 stays 21 and finds nothing, which is
    // reported as 255. 100 stands at indexes 0 and 3, and the lower one wins.
    const float work[] = {100.0f, 19.4f, 100.1f, 21.0f};
    CPD3_BindWorkSlotsToCaliFreqs(work, cali, 4, ids);
    EXPECT_EQ(ids[0], 0);
    EXPECT_EQ(ids[1], 1);
    EXPECT_EQ(ids[2], 2);
    EXPECT_EQ(ids[3], 255);
    // 99.2 rounds up to 100 and binds. The other three have no counterpart among 16-bit
    // frequencies and must come out as 255, not as a wrapped number that might happen to match.
    const float odd[] = {99.2f, -3.0f, std::numeric_limits<float>::infinity(), 1e9f};
    CPD3_BindWorkSlotsToCaliFreqs(odd, cali, 4, ids);
    EXPECT_EQ(ids[0], 0);
    EXPECT_EQ(ids[1], 255);
    EXPECT_EQ(ids[2], 255);
    EXPECT_EQ(ids[3], 255);
}

TEST(CalibrationReader, AnUnboundSlotLeavesItsPerFrequencyModulesWithoutCalibration) {
    for (CaliLayout layout : {CaliLayout::V3, CaliLayout::V3_1}) {
        // Slot 1 works either at 19.4 MHz, which rounds up to the calibrated 20, or at 21.0 MHz,
        // which has no calibration. Slot 0 stays at 100 MHz and must load in both rounds, so one
        // unbound slot does not spoil its neighbour.
        for (float second : {19.4f, 21.0f}) {
            CaliBlockBuilder b(layout, {100, 20});
            b.WithAllModules();
            ReaderHandle r({100.0f, second});
            ASSERT_EQ(r.Read(b.Build()), 1);
            // 20.5 merely separates the two inputs of this loop; it is not a limit that the reader
            // uses.
            const bool bound = second < 20.5f;
            auto& t = r.B<TCorrect_Global_Buffer_Pointer>(&GLB_BUFFERS::pGlbBuffer_T);
            auto& o = r.B<CorrectOffset_Global_Buffer_Pointer>(&GLB_BUFFERS::pGlbBuffer_OFS);
            auto& f = r.B<CorrectFPPN_Global_Buffer_Pointer>(&GLB_BUFFERS::pGlbBuffer_FPPN);
            auto& w = r.B<CorrectWIG_Global_Buffer_Pointer>(&GLB_BUFFERS::pGlbBuffer_WIG);
            EXPECT_EQ(t.pstGlbVars->bCaliParaLoadSucc[0], 1);
            EXPECT_EQ(t.pstGlbVars->bCaliParaLoadSucc[1], bound ? 1 : 0);
            EXPECT_EQ(o.pstGlbVars->bCaliParaLoadSucc[1], bound ? 1 : 0);
            EXPECT_EQ(f.pstGlbVars->bCaliParaLoadSucc[1], bound ? 1 : 0);
            EXPECT_EQ(w.pstGlbVars->bCaliParaLoadSucc[1], bound ? 1 : 0);
            if (bound) {
                // The slot reports the calibrated 20 MHz, not the 19.4 MHz it works at.
                EXPECT_EQ(t.pstCaliParas[1]->usCaliModFreqMHZ, 20);
                EXPECT_FLOAT_EQ(o.pstCaliParas[1]->fOffsetGlobalMM, 11.0f);
                continue;
            }
            // Each per-frequency module has its own constant for an unbound frequency. The whole
            // flag word is compared, so no second reason may be set beside it.
            EXPECT_EQ(t.pstGlbVars->uiCaliParaLoadSuccFlag[1], static_cast<uint32_t>(T_FAIL_INVALID_CALI_FREQ));
            EXPECT_EQ(o.pstGlbVars->uiCaliParaLoadSuccFlag[1], static_cast<uint32_t>(OFS_FAIL_INVALID_CALI_FREQ));
            EXPECT_EQ(f.pstGlbVars->uiCaliParaLoadSuccFlag[1], static_cast<uint32_t>(FPPN_FAIL_INVALID_CALI_FREQ));
            EXPECT_EQ(w.pstGlbVars->uiCaliParaLoadSuccFlag[1], static_cast<uint32_t>(WIG_FAIL_INVALID_CALI_FREQ));
        }
    }
}

TEST(CalibrationReader, BadHeadersAreRefusedWithTheirBitsAndMessages) {
    struct Case {
        const char* name;
        void (*corrupt)(CaliBlockBuilder&);
        // The complete flag word, not a mask: 8 for the length, 16 for the frequency count, 32 for
        // the module count, and 1 for the null block tested after the loops. One bad field must
        // therefore not raise a second bit.
        uint32_t bit;
        const char* message;
    };
    // Both layouts run the same table. The module limit differs between them, so the case just
    // called "too many" uses 19 for version 3 and 21 for 3.1. A length of 60 ends inside the
    // header in either layout.
    const Case cases[] = {
        {"length 0", [](CaliBlockBuilder& b) { b.totalBytesLen = 0; }, 8, "uiTotalBytesLen = 0"},
        {"length inside the header", [](CaliBlockBuilder& b) { b.totalBytesLen = 60; }, 8, "shorter than the header"},
        {"no frequency", [](CaliBlockBuilder& b) { b.freqCount = 0; }, 16, "ucCaliModFreqsNum = 0"},
        {"five frequencies", [](CaliBlockBuilder& b) { b.freqCount = 5; }, 16, "ucCaliModFreqsNum = 5"},
        {"no module", [](CaliBlockBuilder& b) { b.moduleCount = 0; }, 32, "ucParasModulesNum = 0"},
        {"too many modules", [](CaliBlockBuilder& b) { b.moduleCount = b.IsV3() ? 19 : 21; }, 32,
         "ucParasModulesNum = "},
        {"255 modules", [](CaliBlockBuilder& b) { b.moduleCount = 255; }, 32, "(> "},
    };
    for (CaliLayout layout : {CaliLayout::V3, CaliLayout::V3_1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            CaliBlockBuilder b(layout, {100});
            b.WithAllModules();
            // The bad value is written after WithAllModules, so nothing set there can replace it,
            // and before Build, which turns the fields into bytes.
            c.corrupt(b);
            const auto block = b.Build();
            uint32_t flag = 0;
            qo_test::TempLog log;
            if (layout == CaliLayout::V3) {
                Header3 h;
                CPD3_LoadCaliParasFromIn_Common(Pc(block), &h.c, log.File(), &flag);
            } else {
                Header31 h;
                CPD3P1_LoadCaliParasFromIn_Common(Pc(block), &h.c, log.File(), &flag);
            }
            EXPECT_EQ(flag, c.bit);
            EXPECT_NE(log.Text().find(c.message), std::string::npos) << log.Text();
            // The same bytes then go through the complete reader. Besides returning 0 it must
            // leave the BP parameter pointer null, so no module is bound to a refused block.
            ReaderHandle r;
            EXPECT_EQ(r.Read(block), 0);
            EXPECT_EQ(r.B<CorrectBP_Global_Buffer_Pointer>(&GLB_BUFFERS::pGlbBuffer_BP).pstCaliParas, nullptr);
        }
    }
    Header31 h;
    uint32_t flag = 0;
    qo_test::TempLog log;
    CPD3P1_LoadCaliParasFromIn_Common(nullptr, &h.c, log.File(), &flag);
    EXPECT_EQ(flag, 1u);
    EXPECT_NE(log.Text().find("Calibration file load failed: pcInCaliParas = NULL"), std::string::npos);
}

// These headers decode without a problem in their counts and length; it is the sizes that make no
// usable grid. The check has to come before the module loads, because the length of a per-pixel
// payload depends on the grid size.
TEST(CalibrationReader, GeometryChecksRefuseBeforeAnyModuleLoads) {
    struct Case {
        void (*corrupt)(CaliBlockBuilder&);
        const char* message;
    };
    // 641 and 481 are one past the 640 x 480 that the initialisation test accepts. A start equal
    // to the raw width is the first column off the sensor, since columns run from 0 to rawWidth -
    // 1.
    const Case cases[] = {
        {[](CaliBlockBuilder& b) { b.caliWidth = 641; }, "usCaliWidth or usCaliHeight invalid"},
        {[](CaliBlockBuilder& b) { b.caliHeight = 0; }, "usCaliWidth or usCaliHeight invalid"},
        {[](CaliBlockBuilder& b) { b.rawHeight = 481; }, "usCaliPixelRawResoWidth or usCaliPixelRawResoHeight invalid"},
        {[](CaliBlockBuilder& b) { b.startX = b.rawWidth; }, "usCaliPixelRoiStartX or usCaliPixelRoiStartY invalid"},
    };
    for (CaliLayout layout : {CaliLayout::V3, CaliLayout::V3_1}) {
        for (const Case& c : cases) {
            CaliBlockBuilder b(layout, {100});
            b.WithAllModules();
            c.corrupt(b);
            ReaderHandle r;
            qo_test::TempLog log;
            EXPECT_EQ(r.Read(b.Build(), log.File()), 0);
            EXPECT_NE(log.Text().find(std::string("Calibration file load failed: ") + c.message), std::string::npos);
            EXPECT_EQ(r.B<CorrectBP_Global_Buffer_Pointer>(&GLB_BUFFERS::pGlbBuffer_BP).pstGlbVars->bCaliParaLoadSucc, 0);
            EXPECT_EQ(r.B<CorrectBP_Global_Buffer_Pointer>(&GLB_BUFFERS::pGlbBuffer_BP).pstCaliParas, nullptr);
        }
    }
}

// Load flags of every module, in one list: {loaded, flag word}.
std::vector<std::pair<int, uint32_t>> LoadResults(ReaderHandle& r) {
    // Tests pick entries by position: 0 BP, 1 MASK, 2 LEN, 3 T, 4 OFS, 5 FPPN, 6 WIG, 7 FPN, 8
    // LUMA, 9 PHASE_FPPN, 10 REG. Reordering the calls below, or inserting one among them, means
    // changing those indexes too.
    std::vector<std::pair<int, uint32_t>> out;
    const auto one = [&](auto* blk) {
        // -1 tells a module without a buffer from one that has a buffer but did not load (0). The
        // trailing void() makes the lambda return nothing; without it the return type would come
        // from emplace_back, and the path that ends without a return would be undefined.
        if (blk == nullptr) return out.emplace_back(-1, 0u), void();
        out.emplace_back(blk->pstGlbVars->bCaliParaLoadSucc, blk->pstGlbVars->uiCaliParaLoadSuccFlag);
    };
    // Per-frequency modules keep an array of flags, and slot 0 speaks for them here. There is no
    // null case, so these buffers must exist in the handle.
    const auto slot0 = [&](auto* blk) {
        out.emplace_back(blk->pstGlbVars->bCaliParaLoadSucc[0], blk->pstGlbVars->uiCaliParaLoadSuccFlag[0]);
    };
    GLB_BUFFERS& h = r.h;
    one(static_cast<CorrectBP_Global_Buffer_Pointer*>(h.pGlbBuffer_BP));
    one(static_cast<CorrectMASK_Global_Buffer_Pointer*>(h.pGlbBuffer_MASK));
    one(static_cast<CorrectLEN_Global_Buffer_Pointer*>(h.pGlbBuffer_LEN));
    slot0(static_cast<TCorrect_Global_Buffer_Pointer*>(h.pGlbBuffer_T));
    slot0(static_cast<CorrectOffset_Global_Buffer_Pointer*>(h.pGlbBuffer_OFS));
    slot0(static_cast<CorrectFPPN_Global_Buffer_Pointer*>(h.pGlbBuffer_FPPN));
    slot0(static_cast<CorrectWIG_Global_Buffer_Pointer*>(h.pGlbBuffer_WIG));
    one(static_cast<CorrectFPN_Global_Buffer_Pointer*>(h.pGlbBuffer_FPN));
    one(static_cast<CorrectLUMA_Global_Buffer_Pointer*>(h.pGlbBuffer_LUMA));
    one(static_cast<CorrectPHASE_FPPN_Global_Buffer_Pointer*>(h.pGlbBuffer_PhaseFPPN));
    one(static_cast<REG_GLB_BUFFERS*>(h.pGlbBuffer_REG));
    return out;
}

TEST(CalibrationReader, EveryModuleOfBothLayoutsLoads) {
    for (CaliLayout layout : {CaliLayout::V3, CaliLayout::V3_1}) {
        CaliBlockBuilder b(layout, {100});
        b.WithAllModules();
        ReaderHandle r;
        ASSERT_EQ(r.Read(b.Build()), 1);
        const auto results = LoadResults(r);
        for (std::size_t i = 0; i < results.size(); ++i) {
            const bool absent = layout == CaliLayout::V3 && (i == 1 || i == 8 || i == 9);  // MASK, LUMA, PHASE_FPPN
            if (absent) {
                // Expecting 0 and not -1 also demands that the module's buffer exists even though
                // the block has nothing for it.
                EXPECT_EQ(results[i].first, 0) << i;
                continue;
            }
            EXPECT_EQ(results[i], std::make_pair(1, 0u)) << "module " << i;
        }
        EXPECT_EQ(r.v().eTDriverType, T_DRIVER_GUANGZI3021);
    }
}

TEST(CalibrationReader, AVersion3BlockOfNineModulesLoadsAllButAE) {
    CaliBlockBuilder b(CaliLayout::V3, {100});
    b.WithAllModules();
    // AE gets arbitrary bytes so that the block really holds nine payloads. LoadResults has no
    // entry for AE; what matters is that its presence does not disturb the eight modules checked
    // at the end.
    b.Payload(b.AE(), std::vector<uint8_t>(8, 0xEE));
    ASSERT_EQ(b.FullCount(), 9);
    ReaderHandle r;
    ASSERT_EQ(r.Read(b.Build()), 1);
    for (int i : {0, 2, 3, 4, 5, 6, 7, 10}) EXPECT_EQ(LoadResults(r)[i].first, 1) << i;
}

TEST(CalibrationReader, InvalidPayloadsLeaveTheBlockLoaded) {
    for (CaliLayout layout : {CaliLayout::V3, CaliLayout::V3_1}) {
        CaliBlockBuilder b(layout, {100});
        b.WithAllModules();
        // The header and the offsets stay correct and just the valid marks are cleared, so Read
        // must still return 1 and each module has to report its own failure.
        for (int i = 0; i < b.FullCount(); ++i) b.validOf[i] = 0;
        ReaderHandle r;
        EXPECT_EQ(r.Read(b.Build()), 1);
        for (const auto& [loaded, flag] : LoadResults(r)) {
            EXPECT_NE(loaded, 1);
            // A reason in the flag word is demanded of 3.1 alone, where each listed module has a
            // table entry. Version 3 has none for MASK, LUMA and PHASE_FPPN.
            if (loaded == 0 && layout == CaliLayout::V3_1) { EXPECT_NE(flag, 0u); }
        }
    }
}

// Every declared length from 0 to the whole block: the buffer is exactly that long, so a read
// past the declared end is a read past the buffer (caught by the sanitizers). The last payload
// loads only when the block is whole.
TEST(CalibrationReader, TruncatedBlocksNeverReadPastTheirLength) {
    for (CaliLayout layout : {CaliLayout::V3, CaliLayout::V3_1}) {
        CaliBlockBuilder b(layout, {100, 80});
        b.WithAllModules();
        const auto whole = b.Build();
        // The last payload in the table: REG in version 3, PHASE_FPPN in version 3.1.
        const bool v3 = layout == CaliLayout::V3;
        const std::size_t last = v3 ? 10 : 9;
        // The last payload has 121 bytes for REG, or two bytes for each pixel of the 8 x 6 grid
        // for PHASE_FPPN, which is 96. The assertion that follows ties this to the block size; if
        // the builder's order changed, the loop would be watching the wrong module.
        const uint32_t lastEnd = v3 ? b.OffsetOf(b.REG()) + 121 : b.OffsetOf(b.PhaseFPPN()) + 2 * 8 * 6;
        ASSERT_EQ(lastEnd, whole.size());
        for (uint32_t len = 0; len <= whole.size(); ++len) {
            CaliBlockBuilder cut = b;
            cut.totalBytesLen = len;
            const auto block = cut.Build();
            // The length field itself takes four bytes, so the buffer never gets shorter than
            // that, even when the declared length is 0 to 3.
            ASSERT_EQ(block.size(), std::max<uint32_t>(len, 4));
            ReaderHandle r({100.0f, 80.0f});
            const BBOOL ok = r.Read(block);
            // The four optional fields of 3.1 (7 bytes) may be cut off without harm.
            if (len < b.HeaderBytes() - (v3 ? 0 : 7)) { EXPECT_EQ(ok, 0) << len; }
            // This holds in both directions: one byte short must already stop the last module, and
            // the whole block must load it. Lengths in between may still load earlier modules, so
            // no claim is made about those.
            EXPECT_EQ(LoadResults(r)[last].first == 1, len == whole.size()) << len;
        }
    }
}

// Through the library's initialisation: a calibrated handle, and one whose block is unusable and
// whose modules are all marked as having no calibration.
TEST(CalibrationReader, InitialisationLoadsOrMarksEveryModule) {
    CaliBlockBuilder b(CaliLayout::V3_1, {100, 80});
    b.WithAllModules();
    b.caliWidth = 640, b.caliHeight = 480, b.rawWidth = 640, b.rawHeight = 480;
    // The modules are set again once the sizes are final, because per-pixel payloads are as long
    // as the grid is large.
    b.WithAllModules();
    auto good = b.Build();
    auto bad = good;
    bad[53] = 0;  // no calibration frequency
    // The first four bytes give the length 10, low byte first, and that is also the size of the
    // buffer. It ends after six of the eight characters of the version text, so even telling the
    // layout needs a length check.
    std::vector<uint8_t> tiny = {10, 0, 0, 0, 'C', 'A', 'L', 'I', '0', '3'};
    for (auto* block : {&good, &bad, &tiny}) {
        qo_test::FixedParas paras;
        paras.fix.ucDepthPhaseNum = 4;
        paras.fix.pcInCaliParas = reinterpret_cast<char*>(block->data());
        unsigned succ = 0, abn = 0;
        void* handle = qotcorrInit(&paras.fix, &succ, &abn, 0, 0);
        // A handle comes back for the unusable blocks too. The failure shows in
        // bLoadCaliParasSuccFlag and in the module flags, not in a null handle.
        ASSERT_NE(handle, nullptr);
        auto* h = static_cast<GLB_BUFFERS*>(handle);
        const bool loaded = block == &good;
        EXPECT_EQ(h->pstGlbFixVars->bLoadCaliParasSuccFlag, loaded ? 1 : 0);
        auto* bp = static_cast<CorrectBP_Global_Buffer_Pointer*>(h->pGlbBuffer_BP);
        auto* wig = static_cast<CorrectWIG_Global_Buffer_Pointer*>(h->pGlbBuffer_WIG);
        auto* reg = static_cast<REG_GLB_BUFFERS*>(h->pGlbBuffer_REG);
        auto* lens = static_cast<CorrectLEN_Global_Buffer_Pointer*>(h->pGlbBuffer_LEN);
        if (loaded) {
            EXPECT_EQ(bp->pstGlbVars->bCaliParaLoadSucc, 1);
            EXPECT_EQ(wig->pstGlbVars->bCaliParaLoadSucc[1], 1);
            EXPECT_EQ(h->pstGlbFixVars->iMaxFreqFromCali, 100);
        } else {
            // The flag is masked here, unlike in the reader tests, so further bits may be set
            // beside the one for an unusable block.
            EXPECT_EQ(bp->pstGlbVars->uiCaliParaLoadSuccFlag & BP_FAIL_INVALID_INCALIPARA, BP_FAIL_INVALID_INCALIPARA);
            EXPECT_EQ(lens->pstGlbVars->uiCaliParaLoadSuccFlag & LEN_FAIL_INVALID_INCALIPARA,
                      LEN_FAIL_INVALID_INCALIPARA);
            EXPECT_EQ(reg->pstGlbVars->uiCaliParaLoadSuccFlag & REG_FAIL_INVALID_INCALIPARA, REG_FAIL_INVALID_INCALIPARA);
            // Slots 0 and 1 must be marked, while slot 2 has to keep a flag word of 0.
            for (int s = 0; s < 2; ++s) {
                EXPECT_EQ(wig->pstGlbVars->bCaliParaLoadSucc[s], 0);
                EXPECT_EQ(wig->pstGlbVars->uiCaliParaLoadSuccFlag[s] & WIG_FAIL_INVALID_INCALIPARA,
                          WIG_FAIL_INVALID_INCALIPARA);
            }
            EXPECT_EQ(wig->pstGlbVars->uiCaliParaLoadSuccFlag[2], 0u);
        }
        qotcorrRelease(&handle, 0);
    }
}

}  // namespace
