// The module records of the post-processing handle and the orders the handle visits them in.
#include <gtest/gtest.h>

#include <set>

#include "pp_modules.h"

using namespace NAMESPACE_PP;

namespace {

// Every block field of the handle, in the order blocks are allocated and released.
constexpr void* GLB_BUFFERS::* kBlocksInOrder[] = {
    &GLB_BUFFERS::pGlbBuffer_BF,  &GLB_BUFFERS::pGlbBuffer_MF,  &GLB_BUFFERS::pGlbBuffer_FIR,
    &GLB_BUFFERS::pGlbBuffer_NLM, &GLB_BUFFERS::pGlbBuffer_RDO, &GLB_BUFFERS::pGlbBuffer_CC,
    &GLB_BUFFERS::pGlbBuffer_CPC, &GLB_BUFFERS::pGlbBuffer_GM,  &GLB_BUFFERS::pGlbBuffer_DBG,
};

// A block field without a record would never be allocated (and every step needing it skipped);
// one listed twice would be freed twice.
TEST(PpModules, EachBlockHasOneRecordThatAllocatesAndReleasesItInTheHandlesOrder) {
    ASSERT_EQ(PP_Modules().count, static_cast<int>(std::size(kBlocksInOrder)));
    int i = 0;
    for (const PpModule* m : PP_Modules()) {
        SCOPED_TRACE(m->name);
        EXPECT_TRUE(m->block == kBlocksInOrder[i++]);
        EXPECT_EQ(PP_FindModule(m->block), m);
        ASSERT_NE(m->ops, nullptr);
        EXPECT_NE(m->ops->AllocateFixGlbBuffers, nullptr);
        EXPECT_NE(m->ops->ReleaseGlbBuffers, nullptr);
        // A module that gives its buffers back between configurations has the step to do it.
        if (m->buffers == PpBuffers::kOnDemand) {
            EXPECT_NE(m->used, nullptr);
            EXPECT_NE(m->ops->ReleaseDynBuffers, nullptr);
        }
    }
}

// A configuration visits only the modules of the reconcile order: an on-demand module missing
// from it would keep the buffers of its first configuration for ever, or never get any.
TEST(PpModules, EveryOnDemandModuleIsReconciledOnceInItsOrder) {
    void* GLB_BUFFERS::* const order[] = {
        &GLB_BUFFERS::pGlbBuffer_NLM, &GLB_BUFFERS::pGlbBuffer_BF,  &GLB_BUFFERS::pGlbBuffer_FIR,
        &GLB_BUFFERS::pGlbBuffer_MF,  &GLB_BUFFERS::pGlbBuffer_RDO, &GLB_BUFFERS::pGlbBuffer_CPC,
    };
    std::set<const PpModule*> seen;
    int i = 0;
    for (const PpModule* m : PP_ModulesInReconcileOrder()) {
        ASSERT_LT(i, static_cast<int>(std::size(order)));
        EXPECT_TRUE(m->block == order[i++]) << m->name;
        EXPECT_EQ(m->buffers, PpBuffers::kOnDemand) << m->name;
        EXPECT_TRUE(seen.insert(m).second) << m->name;
    }
    EXPECT_EQ(i, static_cast<int>(std::size(order)));
    for (const PpModule* m : PP_Modules()) {
        if (m->buffers == PpBuffers::kOnDemand) {
            EXPECT_EQ(seen.count(m), 1u) << m->name;
        }
    }
}

}  // namespace
