/*
 * Checks the temperature drift correction at three levels: the polynomial evaluators, the offset
 * T_PreCalculate derives from them, and the whole-image subtraction. The TModule fixture builds a
 * global block with one hand-filled calibration record, and the tests alter that record or the
 * frame parameters before recomputing. The offset is the fit at the current temperatures minus the
 * fit at the calibrated ones, times the precision and divided by the depth unit. It is stored per
 * frequency slot in sThisTempOffsetLSB, and T_CorrectTemperatureShift subtracts it from the
 * pixels.
 */
#include "calibration_corrections/temperature.h"

#include <gtest/gtest.h>

#include <vector>

namespace qc = NAMESPACE_CORR;

namespace {

// A temperature block with a loaded record in slot `slot`: sensor type 1, driver type 0, linear
// fit 2 x, calibrated at 35 degrees, precision 0.1 mm; frames at unit 0.5 mm.
struct TModule {
    qc::TCorrect_Global_Buffer_Pointer* block = nullptr;
    qc::T_INPARAS in{};

    explicit TModule(int slot = 0) {
        block = qc::T_AllocateFixGlbBuffers(1);
        qc::T_InitGlbVars(block);
        EXPECT_EQ(qc::T_AllocateDynGlbBuffers_CaliParasPointer(block, slot), 1);
        // No loader runs here, so the slot is marked as loaded by hand; without the mark the
        // correction returns the loader's failure bits.
        block->pstGlbVars->bCaliParaLoadSucc[slot] = 1;
        qc::CALIPARAS_T_V3& c = *block->pstCaliParas[slot];
        c.eTSensorType = qc::T_SENSOR_VRT7340;
        c.eTDriverType = static_cast<qc::T_DRIVER_TYPE>(0);
        c.fTSensor = 35.0f;
        c.fTDriver = 50.0f;
        c.fErrPrecisionMM = 0.1f;
        c.ucFitMode = 1;
        c.fTempFitParas[0] = 2.0f;
        in.pThisGlbBuffer = block;
        in.usWidth = 4;
        in.usHeight = 2;
        in.fUnitOfDepth = 0.5f;
        in.ucFreqID = static_cast<uint8_t>(slot);
    }
    ~TModule() {
        void* p = block;
        qc::T_ReleaseGlbBuffers(&p);
    }
    // Follows in.ucFreqID, so it may be used only while the frame frequency names a slot whose
    // record was allocated.
    qc::CALIPARAS_T_V3& Rec() { return *block->pstCaliParas[in.ucFreqID]; }
    // Runs the pre-calculation alone, without an image, and returns the stored offset in depth
    // steps. The driver temperature has no effect under the fixture's driver type 0.
    int Offset(float sensor, float driver = 0.0f) {
        in.fTSensorDEG = sensor;
        in.fTDriverDEG = driver;
        uint32_t succ = 0;
        qc::T_PreCalculate(&in, &succ, nullptr);
        EXPECT_EQ(succ, 0u);
        return block->pstGlbVars->sThisTempOffsetLSB[in.ucFreqID];
    }
};

TEST(TemperaturePolynomials, UnaryAndBinaryInTheirOrder) {
    // Distinct primes make a swapped coefficient change the sum. The unary form reads the highest
    // power first and the constant last, while the binary form starts with the constant: order 1
    // gives 2 * 2 + 3 = 7 and 2 + 3 * 2 + 5 * 3 = 23.
    const float p[10] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29};
    const float x = 2.0f, y = 3.0f;
    EXPECT_FLOAT_EQ(qc::T_CalcPolynomialUnary(x, p, 1), 3 + 2 * x);
    EXPECT_FLOAT_EQ(qc::T_CalcPolynomialUnary(x, p, 2), 3 * x + 2 * x * x + 5);
    EXPECT_FLOAT_EQ(qc::T_CalcPolynomialUnary(x, p, 3), 5 * x + 3 * x * x + 2 * x * x * x + 7);
    EXPECT_FLOAT_EQ(qc::T_CalcPolynomialBinary(x, y, p, 1), 3 * x + 2 + 5 * y);
    EXPECT_FLOAT_EQ(qc::T_CalcPolynomialBinary(x, y, p, 2), 3 * x + 2 + 5 * y + 7 * x * x + 11 * x * y + 13 * y * y);
    EXPECT_FLOAT_EQ(qc::T_CalcPolynomialBinary(x, y, p, 3),
                    3 * x + 2 + 5 * y + 7 * x * x + 11 * x * y + 13 * y * y + 17 * x * x * x + 19 * x * x * y +
                        23 * x * y * y + 29 * y * y * y);
    for (unsigned char order : {0, 4}) {
        EXPECT_EQ(qc::T_CalcPolynomialUnary(x, p, order), 0.0f);
        EXPECT_EQ(qc::T_CalcPolynomialBinary(x, y, p, order), 0.0f);
    }
    EXPECT_EQ(qc::T_CalcPolynomialUnary(x, nullptr, 1), 0.0f);
}

TEST(TemperatureOffset, PrecisionUnitAndTruncation) {
    TModule m;
    EXPECT_EQ(m.Offset(45.0f), 4);   // d = 20: 20 * 0.1 / 0.5
    EXPECT_EQ(m.Offset(25.0f), -4);
    m.Rec().fErrPrecisionMM = 0.09f;
    EXPECT_EQ(m.Offset(25.0f), -3);  // -3.6 toward zero
    // Modes outside 1 to 3 must also overwrite the -3 left by the previous call; the linear fit
    // would give 2 * 45 * 0.09 / 0.5 = 16.2 here.
    for (unsigned char mode : {0, 4}) {
        m.Rec().ucFitMode = mode;
        EXPECT_EQ(m.Offset(80.0f), 0) << int(mode);
    }
    // A drift past 16 bits saturates instead of wrapping.
    m.Rec().ucFitMode = 1;
    m.Rec().fErrPrecisionMM = 1000.0f;
    // The drift is 2 * 1000 = 2000, so the unclamped offset would be 2000 * 1000 / 0.5 = 4000000.
    EXPECT_EQ(m.Offset(1035.0f), 32767);
    EXPECT_EQ(m.Offset(-965.0f), -32768);
}

TEST(TemperatureOffset, SourcesFollowTheSensorAndDriverTypes) {
    TModule m;
    // Sensor type 0, driver type 2: the driver temperatures alone, unary.
    m.Rec().eTSensorType = qc::T_SENSOR_UNKNOWN;
    m.Rec().eTDriverType = static_cast<qc::T_DRIVER_TYPE>(2);
    // A sensor reading of 99 would give 25 if it were used.
    EXPECT_EQ(m.Offset(99.0f, 60.0f), 4);  // 2 * (60 - 50) * 0.1 / 0.5
    // Neither: no drift.
    m.Rec().eTDriverType = static_cast<qc::T_DRIVER_TYPE>(0);
    EXPECT_EQ(m.Offset(99.0f, 60.0f), 0);
    // Sensor 1, driver 3, cubic: all ten coefficients.
    m.Rec().eTSensorType = qc::T_SENSOR_VRT7340;
    m.Rec().eTDriverType = static_cast<qc::T_DRIVER_TYPE>(3);
    m.Rec().ucFitMode = 3;
    // Precision equal to the depth unit makes the scale 1, so the result is the plain cubic
    // difference, 140608 - 125000 = 15608, which still fits 16 bits.
    m.Rec().fErrPrecisionMM = 0.5f;
    for (float& p : m.Rec().fTempFitParas) p = 0.0f;
    m.Rec().fTempFitParas[9] = 1.0f;  // y^3 alone
    EXPECT_EQ(m.Offset(35.0f, 52.0f), 52 * 52 * 52 - 50 * 50 * 50);
}

TEST(TemperatureOffset, RecordsAreIndexedByTheFrameFrequency) {
    TModule m(2);
    EXPECT_EQ(m.Offset(45.0f), 4);
    EXPECT_EQ(m.block->pstGlbVars->sThisTempOffsetLSB[0], 0);
    // Frequency 1 has no record: 0x80 and no offset.
    m.in.ucFreqID = 1;
    uint32_t succ = 0;
    qc::T_PreCalculate(&m.in, &succ, nullptr);
    EXPECT_EQ(succ, qc::T_FAIL_INVALID_CALIPARA_POINTER);
    EXPECT_EQ(m.block->pstGlbVars->sThisTempOffsetLSB[1], 0);
}

TEST(TemperatureCorrect, WholeCorrectionSubtractsTheOffset) {
    TModule m;
    m.in.fTSensorDEG = 45.0f;
    m.in.bEnableMonitorPnt = 1;
    std::vector<int32_t> depth(8, 1000);
    qc::T_DINFO info{};
    ASSERT_EQ(qc::T_CorrectTemperatureShift(depth.data(), &m.in, &info), 0u);
    for (int32_t d : depth) EXPECT_EQ(d, 996);
    EXPECT_EQ(info.iMonitor_T_Err_LSB, 4);
    // Switched off, the call succeeds without touching the image; a second subtraction would have
    // left 992.
    m.block->pstGlbVars->bEnableCorrect = 0;
    EXPECT_EQ(qc::T_CorrectTemperatureShift(depth.data(), &m.in, &info), 0u);
    EXPECT_EQ(depth[0], 996);
    // Null arguments are reported even though the correction is still switched off at this point.
    EXPECT_EQ(qc::T_CorrectTemperatureShift(depth.data(), nullptr, nullptr), qc::T_FAIL_INVALID_INPARA);
    EXPECT_EQ(qc::T_CorrectTemperatureShift(nullptr, &m.in, nullptr), qc::T_FAIL_INVALID_INIMG);
    // An unloaded slot reports the loader's bits on every call.
    m.block->pstGlbVars->bEnableCorrect = 1;
    m.block->pstGlbVars->bCaliParaLoadSucc[0] = 0;
    m.block->pstGlbVars->uiCaliParaLoadSuccFlag[0] = qc::T_FAIL_INVALID_INCALIPARA;
    EXPECT_EQ(qc::T_CorrectTemperatureShift(depth.data(), &m.in, nullptr), qc::T_FAIL_INVALID_INCALIPARA);
    EXPECT_EQ(qc::T_CorrectTemperatureShift(depth.data(), &m.in, nullptr), qc::T_FAIL_INVALID_INCALIPARA);
}

}  // namespace
