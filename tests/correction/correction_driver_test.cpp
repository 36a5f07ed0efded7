/*
 * Runs the CRR_ correction steps on small hand-built handles and checks what they leave behind:
 * the corrected pixels, the abnormal word, the success flag and the exact bytes of the run log.
 * HandleFixture wires a handle without modules, DriverFixture adds a bad-point block and a
 * temporary working directory, and GrayModules hangs FPN, LUMA and MASK blocks on the same handle.
 * A test then switches, breaks or detaches a block and calls the step on a 5 x 3 image small
 * enough to check by hand. Failures are appended to the log, so expected texts grow from call to
 * call unless the log is reset. One test instead builds its handle through the real allocation and
 * PRE_InitOnce, to check the wiring done there.
 */
#include "correction/correction_driver.h"
#include "correction/modules/module_steps.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "correction/input_burst.h"
#include "base/log_file.h"
#include "calibration_corrections/bad_points.h"
#include "calibration_corrections/gray_fpn.h"
#include "calibration_corrections/lens_shading.h"
#include "calibration_corrections/mask.h"
#include "correction/parameter_checks.h"
#include "correction_parameters.h"
#include "temp_workdir.h"

namespace qc = NAMESPACE_CORR;

namespace {

// A handle with fixed variables and no module block, as the frame road sees it; a test adds the
// blocks it is about.
struct HandleFixture {
    // The handle points at its sibling members and at itself once the constructor has run, so a
    // fixture has to stay where it was built: a copy would still point into the original.
    qc::GLB_BUFFERS glb{};
    qc::GLB_FIXVAR fix{};
    qc::GLB_DYN_BUFFERS dyn{};

    HandleFixture() {
        glb.pGlbBufferAddress = &glb;
        glb.pstGlbFixVars = &fix;
        glb.pstGlbDynBuffers = &dyn;
        fix.usOutWidth = 13;
        fix.usOutHeight = 7;
        fix.bThisWorkStatusChanged = 1;
        // Gives the four frequencies different units, 0.05, 0.10, 0.15 and 0.20 mm per step, so
        // that picking the wrong index changes the result.
        for (int f = 0; f < 4; ++f) fix.fThisUnitOfDepthMM[f] = 0.05f * (f + 1);
    }
};

// Tests that read the run log work in a directory of their own (other test processes share the
// working directory).
std::string ReadRunLog() {
    // Binary mode keeps line ends and the GBK bytes as written, which the exact comparisons need.
    // A file that cannot be opened yields an empty string, so an empty result does not tell a
    // missing log from an empty one.
    std::ifstream in(qc::kRunLogFile, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

const std::string kBadPointsFailed = "\xbb\xb5\xb5\xe3\xd0\xa3\xd5\xfd\xca\xa7\xb0\xdc";  // GBK

// A handle whose only module is a working bad-point block: one class-3 point at (2, 1).
struct DriverFixture : HandleFixture {
    // Declared as a member so that the directory exists before the constructor body resets the log
    // in it, and outlasts the release in the destructor body.
    qo_test::TempWorkDir workDir;
    qc::CorrectBP_Global_Buffer_Pointer* bp = nullptr;

    DriverFixture() {
        fix.usOutWidth = 5;
        fix.usOutHeight = 3;
        fix.bThisWorkStatusChanged = 0;
        fix.stWorkSensorStatus = qc::GLB_WORK_SENSOR_STATUS{};
        fix.stWorkSensorStatus.usPixelRawResoWidth = 640;
        fix.stWorkSensorStatus.usPixelRawResoHeight = 480;
        bp = qc::BP_AllocateFixGlbBuffers();
        qc::BP_InitGlbVars(bp);
        qc::BP_AllocateDynGlbBuffers_CaliParasPointer(bp);
        qc::BP_AllocateDynGlbBuffers_List(bp, 2);
        // One entry for each of the 5 x 3 = 15 pixels; a test that changes the output size would
        // have to allocate to match.
        qc::BP_AllocateDynGlbBuffers(bp, 15);
        // The second coordinate carries class and row together: 3001 is class 3 at row 1. With a
        // width of 5 the point is pixel 1 * 5 + 2 = 7, the one the tests spoil and look at.
        bp->pstCaliParas->pcoor2sBPList[0] = {2, 3001};
        bp->pstCaliParas->uiValidBPCnt = 1;
        bp->pstGlbVars->bCaliParaLoadSucc = 1;
        bp->pstGlbVars->eCaliCorrPixelMode = qc::CALI_CORR_FULL_OFF;
        glb.pGlbBuffer_BP = bp;
        // Starts from an empty log, so whatever ReadRunLog returns later was written by the test's
        // own calls.
        qo::ResetLog(qc::kRunLogFile);
    }
    ~DriverFixture() {
        void* block = bp;  // released whether or not a test detached it from the handle
        qc::BP_ReleaseGlbBuffers(&block);
    }
};

}  // namespace

TEST(CorrectionDriverFailures, EveryModuleBitWithItsExactRunLogLine) {
    qo_test::TempWorkDir workDir;
    struct Case {
        unsigned int bit;
        qc::IMAGE_TYPE kind;
        const char* line;
    };
    // The image kind appears in brackets for bad points, lens, FPN and LUMA, but PHASE and UNKNOWN
    // add nothing. The temperature, FPPN, OFS and wiggling rows pass DEPTH and still expect no
    // brackets, because their text does not depend on the kind.
    const Case cases[] = {
        {0x1000, qc::IMAGE_TYPE_DEPTH, "CORR_ARITH_ABNORMAL_CORRECT_BP_FAIL (DEPTH): \xbb\xb5\xb5\xe3\xd0\xa3\xd5\xfd\xca\xa7\xb0\xdc"},
        {0x1000, qc::IMAGE_TYPE_AMP, "CORR_ARITH_ABNORMAL_CORRECT_BP_FAIL (AMP): \xbb\xb5\xb5\xe3\xd0\xa3\xd5\xfd\xca\xa7\xb0\xdc"},
        {0x1000, qc::IMAGE_TYPE_GRAY, "CORR_ARITH_ABNORMAL_CORRECT_BP_FAIL (GRAY): \xbb\xb5\xb5\xe3\xd0\xa3\xd5\xfd\xca\xa7\xb0\xdc"},
        {0x1000, qc::IMAGE_TYPE_BG, "CORR_ARITH_ABNORMAL_CORRECT_BP_FAIL (BG): \xbb\xb5\xb5\xe3\xd0\xa3\xd5\xfd\xca\xa7\xb0\xdc"},
        {0x1000, qc::IMAGE_TYPE_PHASE, "CORR_ARITH_ABNORMAL_CORRECT_BP_FAIL: \xbb\xb5\xb5\xe3\xd0\xa3\xd5\xfd\xca\xa7\xb0\xdc"},
        {0x2000, qc::IMAGE_TYPE_BG, "CORR_ARITH_ABNORMAL_CORRECT_LEN_FAIL (BG): \xbe\xb5\xcd\xb7\xd0\xa3\xd5\xfd\xca\xa7\xb0\xdc"},
        {0x2000, qc::IMAGE_TYPE_UNKNOWN, "CORR_ARITH_ABNORMAL_CORRECT_LEN_FAIL: \xbe\xb5\xcd\xb7\xd0\xa3\xd5\xfd\xca\xa7\xb0\xdc"},
        {0x4000, qc::IMAGE_TYPE_DEPTH, "CORR_ARITH_ABNORMAL_CORRECT_T_FAIL: \xce\xc2\xb6\xc8\xd0\xa3\xd5\xfd\xca\xa7\xb0\xdc"},
        {0x8000, qc::IMAGE_TYPE_DEPTH, "CORR_ARITH_ABNORMAL_CORRECT_FPPN_FAIL: FPPN\xd0\xa3\xd5\xfd\xca\xa7\xb0\xdc"},
        {0x10000, qc::IMAGE_TYPE_DEPTH, "CORR_ARITH_ABNORMAL_CORRECT_OFS_FAIL: OFS\xd0\xa3\xd5\xfd\xca\xa7\xb0\xdc"},
        {0x20000, qc::IMAGE_TYPE_DEPTH, "CORR_ARITH_ABNORMAL_CORRECT_WIG_FAIL: Wiggling\xd0\xa3\xd5\xfd\xca\xa7\xb0\xdc"},
        {0x40000, qc::IMAGE_TYPE_GRAY, "CORR_ARITH_ABNORMAL_CORRECT_FPN_FAIL (GRAY): FPN\xd0\xa3\xd5\xfd\xca\xa7\xb0\xdc"},
        {0x80000, qc::IMAGE_TYPE_GRAY, "CORR_ARITH_ABNORMAL_CORRECT_LUMA_FAIL (GRAY): LUMA\xd0\xa3\xd5\xfd\xca\xa7\xb0\xdc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        qo::ResetLog(qc::kRunLogFile);
        // Starts with a foreign bit set, so the check shows that the failure is ORed in: 0x1 with
        // 0x1000 gives 0x1001, and an assignment would lose the 0x1.
        unsigned int abnormal = 0x1;
        qc::CRR_ReportModuleFailure(c.bit, c.kind, &abnormal, 1);
        EXPECT_EQ(abnormal, 0x1u | c.bit);
        EXPECT_EQ(ReadRunLog(), std::string("\n    ") + c.line + "\n");
        // Any log switch but 1 writes nothing; the bit is set all the same.
        abnormal = 0;
        qc::CRR_ReportModuleFailure(c.bit, c.kind, &abnormal, 2);
        EXPECT_EQ(abnormal, c.bit);
        // The text is still the single line of the first call, which proves that the second call
        // appended nothing.
        EXPECT_EQ(ReadRunLog(), std::string("\n    ") + c.line + "\n");
        // A null abnormal word must be tolerated; with logging off as well, the call has nothing
        // to write and just has to return.
        qc::CRR_ReportModuleFailure(c.bit, c.kind, nullptr, 0);
    }
}

// Sends the same spoiled image through the amplitude, fused-depth and gray entry points and
// expects the same repair from each, then shows the two ways a step is skipped: a switch value
// other than 1, and no block in the handle. A skip leaves the image, the abnormal word and the log
// as they were.
TEST(CorrectionDriverBadPoints, ImageKindsPickTheirClassAndEnableMeansExactlyOne) {
    DriverFixture d;
    const std::vector<uint16_t> base = {10, 20, 30, 40, 50, 60, 70, 9999, 90, 100, 110, 120, 130, 140, 150};
    const uint16_t repaired = 90;  // upper median of the 8 neighbours of (2, 1): 20 30 40 70 90 120 130 140
    unsigned int abnormal = 0;
    for (int kind = 0; kind < 3; ++kind) {
        std::vector<uint16_t> img = base;
        // Clears the per-frame mark before each kind, so that each pass begins as a new frame
        // would and does not lean on the work of the pass before.
        d.bp->pstGlbVars->bHasThisFrmInitOnce = 0;
        if (kind == 0) qc::CRR_CorrectAmplitude(&d.glb, img.data(), &abnormal, 1);
        if (kind == 1) qc::CRR_CorrectDepthAfterFusion_BPLens(&d.glb, img.data(), &abnormal, 1);
        if (kind == 2) {
            // 7 is a value the call would not produce, so reading 0 afterwards proves that the
            // flag was written and not merely left alone.
            BBOOL succ = 7;
            qc::CRR_CorrectGray(&d.glb, img.data(), nullptr, &abnormal, 1, &succ);
            EXPECT_EQ(succ, 0) << "bad points do not count as a gray correction";
        }
        EXPECT_EQ(img[7], repaired) << kind;
    }
    EXPECT_EQ(abnormal, 0u);
    EXPECT_EQ(ReadRunLog(), "");

    std::vector<uint16_t> img = base;
    d.bp->pstGlbVars->bEnableCorrect = 2;
    qc::CRR_CorrectAmplitude(&d.glb, img.data(), &abnormal, 1);
    EXPECT_EQ(img, base) << "bEnableCorrect 2 skips the step";
    d.bp->pstGlbVars->bEnableCorrect = 1;
    d.glb.pGlbBuffer_BP = nullptr;
    qc::CRR_CorrectAmplitude(&d.glb, img.data(), &abnormal, 1);
    EXPECT_EQ(img, base);
    EXPECT_EQ(abnormal, 0u);
    EXPECT_EQ(ReadRunLog(), "") << "an absent module is skipped silently";
    d.glb.pGlbBuffer_BP = d.bp;
}

// A module that refuses its input must be reported under the kind of the entry point that ran it,
// though both calls fail in the same block. The two reports end up in one log in call order; each
// begins with a line break and ends with one, hence the blank line between them.
TEST(CorrectionDriverBadPoints, ModuleFailureSetsTheBitAndLogsTheKind) {
    DriverFixture d;
    d.bp->pstGlbVars->eCaliCorrPixelMode = qc::CALI_CORR_DISMATCH;  // refused by the module
    std::vector<uint16_t> img(15, 1);
    unsigned int abnormal = 0;
    qc::CRR_CorrectDepthAfterFusion_BPLens(&d.glb, img.data(), &abnormal, 1);
    EXPECT_EQ(abnormal, 0x1000u);
    qc::CRR_CorrectAmplitude(&d.glb, img.data(), nullptr, 1);  // no word: only the line
    EXPECT_EQ(ReadRunLog(), "\n    CORR_ARITH_ABNORMAL_CORRECT_BP_FAIL (DEPTH): " + kBadPointsFailed +
                                "\n\n    CORR_ARITH_ABNORMAL_CORRECT_BP_FAIL (AMP): " + kBadPointsFailed + "\n");
}

TEST(CorrectionDriverGray, BackgroundIsSubtractedOnlyWhenGivenAndNotAllZero) {
    DriverFixture d;
    // Detaches the bad-point block, so that background subtraction is the one step left that can
    // change the image. The fixture still frees the block through its own pointer.
    d.glb.pGlbBuffer_BP = nullptr;
    d.fix.ePixelGrayBgMode = CORR_PIXEL_GRAYBG_MODE_2048DOWN;
    d.fix.eOutGrayValueMode = CORR_PIXEL_GRAYBG_MODE_2048DOWN;
    std::vector<uint16_t> gray(15, 100);
    std::vector<uint16_t> bg(15, 0);
    // Preset to 1 so that the 0 expected after the all-zero background has to come from the call.
    BBOOL succ = 1;
    qc::CRR_CorrectGray(&d.glb, gray.data(), bg.data(), nullptr, 0, &succ);
    EXPECT_EQ(succ, 0);
    EXPECT_EQ(gray, std::vector<uint16_t>(15, 100));
    qc::CRR_CorrectGray(&d.glb, gray.data(), nullptr, nullptr, 0, &succ);
    EXPECT_EQ(succ, 0);
    // When nothing was subtracted the output keeps its coding; after the subtraction below, the
    // mode becomes NORMAL, because the result no longer has the 2048-down form.
    EXPECT_EQ(d.fix.eOutGrayValueMode, CORR_PIXEL_GRAYBG_MODE_2048DOWN);

    bg[14] = 130;  // only the last pixel is non-zero: the all-zero test must see it
    qc::CRR_CorrectGray(&d.glb, gray.data(), bg.data(), nullptr, 0, &succ);
    EXPECT_EQ(succ, 1);
    EXPECT_EQ(d.fix.eOutGrayValueMode, CORR_PIXEL_GRAYBG_MODE_NORMAL);
    // With gray at 100, a background of 0 gives 0 - 100, held at 0, while the last pixel gives 130
    // - 100 = 30.
    EXPECT_EQ(gray[0], 0);    // 2048-down: max(bg - gray, 0)
    EXPECT_EQ(gray[14], 30);
}

// The null checks come before any correction, and their notes follow a different rule from the
// module failures: log switch 0 stays silent, but 2 writes as well as 1. The first call passes two
// nulls without logging, the next two pass one null each to bring out both texts.
TEST(CorrectionDriverGray, NullInputsWriteTheNoteWhenLogging) {
    DriverFixture d;
    uint16_t gray[15] = {};
    BBOOL succ = 5;
    qc::CRR_CorrectGray(nullptr, nullptr, nullptr, nullptr, 0, &succ);
    EXPECT_EQ(ReadRunLog(), "");
    qc::CRR_CorrectGray(nullptr, gray, nullptr, nullptr, 2, &succ);
    qc::CRR_CorrectGray(&d.glb, nullptr, nullptr, nullptr, 1, &succ);
    EXPECT_EQ(ReadRunLog(),
              "\nAbnormal: Gray Correction failure!\n------ the input pstGlbBuffers == NULL !\n"
              "\nAbnormal: Gray Correction failure!\n------ the input pusGray == NULL !\n");
    EXPECT_EQ(succ, 5) << "untouched when the correction never started";
}

// Checks the subtraction against a plain integer formula. 2048-down takes background minus gray,
// the other two modes gray minus background, and a negative result becomes 0 instead of wrapping
// round in 16 bits.
TEST(CorrectGraySubBg, BothCodingsOnEveryLength) {
    struct Mode {
        CORR_PIXEL_GRAYBG_MODE mode;
        bool down;
    };
    const Mode modes[] = {{CORR_PIXEL_GRAYBG_MODE_NORMAL, false},
                          {CORR_PIXEL_GRAYBG_MODE_2048DOWN, true},
                          {CORR_PIXEL_GRAYBG_MODE_2048UP, false}};
    {
        uint16_t g = 100;
        const uint16_t b = 40;
        qc::CRR_CorrectGray_SubBg(&g, &b, 1, CORR_PIXEL_GRAYBG_MODE_2048DOWN);
        EXPECT_EQ(g, 0);
        g = 100;
        qc::CRR_CorrectGray_SubBg(&g, &b, 1, CORR_PIXEL_GRAYBG_MODE_NORMAL);
        EXPECT_EQ(g, 60);
    }
    for (const Mode& m : modes) {
        // The lengths lie on, just below and just above multiples of 8, plus a single pixel, so
        // that code working in blocks has to get its remainder right. Eight marker values behind
        // the image catch a write past the end.
        for (int n : {1, 7, 8, 9, 15, 17, 33, 65}) {
            std::vector<uint16_t> gray(n + 8, 0xBEEF), bg(n);
            for (int i = 0; i < n; ++i) {
                // The two multipliers spread the values over the 16-bit range, with either side
                // the larger. At i = 1 gray is 7919 and background 39198, so normal coding gives 0
                // and 2048-down 31279; at i = 2 they are 15838 and 12855, giving 2983 and 0.
                gray[i] = static_cast<uint16_t>((i * 7919) % 65536);
                bg[i] = static_cast<uint16_t>((i * 104729 + 5) % 65536);
            }
            const std::vector<uint16_t> in = gray;
            qc::CRR_CorrectGray_SubBg(gray.data(), bg.data(), n, m.mode);
            for (int i = 0; i < n; ++i) {
                const int a = in[i], b = bg[i];
                ASSERT_EQ(gray[i], std::max(m.down ? b - a : a - b, 0)) << n << " " << i;
            }
            for (int i = n; i < n + 8; ++i) ASSERT_EQ(gray[i], 0xBEEF) << "overrun at length " << n;
        }
    }
}

// The offset in millimetres comes from the calibration slot a frequency is bound to, but is turned
// into steps with the unit of the frequency itself. The handle has no module blocks, so the manual
// offset is the sole change to the depth.
TEST(CorrectionDriverDepth, ManualOffsetOfTheCalibrationSlotInThisFrequencysUnit) {
    HandleFixture h;
    h.fix.usOutWidth = 3;
    h.fix.usOutHeight = 3;
    h.fix.fThisUnitOfDepthMM[1] = 0.25f;
    // A decoy: dividing by the unit of slot 2 instead of frequency 1 would take off about 3 steps
    // where 40 are expected.
    h.fix.fThisUnitOfDepthMM[2] = 3.0f;
    h.fix.ucEBD2CaliFreqID[1] = 2;
    h.fix.ucEBD2CaliFreqID[0] = 255;  // unbound: its own slot
    h.fix.sManualOffsetCorretionMM[0] = 1;
    h.fix.sManualOffsetCorretionMM[2] = 10;
    // Ten values for a 3 x 3 image; the tenth must survive as proof that the loop ends at width x
    // height.
    std::vector<int> depth(10, 1000);
    qc::CRR_CorrectDepthThisFreq(&h.glb, depth.data(), 1, nullptr, 0);
    EXPECT_EQ(depth[0], 1000) << "switched off";
    h.fix.bEnableManualOffsetCorr = 1;
    qc::CRR_CorrectDepthThisFreq(&h.glb, depth.data(), 1, nullptr, 0);
    EXPECT_EQ(depth[8], 960);  // 10 mm at 0.25 mm per step
    EXPECT_EQ(depth[9], 1000) << "only width x height pixels";
    qc::CRR_CorrectDepthThisFreq(&h.glb, depth.data(), 0, nullptr, 0);
    // Continues from the 960 left by the call before: 1 / 0.05 = 20 steps, so 940.
    EXPECT_EQ(depth[0], 940);  // then 1 mm at 0.05 mm per step, slot 0
}

TEST(BadPointInHandle, InitWiresTheModuleAndMissingCalibrationFailsEveryFrame) {
    qo_test::FixedParas p;
    unsigned int succ = 0, abnormal = 0;
    qc::GLB_BUFFERS* h = qc::GLB_AllocateGlbBuffersAndInit(&succ, nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(qc::PRE_InitOnce(h, &p.fix, &succ, &abnormal, nullptr, nullptr), qc::PRE_INITONCE_DONE);
    auto* bp = static_cast<qc::CorrectBP_Global_Buffer_Pointer*>(h->pGlbBuffer_BP);
    ASSERT_NE(bp, nullptr);
    const qc::CorrectBP_Global_Variables& v = *bp->pstGlbVars;
    EXPECT_EQ(v.bEnableCorrect, 1);
    EXPECT_EQ(v.ucCorrectNearRadius, 1);
    EXPECT_EQ(bp->iBPFlagLen, 640 * 480);
    EXPECT_EQ(bp->uiDynBufferBytes, 640u * 480u);
    // The dummy calibration block does not load: the module is marked, and its once step ran at
    // init because the frame parameters were given there.
    EXPECT_EQ(v.bCaliParaLoadSucc, 0);
    EXPECT_EQ(v.uiCaliParaLoadSuccFlag, static_cast<uint32_t>(qc::BP_FAIL_INVALID_INCALIPARA));
    EXPECT_EQ(v.bEnableInitOnce, 0);

    std::vector<uint16_t> amp(640 * 480, 9);
    for (int frame = 0; frame < 2; ++frame) {
        // Makes the second pass count as a new frame. The missing calibration has to be reported
        // again there, not just on the first frame.
        bp->pstGlbVars->bHasThisFrmInitOnce = 0;
        unsigned int frameAbnormal = 0;
        qc::CRR_CorrectAmplitude(h, amp.data(), &frameAbnormal, 0);
        // Bad points and lens, both without their calibration.
        EXPECT_EQ(frameAbnormal, 0x1000u | 0x2000u) << frame;
    }
    // Cleaning up releases the modules and nulls their pointers but leaves the handle itself
    // readable, so the check has to sit before GLB_Free. The reference v points into the released
    // block and must not be used from here on.
    qc::GLB_CleanUpGlbBuffersPointer(h);
    EXPECT_EQ(h->pGlbBuffer_BP, nullptr);
    qc::GLB_Free(h);
}

namespace {

// A gray FPN block of 5 x 3 with column errors {1, 2, 3, 4, 5}; `loaded` 0 marks its
// calibration as missing.
struct GrayModules {
    // Owned here while the FPN and MASK blocks keep its address. It stays valid until they are
    // released, since the destructor body runs before members are destroyed.
    qc::GLB_CALI_SENSOR_STATUS cali{};
    qc::CorrectFPN_Global_Buffer_Pointer* fpn = qc::FPN_AllocateFixGlbBuffers();
    qc::CorrectLUMA_Global_Buffer_Pointer* luma = qc::LUMA_AllocateFixGlbBuffers();
    qc::CorrectMASK_Global_Buffer_Pointer* mask = qc::MASK_AllocateFixGlbBuffers();
    // Fills the three blocks by hand and hangs them on the given handle, which does not own them.
    // Declare this object after the fixture and run the steps while it lives, because the handle
    // still holds the addresses after the release.
    explicit GrayModules(qc::GLB_BUFFERS& glb, BBOOL loaded) {
        cali.usCaliWidth = 5;
        cali.usCaliHeight = 3;
        qc::FPN_InitGlbVars(fpn);
        qc::FPN_AllocateDynGlbBuffers_CaliParasPointer(fpn);
        qc::FPN_AllocateDynGlbBuffers(fpn, 15);
        qc::FPN_AllocateDynGlbBuffers_CaliErrImg(fpn, 5);
        for (int i = 0; i < 5; ++i) fpn->pstCaliParas->psCaliFPNErr[i] = static_cast<int16_t>(i + 1);
        fpn->pstCaliParas->ucCaliFileType = qc::FPN_CALI_ERR_TYPE_COLS;
        fpn->pstCaliParas->pstCaliSensorStatus = &cali;
        fpn->pstGlbVars->bCaliParaLoadSucc = loaded;
        fpn->pstGlbVars->uiCaliParaLoadSuccFlag = loaded ? 0u : static_cast<uint32_t>(qc::FPN_FAIL_INVALID_INCALIPARA);
        fpn->pstGlbVars->eCaliCorrPixelMode = qc::CALI_CORR_FULL_OFF;
        qc::LUMA_InitGlbVars(luma);
        // LUMA is marked as lacking its calibration whatever `loaded` says, so a test must switch
        // it off to get a run without an abnormal bit.
        luma->pstGlbVars->uiCaliParaLoadSuccFlag = qc::LUMA_FAIL_INVALID_INCALIPARA;  // no calibration
        qc::LUMA_AllocateDynGlbBuffers_CaliParasPointer(luma);
        qc::MASK_InitGlbVars(mask);
        qc::MASK_AllocateDynGlbBuffers_CaliParasPointer(mask);
        qc::MASK_AllocateDynGlbBuffers(mask, 15);
        qc::MASK_AllocateDynGlbBuffers_MaskValidCoorXLists(mask, 3);
        for (int r = 0; r < 3; ++r) {
            // Columns 1 to 3 are valid in each row, both ends included, so columns 0 and 4 are the
            // masked ones.
            mask->pstCaliParas->pusMaskValidCoorXMinList[r] = 1;
            mask->pstCaliParas->pusMaskValidCoorXMaxList[r] = 3;
        }
        mask->pstCaliParas->eMaskCaliFileType = qc::MASK_CALI_FILE_TYPE_ROWS;
        mask->pstCaliParas->pstCaliSensorStatus = &cali;
        mask->pstGlbVars->bCaliParaLoadSucc = 1;
        mask->pstGlbVars->eCaliCorrPixelMode = qc::CALI_CORR_FULL_OFF;
        glb.pGlbBuffer_FPN = fpn;
        glb.pGlbBuffer_LUMA = luma;
        glb.pGlbBuffer_MASK = mask;
    }
    ~GrayModules() {
        void* p = fpn;
        qc::FPN_ReleaseGlbBuffers(&p);
        p = luma;
        qc::LUMA_ReleaseGlbBuffers(&p);
        p = mask;
        qc::MASK_ReleaseGlbBuffers(&p);
    }
};

}  // namespace

// The background is a fallback for the FPN correction, not an addition to it. The first part has a
// working FPN block and ignores the background; the second has one without calibration and
// subtracts the background instead. In both cases the gray image counts as corrected.
TEST(CorrectionDriverGray, FPNBeforeBackgroundThenLensShading) {
    {
        DriverFixture d;
        d.glb.pGlbBuffer_BP = nullptr;
        GrayModules m(d.glb, 1);
        m.luma->pstGlbVars->bEnableCorrect = 0;
        std::vector<uint16_t> gray(15, 100), bg(15, 7);
        BBOOL succ = 0;
        unsigned abnormal = 0;
        qc::CRR_CorrectGray(&d.glb, gray.data(), bg.data(), &abnormal, 1, &succ);
        EXPECT_EQ(succ, 1);
        EXPECT_EQ(abnormal, 0u);
        // Column 0 loses its error of 1 and column 4 its error of 5. Had the background of 7 been
        // taken off too, the values would be 92 and 88.
        EXPECT_EQ(gray[0], 99);  // the FPN corrected it: no background subtraction
        EXPECT_EQ(gray[14], 95);
    }
    {
        DriverFixture d;
        d.glb.pGlbBuffer_BP = nullptr;
        GrayModules m(d.glb, 0);
        d.fix.eOutGrayValueMode = CORR_PIXEL_GRAYBG_MODE_2048UP;
        std::vector<uint16_t> gray(15, 100), bg(15, 7);
        BBOOL succ = 0;
        unsigned abnormal = 0;
        qc::CRR_CorrectGray(&d.glb, gray.data(), bg.data(), &abnormal, 1, &succ);
        // LUMA runs after the fallback and fails as well, yet the success flag stays 1: one frame
        // can carry failure bits and still deliver a corrected gray image, here 100 - 7 = 93.
        EXPECT_EQ(abnormal, unsigned{CORR_ARITH_ABNORMAL_CORRECT_FPN_FAIL | CORR_ARITH_ABNORMAL_CORRECT_LUMA_FAIL});
        EXPECT_EQ(succ, 1);
        EXPECT_EQ(gray, std::vector<uint16_t>(15, 93));  // the background stood in
        EXPECT_EQ(d.fix.eOutGrayValueMode, CORR_PIXEL_GRAYBG_MODE_NORMAL);
        EXPECT_EQ(ReadRunLog(), "\n    CORR_ARITH_ABNORMAL_CORRECT_FPN_FAIL (GRAY): FPN\xd0\xa3\xd5\xfd\xca\xa7\xb0\xdc\n"
                                "\n    CORR_ARITH_ABNORMAL_CORRECT_LUMA_FAIL (GRAY): LUMA\xd0\xa3\xd5\xfd\xca\xa7\xb0\xdc\n");
    }
}

TEST(CorrectionDriverFlag, MaskAlwaysRunsAndBackgroundNoteWhenLogging) {
    DriverFixture d;
    GrayModules m(d.glb, 1);
    m.mask->pstGlbVars->bEnableCorrect = 0;  // the switch does not gate the mask
    std::vector<FLAG_PIXEL> flags(15);
    // Starts with another bit set, so that the result shows the mask adding 0x04 to a flag without
    // clearing what was there: 0x02 becomes 0x06.
    for (FLAG_PIXEL& f : flags) f.ucFlagValue = 0x02;
    qc::CRR_CorrectFlag(&d.glb, flags.data());
    for (int i = 0; i < 15; ++i) {
        const int x = i % 5;
        EXPECT_EQ(flags[i].ucFlagValue, (x < 1 || x > 3) ? 0x06 : 0x02) << i;
    }
    qc::CRR_CorrectBg(&d.glb, nullptr, nullptr, 1);
    EXPECT_EQ(ReadRunLog(), "\nAbnormal: Bg Correction failure!\n------ the input pusBg == NULL !\n");
}
