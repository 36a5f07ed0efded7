// The exported calls of the post-processing library, through the C interface only.
#include "qo_postproc.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "postproc/filters/local_base.h"
#include "diagnostics.h"
#include "handle.h"
#include "temp_workdir.h"

using namespace NAMESPACE_PP;

namespace {

// Drives the library through its exported calls, normally init, configure, run and release, and
// checks what each leaves behind: status words, stored parameters, pixels and log files. A
// non-zero succ word means the call was refused, while the abnormal word reports input that was
// corrected or skipped. Small helpers make the calls and return both words. Some tests also look
// inside the handle, which the C interface treats as opaque. The last tests cover the timing
// statistics and the record layouts.
constexpr int kW = 32, kH = 24;

struct Words {
    // Seeded with non-zero values, so a call that never writes its words cannot pass for a
    // success.
    unsigned int succ = 0xDEAD, abnormal = 0xBEEF;
};

// For tests that need a working handle; the caller owns it and must pass it to qotppRelease.
void* Init(unsigned char log = 0, unsigned char cost = 0, int w = kW, int h = kH) {
    unsigned int init = 0xFFFF;
    void* h0 = qotppInit(&init, w, h, log, cost);
    EXPECT_EQ(init, 0u);
    return h0;
}

// The size arguments can differ from those of Init, which one test uses to claim a larger image
// than the handle was made for.
Words Configure(void* h, PP_DYNPARA* p, int w = kW, int hh = kH, unsigned char log = 0) {
    Words r;
    qotppSetDynamicConfig(h, p, w, hh, &r.succ, &r.abnormal, log);
    return r;
}

Words RunFrame(void* h, PP_DATAS* d, unsigned char log = 0) {
    Words r;
    qotppRunPostProcess(h, d, &r.succ, &r.abnormal, log);
    return r;
}

// "<prefix>" followed by six digits.
bool IsVersion(const std::string& text, const std::string& prefix) {
    // The length is checked first, so the loop below sees exactly six characters after the prefix.
    if (text.size() != prefix.size() + 6 || text.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    for (std::size_t i = prefix.size(); i < text.size(); ++i) {
        // The cast matters: isdigit is undefined for a negative char.
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

// Looks behind the opaque pointer. The handle must have its fixed variables, and the reference
// dies with the release.
const GLB_FIXVAR& Fix(void* h) {
    return *static_cast<GLB_BUFFERS*>(h)->pstGlbFixVars;
}

// Owns the pixels and the descriptors that point at them. The pointers lead into this same object,
// so a Frame must not be copied: the copy would still describe the original's images.
struct Frame {
    std::vector<uint16_t> depth, gray;
    PP_IMG depthImg{}, grayImg{};
    PP_DATAS datas{};
    explicit Frame(int w = kW, int h = kH)
        : depth(std::size_t(w) * h, 1000), gray(std::size_t(w) * h, 77) {
        depthImg.pcBuffer = reinterpret_cast<char*>(depth.data());
        depthImg.usWidth = static_cast<uint16_t>(w);
        depthImg.usHeight = static_cast<uint16_t>(h);
        depthImg.eInDataType = depthImg.eOutDataType = OIMG_DTYPE_UINT16;
        depthImg.stInfo.stDepthInfo.fUnitOfDepthMM = 1.0f;
        // Copies size, types and unit in one go, so it has to follow the depth settings; the
        // buffer pointer is then replaced, or both images would share the depth pixels.
        grayImg = depthImg;
        grayImg.pcBuffer = reinterpret_cast<char*>(gray.data());
        datas.pstDepth = &depthImg;
        datas.pstGray = &grayImg;
    }
};

}  // namespace

TEST(PostProcApi, RefusesNullCopiedAndUnsetHandles) {
    void* h = Init();
    PP_DYNPARA p{};
    Frame f;
    EXPECT_EQ(Configure(nullptr, &p).succ, 0x1u);
    EXPECT_EQ(RunFrame(nullptr, &f.datas).succ, 0x1u);

    // A handle copied to another address is refused with bits 1 and 4, and cannot be released
    // through (its pointers are the original's).
    alignas(GLB_BUFFERS) unsigned char copy[sizeof(GLB_BUFFERS)];
    std::memcpy(copy, h, sizeof copy);
    EXPECT_EQ(Configure(copy, &p).succ, 0x5u);
    EXPECT_EQ(RunFrame(copy, &f.datas).succ, 0x5u);
    void* copyPtr = copy;
    qotppRelease(&copyPtr, 0);
    // A release that took effect would have cleared the pointer. The refusal also keeps the
    // buffers alive for the rest of the test, which still uses h.
    EXPECT_EQ(copyPtr, static_cast<void*>(copy));

    // A handle whose fixed variables do not say "initialised" is refused with bit 16.
    auto* glb = static_cast<GLB_BUFFERS*>(h);
    glb->pstGlbFixVars->bInitSuccFlag = 0;
    EXPECT_EQ(Configure(h, &p).succ, 0x10u);
    // Put back so that the next run gets past the handle check and reaches the null frame,
    // reported as 0x20.
    glb->pstGlbFixVars->bInitSuccFlag = 1;

    EXPECT_EQ(RunFrame(h, nullptr).succ, 0x20u);
    // Takes the address of the handle and clears it, which is what makes the second release
    // harmless.
    qotppRelease(&h, 0);
    EXPECT_EQ(h, nullptr);
    qotppRelease(&h, 0);       // already released: nothing
    qotppRelease(nullptr, 0);  // nothing
}

TEST(PostProcApi, NullWordPointersDoNoWork) {
    void* h = Init();
    unsigned int w = 0;
    Frame f;
    // Each call lacks one of its two words, first succ and then abnormal; either one missing is
    // enough to stop the work.
    qotppSetDynamicConfig(h, nullptr, kW, kH, nullptr, &w, 0);
    qotppRunPostProcess(h, &f.datas, &w, nullptr, 0);
    // A run that had started would have raised the frame count.
    EXPECT_EQ(Fix(h).uiArithFrmCnt, 0u);
    EXPECT_EQ(Fix(h).stDynParas.usValidDistMaxMM, 0) << "still the zeroed record of init";
    // Without a word to report in, init creates no handle, so there is nothing to release here.
    EXPECT_EQ(qotppInit(nullptr, kW, kH, 0, 0), nullptr);
    qotppRelease(&h, 0);
}

TEST(PostProcApi, NullRecordStoresDefaultsWithTheFullFrame) {
    void* h = Init();
    const Words r = Configure(h, nullptr);
    // A null record is no error: the call succeeds and only notes 0x1.
    EXPECT_EQ(r.succ, 0u);
    EXPECT_EQ(r.abnormal, 0x1u);
    PP_DYNPARA want{};
    PRE_SetDefaultDynamicParas(&want);
    // The defaults leave the region at zero, which the configuration widens to the whole image,
    // here right 31 and bottom 23.
    want.sXR = kW - 1;
    want.sYB = kH - 1;
    EXPECT_EQ(std::memcmp(&Fix(h).stDynParas, &want, sizeof want), 0);
    qotppRelease(&h, 0);
}

TEST(PostProcApi, StoresACorrectedCopyAndLeavesTheCallersRecord) {
    void* h = Init();
    PP_DYNPARA p{};
    PRE_SetDefaultDynamicParas(&p);
    // Out of range on purpose; the stored copy gets 3 instead.
    p.eRDOLvl = PP_DENOISE_LEVEL(8);
    // Snapshot for proving that corrections go into the handle's copy and never into the caller's
    // record.
    const PP_DYNPARA mine = p;
    const Words r = Configure(h, &p);
    EXPECT_EQ(r.abnormal, 0x2u | 0x40u) << "all-zero region and RDO level";
    EXPECT_EQ(std::memcmp(&p, &mine, sizeof p), 0);
    EXPECT_EQ(Fix(h).stDynParas.eRDOLvl, 3);
    EXPECT_EQ(Fix(h).stDynParas.sXR, kW - 1);
    qotppRelease(&h, 0);
}

// The buffers are made for the init size: another size given to the configuration is
// reported and the region is still checked against the init size.
TEST(PostProcApi, ConfigurationSizeOtherThanInitIsReportedNotUsed) {
    void* h = Init();
    PP_DYNPARA p{};
    PRE_SetDefaultDynamicParas(&p);
    // Right edge 63 fits the claimed width of 64 but not the 32 columns the handle was made for,
    // so it must come back as 31.
    p.sXR = 2 * kW - 1;  // inside the claimed size, outside the buffers
    p.sYB = kH - 1;
    const Words r = Configure(h, &p, 2 * kW, kH);
    EXPECT_EQ(r.succ, 0u);
    // Two separate notes: 0x10000 for the differing size and 0x2 for the corrected region.
    EXPECT_EQ(r.abnormal, 0x10000u | 0x2u);
    EXPECT_EQ(Fix(h).stDynParas.sXR, kW - 1);
    qotppRelease(&h, 0);
}

TEST(PostProcApi, InitRefusesSizesARegionCannotCover) {
    struct Case {
        int w, h;
        // 0x8 blames the width and 0x10 the height; two bad sizes give 0x18. The height 70000 must
        // be judged as an int: cut to 16 bits it would be 4464 and look valid.
        unsigned int bits;
    } cases[] = {{0, kH, 0x8}, {kW, 0, 0x10}, {-5, -5, 0x18}, {32768, kH, 0x8}, {kW, 70000, 0x10}};
    for (const Case& c : cases) {
        unsigned int init = 0;
        EXPECT_EQ(qotppInit(&init, c.w, c.h, 0, 0), nullptr);
        EXPECT_EQ(init, c.bits) << c.w << " x " << c.h;
    }
}

// A frame of the init size runs through the road; a frame larger than the handle's planes is
// refused image by image, and one smaller than them is worked at its own size.
TEST(PostProcApi, RunWorksFramesThatFitTheHandle) {
    void* h = Init();
    Configure(h, nullptr);
    Frame f;
    f.depthImg.stInfo.stDepthInfo.fUnitOfDepthMM = 1.0f;
    Words r = RunFrame(h, &f.datas);
    EXPECT_EQ(r.succ, 0u);
    EXPECT_EQ(r.abnormal, 0u);
    EXPECT_EQ(Fix(h).uiArithFrmCnt, 1u);
    // The run records the parameters it worked with as those of the last frame.
    EXPECT_EQ(std::memcmp(&Fix(h).stDynParasLastFrm, &Fix(h).stDynParas, sizeof(PP_DYNPARA)), 0);

    // One column too wide is enough. Both images are refused, 0x2000 for depth and 0x4000 for
    // gray, with 0x10000 for the size, and no pixel may change.
    Frame big(kW + 1, kH);
    big.depthImg.stInfo.stDepthInfo.fUnitOfDepthMM = 1.0f;
    const std::vector<uint16_t> depthBefore = big.depth, grayBefore = big.gray;
    r = RunFrame(h, &big.datas);
    EXPECT_EQ(r.abnormal, 0x2000u | 0x4000u | 0x10000u);
    EXPECT_EQ(big.depth, depthBefore);
    EXPECT_EQ(big.gray, grayBefore);

    // 27 x 23, smaller in both directions. The missing gray image is noted as 0x4000, but nothing
    // complains about the size.
    Frame small(kW - 5, kH - 1);
    small.depthImg.stInfo.stDepthInfo.fUnitOfDepthMM = 1.0f;
    small.datas.pstGray = nullptr;
    r = RunFrame(h, &small.datas);
    EXPECT_EQ(r.succ, 0u);
    EXPECT_EQ(r.abnormal, 0x4000u);
    qotppRelease(&h, 0);
}

// An image larger than the handle is refused by every step of the road, the gray mapping and
// the per-frame init included: its pixels and its descriptor come back exactly as given, while
// the image beside it that fits is still worked.
TEST(PostProcApi, RefusedImagesComeBackAsGiven) {
    constexpr int kHw = 17, kHh = 13;
    struct Case {
        const char* what;
        int depthW, depthH;  // 0: no depth image
        OUT_IMAGE_DATA_TYPE depthIn;
        int grayW, grayH;
        unsigned int abnormal;
    } cases[] = {
        {"gray one column wider, wanted in 8 bits, no depth", 0, 0, OIMG_DTYPE_UINT16, kHw + 1, kHh,
         0x2000 | 0x4000 | 0x10000},
        {"gray one row taller beside a depth that fits", kHw, kHh, OIMG_DTYPE_UINT16, kHw, kHh + 1, 0x4000 | 0x10000},
        {"DEPTH16 depth without a unit, one column wider", kHw + 1, kHh, OIMG_DTYPE_DEPTH16, kHw, kHh,
         0x2000 | 0x10000},
    };
    void* h = Init(0, 0, kHw, kHh);
    Configure(h, nullptr, kHw, kHh);
    // Builds a descriptor that borrows the pixels of px, so the vector must outlive it and must
    // not be resized.
    const auto image = [](std::vector<uint16_t>& px, int w, int hh, OUT_IMAGE_DATA_TYPE in, OUT_IMAGE_DATA_TYPE out) {
        PP_IMG img{};
        img.pcBuffer = reinterpret_cast<char*>(px.data());
        img.usWidth = static_cast<uint16_t>(w);
        img.usHeight = static_cast<uint16_t>(hh);
        img.eInDataType = in;
        img.eOutDataType = out;
        // A DEPTH16 image starts without a unit because the per-frame init would set it to 1.0; a
        // unit still at 0 afterwards shows that this step skipped the refused image too.
        img.stInfo.stDepthInfo.fUnitOfDepthMM = in == OIMG_DTYPE_DEPTH16 ? 0.0f : 1.0f;
        return img;
    };
    const auto fits = [&](int w, int hh) { return w <= kHw && hh <= kHh; };
    // One handle serves all cases, so a refusal must not spoil the frames that follow.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint16_t> depth(std::size_t(c.depthW) * c.depthH, 1000);
        std::vector<uint16_t> gray(std::size_t(c.grayW) * c.grayH);
        // Values run from 20 up to 1560 for a 17 x 13 image, beyond 8 bits, so a mapping cannot
        // leave the pixels as they were.
        for (std::size_t i = 0; i < gray.size(); ++i) gray[i] = static_cast<uint16_t>(20 + 7 * i);
        PP_IMG depthImg = image(depth, c.depthW, c.depthH, c.depthIn, c.depthIn);
        PP_IMG grayImg = image(gray, c.grayW, c.grayH, OIMG_DTYPE_UINT16, OIMG_DTYPE_UINT8);
        PP_DATAS datas{};
        datas.pstDepth = c.depthW > 0 ? &depthImg : nullptr;
        datas.pstGray = &grayImg;
        const std::vector<uint16_t> depthBefore = depth, grayBefore = gray;
        // Taken right before the run, so that a change to size, type, unit or buffer pointer shows
        // up as well.
        const PP_IMG depthImgBefore = depthImg, grayImgBefore = grayImg;

        const Words r = RunFrame(h, &datas);
        // A refused image does not fail the run; only the abnormal word tells.
        EXPECT_EQ(r.succ, 0u);
        EXPECT_EQ(r.abnormal, c.abnormal);
        if (c.depthW > 0 && !fits(c.depthW, c.depthH)) {
            EXPECT_EQ(depth, depthBefore);
            EXPECT_EQ(std::memcmp(&depthImg, &depthImgBefore, sizeof depthImg), 0) << "descriptor";
        }
        if (fits(c.grayW, c.grayH)) {
            // Reached by the last case alone, where the depth image is too wide and the gray one
            // fits.
            EXPECT_NE(gray, grayBefore) << "a gray image that fits is mapped to 8 bits";
        } else {
            EXPECT_EQ(gray, grayBefore);
            EXPECT_EQ(std::memcmp(&grayImg, &grayImgBefore, sizeof grayImg), 0) << "descriptor";
        }
    }
    qotppRelease(&h, 0);
}

TEST(PostProcApi, PerFrameInitFixesTheDepth16UnitAndClearsOnlyTheGivenLine) {
    void* h = Init();
    Frame f;
    f.depthImg.eInDataType = OIMG_DTYPE_DEPTH16;
    // With DEPTH16 input a unit of 0 is replaced by 1.0 in the caller's own descriptor.
    f.depthImg.stInfo.stDepthInfo.fUnitOfDepthMM = 0.0f;
    // A parameter line shorter than 116 bytes: only its own bytes are cleared.
    std::vector<char> line(200, 'x');
    f.datas.pcParasLn = line.data();
    f.datas.usParasLnBytes = 40;
    // No configuration was made and the words are ignored: the per-frame init must do its part
    // regardless.
    RunFrame(h, &f.datas);
    EXPECT_EQ(f.depthImg.stInfo.stDepthInfo.fUnitOfDepthMM, 1.0f);
    EXPECT_EQ(std::string(line.begin(), line.begin() + 40), std::string(40, '\0'));
    EXPECT_EQ(std::string(line.begin() + 40, line.end()), std::string(160, 'x'));
    // Now longer than the 116 bytes that get cleared, so the last 84 must keep their x. Bytes 40
    // to 115 were still x after the first run, which proves this run cleared them.
    f.datas.usParasLnBytes = 200;
    RunFrame(h, &f.datas);
    EXPECT_EQ(std::string(line.begin(), line.begin() + 116), std::string(116, '\0'));
    EXPECT_EQ(std::string(line.begin() + 116, line.end()), std::string(84, 'x'));
    qotppRelease(&h, 0);
}

TEST(PostProcApi, VersionTextStaysInsideTheCallersBuffer) {
    char buf[64];
    // Filler that makes each byte written by the call visible.
    std::memset(buf, '#', sizeof buf);
    qotppGetVersion(buf);
    const std::string text(buf);
    EXPECT_TRUE(IsVersion(text, "vedazi_TofPostProc_V2.0.5.3_")) << text;
    EXPECT_EQ(text.size(), 34u);
    // The text takes indices 0 to 33 and its terminator 34, so index 35 onwards must still hold
    // the filler.
    for (std::size_t i = text.size() + 1; i < sizeof buf; ++i) ASSERT_EQ(buf[i], '#') << i;
    // Month and day are plausible.
    const int month = std::stoi(text.substr(30, 2)), day = std::stoi(text.substr(32, 2));
    EXPECT_TRUE(month >= 1 && month <= 12);
    EXPECT_TRUE(day >= 1 && day <= 31);
}

TEST(PostProcApi, VersionWithoutBufferWritesItsFile) {
    // Created before the call, because the version file lands in the current directory.
    qo_test::TempWorkDir dir;
    qotppGetVersion(nullptr);
    const std::string text = dir.Read(kVersionFile);
    const std::string head = "\nCurrent dll_TofPostProcess.dll/lib/so/a Version is:\n\n";
    ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
    ASSERT_EQ(text.back(), '\n');
    // Cuts off the heading and the final newline. The text in the file has another prefix than the
    // one written to a buffer.
    EXPECT_TRUE(IsVersion(text.substr(head.size(), text.size() - head.size() - 1),
                          "qoalib_TofPostProc_V2.0.5.3_"))
        << text;
}

TEST(PostProcApi, NothingIsWrittenWithSwitchesAtZero) {
    qo_test::TempWorkDir dir;
    void* h = Init(0, 0);
    Configure(h, nullptr);
    Frame f;
    RunFrame(h, &f.datas);
    // The refusal paths have to stay silent as well, here a null handle with logging off.
    RunFrame(nullptr, &f.datas);
    Configure(nullptr, nullptr);
    qotppRelease(&h, 0);
    qotppRelease(nullptr, 0);
    // Switches other than exactly 1 are off too.
    unsigned int init = 0;
    // 2, 255, 7 and 3 would all count as on in a plain truth test.
    void* h2 = qotppInit(&init, kW, kH, 2, 255);
    Words r;
    qotppSetDynamicConfig(h2, nullptr, kW, kH, &r.succ, &r.abnormal, 7);
    qotppRunPostProcess(h2, &f.datas, &r.succ, &r.abnormal, 2);
    qotppRelease(&h2, 3);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(PostProcApi, LogsOfEachCallHoldOnlyTheLastCall) {
    qo_test::TempWorkDir dir;
    void* h = Init(1, 0);
    const std::string initLog = dir.Read(kInitLog);
    // Searching backwards from position 0 can only match at the start, so this means "begins
    // with".
    EXPECT_EQ(initLog.rfind("\nTof post-processing algorithm is initializing ...\n\n", 0), 0u);
    EXPECT_NE(initLog.find("------ Fixed GlbBufferBytes:"), std::string::npos);
    EXPECT_NE(initLog.find("\n\nInitialization successfully!\n"), std::string::npos);

    PP_DYNPARA p{};
    p.eRDOLvl = PP_DENOISE_LEVEL(9);
    // Leaves a line about level 9 in the log, which the next call has to wipe.
    Configure(h, &p, kW, kH, 1);
    Configure(h, nullptr, kW, kH, 1);
    const std::string dyn = dir.Read(kDynConfigLog);
    EXPECT_EQ(dyn.find("eRDOLvl (9)"), std::string::npos) << "the first call's log was replaced";
    EXPECT_NE(dyn.find("PP_ARITH_ABNORMAL_INVALID_DYNPARA_POINTER"), std::string::npos);
    EXPECT_NE(dyn.find("------ eRDOLvl:                        3\n"), std::string::npos);
    EXPECT_NE(dyn.find("\n\nDynamic parameters set successfully!\n"), std::string::npos);

    Frame f;
    f.datas.pstGray = nullptr;
    Words r;
    qotppRunPostProcess(h, &f.datas, &r.succ, &r.abnormal, 1);
    const std::string run = dir.Read(kRunLog);
    EXPECT_NE(run.find("    ------ Abnormal: the input PP_IMG* pstGray == NULL\n"),
              std::string::npos);
    EXPECT_NE(run.find("\n\nTof post-processing algorithm run successfully!\n"), std::string::npos);

    // A log is written even without a handle, and it replaces that of the successful run.
    qotppRunPostProcess(nullptr, &f.datas, &r.succ, &r.abnormal, 1);
    const std::string bad = dir.Read(kRunLog);
    EXPECT_NE(bad.find("    ------ Error: the input pGlbBuffer == NULL\n"), std::string::npos);
    EXPECT_NE(bad.find("\n\nTof post-processing algorithm run failure!\n"), std::string::npos);

    qotppRelease(&h, 1);
    EXPECT_NE(dir.Read(kReleaseLog).find("\nThe global buffers has been successfully freed!\n"),
              std::string::npos);
    // The two switches are independent: this handle was made with logging on and timing off.
    EXPECT_FALSE(dir.Exists(kRunCostTimeLog));
}

TEST(PostProcApi, CostTimeLogsPrintEveryFrame) {
    qo_test::TempWorkDir dir;
    void* h = Init(0, 1);
    EXPECT_NE(dir.Read(kInitCostTimeLog).find(" Total Cost Time:"), std::string::npos);
    // Init starts this file afresh, so frames of an earlier handle do not show up among the new
    // ones.
    EXPECT_EQ(dir.Read(kRunCostTimeLog), "\nThis file has been reset in qotppInit() !\n");
    Configure(h, nullptr);
    EXPECT_NE(dir.Read(kDynConfigCostTimeLog).find("------ Check Dynamic Parameters:"),
              std::string::npos);
    Frame f;
    RunFrame(h, &f.datas);
    RunFrame(h, &f.datas);
    const std::string run = dir.Read(kRunCostTimeLog);
    EXPECT_NE(run.find("--------------------------------------------- Frame: 2\n"),
              std::string::npos);
    EXPECT_NE(run.find("iCostTime_RunCnt  = 2\n"), std::string::npos);
    // Values start in column 49.
    const std::size_t at = run.find("\n------ PRE_InitEachFrame:");
    ASSERT_NE(at, std::string::npos);
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(run[at + 1 + 48])));
    EXPECT_EQ(run[at + 1 + 47], ' ');
    qotppRelease(&h, 0);
}

// Every allocation of init is made to fail once in turn: each outcome is one the caller can act
// on, and releasing what is left frees everything once (ASan, LSan).
TEST(PostProcApi, FailureInjectionAtEachAllocation) {
    qo_test::TempWorkDir dir;  // cost timing on: its logs stay in here
    int injected = 0;
    // Moves the failing allocation one further each round and ends with the first init that
    // completes before reaching it.
    for (long k = 0;; ++k) {
        unsigned int init = 0;
        PP_FailAllocationAfter(k);
        void* h = qotppInit(&init, kW, kH, 0, 1);
        const bool fired = !PP_AllocationFailurePending();
        // Switched off at once, so the calls below run with working allocations.
        PP_FailAllocationAfter(-1);
        if (!fired) {
            EXPECT_EQ(init, 0u);
            qotppRelease(&h, 0);
            break;
        }
        ++injected;
        SCOPED_TRACE(::testing::Message() << "allocation " << k);
        EXPECT_EQ(init, 0x2u);
        // Depending on where it failed, init returns nothing or a partly built handle that the
        // caller still has to release.
        if (h != nullptr) {
            Words r = Configure(h, nullptr);
            Frame f;
            Words run = RunFrame(h, &f.datas);
            // Without fixed variables the handle is refused like a null one. With them,
            // configuring and running succeed even though init reported a failure.
            if (static_cast<GLB_BUFFERS*>(h)->pstGlbFixVars == nullptr) {
                EXPECT_EQ(r.succ, 0x1u);
                EXPECT_EQ(run.succ, 0x1u);
            } else {
                EXPECT_EQ(r.succ, 0u);
                EXPECT_EQ(run.succ, 0u);
            }
            qotppRelease(&h, 0);
            EXPECT_EQ(h, nullptr);
        }
    }
    // Guards the test itself: if the injection stopped working, the loop would end in its first
    // round and check nothing.
    EXPECT_GE(injected, 10);
}

TEST(CostTimeStatistics, StopAfterTenThousandFramesAndFirstFrameIsEverything) {
    Debug_Global_Variables_Dynamic v{};
    v.stCostTimeRun.fCostTimeMS_Total = 2.0f;
    // Set only to show that this time is left out of the sums, unlike the total.
    v.stCostTimeRun.fCostTimeMS_FlyPointProcess = 9.0f;
    DBG_UpdateRunCostTime(&v);
    EXPECT_EQ(v.stCostTimeRun_Frm1st.fCostTimeMS_Total, 2.0f);
    EXPECT_EQ(v.stCostTimeRun_Min.fCostTimeMS_Total, 2.0f);
    EXPECT_EQ(v.stCostTimeRun_Max.fCostTimeMS_Total, 2.0f);
    EXPECT_EQ(v.stCostTimeRun_Sum.fCostTimeMS_Total, 2.0f);
    EXPECT_EQ(v.stCostTimeRun_Sum.fCostTimeMS_FlyPointProcess, 0.0f) << "not folded";
    // Makes 10001 calls together with the first one. The last is ignored, so the counted totals
    // are one 2.0, one 0.5 and 9998 times 1.0.
    for (uint32_t i = 1; i < 10001; ++i) {
        v.stCostTimeRun.fCostTimeMS_Total = i == 5 ? 0.5f : 1.0f;
        DBG_UpdateRunCostTime(&v);
    }
    EXPECT_EQ(v.uiCostTimeRunCnt, 10000u);
    const auto frozen = v.stCostTimeRun_Sum.fCostTimeMS_Total;
    EXPECT_EQ(v.stCostTimeRun_Min.fCostTimeMS_Total, 0.5f);
    EXPECT_EQ(v.stCostTimeRun_Max.fCostTimeMS_Total, 2.0f);
    // Large enough to move both the sum and the maximum if the frame were still counted.
    v.stCostTimeRun.fCostTimeMS_Total = 100.0f;
    DBG_UpdateRunCostTime(&v);
    EXPECT_EQ(v.uiCostTimeRunCnt, 10000u);
    EXPECT_EQ(v.stCostTimeRun_Sum.fCostTimeMS_Total, frozen);
    EXPECT_EQ(v.stCostTimeRun_Max.fCostTimeMS_Total, 2.0f);
    Debug_CostTimesInfo_RunCorrection mean;
    // A count of zero must give 0 and not a division by zero. The record is not initialised, so
    // the value read next has to come from this call.
    DBG_CalcRunCostTimeMean(&v.stCostTimeRun_Sum, 0, &mean);
    EXPECT_EQ(mean.fCostTimeMS_Total, 0.0f);
    EXPECT_EQ(DBG_CalcTwoValue(DBG_CALC_TYPE_UNKNOWN, 3.0f, 4.0f), 0.0f);
    EXPECT_EQ(DBG_CalcTwoValue(DBG_CALC_TYPE_ADD, 3.0f, 4.0f), 7.0f);
}

TEST(PostProcRecords, LayoutsCallersRelyOn) {
    EXPECT_EQ(sizeof(PostProc_ImageInfo), 48u);
    EXPECT_EQ(sizeof(PostProc_DepthInfo), 48u);
    EXPECT_EQ(sizeof(PP_DENOISE_LEVEL), 4u);
    EXPECT_EQ(offsetof(PP_DYNPARA, ucEnableOutPointCloud), 8u);
    EXPECT_EQ(offsetof(PP_DYNPARA, eTDenoiseLvl_Depth), 12u);
    EXPECT_EQ(offsetof(PP_DYNPARA, usValidDistMinMM) + 2, offsetof(PP_DYNPARA, usValidDistMaxMM));
    // Counted in pointers, so the check holds for 32-bit and 64-bit builds; with 8-byte pointers
    // the offsets are 32 and 64.
    EXPECT_EQ(offsetof(PP_DATAS, pstBg), 4 * sizeof(void*));
    EXPECT_EQ(offsetof(PP_DATAS, pcParasLn), 8 * sizeof(void*));
}
