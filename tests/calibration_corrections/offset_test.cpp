/*
 * Checks how a global and a per-block offset in millimetres become one depth correction per output
 * column, and how that correction is subtracted from a depth image. The fixture fills the
 * calibration record, coordinate map and input by hand, and tests adjust these before building.
 * Table tests go through the once step and then the build, while the correction test calls the
 * entry alone, which makes its own table. With a nonzero unit, expected entries are (global +
 * block) / unit + 0.5, cut to an integer.
 */
#include "calibration_corrections/offset.h"

#include <gtest/gtest.h>

#include <vector>

namespace qc = NAMESPACE_CORR;

namespace {

// An offset block with a loaded record in slot 0 over a calibration of `caliW` columns, an
// identity coordinate map and pixel mode 1.
struct OfsModule {
    qc::CorrectOffset_Global_Buffer_Pointer* block = nullptr;
    // The block keeps raw pointers to this geometry and to the map below, so a fixture must stay
    // where it was constructed; a copy would also release the same block twice.
    qc::GLB_CALI_SENSOR_STATUS cali{};
    qc::COOR_MAP map{};
    qc::OFS_INPARAS in{};

    explicit OfsModule(int caliW = 640, int width = 640) {
        block = qc::OFS_AllocateFixGlbBuffers(1);
        qc::OFS_InitGlbVars(block);
        EXPECT_EQ(qc::OFS_AllocateDynGlbBuffers_CaliParasPointer(block, 0), 1);
        cali.usCaliWidth = static_cast<uint16_t>(caliW);
        block->pstCaliParas[0]->pstCaliSensorStatus = &cali;
        // No reader runs here, so the slot is marked as loaded by hand.
        block->pstGlbVars->bCaliParaLoadSucc[0] = 1;
        block->pstGlbVars->eCaliCorrPixelMode = static_cast<qc::CALI_CORR_PIXEL_MODE>(1);
        for (int x = 0; x < 640; ++x) map.iRoiXMapLUT[x] = x;
        map.iRoiXMapUnitLen = width;
        map.iRoiXMapTimes = 1;
        map.iRoiYMapTimes = 1;
        block->pstGlbVars->pstCoorMap = &map;
        in.pThisGlbBuffer = block;
        in.usWidth = static_cast<uint16_t>(width);
        in.usHeight = 2;
        // Half a millimetre per depth step, so every millimetre of offset counts as 2 in the
        // table.
        in.fUnitOfDepth = 0.5f;
    }
    ~OfsModule() {
        void* p = block;
        qc::OFS_ReleaseGlbBuffers(&p);
    }
    qc::CALIPARAS_OFS& Rec() { return *block->pstCaliParas[0]; }
    // Block b gets first + stepMM * b. The count is stored in one byte, so it must stay below 256.
    void Blocks(float global, int count, float first, float stepMM) {
        Rec().fOffsetGlobalMM = global;
        Rec().ucBlockOffsetLen = static_cast<uint8_t>(count);
        for (int b = 0; b < count; ++b) Rec().fOffsetBlocksMM[b] = first + stepMM * b;
    }
    // Stops after the once step if that reports failure bits, so the result comes from whichever
    // step failed first. The abnormal bits are dropped.
    uint32_t Build() {
        uint32_t succ = 0, abnormal = 0;
        qc::OFS_InitOnce(&in, &succ, &abnormal);
        if (succ == 0) qc::OFS_PreCalculate(&in, &succ);
        return succ;
    }
    const int32_t* T() const { return block->piOffsetErrLSB[0]; }
};

TEST(OffsetTable, PerColumnOffsetsOfTheBlocks) {
    OfsModule m;
    m.Blocks(2.0f, 16, 0.0f, 1.0f);
    ASSERT_EQ(m.Build(), 0u);
    EXPECT_EQ(m.block->pstGlbVars->bHasOffsetErrCreated[0], 1);
    // 640 columns in 16 blocks give 40 columns each. Block 0 makes 2 mm / 0.5 = 4, block 1 starts
    // at column 40 with 3 mm = 6, and block 15 ends the row with 17 mm = 34.
    EXPECT_EQ(m.T()[0], 4);
    EXPECT_EQ(m.T()[39], 4);
    EXPECT_EQ(m.T()[40], 6);
    EXPECT_EQ(m.T()[79], 6);
    EXPECT_EQ(m.T()[600], 34);
    EXPECT_EQ(m.T()[639], 34);
}

TEST(OffsetTable, NegativeOffsetsRoundTowardZeroAfterTheHalf) {
    OfsModule m;
    m.Blocks(-1.2f, 16, 0.0f, 0.0f);
    ASSERT_EQ(m.Build(), 0u);
    // -1.2 / 0.5 + 0.5 = -1.9, which the integer cast cuts to -1; rounding to nearest would give
    // -2.
    EXPECT_EQ(m.T()[5], -1);
}

TEST(OffsetTable, ModeFourAveragesThroughTheMap) {
    // Output column 0 covers calibration columns 0 and 1 (2 mm and 3 mm), twice over in rows.
    OfsModule m(4, 2);
    m.block->pstGlbVars->eCaliCorrPixelMode = qc::CALI_FULL_OFF_ONLY;
    m.Rec().fOffsetGlobalMM = 0.0f;
    m.Rec().ucBlockOffsetLen = 4;
    const float mm[4] = {2.0f, 3.0f, 4.0f, 6.0f};
    for (int b = 0; b < 4; ++b) m.Rec().fOffsetBlocksMM[b] = mm[b];
    m.map.iRoiXMapUnitLen = 2;
    // Two samples across and two down make the divisor 4. Offsets do not vary by row, so the row
    // repeat doubles sum and divisor alike.
    m.map.iRoiXMapTimes = 2;
    m.map.iRoiYMapTimes = 2;
    const int lut[4] = {0, 2, 1, 3};  // column x maps to x and x + unit
    for (int i = 0; i < 4; ++i) m.map.iRoiXMapLUT[i] = lut[i];
    ASSERT_EQ(m.Build(), 0u);
    EXPECT_EQ(m.T()[0], 5);   // (2 x (2 + 3)) x 2 / 4 + 0.5 = 5.5 -> 5
    EXPECT_EQ(m.T()[1], 10);  // (2 x (4 + 6)) x 2 / 4 + 0.5
}

TEST(OffsetTable, UnitZeroGivesAZeroTableThatCountsAsBuilt) {
    OfsModule m;
    m.Blocks(2.0f, 16, 1.0f, 1.0f);
    m.in.fUnitOfDepth = 0.0f;
    ASSERT_EQ(m.Build(), 0u);
    EXPECT_EQ(m.block->pstGlbVars->bHasOffsetErrCreated[0], 1);
    for (int x = 0; x < 640; ++x) ASSERT_EQ(m.T()[x], 0) << x;
}

TEST(OffsetTable, RebuiltOnlyWhenTheWorkStatusChanged) {
    OfsModule m;
    m.Blocks(2.0f, 16, 0.0f, 0.0f);
    ASSERT_EQ(m.Build(), 0u);
    m.Rec().fOffsetGlobalMM = 4.0f;
    uint32_t succ = 0;
    // Called without the once step, so only the work status flag decides whether the new 4 mm
    // offset reaches the table.
    qc::OFS_PreCalculate(&m.in, &succ);
    EXPECT_EQ(m.T()[0], 4);
    m.in.bThisWorkStatusChanged = 1;
    qc::OFS_PreCalculate(&m.in, &succ);
    EXPECT_EQ(succ, 0u);
    EXPECT_EQ(m.T()[0], 8);
}

TEST(OffsetTable, BadBlockCountsBuildNothingAndLeftoverColumnsTakeTheLastBlock) {
    // Zero blocks leave nothing to divide the columns by, and 200 blocks over 100 columns leave
    // less than one column each.
    for (int count : {0, 200}) {
        OfsModule m(100, 100);
        m.Blocks(2.0f, count, 1.0f, 0.0f);
        EXPECT_EQ(m.Build(), qc::OFS_FAIL_INVALID_INCALIPARA) << count;
        EXPECT_EQ(m.block->pstGlbVars->bHasOffsetErrCreated[0], 0);
        EXPECT_EQ(m.T()[0], 0);
    }
    // 100 columns in 16 blocks of 6: columns 96 .. 99 take block 15.
    OfsModule m(100, 100);
    m.Blocks(0.0f, 16, 0.0f, 1.0f);
    ASSERT_EQ(m.Build(), 0u);
    EXPECT_EQ(m.T()[95], 30);
    // 96 / 6 would name block 16, one past the end, so the index has to be held at 15: 15 mm / 0.5
    // = 30.
    EXPECT_EQ(m.T()[96], 30);
    EXPECT_EQ(m.T()[99], 30);
}

TEST(OffsetTable, MissingPiecesReportTheirBits) {
    {
        OfsModule m;
        m.block->pstGlbVars->pstCoorMap = nullptr;
        EXPECT_EQ(m.Build(), qc::OFS_FAIL_INVALID_CORR_MAP_POINTER);
    }
    {
        OfsModule m;
        m.in.ucEBD2CaliFreqID = 1;  // slot 1 has no record
        uint32_t succ = 0;
        // Called directly, so the return value of 0 and the failure bit are both visible.
        EXPECT_EQ(qc::OFS_CalcOffsetErr(&m.in, &succ), 0);
        EXPECT_EQ(succ, qc::OFS_FAIL_INVALID_CALIPARA_POINTER);
    }
}

TEST(OffsetCorrect, SubtractsPerColumnAndFillsTheMonitor) {
    OfsModule m(4, 4);
    m.Rec().fOffsetGlobalMM = 1.0f;
    m.Rec().ucBlockOffsetLen = 2;
    m.Rec().fOffsetBlocksMM[0] = 0.0f;
    m.Rec().fOffsetBlocksMM[1] = 2.0f;
    m.in.bEnableMonitorPnt = 1;
    m.in.iMonitorPntX = 3;
    m.in.iMonitorPntY = 1;
    std::vector<int32_t> depth(8, 100);
    qc::OFS_DINFO info{};
    ASSERT_EQ(qc::OFS_CorrectGlobalOffset(depth.data(), &m.in, &info), 0u);
    // Two blocks over 4 columns: the left pair loses (1 + 0) / 0.5 = 2, the right pair (1 + 2) /
    // 0.5 = 6, in both rows.
    const std::vector<int32_t> expected = {98, 98, 94, 94, 98, 98, 94, 94};
    EXPECT_EQ(depth, expected);
    // Monitor column 3 lies in block 1, so its 3 mm splits into 1 global and 2 from the block.
    EXPECT_EQ(info.iMonitor_OFS_ErrLSB, 6);
    EXPECT_FLOAT_EQ(info.fMonitor_OFS_ErrMM, 3.0f);
    EXPECT_FLOAT_EQ(info.fMonitor_GlbOffset_ErrMM, 1.0f);
    EXPECT_FLOAT_EQ(info.fMonitor_BlkOffset_ErrMM, 2.0f);
    m.block->pstGlbVars->bEnableCorrect = 0;
    EXPECT_EQ(qc::OFS_CorrectGlobalOffset(depth.data(), &m.in, &info), 0u);
    // The depth was already corrected once; a second subtraction would have left 96 and 88.
    EXPECT_EQ(depth, expected);
}

}  // namespace
