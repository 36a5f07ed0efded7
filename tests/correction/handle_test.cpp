/*
 * Checks the life of a correction handle: allocation, one-time init, validity check, filling of
 * the fixed variables, allocation of the work images, and release. Build runs allocation and init
 * in that order, and Release cleans the pointers before it frees the block that holds them. The
 * fixed-variable and work-image tests skip that path and call the fill and allocation functions on
 * stack records, so single fields can be changed between the steps. Ownership is the common
 * thread: a handle is freed either by init or by the test, and a borrowed image is marked so that
 * cleanup leaves it alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "correction/coordinate_maps.h"
#include "correction/parameter_checks.h"
#include "correction_parameters.h"
#include "handle_blocks.h"

using namespace NAMESPACE_CORR;
using qo_test::FixedParas;

namespace {

// Every pointer the handle owns, directly or through its records.
std::vector<const void*> OwnedPointers(const GLB_BUFFERS& h) {
    std::vector<const void*> p = {h.pstGlbFixVars, h.pstGlbOutDatas, h.pstGlbDynBuffers, h.pstThis2CalicCoorMap};
    for (const int16_t* image : h.psPhaseDiff) p.push_back(image);
    // The blocks are reached through member pointers, so Release checks a block added to
    // kModuleBlocks without a change here. A new pointer held directly by the handle has to be
    // added to the list above by hand.
    for (auto m : qo_test::kModuleBlocks) p.push_back(h.*m);
    return p;
}

// Builds a handle the way init does after the fixed check.
struct Built {
    GLB_BUFFERS* handle = nullptr;
    // Stays at this value when the handle block cannot be allocated, because init is then not
    // called. The failure sweep relies on that to recognise the case.
    PRE_INITONCE_STATUS status = PRE_INITONCE_SKIPPED;
    unsigned int succ = 0, abnormal = 0;
};

Built Build(CORR_FIXPARA* fix) {
    Built b;
    // The same status word goes through allocation and init, so b.succ shows a failure of either
    // step.
    b.handle = GLB_AllocateGlbBuffersAndInit(&b.succ, nullptr);
    if (b.handle == nullptr) return b;
    b.status = PRE_InitOnce(b.handle, fix, &b.succ, &b.abnormal, nullptr, nullptr);
    // Init has already freed the block in this case, so the stale address is dropped; a test that
    // released it again would free it twice.
    if (b.status == PRE_INITONCE_HANDLE_RELEASED) b.handle = nullptr;
    return b;
}

// Releases as qotcorrRelease does, checking that nothing is left pointing at freed memory.
void Release(GLB_BUFFERS* h) {
    // Cleanup frees what the handle points to and clears the pointers but leaves the handle block
    // allocated. That is why its fields can still be read below, and why GLB_Free has to come
    // last.
    GLB_CleanUpGlbBuffersPointer(h);
    EXPECT_EQ(h->pGlbBufferAddress, nullptr);
    for (const void* p : OwnedPointers(*h)) EXPECT_EQ(p, nullptr);
    GLB_Free(h);
}

}  // namespace

TEST(Handle, RoundTrip) {
    FixedParas p;
    Built b = Build(&p.fix);
    ASSERT_EQ(b.status, PRE_INITONCE_DONE);
    ASSERT_NE(b.handle, nullptr);
    EXPECT_EQ(b.succ, 0u);
    // No calibration was loaded, so no output-to-calibration map; an unmirrored work geometry
    // needs no phase map either. Both are reported, the handle stays usable.
    EXPECT_EQ(b.abnormal, static_cast<unsigned int>(CORR_INIT_ABNORMAL_INVALID_COOR_MAP));

    GLB_BUFFERS& h = *b.handle;
    unsigned int check = 0;
    EXPECT_TRUE(GLB_IsGlbBufferValid(&h, &check));
    EXPECT_EQ(check, 0u);
    // The handle stores its own address, and the validity check compares against it;
    // RefusedHandles shows a copy failing for this reason.
    EXPECT_EQ(h.pGlbBufferAddress, &h);
    EXPECT_GT(h.uiFixBufferBytes, sizeof(GLB_BUFFERS) + sizeof(GLB_FIXVAR));
    EXPECT_GT(h.uiDynBufferBytes, 0u);

    const GLB_FIXVAR& v = *h.pstGlbFixVars;
    EXPECT_EQ(v.bInitSuccFlag, 1);
    EXPECT_EQ(v.eSensorType, SENSOR_TYPE_7340);
    EXPECT_EQ(v.ucModFreqsNum, 2);
    EXPECT_EQ(v.ucInSubFrmsNum, 8);
    EXPECT_EQ(v.eArithWorkMode, WORK_MODE_DFREQ);
    EXPECT_EQ(v.ucEnableCalcPointCloud, 1);
    // Phase differences: I and Q per frequency, nothing beyond.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(h.psPhaseDiff[i] != nullptr, i < 4) << i;
    ASSERT_NE(h.pstThis2CalicCoorMap, nullptr);

    const GLB_DYN_BUFFERS& d = *h.pstGlbDynBuffers;
    for (int f = 0; f < 4; ++f) {
        // The record sets two modulation frequencies, so only slots 0 and 1 get per-frequency
        // images and slots 2 and 3 stay null.
        EXPECT_EQ(d.piDepths[f] != nullptr, f < 2);
        EXPECT_EQ(d.pusAmps[f] != nullptr, f < 2);
        EXPECT_EQ(d.pucFlags[f] != nullptr, f < 2);
        EXPECT_EQ(d.piFPPNX2LUTOfCaliWidth[f] != nullptr, f < 2);
    }
    EXPECT_NE(d.piDepthFusion, nullptr);
    // Own amplitude, flag, confidence and point-cloud images exist, so no temporary ones.
    EXPECT_EQ(d.pusAmpTemp, nullptr);
    EXPECT_EQ(d.pucFlagTemp, nullptr);
    EXPECT_EQ(d.pucConfidenceTemp, nullptr);
    EXPECT_EQ(d.pcPointCloudTemp, nullptr);
    EXPECT_EQ(d.piXMapLUTOfCaliWidth, nullptr) << "calibration-sized maps only with a calibration";
    // The lens work image shares the memory of the first amplitude image. The flag below must then
    // be 0, or cleanup would free that memory a second time.
    EXPECT_EQ(d.pusLENTempImg, d.pusAmps[0]);
    EXPECT_EQ(d.bAllocate_LENTempImg, 0);
    ASSERT_NE(d.piZeroWigLUT, nullptr);

    const GLB_OUTDATAS& o = *h.pstGlbOutDatas;
    EXPECT_NE(o.pcOutParasLn, nullptr);
    EXPECT_NE(o.pusOutDepth, nullptr);
    EXPECT_EQ(o.pucOutRegRgb, nullptr) << "registered colour was not declared INNER";
    // The point cloud of PC_TYPE_PC32F holds 12 bytes per pixel.
    o.pcOutPointCloud[640 * 480 * 12 - 1] = 1;
    Release(&h);
}

// Starts from a valid handle and breaks one condition at a time, so each refusal has a single
// cause. The status word tells the causes apart: 0x1 for a missing handle or record, 0x3 for a
// wrong address.
TEST(Handle, RefusedHandles) {
    FixedParas p;
    Built b = Build(&p.fix);
    ASSERT_EQ(b.status, PRE_INITONCE_DONE);

    unsigned int succ = 0;
    EXPECT_FALSE(GLB_IsGlbBufferValid(nullptr, &succ));
    EXPECT_EQ(succ, 0x1u);

    // A copy of the block at another address: all its pointers are valid, its address is not.
    GLB_BUFFERS copy = *b.handle;
    // Cleared first so that the value read below comes from this call and not from the null check
    // before it. The copy shares its pointers with the real handle, so only the real one is
    // released at the end.
    succ = 0;
    EXPECT_FALSE(GLB_IsGlbBufferValid(&copy, &succ));
    EXPECT_EQ(succ, 0x3u);

    // Each of the three records is required.
    const auto refusedWithout = [&](auto field) {
        // The generic parameter lets one lambda take members of three different pointer types. The
        // pointer is put back afterwards because the next check needs the other records present
        // and the final release must still reach the memory.
        auto saved = b.handle->*field;
        b.handle->*field = nullptr;
        unsigned int word = 0;
        EXPECT_FALSE(GLB_IsGlbBufferValid(b.handle, &word));
        EXPECT_EQ(word, 0x1u);
        b.handle->*field = saved;
    };
    refusedWithout(&GLB_BUFFERS::pstGlbFixVars);
    refusedWithout(&GLB_BUFFERS::pstGlbOutDatas);
    refusedWithout(&GLB_BUFFERS::pstGlbDynBuffers);
    // Shows that the saved pointers are back in place, and that the status word may be null.
    EXPECT_TRUE(GLB_IsGlbBufferValid(b.handle, nullptr));
    Release(b.handle);
}

// Every allocation of the build is made to fail once in turn. Each outcome must be one the
// caller can act on, and releasing what is left must free everything (LSan) exactly once
// (ASan) and leave no pointer behind.
TEST(Handle, FailureInjectionAtEachAllocation) {
    int injected = 0;
    std::set<int> statuses;
    // The loop has no limit of its own. It ends at the first k that is at least the number of
    // allocations in a build, because the armed failure is then still pending when Build returns.
    for (long k = 0;; ++k) {
        FixedParas p;
        // The default record leaves the registered colour image out, so it is requested here to
        // bring its allocation into the sweep.
        p.fix.eOutBufferType_RegRgb = OIMG_BUFFER_INNER;
        GLB_FailAllocationAfter(k);
        Built b = Build(&p.fix);
        // Has to be read before the next line, which disarms the hook and with it loses the
        // information whether the failure was used.
        const bool fired = !GLB_AllocationFailurePending();
        GLB_FailAllocationAfter(-1);
        // The build got through without meeting the failure, so it must be a full success. This
        // pass also checks that the earlier failures left nothing behind that disturbs a later
        // build.
        if (!fired) {
            ASSERT_EQ(b.status, PRE_INITONCE_DONE);
            EXPECT_EQ(b.succ, 0u);
            Release(b.handle);
            break;
        }
        ++injected;
        SCOPED_TRACE(::testing::Message() << "allocation " << k);
        // A null handle alone is not enough to identify this case, since
        // PRE_INITONCE_HANDLE_RELEASED gives one too. Skipping ahead here also keeps
        // PRE_INITONCE_SKIPPED out of the status set, which is expected to hold exactly three
        // values.
        if (b.handle == nullptr && b.status == PRE_INITONCE_SKIPPED) {
            EXPECT_EQ(b.succ, 0x2u) << "the handle block itself";
            continue;
        }
        statuses.insert(b.status);
        switch (b.status) {
        // Init stops but leaves the handle with the caller, so the test has to release it. The
        // validity check refuses it because the fixed variables are missing.
        case PRE_INITONCE_NO_FIXVARS:
            EXPECT_EQ(b.succ, 0x2u);
            EXPECT_FALSE(GLB_IsGlbBufferValid(b.handle, nullptr));
            Release(b.handle);
            break;
        // Nothing to release here: init freed the handle, and Build has cleared the pointer.
        case PRE_INITONCE_HANDLE_RELEASED:
            EXPECT_EQ(b.succ, 0x2u);
            EXPECT_EQ(b.handle, nullptr);
            break;
        case PRE_INITONCE_DONE:
            // A work image: required ones fail init, the others only leave a NULL.
            EXPECT_TRUE(b.succ == 0u || b.succ == 0x2u) << b.succ;
            Release(b.handle);
            break;
        default:
            ADD_FAILURE() << "unexpected status " << b.status;
        }
    }
    // Guards against a hook that hardly ever fires, with which the sweep would end early and prove
    // little.
    EXPECT_GT(injected, 20);
    EXPECT_EQ(statuses.size(), 3u) << "every failure path was reached";
}

// Covers a refusal caused by the parameters instead of by memory. Init frees the handle itself, so
// this test makes no Release call.
TEST(Handle, UnknownWorkModeReleasesTheHandle) {
    FixedParas p;
    p.fix.eUsecaseID = CORR_USECASE_ID_UNKNOWN;  // no frequency, no gray, no background
    Built b = Build(&p.fix);
    EXPECT_EQ(b.status, PRE_INITONCE_HANDLE_RELEASED);
    EXPECT_EQ(b.succ, static_cast<unsigned int>(CORR_INTI_FAIL_INVALID_WORKMODE));
    EXPECT_EQ(b.handle, nullptr);
}

TEST(Handle, NullArgumentsAndEmptyRelease) {
    unsigned int succ = 0, abnormal = 0;
    FixedParas p;
    EXPECT_EQ(PRE_InitOnce(nullptr, &p.fix, &succ, &abnormal, nullptr, nullptr), PRE_INITONCE_SKIPPED);
    GLB_BUFFERS* h = GLB_AllocateGlbBuffersAndInit(&succ, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(PRE_InitOnce(h, nullptr, &succ, &abnormal, nullptr, nullptr), PRE_INITONCE_SKIPPED);
    // A skipped init is told by its return value only; the status word stays as it was.
    EXPECT_EQ(succ, 0u);
    // A handle whose blocks were never allocated releases cleanly.
    Release(h);
    // Cleanup has to accept a null handle and return.
    GLB_CleanUpGlbBuffersPointer(nullptr);
}

// Table test: each row changes the default record, fills the fixed variables from it and checks
// the fields that depend on the change. The fields that hold the same value in every row are
// checked once in the loop.
TEST(FixVars, FilledFromTheFixedRecord) {
    struct Case {
        const char* what;
        std::function<void(FixedParas&)> change;
        std::function<void(const GLB_FIXVAR&)> expect;
    };
    const Case cases[] = {
        {"steps 0 without binning", [](FixedParas& p) { p.frame.ucPixelLowResoStepX = 0; p.frame.ucPixelLowResoStepY = 0; },
         [](const GLB_FIXVAR& v) {
             // A step of 0 is read as 32, here for both directions as no binning is set.
             EXPECT_EQ(v.stWorkSensorStatus.ucPixelLowResoStepX, 32);
             EXPECT_EQ(v.stWorkSensorStatus.ucPixelLowResoStepY, 32);
         }},
        {"steps 0 with 2x2 binning",
         [](FixedParas& p) {
             p.frame.ucPixelLowResoStepX = 0;
             p.frame.ucPixelLowResoStepY = 0;
             p.fix.ePixelBinningMode = CORR_PIXEL_BINNING_2x2;
         },
         [](const GLB_FIXVAR& v) {
             EXPECT_EQ(v.stWorkSensorStatus.ucPixelLowResoStepX, 32);
             // The row step of 0 becomes 32 and is then halved to 16 for the two binned rows; the
             // column step stays at 32.
             EXPECT_EQ(v.stWorkSensorStatus.ucPixelLowResoStepY, 16);
         }},
        {"row step 128 with 2x1 binning wraps to 16",
         [](FixedParas& p) { p.frame.ucPixelLowResoStepY = 128; p.fix.ePixelBinningMode = CORR_PIXEL_BINNING_2x1; },
         [](const GLB_FIXVAR& v) { EXPECT_EQ(v.stWorkSensorStatus.ucPixelLowResoStepY, 16); }},
        {"frame record given",
         [](FixedParas& p) {
             p.frame.usPixelRoiStartX = 8;
             p.frame.ePixelMirrorMode = CORR_PIXEL_MIRROR_LR;
             p.frame.ePixelPhaseMode = CORR_PIXEL_PHASE_MODE_4;
         },
         [](const GLB_FIXVAR& v) {
             EXPECT_EQ(v.bHasSetFixParasAtInit, 1);
             EXPECT_EQ(v.fModFreqsMHZ[1], 80.0f);
             EXPECT_EQ(v.stWorkSensorStatus.usPixelRoiStartX, 8);
             EXPECT_EQ(v.stWorkSensorStatus.ePixelMirrorMode, CORR_PIXEL_MIRROR_LR);
             EXPECT_EQ(v.stWorkSensorStatus.ePixelPhaseMode, CORR_PIXEL_PHASE_MODE_4);
             EXPECT_EQ(v.stWorkSensorStatusLastFrame.usPixelRoiStartX, 8) << "last frame starts as this one";
         }},
        {"frame record off",
         [](FixedParas& p) { p.fix.ucEnableFixFrmPara = 0; p.frame.usPixelRoiStartX = 8; },
         [](const GLB_FIXVAR& v) {
             EXPECT_EQ(v.bHasSetFixParasAtInit, 0);
             EXPECT_EQ(v.fModFreqsMHZ[0], 0.0f);
             EXPECT_EQ(v.stWorkSensorStatus.usPixelRoiStartX, 0);
             // Without the frame record the step is 1; the replacement of 0 by 32 does not come
             // into play.
             EXPECT_EQ(v.stWorkSensorStatus.ucPixelLowResoStepX, 1);
             EXPECT_EQ(v.stWorkSensorStatus.usPixelRawResoWidth, 640);
             EXPECT_EQ(v.stWorkSensorStatus.usPixelRawResoHeight, 480);
         }},
        {"unknown sensor", [](FixedParas& p) { std::strcpy(p.fix.cSensorID, "VRT734"); },
         [](const GLB_FIXVAR& v) { EXPECT_EQ(v.eSensorType, SENSOR_TYPE_UNKNOWN); }},
        {"gray use case", [](FixedParas& p) { p.fix.eUsecaseID = CORR_USECASE_ID_SF_GRAY_BG; },
         [](const GLB_FIXVAR& v) {
             EXPECT_EQ(v.ucIsHasGray, 1);
             EXPECT_EQ(v.cInGrayId, 4);
             EXPECT_EQ(v.cInBgId[0], 5);
             EXPECT_EQ(v.eArithWorkMode, WORK_MODE_SFREQ);
         }},
        {"no point cloud",
         [](FixedParas& p) { p.fix.eOutBufferType_PointCloud = OIMG_BUFFER_NULL; },
         [](const GLB_FIXVAR& v) { EXPECT_EQ(v.ucEnableCalcPointCloud, 0); }},
        {"point cloud for XYZ depth",
         [](FixedParas& p) {
             p.fix.eOutBufferType_PointCloud = OIMG_BUFFER_NULL;
             p.fix.eOutDepthValueType = DEPTH_VALUE_XYZ;
         },
         [](const GLB_FIXVAR& v) { EXPECT_EQ(v.ucEnableCalcPointCloud, 1); }},
        {"XYZ without a depth image",
         [](FixedParas& p) {
             p.fix.eOutBufferType_PointCloud = OIMG_BUFFER_NULL;
             p.fix.eOutBufferType_Depth = OIMG_BUFFER_NULL;
             p.fix.eOutDepthValueType = DEPTH_VALUE_XYZ;
         },
         [](const GLB_FIXVAR& v) { EXPECT_EQ(v.ucEnableCalcPointCloud, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh record for each row keeps one change from leaking into the next.
        FixedParas p;
        c.change(p);
        GLB_FIXVAR v;
        // Fills the target with a non-zero pattern, so a field that the function forgets to set
        // cannot pass the checks for 0 by chance.
        std::memset(&v, 0x5A, sizeof v);
        unsigned int succ = 0;
        GLB_SetGlbFixVars(&v, &p.fix, &succ, nullptr);
        EXPECT_EQ(v.bInitSuccFlag, 1);
        EXPECT_EQ(v.uiFrameID, 0u);
        EXPECT_EQ(v.ucEnableSubBgPhase, 0);
        EXPECT_EQ(v.bEnableManualOffsetCorr, 0);
        EXPECT_EQ(v.bLoadCaliParasSuccFlag, 0);
        EXPECT_EQ(v.bThisWorkStatusChanged, 0);
        c.expect(v);
    }
}

TEST(FixVars, UnitsOfDepthOnlyWithTheCalibrationMaximum) {
    FixedParas p;
    GLB_FIXVAR v{};
    GLB_SetGlbFixVars(&v, &p.fix, nullptr, nullptr);
    // A leftover value that the next call has to clear, since no maximum frequency from a
    // calibration is known yet.
    v.fThisUnitOfDepthMM[0] = 7.0f;
    GLB_InitGlbFixVars_Result(&v, &p.fix);
    EXPECT_EQ(v.fThisUnitOfDepthMM[0], 0.0f);

    v.bMaxFreqLoadFromCaliParas = 1;
    v.iMaxFreqFromCali = 2400;
    // Must run before the result step, which derives the depth units from the real frequencies set
    // here.
    GLB_InitGlbFixVars_ModFreqs(&v, v.iMaxFreqFromCali, 1);
    GLB_InitGlbFixVars_Result(&v, &p.fix);
    EXPECT_EQ(v.fModFreqsRealMHZ[0], 100.0f);
    EXPECT_EQ(v.fModFreqsRealMHZ[1], 80.0f);
    EXPECT_EQ(v.ucFusionBaseFreqID, 0);
    // For 100 MHz this is about 1500 mm / 30000 = 0.05 mm per step, for 80 MHz about 1875 / 30000
    // = 0.0625. The comparison is exact, so the cast to float has to stand between the two
    // divisions as written.
    EXPECT_EQ(v.fThisUnitOfDepthMM[0], static_cast<float>(150000.0071246177 / 100.0) / 30000.0f);
    EXPECT_EQ(v.fThisUnitOfDepthMM[1], static_cast<float>(150000.0071246177 / 80.0) / 30000.0f);
}

namespace {

// The fixed variables and records GLB_AllocateGlbDynBuffers reads, for one use case.
struct DynFixture {
    FixedParas p;
    GLB_FIXVAR v{};
    // All null, which means that the caller has no output images and temporary ones are needed in
    // their place.
    GLB_OUTDATAS own{};
    GLB_BUFFERS h{};
    GLB_DYN_BUFFERS d{};
    unsigned int succ = 0;

    // The change has to be applied before the fixed variables are filled, because they are derived
    // from the record.
    explicit DynFixture(std::function<void(FixedParas&)> change = {}) {
        if (change) change(p);
        GLB_SetGlbFixVars(&v, &p.fix, nullptr, nullptr);
        h.pstGlbFixVars = &v;
        h.pstGlbOutDatas = &own;
    }
    // Kept apart from the constructor so that a test can still edit the fixed variables before the
    // images are sized.
    void Allocate() { GLB_AllocateGlbDynBuffers(&d, &h, &succ, nullptr); }
    ~DynFixture() { GLB_CleanUpGlbDynBuffers(&d); }
};

}  // namespace

TEST(DynBuffers, LensWorkImageBorrowsOrOwns) {
    {
        // No own point cloud but one is needed: the temporary point cloud is borrowed.
        DynFixture f;
        f.Allocate();
        ASSERT_NE(f.d.pcPointCloudTemp, nullptr);
        EXPECT_EQ(f.d.pusLENTempImg, reinterpret_cast<uint16_t*>(f.d.pcPointCloudTemp));
        EXPECT_EQ(f.d.bAllocate_LENTempImg, 0);
        // With no output images in the handle, the temporary ones appear; RoundTrip shows the
        // opposite case.
        EXPECT_NE(f.d.pusAmpTemp, nullptr);
        EXPECT_NE(f.d.pucFlagTemp, nullptr);
        EXPECT_NE(f.d.pucConfidenceTemp, nullptr);
    }
    {
        // A gray use case has no per-frequency images: the lens image is its own, and freed.
        DynFixture f([](FixedParas& p) {
            p.fix.eUsecaseID = CORR_USECASE_ID_GRAY;
            p.fix.eOutBufferType_PointCloud = OIMG_BUFFER_NULL;
        });
        f.Allocate();
        EXPECT_EQ(f.succ, 0u);
        EXPECT_EQ(f.d.piDepths[0], nullptr);
        EXPECT_EQ(f.d.piFPPNX2LUTOfCaliWidth[0], nullptr);
        ASSERT_NE(f.d.pusLENTempImg, nullptr);
        // Set to 1 because nothing could be borrowed; cleanup uses it to decide whether this image
        // is freed.
        EXPECT_EQ(f.d.bAllocate_LENTempImg, 1);
        f.d.pusLENTempImg[640 * 480 - 1] = 1;
    }
    {
        // Point cloud with four floats per pixel.
        DynFixture f([](FixedParas& p) { p.fix.eOutPointCloudType = PC_TYPE_DEPTH_POINT_CLOUD; });
        f.Allocate();
        ASSERT_NE(f.d.pcPointCloudTemp, nullptr);
        // Four floats are 16 bytes, so this writes the last of 640 * 480 * 16 = 4915200 bytes. A
        // buffer sized for 12 bytes per pixel would be overrun, which a memory checker reports.
        f.d.pcPointCloudTemp[640 * 480 * 16 - 1] = 1;
    }
}

// The raw row maps of an odd calibration height get one entry more than the height, which
// two-row binning of all rows uses; the built map names no row outside the calibration.
TEST(DynBuffers, CalibrationSizedMapsHoldTwoRowBinningOfAnOddHeight) {
    DynFixture f([](FixedParas& p) {
        p.fix.usOutImgWidth = 320;
        p.fix.ePixelBinningMode = CORR_PIXEL_BINNING_2x2;
    });
    // The constructor's fill sets this flag to 0, so it has to be raised afterwards and before
    // Allocate, which creates the calibration-sized maps only when it is set.
    f.v.bLoadCaliParasSuccFlag = 1;
    f.v.stCaliSensorStatus.usCaliWidth = 640;
    f.v.stCaliSensorStatus.usCaliHeight = 479;
    // 240 output rows of two raw rows each ask for 480 rows, one more than the calibration has.
    f.v.usOutHeight = 240;
    f.v.eCaliCorrPixelMode = CALI_FULL_OFF_ONLY;
    f.Allocate();
    ASSERT_NE(f.d.piYMapLUTOfCaliHeight, nullptr);
    ASSERT_NE(f.d.pfLENTempArrayOfCaliHeight[1], nullptr);
    ASSERT_NE(f.d.piFPPNY3LUTOfCaliHeight[1], nullptr);
    f.d.piFPPNY3LUTOfCaliHeight[1][478] = 1;  // calibration-sized, not 480
    COOR_MAP map{};
    // The map calculation reaches the work images through the handle, and the fixture leaves this
    // link null.
    f.h.pstGlbDynBuffers = &f.d;
    ASSERT_EQ(GLB_CalcOut2CaliCoorMap(&f.h, &f.v, &map), 1);
    EXPECT_EQ(map.iRoiYMapUnitLen, 240);
    EXPECT_EQ(map.iRoiYMapTimes, 2);
    for (int i = 0; i < 480; ++i) {
        EXPECT_GE(map.iRoiYMapLUT[i], 0);
        EXPECT_LT(map.iRoiYMapLUT[i], 479) << i;
    }
    // The map holds two runs of 240 entries. Entry 239 ends the first run at row 2 * 239 = 478,
    // the last valid one. Entry 479 ends the second run, where 2 * 239 + 1 = 479 would lie
    // outside, so it must be 478 too.
    EXPECT_EQ(map.iRoiYMapLUT[239], 478);
    EXPECT_EQ(map.iRoiYMapLUT[479], 478);
}
