// On-demand module buffers and the shared work planes of a handle, with scripted modules in
// place of the filters.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "postproc/filters/local_base.h"
#include "handle.h"
#include "pp_modules.h"
#include "imgproc/median_filter.h"
#include "base/team_size.h"

using namespace NAMESPACE_PP;

namespace {

// Checks when a handle hands per-image buffers to its modules and takes them back, and whether its
// shared work planes are large enough. The ModuleBuffers tests build a handle from a fake table
// whose functions count their calls in each block. They store a parameter set, reconcile the
// buffers, then read counts, pointers and byte totals. The WorkPlanes tests use the real modules
// and write to or filter through the planes.
constexpr int kW = 40, kH = 30;

struct FakeVars {
    int unused;
};

// A module block as the real ones look: the common head, then its own buffers.
struct FakeBlock {
    // First member, so the address of the block is also the address of its head.
    Module_Buffer_Head head;
    FakeVars vars;
    uint16_t* image;  // per-image buffer
    int allocations, resets, initCalls;
    int lastW, lastH;
};

// One-shot switch: the next FakeAllocateDyn fails and clears it, so a retry succeeds without help
// from the test.
bool gFailNextDyn = false;

// Sets neither counters nor the image pointer; tests that expect zero counts rely on PP_New
// returning a cleared block.
void* FakeAllocateFix() {
    auto* b = PP_New<FakeBlock>();
    if (b == nullptr) return nullptr;
    // Points into the block itself, so the variables need no release of their own.
    b->head.pstGlbVars = &b->vars;
    b->head.uiFixBufferBytes = sizeof(FakeBlock);
    return b;
}
void FakeInit(void* block) {
    ++static_cast<FakeBlock*>(block)->initCalls;
}
bool FakeAllocateDyn(void* block, int w, int h, GLB_DYN_BUFFERS*) {
    auto* b = static_cast<FakeBlock*>(block);
    // Counted before the outcome is known, so a failed attempt counts too.
    ++b->allocations;
    b->lastW = w;
    b->lastH = h;
    if (gFailNextDyn) {
        gFailNextDyn = false;
        return false;
    }
    b->image = static_cast<uint16_t*>(PP_Calloc(sizeof(uint16_t) * w * h));
    if (b->image == nullptr) return false;
    // Adds rather than assigns, 40 x 30 x 2 = 2400 bytes here; FakeReleaseDyn has to zero it or a
    // second allocation would count double.
    b->head.uiDynBufferBytes += sizeof(uint16_t) * w * h;
    return true;
}
void FakeReset(void* block) {
    ++static_cast<FakeBlock*>(block)->resets;
}
// Frees only the image and keeps the block with its counters, which is why a test can follow one
// block through several configurations.
void FakeReleaseDyn(void** block) {
    auto* b = static_cast<FakeBlock*>(*block);
    PP_Free(b->image);
    b->head.uiDynBufferBytes = 0;
}
void FakeReleaseAll(void** block) {
    // After a failed creation a block may never have been allocated.
    if (*block == nullptr) return;
    // The image goes first, since its only pointer lives in the block freed below.
    FakeReleaseDyn(block);
    auto* b = static_cast<FakeBlock*>(*block);
    PP_Free(b);
    *block = nullptr;
}

// Filled by position, so the order must match the fields of Module_Operations.
const Module_Operations kFake = {FakeAllocateFix, FakeInit,       FakeAllocateDyn,
                                 FakeReset,       FakeReleaseDyn, FakeReleaseAll};

// A module is named by its built-in record; the fake table keeps each record's handle field and
// rules and swaps its life cycle for the scripted one (diagnostics stays real).
using ModuleId = const PpModule*;
const ModuleId MOD_BF = PP_FindModule(&GLB_BUFFERS::pGlbBuffer_BF);
const ModuleId MOD_MF = PP_FindModule(&GLB_BUFFERS::pGlbBuffer_MF);
const ModuleId MOD_FIR = PP_FindModule(&GLB_BUFFERS::pGlbBuffer_FIR);
const ModuleId MOD_NLM = PP_FindModule(&GLB_BUFFERS::pGlbBuffer_NLM);
const ModuleId MOD_RDO = PP_FindModule(&GLB_BUFFERS::pGlbBuffer_RDO);
const ModuleId MOD_CC = PP_FindModule(&GLB_BUFFERS::pGlbBuffer_CC);
const ModuleId MOD_CPC = PP_FindModule(&GLB_BUFFERS::pGlbBuffer_CPC);
const ModuleId MOD_GM = PP_FindModule(&GLB_BUFFERS::pGlbBuffer_GM);
const ModuleId MOD_DBG = PP_FindModule(&GLB_BUFFERS::pGlbBuffer_DBG);

bool GLB_IsModuleUsed(ModuleId id, const PP_DYNPARA& p) {
    return qo_pp::GLB_IsModuleUsed(*id, p);
}

// The list points into this object's own records, so a copied table would still refer to the
// original; Handle keeps it as a member for as long as the handle lives.
struct FakeTable {
    PpModule records[kMaxModules];
    const PpModule* list[kMaxModules];
    FakeTable() {
        int i = 0;
        for (const PpModule* m : PP_Modules()) {
            records[i] = *m;
            if (m != MOD_DBG) records[i].ops = &kFake;
            list[i] = &records[i];
            ++i;
        }
    }
    PpModuleList Modules() const { return {list, PP_Modules().count}; }
};

struct Handle {
    FakeTable table;
    unsigned int init = 0;
    // Uses table and init, so it must stay declared after both. The destructor body runs before
    // the members are destroyed, so the table still exists during the release.
    GLB_BUFFERS* glb = PRE_CreateHandle(&init, kW, kH, table.Modules(), 0, nullptr);
    ~Handle() { GLB_ReleaseHandle(glb); }

    FakeBlock& Block(ModuleId id) { return *static_cast<FakeBlock*>(GLB_ModuleBlock(*glb, *id)); }
    // What qotppSetDynamicConfig does with a checked parameter set.
    unsigned int Configure(const PP_DYNPARA& p) {
        // Stored without any check, so tests must pass parameters that are already valid.
        glb->pstGlbFixVars->stDynParas = p;
        return GLB_ReconcileModuleBuffers(*glb, nullptr);
    }
    // What a run leaves behind for the next configuration.
    void Frame() { glb->pstGlbFixVars->stDynParasLastFrm = glb->pstGlbFixVars->stDynParas; }
};

// Builds a set that uses just the given on-demand module, with both its level and its method set
// where it has a method. Another module, such as MOD_CC, gets the all-zero set.
PP_DYNPARA With(ModuleId id) {
    PP_DYNPARA p{};
    if (id == MOD_NLM) {
        p.eSDenoiseLvl_Gray = PP_DENOISE_LEVEL_1;
        p.eSDenoiseMethod_Gray = PP_SDENOISE_METHOD_NLM;
    } else if (id == MOD_BF) {
        p.eSDenoiseLvl_Depth = PP_DENOISE_LEVEL_2;
        p.eSDenoiseMethod_Depth = PP_SDENOISE_METHOD_BF;
    } else if (id == MOD_FIR) {
        p.eTDenoiseLvl_Depth = PP_DENOISE_LEVEL_3;
        p.eTDenoiseMethod_Depth = PP_TDENOISE_METHOD_FIR;
    } else if (id == MOD_MF) {
        p.eTDenoiseLvl_Gray = PP_DENOISE_LEVEL_5;
        p.eTDenoiseMethod_Gray = PP_TDENOISE_METHOD_MF;
    } else if (id == MOD_RDO) {
        p.eRDOLvl = PP_DENOISE_LEVEL_1;
    } else if (id == MOD_CPC) {
        p.ucEnableOutPointCloud = 1;
    }
    return p;
}

const ModuleId kOnDemand[] = {MOD_NLM, MOD_BF, MOD_FIR, MOD_MF, MOD_RDO, MOD_CPC};

}  // namespace

TEST(ModuleBuffers, InitGivesPerImageBuffersOnlyToTheAlwaysOnModules) {
    Handle h;
    ASSERT_NE(h.glb, nullptr);
    EXPECT_EQ(h.init, 0u);
    for (ModuleId id : {MOD_CC, MOD_GM}) {
        EXPECT_EQ(h.Block(id).allocations, 1) << id->name;
        EXPECT_EQ(h.Block(id).lastW, kW);
    }
    for (ModuleId id : kOnDemand) EXPECT_EQ(h.Block(id).allocations, 0) << id->name;
    // Unlike MOD_BF, whose fixed part is initialised at creation even though it has no image
    // buffer yet.
    EXPECT_EQ(h.Block(MOD_CPC).initCalls, 0) << "point cloud off at init";
    EXPECT_EQ(h.Block(MOD_BF).initCalls, 1);
}

TEST(ModuleBuffers, UseRuleOfEachModule) {
    for (ModuleId id : kOnDemand) {
        for (ModuleId other : kOnDemand) {
            // All 36 pairs are tried: the rule must hold on the diagonal and fail for the other
            // 30.
            EXPECT_EQ(GLB_IsModuleUsed(other, With(id)), other == id) << id->name << " " << other->name;
        }
    }
    PP_DYNPARA p = With(MOD_BF);
    // The method still says BF, so only the level can switch the module off; a test for non-zero
    // would wrongly keep it on.
    p.eSDenoiseLvl_Depth = PP_DENOISE_LEVEL(-1);
    EXPECT_FALSE(GLB_IsModuleUsed(MOD_BF, p)) << "a negative level is off";
}

// Regression: the decision used to compare with the last frame's parameters, so "with, frame,
// without, with" left the module without buffers.
TEST(ModuleBuffers, DecisionFollowsWhatIsHeldNotTheLastFrame) {
    for (ModuleId id : kOnDemand) {
        SCOPED_TRACE(id->name);
        Handle h;
        // Stays valid throughout, because reconciling frees the image and not the block.
        FakeBlock& b = h.Block(id);
        EXPECT_EQ(h.Configure(With(id)), 0u);
        h.Frame();
        h.Configure(PP_DYNPARA{});
        EXPECT_EQ(b.image, nullptr);
        h.Configure(With(id));
        EXPECT_NE(b.image, nullptr);
        EXPECT_EQ(b.allocations, 2);
        EXPECT_EQ(b.resets, 2) << "tables and histories restart with fresh buffers";
        // Two configurations using it without a frame between: one allocation.
        h.Configure(With(id));
        EXPECT_EQ(b.allocations, 2);
        EXPECT_EQ(b.lastW, kW);
        EXPECT_EQ(b.lastH, kH);
    }
}

TEST(ModuleBuffers, ByteCountersReturnToTheirStart) {
    Handle h;
    // Taken as a baseline because the always-on modules already hold buffers.
    const uint32_t start = h.glb->uiDynBufferBytes;
    // BF, MF, RDO and CPC at once.
    PP_DYNPARA all = With(MOD_BF);
    all.eTDenoiseLvl_Gray = PP_DENOISE_LEVEL_1;
    all.eTDenoiseMethod_Gray = PP_TDENOISE_METHOD_MF;
    all.eRDOLvl = PP_DENOISE_LEVEL_2;
    all.ucEnableOutPointCloud = 1;
    // Covers growing from nothing, dropping everything, and swapping four modules for one. With
    // 2400 bytes per module the total is start + 9600 for the full set and start + 2400 for NLM.
    const PP_DYNPARA sequence[] = {all, PP_DYNPARA{}, all, With(MOD_NLM), all, PP_DYNPARA{}};
    for (const PP_DYNPARA& p : sequence) {
        h.Configure(p);
        uint32_t expected = start;
        for (ModuleId id : kOnDemand) {
            if (GLB_IsModuleUsed(id, p)) expected += sizeof(uint16_t) * kW * kH;
        }
        EXPECT_EQ(h.glb->uiDynBufferBytes, expected);
        h.Frame();
    }
    EXPECT_EQ(h.glb->uiDynBufferBytes, start);
}

TEST(ModuleBuffers, AFailedAllocationIsReportedAndRetried) {
    Handle h;
    const uint32_t start = h.glb->uiDynBufferBytes;
    gFailNextDyn = true;
    EXPECT_EQ(h.Configure(With(MOD_FIR)),
              static_cast<unsigned int>(PP_ARITH_FAIL_ALLOCATE_DYN_BUFFER));
    EXPECT_EQ(h.glb->uiDynBufferBytes, start);
    // The failed module must count as holding nothing, otherwise the same parameters given again
    // would not trigger a new attempt.
    EXPECT_FALSE(GLB_HoldsDynBuffers(*h.glb, *MOD_FIR));
    EXPECT_EQ(h.Configure(With(MOD_FIR)), 0u);
    EXPECT_NE(h.Block(MOD_FIR).image, nullptr);
}

TEST(ModuleBuffers, FailureInjectionInTheModulesReleasesEverything) {
    // Fails allocation 0, then 1, and so on, until creation finishes without reaching the failing
    // one.
    for (long k = 0;; ++k) {
        PP_FailAllocationAfter(k);
        Handle h;
        const bool fired = !PP_AllocationFailurePending();
        // Disarmed before configuring, so only allocations made during creation are hit.
        PP_FailAllocationAfter(-1);
        if (!fired) break;
        EXPECT_EQ(h.init, 0x2u) << k;
        // An early failure leaves no handle or no fixed variables to store into. Otherwise even a
        // partly built handle must survive a configuration.
        if (h.glb != nullptr && h.glb->pstGlbFixVars != nullptr) h.Configure(With(MOD_NLM));
    }
}

// Regression: planes sized W x H could not hold the table and window buffers of the largest
// window on small images.
TEST(WorkPlanes, HoldTheWorstWindowOnSmallImagesAndTheImageOnLargeOnes) {
    // The per-worker part of two planes grows with the team, so the expected minimum depends on
    // the machine.
    const int team = qo::TeamSize();
    struct Size {
        int w, h;
    } sizes[] = {{1, 1}, {4, 3}, {21, 21}, {640, 480}};
    for (const Size& s : sizes) {
        SCOPED_TRACE(::testing::Message() << s.w << " x " << s.h);
        unsigned int init = 0;
        GLB_BUFFERS* glb = PRE_CreateHandle(&init, s.w, s.h, PP_Modules(), 0, nullptr);
        ASSERT_NE(glb, nullptr);
        const GLB_DYN_BUFFERS& d = *glb->pstGlbDynBuffers;
        const Global_Dynamic_Buffer_Bytes image = GLB_DynBufferBytes(s.w, s.h);
        EXPECT_GE(d.stBytes.pucConfidenceTemp,
                  std::max<std::size_t>(image.pucConfidenceTemp, 4 * 441));
        EXPECT_GE(d.stBytes.pcPointCloudTemp,
                  std::max<std::size_t>(image.pcPointCloudTemp, std::size_t(2 * 9 * 441) * team));
        // With a team of 4 the floor is 1764 + 7938 x 4 = 33516 bytes, even for a 1 x 1 image.
        EXPECT_GE(d.stBytes.pusTemp,
                  std::max<std::size_t>(image.pusTemp, 4 * 441 + std::size_t(2 * 9 * 441) * team));
        // These two planes have no such floor and follow the image size exactly.
        EXPECT_EQ(d.stBytes.pusExpandImgTemp, image.pusExpandImgTemp);
        EXPECT_EQ(d.stBytes.pusDepth, image.pusDepth);
        // Writing every byte the record claims stays inside the allocations (ASan).
        std::memset(d.pucConfidenceTemp, 1, d.stBytes.pucConfidenceTemp);
        std::memset(d.pcPointCloudTemp, 1, d.stBytes.pcPointCloudTemp);
        std::memset(d.pusTemp, 1, d.stBytes.pusTemp);
        std::memset(d.pusExpandImgTemp, 1, d.stBytes.pusExpandImgTemp);
        std::memset(d.pucExpandFlagTemp, 1, d.stBytes.pucExpandFlagTemp);
        GLB_ReleaseHandle(glb);
    }
}

// Regression: the median window plane existed only with the point cloud on at init, so the
// spatial median of the shared planes silently did nothing.
TEST(WorkPlanes, SpatialMedianRunsOnTheHandlesPlanes) {
    unsigned int init = 0;
    GLB_BUFFERS* glb = PRE_CreateHandle(&init, kW, kH, PP_Modules(), 0, nullptr);
    ASSERT_NE(glb, nullptr);
    ASSERT_NE(glb->pstGlbDynBuffers->pcPointCloudTemp, nullptr);
    std::vector<uint16_t> image(kW * kH);
    // 7919 and 4001 share no factor and there are 1200 pixels, so all values differ and neighbours
    // are scattered; the median has to change the image.
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint16_t>((i * 7919) % 4001);
    std::vector<uint16_t> reference = image;
    // Right and bottom are inclusive, hence the minus one.
    const RECT16S whole{0, 0, kW - 1, kH - 1};
    IF_ImageMedianFilter(reference.data(), kW, kH, whole, 5, 5);
    const std::vector<uint16_t> before = image;
    const GLB_DYN_BUFFERS& d = *glb->pstGlbDynBuffers;
    const IF_MEDIAN_SCRATCH scratch = GLB_MedianScratch(d);
    IF_ImageMedianFilter_PP(image.data(), &scratch, kW, kH, whole, 5, 5);
    // Without this, two filters that both did nothing would pass the comparison below.
    EXPECT_NE(image, before);
    EXPECT_EQ(image, reference);
    GLB_ReleaseHandle(glb);
}
