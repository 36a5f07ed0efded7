/*
 * Builds a small handle by hand, lets the CRR_SetCorrectInParas functions fill input records from
 * it, and compares the result with the slot of the frequency asked for. The handle is a set of
 * structs that point at one another, and a record receives addresses from it, so the fixture has
 * to outlive the records. One test covers good and out-of-range frequencies, the other a handle
 * with parts missing.
 */
#include "corrections/correction_driver.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qc = NAMESPACE_CORR;

namespace {

// A handle with fixed variables and a few module blocks, as the frame road sees it. The blocks
// are only addresses here: the setters copy them, never read them.
struct HandleFixture {
    // glb stores the addresses of its sibling members, so a copied fixture would still point into
    // the original. The tests therefore construct each one in place.
    qc::GLB_BUFFERS glb{};
    qc::GLB_FIXVAR fix{};
    qc::GLB_DYN_BUFFERS dyn{};
    int blocks[6] = {};
    int32_t x2[4][8] = {};
    int32_t x3[4][8] = {};

    HandleFixture() {
        glb.pGlbBufferAddress = &glb;
        glb.pstGlbFixVars = &fix;
        glb.pstGlbDynBuffers = &dyn;
        glb.pGlbBuffer_T = &blocks[0];
        glb.pGlbBuffer_WIG = &blocks[1];
        glb.pGlbBuffer_OFS = &blocks[2];
        glb.pGlbBuffer_WB = &blocks[3];
        glb.pGlbBuffer_REG = &blocks[4];
        fix.usOutWidth = 13;
        fix.usOutHeight = 7;
        fix.bThisWorkStatusChanged = 1;
        fix.ucFusionBaseFreqID = 1;
        fix.stWorkSensorStatus.usPixelRoiStartX = 8;
        for (int f = 0; f < 4; ++f) {
            fix.fThisUnitOfDepthMM[f] = 0.05f * (f + 1);
            // The fraction .9 tells truncation from rounding: 80.9 has to arrive as 80, where
            // rounding would give 81.
            fix.fModFreqsMHZ[f] = 80.9f + 10.0f * f;
            fix.fTSensorDEG[f] = 30.5f + f;
            fix.fTDriverDEG[f] = 40.25f + f;
            // The reversed map 3, 2, 1, 0 differs from the index in every slot, so a setter that
            // passed on the frequency index itself would be noticed.
            fix.ucEBD2CaliFreqID[f] = static_cast<unsigned char>(3 - f);
            dyn.piFPPNX2LUTOfCaliWidth[f] = x2[f];
            dyn.piFPPNX3LUTOfCaliWidth[f] = x3[f];
        }
    }
};

}  // namespace

// Frequencies 4 and 200 lie outside the four slots and have to give the values of slot 0; f is the
// slot expected.
TEST(CorrectionDriverSetters, PerFrequencyRecordsTakeTheirSlotAndFallBackToZero) {
    HandleFixture h;
    for (uint8_t freq : {0, 2, 3, 4, 200}) {
        const int f = freq < 4 ? freq : 0;
        SCOPED_TRACE(static_cast<int>(freq));

        // The 0xA5 fill makes a field the setter skips show up, even where the expected value is
        // 0.
        qc::TCorrectInputParas t;
        std::memset(&t, 0xA5, sizeof t);
        qc::CRR_SetCorrectInParasT(&h.glb, &t, freq, 1, 0);
        EXPECT_EQ(t.pThisGlbBuffer, h.glb.pGlbBuffer_T);
        EXPECT_EQ(t.usWidth, 13);
        EXPECT_EQ(t.usHeight, 7);
        EXPECT_EQ(t.ucFreqID, f);
        EXPECT_EQ(t.fUnitOfDepth, h.fix.fThisUnitOfDepthMM[f]);
        EXPECT_EQ(t.usModFreqMHZ, static_cast<uint16_t>(80 + 10 * f));  // truncated
        EXPECT_EQ(t.fTSensorDEG, h.fix.fTSensorDEG[f]);
        EXPECT_EQ(t.fTDriverDEG, h.fix.fTDriverDEG[f]);
        EXPECT_EQ(t.bEnableCalcCostTime, 1);
        EXPECT_EQ(t.bEnableMonitorPnt, 0);

        qc::WigglingCorrectInputParas w;
        std::memset(&w, 0xA5, sizeof w);
        qc::CRR_SetCorrectInParasWig(&h.glb, &w, freq, 0, 1, 77);
        EXPECT_EQ(w.pThisGlbBuffer, h.glb.pGlbBuffer_WIG);
        EXPECT_EQ(w.ucFreqID, f);
        EXPECT_EQ(w.ucEBD2CaliFreqID, 3 - f);
        EXPECT_EQ(w.fUnitOfDepth, h.fix.fThisUnitOfDepthMM[f]);
        EXPECT_EQ(w.usModFreqMHZ, static_cast<uint16_t>(80 + 10 * f));
        EXPECT_EQ(w.ucFusionBaseFreqID, 1);
        EXPECT_EQ(w.bEnableMonitorPnt, 1);
        EXPECT_EQ(w.iMonitorPnt, 77);

        qc::OffsetCorrectInputParas o;
        std::memset(&o, 0xA5, sizeof o);
        qc::CRR_SetCorrectInParasOFS(&h.glb, &o, freq, 1, 1, 5, 6);
        EXPECT_EQ(o.pThisGlbBuffer, h.glb.pGlbBuffer_OFS);
        // The record's pointer type differs from the int32_t rows lent to it, so only the
        // addresses are compared.
        EXPECT_EQ(static_cast<void*>(o.pfOFSTempErrSumOfCaliWidth), static_cast<void*>(h.x2[f]));
        EXPECT_EQ(static_cast<void*>(o.pfOFSTempErrOfCaliWidth), static_cast<void*>(h.x3[f]));
        EXPECT_EQ(o.ucFreqID, f);
        EXPECT_EQ(o.ucEBD2CaliFreqID, 3 - f);
        EXPECT_EQ(o.bThisWorkStatusChanged, 1);
        EXPECT_EQ(o.iMonitorPntX, 5);
        EXPECT_EQ(o.iMonitorPntY, 6);
    }
}

TEST(CorrectionDriverSetters, MissingHandlePartsLeaveTheRecordAlone) {
    HandleFixture h;
    qc::TCorrectInputParas t{};
    // 9 is no valid slot, so it can only survive if the setter wrote nothing to this field.
    t.ucFreqID = 9;
    qc::CRR_SetCorrectInParasT(nullptr, &t, 1, 0, 0);
    EXPECT_EQ(t.ucFreqID, 9);
    h.glb.pstGlbFixVars = nullptr;
    qc::CRR_SetCorrectInParasT(&h.glb, &t, 1, 0, 0);
    EXPECT_EQ(t.ucFreqID, 9);
    qc::CRR_SetCorrectInParasT(&h.glb, nullptr, 1, 0, 0);  // no crash

    // Without dynamic buffers the lent scratch arrays are null.
    HandleFixture h2;
    h2.glb.pstGlbDynBuffers = nullptr;
    qc::OffsetCorrectInputParas o;
    std::memset(&o, 0xA5, sizeof o);
    qc::CRR_SetCorrectInParasOFS(&h2.glb, &o, 0, 0, 0, 0, 0);
    EXPECT_EQ(o.pfOFSTempErrSumOfCaliWidth, nullptr);
    EXPECT_EQ(o.pfOFSTempErrOfCaliWidth, nullptr);
}
