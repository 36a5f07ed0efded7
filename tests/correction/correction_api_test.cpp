/*
 * Runs the library's exported functions from init through dynamic configuration and correction to
 * release, and checks the result words, the returned handle and the exact text of the log files.
 * Most tests build a fixed record fitted to one small burst shape, then call init directly or
 * through a guard object that releases the handle at scope end. Because the handle is really a
 * pointer to the library's own block, tests also read and set internal state through it. Tests
 * that look at files first create a temporary working directory, since the library writes its logs
 * under fixed relative names.
 */
#include "qo_correction.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "burst_builder.h"
#include "correction_parameters.h"
#include "correction/debug_state.h"
#include "correction/correction_handle.h"
#include "calibration_corrections/bad_points.h"
#include "depth/demotion_blur.h"
#include "depth/phase_diff.h"
#include "imgproc/build_date.h"
#include "temp_workdir.h"

using namespace NAMESPACE_CORR;
using qo_test::Burst;
using qo_test::BurstShape;

namespace {

// Each logging call replaces its file instead of appending, so tests can compare the whole content
// with the text of the latest call alone.
constexpr const char* kInitLog = "vedazi_vuduzezuzezur_init_log.txt";
constexpr const char* kDynLog = "vedazi_vuduzezuzezur_dynconfig_log.txt";
constexpr const char* kRunLog = "vedazi_vuduzezuzezur_run_log.txt";
constexpr const char* kReleaseLog = "vedazi_vuduzezuzezur_release_log.txt";
const std::string kInitStart = "\nTof correction algorithm is initializing ...\n\n";
const std::string kInitFailure = "\n\nInitialization failure!\n";

const BurstShape kShape{.width = 8, .height = 4, .placement = CORR_EBD_AFTER_IMG, .ebdBytes = 116};

// The length check must come first: with 3 characters in s and 5 in tail the subtraction would
// wrap to a huge position, and compare would throw std::out_of_range.
bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A fixed record for bursts of kShape with four phases.
struct BurstParas : qo_test::FixedParas {
    // The fixed record must agree with the burst passed to the run call, so both use kShape and
    // four phases; only the use case varies.
    explicit BurstParas(CORR_USECASE_ID usecase = CORR_USECASE_ID_DF) { qo_test::FitToBurst(fix, usecase, 4, kShape); }
};

// A handle of a dual-frequency burst without calibration, released at the end.
struct Handle {
    // The default values of succ, abn and h are applied before this body runs, so they can't
    // overwrite what init returns.
    Handle() {
        // A null calibration pointer does not stop init: succ stays 0 and only the abnormal word
        // reports it.
        paras.fix.pcInCaliParas = nullptr;
        h = qotcorrInit(&paras.fix, &succ, &abn, 0, 0);
    }
    // Also runs when a test leaves early on a null h. Release then gets the address of a null
    // variable, which it reports as a failure without crashing.
    ~Handle() { qotcorrRelease(&h, 0); }
    // Dereferences h unchecked, so a test must assert that the handle is not null before calling
    // this.
    GLB_FIXVAR* vars() const { return static_cast<GLB_BUFFERS*>(h)->pstGlbFixVars; }

    BurstParas paras;
    unsigned succ = 0, abn = 0;
    void* h = nullptr;
};

}  // namespace

TEST(CorrectionApi, VersionTextCarriesTheBuildDate) {
    char date[16] = {};
    GLB_GetCompileTime(date, DATE_TYPE_YYMMDD, TIME_TYPE_NONE);
    ASSERT_EQ(std::strlen(date), 6u);
    // The cast is needed because isdigit is undefined for negative values, which a plain char may
    // hold.
    for (char c : std::string(date)) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)));

    char version[64];
    // The fill makes a write past the end of the text visible.
    std::memset(version, 'x', sizeof version);
    qotcorrGetVersion(version);
    EXPECT_EQ(std::string(version), std::string("vedazi_VudUzezuzezur_V2.0.7.2_") + date);
    // The fixed part has 30 characters and the date 6, giving 36; the terminator at index 36 is
    // the 37th byte.
    EXPECT_EQ(std::strlen(version), 36u);  // fits the caller's 37 bytes
    // Index 37 is the first byte beyond the caller's 37, so it must still hold the fill.
    EXPECT_EQ(version[37], 'x');

    qo_test::TempWorkDir dir;
    // With a null buffer the version goes to a file in the working directory instead of to the
    // caller.
    qotcorrGetVersion(nullptr);
    EXPECT_EQ(dir.Read("vedazi_vuduzezuzezur_version.txt"),
              std::string("\nCurrent dll_VudUzezuzezur.dll/lib/so/a Version is:\n\nqoalib_VudUzezuzezur_V2.0.7.2_") +
                  date + "\n");
}

TEST(CorrectionApi, VersionFileThatCannotBeCreatedIsSkipped) {
    qo_test::TempWorkDir dir;
    std::filesystem::create_directory("vedazi_vuduzezuzezur_version.txt");  // fopen for writing fails
    // Has to return normally; the check after it shows that the directory was neither removed nor
    // replaced.
    qotcorrGetVersion(nullptr);
    EXPECT_TRUE(std::filesystem::is_directory("vedazi_vuduzezuzezur_version.txt"));
}

TEST(CorrectionApi, InitWithoutItsWordsFailsWithItsLogLines) {
    qo_test::TempWorkDir dir;
    BurstParas paras;
    CORR_FIXPARA& fix = paras.fix;
    // A value init would not produce here, so the check below proves that the success word is left
    // alone when the abnormal word is missing.
    unsigned succ = 7;
    EXPECT_EQ(qotcorrInit(&fix, &succ, nullptr, 1, 0), nullptr);
    EXPECT_EQ(succ, 7u);
    EXPECT_EQ(dir.Read(kInitLog),
              kInitStart + "\nError: the input 'unsigned int* puiAbnormalFlag' is NULL!\n" + kInitFailure);
    // With both words missing, both are reported, the success word first. The exact comparison
    // also shows that the first call's log is gone.
    EXPECT_EQ(qotcorrInit(&fix, nullptr, nullptr, 1, 0), nullptr);
    EXPECT_EQ(dir.Read(kInitLog), kInitStart + "\nError: the input 'unsigned int* puiSuccFlag' is NULL!\n" +
                                      "\nError: the input 'unsigned int* puiAbnormalFlag' is NULL!\n" + kInitFailure);
    // Without the switch no file is made.
    std::filesystem::remove(kInitLog);
    // Here succ merely serves as a valid abnormal word, so the success word is the only one
    // missing.
    EXPECT_EQ(qotcorrInit(&fix, nullptr, &succ, 0, 0), nullptr);
    EXPECT_FALSE(dir.Exists(kInitLog));
}

TEST(CorrectionApi, InitRefusesABadFixedRecord) {
    qo_test::TempWorkDir dir;
    unsigned succ = 0, abn = 0;
    EXPECT_EQ(qotcorrInit(nullptr, &succ, &abn, 1, 0), nullptr);
    // Compared for equality: with no record to examine, no other failure bit may be set.
    EXPECT_EQ(succ, static_cast<unsigned>(CORR_INIT_FAIL_INVALID_FIXPARA_POINTER));
    EXPECT_TRUE(EndsWith(dir.Read(kInitLog), kInitFailure));

    BurstParas paras;
    CORR_FIXPARA& fix = paras.fix;
    fix.eUsecaseID = static_cast<CORR_USECASE_ID>(33);
    EXPECT_EQ(qotcorrInit(&fix, &succ, &abn, 1, 0), nullptr);
    // Only this bit is tested, since a refused use case may make other checks of the record fail
    // too.
    EXPECT_TRUE(succ & CORR_INIT_FAIL_INVALID_PARA_USECASEID);
    const std::string log = dir.Read(kInitLog);
    // rfind with position 0 can match only at the start, so this is a "starts with" test.
    EXPECT_EQ(log.rfind(kInitStart, 0), 0u);
    EXPECT_NE(log.find("\n    CORR_INIT_FAIL_INVALID_PARA_USECASEID:\n"), std::string::npos);
    EXPECT_TRUE(EndsWith(log, kInitFailure));
}

TEST(CorrectionApi, InitWithReplacedValuesReportsTheException) {
    qo_test::TempWorkDir dir;
    // Its null calibration pointer is the only irregularity, hence the exact comparison of abn
    // below.
    Handle h;  // without logging
    ASSERT_NE(h.h, nullptr);
    EXPECT_EQ(h.succ, 0u);
    EXPECT_EQ(h.abn, static_cast<unsigned>(CORR_INIT_ABNORMAL_INVALID_IN_CALI_PARAS_POINTER));
    EXPECT_FALSE(dir.Exists(kInitLog));

    BurstParas paras;
    CORR_FIXPARA& fix = paras.fix;
    // 5 is not accepted for this switch, but init replaces it and carries on: the handle is valid,
    // succ is 0 and the abnormal bit tells the caller.
    fix.ucEnableDataSwapHighLowBits = 5;
    unsigned succ = 0, abn = 0;
    void* p = qotcorrInit(&fix, &succ, &abn, 1, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(succ, 0u);
    EXPECT_TRUE(abn & CORR_INIT_ABNORMAL_INVALID_PARA_ENABLE_DATA_SWAP_BITS);
    const std::string log = dir.Read(kInitLog);
    // The escaped bytes are matched one by one, so the check does not depend on the encoding in
    // which this source is saved.
    EXPECT_NE(log.find("\n\nInitialization exception! \xb3\xf5\xca\xbc\xbb\xaf\xd2\xec\xb3\xa3\xa3\xa1\n"),
              std::string::npos);
    EXPECT_TRUE(EndsWith(log, "\n\nInitialization successfully!\n"));
    // This handle has no guard object, so it must be released by hand.
    qotcorrRelease(&p, 0);
}

TEST(CorrectionApi, InitOfTheHandleBlockFailingToAllocate) {
    qo_test::TempWorkDir dir;
    BurstParas paras;
    CORR_FIXPARA& fix = paras.fix;
    unsigned succ = 0, abn = 0;
    // With 0 the very first allocation fails, which is the handle block itself, so there is
    // nothing to return but NULL.
    GLB_FailAllocationAfter(0);
    void* p = qotcorrInit(&fix, &succ, &abn, 1, 0);
    // Switches the forced failure off again before anything else allocates; left on, it would
    // reach into later code and tests.
    GLB_FailAllocationAfter(-1);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(succ, static_cast<unsigned>(CORR_INIT_FAIL_GLB_BUFFER_ALLOCATE));
    EXPECT_TRUE(EndsWith(dir.Read(kInitLog), "\n    CORR_INIT_FAIL_GLB_BUFFER_ALLOCATE:\n"
                                             "    ------ CORR_GLBBUFFER* pstOuterGlbBuffers malloc failed\n" +
                                                 kInitFailure));
}

// Every allocation of init failing in turn: init answers NULL or a handle with its failure bit,
// never crashes, and what it returns releases cleanly (the leak checker watches).
TEST(CorrectionApi, InitSurvivesEachAllocationFailing) {
    qo_test::TempWorkDir dir;
    bool reachedSuccess = false;
    // n is the number of allocations let through before the failure. If init made 3, then n = 0, 1
    // and 2 would fail and n = 3 would be the first success, ending the loop. The limit of 400
    // only stops a run that never succeeds.
    for (long n = 0; n < 400 && !reachedSuccess; ++n) {
        BurstParas paras;
        CORR_FIXPARA& fix = paras.fix;
        unsigned succ = 0, abn = 0;
        GLB_FailAllocationAfter(n);
        void* p = qotcorrInit(&fix, &succ, &abn, 1, 0);
        GLB_FailAllocationAfter(-1);
        const std::string log = dir.Read(kInitLog);
        if (p == nullptr) {
            EXPECT_TRUE(succ & CORR_INIT_FAIL_GLB_BUFFER_ALLOCATE) << n;
            EXPECT_TRUE(EndsWith(log, kInitFailure)) << n;
        } else {
            // A handle alone does not mean success: a later allocation may have failed, and then
            // succ is not 0 and the log ends with the failure line.
            reachedSuccess = succ == 0;
            EXPECT_TRUE(EndsWith(log, succ == 0 ? "\n\nInitialization successfully!\n" : kInitFailure)) << n;
            // Needed for incomplete handles as well, since they still own whatever was allocated
            // before the failure.
            qotcorrRelease(&p, 0);
            EXPECT_EQ(p, nullptr);
        }
    }
    // Fails if 400 rounds were not enough, in which case the later allocations of init were not
    // covered and the limit must grow.
    EXPECT_TRUE(reachedSuccess);
}

TEST(CorrectionApi, RefusedHandlesAreNamedByTheirFirstCause) {
    qo_test::TempWorkDir dir;
    Handle h;
    ASSERT_NE(h.h, nullptr);
    // A byte copy of the block at another address: every pointer valid, its self address not.
    GLB_BUFFERS copy = *static_cast<GLB_BUFFERS*>(h.h);
    // The copied block sets two bits but is logged under one heading, with the line for the
    // changed address. The null handle sets just the general bit.
    struct Case {
        void* handle;
        unsigned succ;
        const char* line;
    } cases[] = {
        {&copy, CORR_ARITH_FAIL_INVALID_OUTER_BUFFER | CORR_ARITH_FAIL_OUTER_BUFFER_CHANGED,
         "    ------ Error: the input pGlbBuffer has been changed\n"},
        {nullptr, CORR_ARITH_FAIL_INVALID_OUTER_BUFFER, "    ------ Error: the input pGlbBuffer == NULL\n"},
    };
    // Both entry points must refuse a handle in the same way, differing only in the opening and
    // closing lines of their logs.
    for (const Case& c : cases) {
        unsigned succ = 0, abn = 0;
        CORR_DYNPARA dyn{};
        qotcorrSetDynamicConfig(c.handle, &dyn, &succ, &abn, 1);
        EXPECT_EQ(succ, c.succ);
        EXPECT_EQ(dir.Read(kDynLog), std::string("\nTof correction algorithm is setting dynamic parameters ...\n\n") +
                                         "\n    CORR_ARITH_FAIL_INVALID_OUTER_BUFFER:\n" + c.line +
                                         "\n\nDynamic parameters set failure!\n");
        Burst b = Burst::ForUsecase(CORR_USECASE_ID_DF, 4, kShape);
        CORR_OUTDATAS out{};
        succ = abn = 0;
        qotcorrRunCorrection(c.handle, b.InDatas(), &out, &succ, &abn, 1);
        EXPECT_EQ(succ, c.succ);
        EXPECT_EQ(dir.Read(kRunLog), std::string("\nTof correction algorithm is running ...\n\n") +
                                         "\n    CORR_ARITH_FAIL_INVALID_OUTER_BUFFER:\n" + c.line +
                                         "\n\nTof correction algorithm run failure!\n");
    }
    // A handle whose set-up never completed.
    h.vars()->bInitSuccFlag = 0;
    unsigned succ = 0, abn = 0;
    // The null dynamic record would normally set an abnormal bit. That abn stays 0 shows that the
    // handle is checked first and the record not looked at.
    qotcorrSetDynamicConfig(h.h, nullptr, &succ, &abn, 0);
    EXPECT_EQ(succ, static_cast<unsigned>(CORR_ARITH_FAIL_NOT_INITIALIZED));
    EXPECT_EQ(abn, 0u);
    // Restored so that the guard object releases the handle in its completed state.
    h.vars()->bInitSuccFlag = 1;
}

TEST(CorrectionApi, NullDynamicRecordAppliesTheDefaults) {
    qo_test::TempWorkDir dir;
    Handle h;
    ASSERT_NE(h.h, nullptr);
    // Values other than the defaults are applied first; otherwise the reset by the null record
    // could not be seen.
    CORR_DYNPARA dyn{};
    dyn.ucEnableDeALI = 1;
    dyn.ucEnableCorrOffset = 1;
    dyn.sOffsetCorretion[1] = -12;
    dyn.fFusionErrorExpandMinTsh = 0.3f;
    // Stale values from an earlier call; the set call has to overwrite succ, not add bits to it.
    unsigned succ = 9, abn = 9;
    qotcorrSetDynamicConfig(h.h, &dyn, &succ, &abn, 0);
    EXPECT_EQ(succ, 0u);
    EXPECT_EQ(h.vars()->ucEnableSubBgPhase, 1);
    EXPECT_EQ(h.vars()->bEnableManualOffsetCorr, 1);
    EXPECT_EQ(h.vars()->sManualOffsetCorretionMM[1], -12);

    // A null record is an exception, not a failure: succ is 0, and the earlier switches and the
    // -12 offset go back to 0 instead of staying in force.
    qotcorrSetDynamicConfig(h.h, nullptr, &succ, &abn, 1);
    EXPECT_EQ(succ, 0u);
    EXPECT_EQ(abn, static_cast<unsigned>(CORR_ARITH_ABNORMAL_INVALID_DYNPARA_POINTER));
    EXPECT_EQ(h.vars()->ucEnableSubBgPhase, 0);
    EXPECT_EQ(h.vars()->bEnableManualOffsetCorr, 0);
    EXPECT_EQ(h.vars()->sManualOffsetCorretionMM[1], 0);
    const std::string log = dir.Read(kDynLog);
    // The log names the cause and then the remedy, so the search text spans both to fix their
    // order.
    EXPECT_NE(log.find("\n    CORR_ARITH_ABNORMAL_INVALID_DYNPARA_POINTER:\n"
                       "    ------ qotcorrSetDynamicConfig() -> CORR_DYNPARA* pstDynParas: = NULL\n"
                       "\n\nDynamic parameters has set to default value!\n"),
              std::string::npos);
    EXPECT_NE(log.find("\n\nDynamic parameters set exception! "
                       "\xb6\xaf\xcc\xac\xb2\xce\xca\xfd\xc5\xe4\xd6\xc3\xd2\xec\xb3\xa3\xa3\xa1\n"),
              std::string::npos);
    EXPECT_TRUE(EndsWith(log, "\n\nDynamic parameters set successfully!\n"));
}

TEST(CorrectionApi, DynamicSwitchesReachTheModules) {
    Handle h;
    ASSERT_NE(h.h, nullptr);
    // The module's own variables are read here, because the point is that the switch gets past the
    // top-level record.
    auto* bp = static_cast<CorrectBP_Global_Buffer_Pointer*>(static_cast<GLB_BUFFERS*>(h.h)->pGlbBuffer_BP);
    ASSERT_NE(bp, nullptr);
    CORR_DYNPARA dyn{};
    dyn.fFusionErrorExpandMinTsh = 0.3f;
    unsigned succ = 0, abn = 0;
    qotcorrSetDynamicConfig(h.h, &dyn, &succ, &abn, 0);
    EXPECT_EQ(bp->pstGlbVars->bEnableCorrect, 0);
    // The same record is sent again with one field changed, so the change from 0 to 1 can come
    // only from this switch.
    dyn.ucEnableCorrBP = 1;
    qotcorrSetDynamicConfig(h.h, &dyn, &succ, &abn, 0);
    EXPECT_EQ(bp->pstGlbVars->bEnableCorrect, 1);
}

TEST(CorrectionApi, SwitchedWorkBuffersAreAllocatedOnceAndFreedOnSwitchingOff) {
    Handle h;
    ASSERT_NE(h.h, nullptr);
    auto* blocks = static_cast<GLB_BUFFERS*>(h.h);
    auto* dmb = static_cast<DMB_GLB_BUFFERS*>(blocks->pGlbBuffer_DMB);
    auto* pdp = static_cast<PDP_GLB_BUFFERS*>(blocks->pGlbBuffer_PDP);
    ASSERT_TRUE(dmb != nullptr && pdp != nullptr);
    CORR_DYNPARA dyn{};
    dyn.fFusionErrorExpandMinTsh = 0.3f;
    unsigned succ = 0, abn = 0;
    qotcorrSetDynamicConfig(h.h, &dyn, &succ, &abn, 0);  // both off
    // Measured after both switches were explicitly set off, so it does not depend on what init
    // left allocated.
    const unsigned base = blocks->uiDynBufferBytes;
    EXPECT_EQ(dmb->pcOffsetImage, nullptr);
    EXPECT_EQ(pdp->psExpandImg, nullptr);

    dyn.ucEnableDeMotionBlur = 1;
    dyn.ucEnableDeALI = 1;
    qotcorrSetDynamicConfig(h.h, &dyn, &succ, &abn, 0);
    // Kept to show later that a repeated call retains this very buffer.
    const int8_t* offsetImage = dmb->pcOffsetImage;
    ASSERT_NE(offsetImage, nullptr);
    ASSERT_NE(pdp->psExpandImg, nullptr);
    EXPECT_EQ(dmb->pstGlbVars->bEnableDeMotionBlur, 1);
    EXPECT_EQ(dmb->pstGlbVars->bEnableInitOnce, 1);
    EXPECT_EQ(pdp->pstGlbVars->bEnablePhaseProcess, 1);
    const unsigned grown = blocks->uiDynBufferBytes;
    // The block's total must grow by exactly what the two modules count for themselves; otherwise
    // the subtraction on switching off would not return to base.
    EXPECT_EQ(grown, base + dmb->uiDynBufferBytes + pdp->uiDynBufferBytes);
    EXPECT_GT(grown, base);

    dmb->pstGlbVars->bEnableInitOnce = 0;  // as if its once step had run
    qotcorrSetDynamicConfig(h.h, &dyn, &succ, &abn, 0);  // on again: nothing new
    EXPECT_EQ(blocks->uiDynBufferBytes, grown);
    EXPECT_EQ(dmb->pcOffsetImage, offsetImage);
    // A value of 1 would mean that the repeated call had started the module afresh and its once
    // step would run again.
    EXPECT_EQ(dmb->pstGlbVars->bEnableInitOnce, 0);

    dyn.ucEnableDeMotionBlur = 0;
    dyn.ucEnableDeALI = 0;
    qotcorrSetDynamicConfig(h.h, &dyn, &succ, &abn, 0);
    // Back to the exact starting count, and the pointers are null, so a later switching on can
    // tell that it must allocate.
    EXPECT_EQ(blocks->uiDynBufferBytes, base);
    EXPECT_EQ(dmb->pcOffsetImage, nullptr);
    EXPECT_EQ(pdp->psExpandImg, nullptr);
    EXPECT_EQ(dmb->pstGlbVars->bEnableDeMotionBlur, 0);
    EXPECT_EQ(pdp->pstGlbVars->bEnablePhaseProcess, 0);
}

TEST(CorrectionApi, InvalidDynamicValuesAreCorrectedOnTheLibrarysCopy) {
    Handle h;
    ASSERT_NE(h.h, nullptr);
    CORR_DYNPARA dyn{};
    dyn.ucEnableDeALI = 7;  // invalid: taken as its default, off
    dyn.fFusionErrorExpandMinTsh = 0.3f;
    unsigned succ = 0, abn = 0;
    qotcorrSetDynamicConfig(h.h, &dyn, &succ, &abn, 0);
    EXPECT_EQ(succ, 0u);
    // Compared for equality, so the bad switch is the only thing reported, and as an exception
    // rather than a failure.
    EXPECT_EQ(abn, static_cast<unsigned>(CORR_ARITH_ABNORMAL_INVALID_DYNPARA));
    EXPECT_EQ(h.vars()->ucEnableSubBgPhase, 0);
    EXPECT_EQ(dyn.ucEnableDeALI, 7);  // the caller's record is untouched
}

TEST(CorrectionApi, RunStopsAfterTheFrameInitAndReportsTheFrameNotCorrected) {
    qo_test::TempWorkDir dir;
    Handle h;
    ASSERT_NE(h.h, nullptr);
    Burst b = Burst::ForUsecase(CORR_USECASE_ID_DF, 4, kShape);
    // The argument is the frame number, found again as uiFrameID after the run.
    qo_test::EbdFields f = qo_test::SensorRecord(5);
    b.SetAllRecords(f);
    // A uniform known value in each sub-frame, so a changed pixel would show.
    for (int i = 0; i < b.shape().subFrames; ++i) b.FillImage(i, 1234);
    CORR_OUTDATAS out{};
    unsigned succ = 0, abn = 0;
    qotcorrRunCorrection(h.h, b.InDatas(), &out, &succ, &abn, 1);
    EXPECT_NE(succ, 0u);
    // Both input bits are clear, so the burst was accepted and the failure comes from a later
    // step.
    EXPECT_EQ(succ & (CORR_ARITH_FAIL_INVALID_IN_DEPTHMAP | CORR_ARITH_FAIL_INVALID_IN_SUBFRAMES), 0u);
    EXPECT_TRUE(EndsWith(dir.Read(kRunLog), "\n\nTof correction algorithm run failure!\n"));
    // The per-frame init ran: embedded values parsed and handed to the output record; the
    // images themselves were not touched by any correction.
    EXPECT_EQ(h.vars()->uiArithFrmCnt, 1u);
    EXPECT_EQ(h.vars()->uiFrameID, 5u);
    EXPECT_EQ(out.usAEIntTimeUS[0], 1000);
    EXPECT_EQ(out.usAEIntTimeUS[1], 1000);
    EXPECT_EQ(b.Image(3)[0], 1234);
    EXPECT_EQ(h.vars()->stWorkSensorStatusLastFrame.ucPixelLowResoStepX, 1);

    // Missing records stop before the frame init.
    succ = abn = 0;
    qotcorrRunCorrection(h.h, nullptr, &out, &succ, &abn, 0);
    EXPECT_EQ(succ, static_cast<unsigned>(CORR_ARITH_FAIL_INVALID_INDATAS_POINTER));
    // succ still holds the previous failure here. The exact comparison below shows that each run
    // starts the word anew.
    qotcorrRunCorrection(h.h, b.InDatas(), nullptr, &succ, &abn, 1);
    EXPECT_EQ(succ, static_cast<unsigned>(CORR_ARITH_FAIL_INVALID_OUTDATAS_POINTER));
    EXPECT_EQ(dir.Read(kRunLog), std::string("\nTof correction algorithm is running ...\n\n") +
                                     "\n    CORR_ARITH_FAIL_INVALID_OUTDATAS_POINTER:\n"
                                     "    ------ Error: the inner output images buffer 'CORR_OUTDATAS* pstOutDatas' = NULL\n"
                                     "\n\nTof correction algorithm run failure!\n");
    // Unlike the null records above, this burst gets as far as parsing. The log then lists the
    // failure from the inside out: parsing, frame init, whole run.
    b.DropWholeBuffer();
    qotcorrRunCorrection(h.h, b.InDatas(), &out, &succ, &abn, 1);
    EXPECT_EQ(succ, static_cast<unsigned>(CORR_ARITH_FAIL_INVALID_IN_DEPTHMAP));
    EXPECT_TRUE(EndsWith(dir.Read(kRunLog), "\nInitEachFrame: Parse input data failure!\n"
                                            "\nInitialization of each frame failure!\n"
                                            "\n\nTof correction algorithm run failure!\n"));
}

TEST(CorrectionApi, ReleaseClearsTheCallersVariableOnce) {
    qo_test::TempWorkDir dir;
    BurstParas paras(CORR_USECASE_ID_SF);
    CORR_FIXPARA& fix = paras.fix;
    unsigned succ = 0, abn = 0;
    void* p = qotcorrInit(&fix, &succ, &abn, 0, 0);
    ASSERT_NE(p, nullptr);
    // Release takes the address of the variable, not the handle itself, so that it can set it to
    // null.
    qotcorrRelease(&p, 1);
    EXPECT_EQ(p, nullptr);
    const std::string start = "\nTof correction algorithm is releasing ...\n\n";
    EXPECT_EQ(dir.Read(kReleaseLog), start + "\nThe global buffers has been successfully freed!\n");
    // The variable is null by now, so a second release frees nothing twice and is logged as a
    // refused handle.
    qotcorrRelease(&p, 1);
    const std::string failure = start +
                                "\n    CORR_ARITH_FAIL_INVALID_OUTER_BUFFER:\n"
                                "    ------ Error: the input pGlbBuffer == NULL\n"
                                "\n\nTof correction algorithm release failure!\n";
    EXPECT_EQ(dir.Read(kReleaseLog), failure);
    // Without even a variable, release returns before opening its log, so the previous text is
    // still there.
    qotcorrRelease(nullptr, 1);
    EXPECT_EQ(dir.Read(kReleaseLog), failure);
}

TEST(CorrectionApi, UsecaseQueries) {
    // Dual frequency with background phases, a background and gray, four phases: 18 sub-frames.
    const unsigned char id = CORR_USECASE_ID_DF_BGPH_BG_GRAY;
    // The second frequency has its phases at 9 to 12, the background at 13 and its background
    // phases at 14 to 17, which makes 18. Gray at 4 leaves 0 to 3 and 5 to 8 for the first.
    EXPECT_EQ(qotcorrGetUsecaseImagesCnt(id, 4), 18);
    EXPECT_EQ(qotcorrGetUsecaseModFreqsCnt(id), 2);
    EXPECT_EQ(qotcorrGetUsecaseThisFreq1stPhIdx(id, 4, 1), 9);
    EXPECT_EQ(qotcorrGetUsecaseThisFreq1stBgPhIdx(id, 4, 1), 14);
    EXPECT_EQ(qotcorrGetUsecaseGrayIdx(id, 4), 4);
    EXPECT_EQ(qotcorrGetUsecaseBackgroundIdx(id, 4, 0), 13);
    // This use case has a single background, so index 0 alone is valid.
    EXPECT_EQ(qotcorrGetUsecaseBackgroundIdx(id, 4, 1), -1);
    // One value below and one above the valid frequency indices 0 and 1; both must give -1, not a
    // computed position.
    for (int bad : {-1, 4}) {
        EXPECT_EQ(qotcorrGetUsecaseThisFreq1stPhIdx(id, 4, bad), -1);
        EXPECT_EQ(qotcorrGetUsecaseThisFreq1stBgPhIdx(id, 4, bad), -1);
    }
    EXPECT_EQ(qotcorrGetUsecaseGrayIdx(CORR_USECASE_ID_DF, 4), -1);  // a position the use case lacks
    EXPECT_EQ(qotcorrGetUsecaseThisFreq1stPhIdx(CORR_USECASE_ID_DF, 2, 2), -1);
    // With two phases the first frequency takes 0 and 1, so the second starts at 2.
    EXPECT_EQ(qotcorrGetUsecaseThisFreq1stPhIdx(CORR_USECASE_ID_DF, 2, 1), 2);
    EXPECT_EQ(qotcorrGetUsecaseBackgroundIdx(id, 4, 2), -1);
    EXPECT_EQ(qotcorrGetUsecaseBackgroundIdx(id, 4, -1), -1);
}

TEST(CorrectionApi, DebugImageTypesAndRelease) {
    // The names are tested at the edges of their ranges: 1 to 40 are 16-bit, 41 to 46 are 8-bit,
    // 47 to 53 are 16-bit again, and what lies outside is unknown.
    struct Case {
        int name;
        CORRD_IMG_DATA_TYPE type;
    } cases[] = {{0, CORRD_IMG_TYPE_UNKNOWN},  {1, CORRD_IMG_TYPE_UINT16},  {40, CORRD_IMG_TYPE_UINT16},
                 {41, CORRD_IMG_TYPE_UINT8},   {46, CORRD_IMG_TYPE_UINT8},  {47, CORRD_IMG_TYPE_UINT16},
                 {53, CORRD_IMG_TYPE_UINT16},  {54, CORRD_IMG_TYPE_UNKNOWN}, {-1, CORRD_IMG_TYPE_UNKNOWN}};
    for (const Case& c : cases) {
        EXPECT_EQ(qotcorrdGetDebugImgDataType(static_cast<CORRD_IMG_NAME>(c.name)), c.type) << c.name;
    }
    // The release call takes no count, so the array must have exactly the six entries it works on.
    CORRD_OIMG imgs[6] = {};
    for (int i = 0; i < 6; ++i) {
        // Entry 2 has no buffer, to show that it is skipped for freeing yet still reset. The
        // others come from the library's allocator because the library frees them.
        char* buffer = i == 2 ? nullptr : static_cast<char*>(GLB_Calloc(4, 2));
        imgs[i] = {CORRD_OIMG_NAME_GRAY_CALC, buffer, CORRD_IMG_TYPE_UINT16, 2, 1};
    }
    qotcorrdReleaseDebugImages(imgs);  // the leak checker sees the buffers freed
    for (const CORRD_OIMG& img : imgs) {
        EXPECT_EQ(img.eImgName, CORRD_OIMG_NAME_UNKNOWN);
        EXPECT_EQ(img.pcBuffer, nullptr);
        EXPECT_EQ(img.eDataType, CORRD_IMG_TYPE_UNKNOWN);
        // Both sizes are unsigned, so the sum is 0 only if each is.
        EXPECT_EQ(img.usWidth + img.usHeight, 0);
    }
    qotcorrdReleaseDebugImages(nullptr);
}

TEST(CorrectionApi, WhiteBoardRegionQuery) {
    Handle h;
    ASSERT_NE(h.h, nullptr);
    // Flag and rectangle are set by hand, so the query is tested without running a detection.
    h.vars()->bWBDetectSuccFlag = 1;
    h.vars()->rsWBRegionRect = {-3, 5, 20, 30};  // XL, YT, XR, YB
    unsigned char ok = 9;
    unsigned short yt = 9, yb = 9, xl = 9, xr = 9;
    // The outputs are ordered top, bottom, left, right, unlike the stored rectangle; mixing up the
    // two orders would swap values silently.
    qotcorrdGetWBRegion(h.h, &ok, &yt, &yb, &xl, &xr);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(yt, 5);
    EXPECT_EQ(yb, 30);
    EXPECT_EQ(xl, 0);  // negative coordinates as 0
    EXPECT_EQ(xr, 20);
    ok = yt = yb = xr = 9;
    // One missing output makes the whole query fail, but the outputs that were given are still set
    // to 0, so the caller never reads stale values.
    qotcorrdGetWBRegion(h.h, &ok, &yt, &yb, nullptr, &xr);
    EXPECT_EQ(ok + yt + yb + xr, 0);
    ok = yt = yb = xl = xr = 9;
    qotcorrdGetWBRegion(nullptr, &ok, &yt, &yb, &xl, &xr);
    EXPECT_EQ(ok + yt + yb + xl + xr, 0);
}

TEST(CorrectionApi, MonitorPointIsStoredWithTheCallersSwitch) {
    Handle h;
    ASSERT_NE(h.h, nullptr);
    CORRD_OIMG before[6];
    // The pattern is neither null nor a plausible name, so the checks below pass only if the call
    // wrote the entries, the last one included.
    std::memset(before, 0x5A, sizeof before);
    qotcorrdGetDebugImages(h.h, before);
    EXPECT_EQ(before[0].pcBuffer, nullptr);
    EXPECT_EQ(before[5].eImgName, CORRD_OIMG_NAME_UNKNOWN);

    // In order: switch, X, Y, first and last frame, then the two sizes of the neighbourhood. The
    // sizes are equal, so the test does not tell them apart.
    const CORRD_MONIPNT point{1, 12, 7, 3, 9, 5, 5};
    qotcorrdSetMonitorPoint(h.h, point);
    // A reference into the library's state, not a copy, so it shows what the call stored.
    const CORRD_MONIPNT& stored = DBG_GetGlbVars(h.h)->stMonitorPntCtrl;
    EXPECT_EQ(stored.ucEnableMonitorPnt, 1) << "the caller's switch";
    EXPECT_EQ(stored.usMonitorPntX, 12);
    EXPECT_EQ(stored.usMonitorPntY, 7);
    EXPECT_EQ(stored.uiMonitorFrameIdxMin, 3u);
    EXPECT_EQ(stored.uiMonitorFrameIdxMax, 9u);
    EXPECT_EQ(stored.usMonitorNearWidth + stored.usMonitorNearHeight, 10);

    CORRD_OIMG after[6];
    // The same fill as before matters: memcmp also compares padding bytes, which the library need
    // not write.
    std::memset(after, 0x5A, sizeof after);
    qotcorrdGetDebugImages(h.h, after);
    EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);

    // The library's own debug images are released by the set call (the leak checker watches).
    DBG_GetGlbVars(h.h)->pstDebugImgs[1] = {CORRD_OIMG_NAME_DEPTH_SDA, static_cast<char*>(GLB_Calloc(8, 2)),
                                            CORRD_IMG_TYPE_UINT16, 4, 2};
    // Even with no new images given, the old ones are freed and their entries cleared.
    qotcorrdSetDebugImages(h.h, nullptr);
    EXPECT_EQ(DBG_GetGlbVars(h.h)->pstDebugImgs[1].pcBuffer, nullptr);
    EXPECT_EQ(DBG_GetGlbVars(h.h)->pstDebugImgs[1].usWidth, 0);

    // Without a handle nothing happens.
    qotcorrdSetMonitorPoint(nullptr, point);
    qotcorrdGetDebugImages(nullptr, after);
    qotcorrdSetDebugImages(nullptr, nullptr);
}
