#include <gtest/gtest.h>

#include <set>

#include "correction/modules/correction_module.h"
#include "handle_blocks.h"

using namespace NAMESPACE_CORR;

namespace {

// Every module block of the handle has exactly one record, which allocates and releases it: a
// block left out of the table would never be freed, one listed twice freed twice.
TEST(ModuleTable, EachModuleBlockHasOneRecordThatAllocatesAndReleasesIt) {
    const auto& blocks = qo_test::kModuleBlocks;
    std::set<const CorrModule*> records;
    for (auto block : blocks) {
        const CorrModule* m = CORR_FindModule(block);
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(m->block == block);
        EXPECT_NE(m->allocateFix, nullptr) << m->name;
        EXPECT_NE(m->release, nullptr) << m->name;
        EXPECT_NE(m->wanted, nullptr) << m->name;
        records.insert(m);
    }
    EXPECT_EQ(records.size(), std::size(blocks));
    int listed = 0;
    for (const CorrModule* m : CORR_Modules()) {
        EXPECT_EQ(records.count(m), 1u) << m->name;
        ++listed;
    }
    EXPECT_EQ(listed, static_cast<int>(std::size(blocks)));
}

// The once-step order calls each module's step without a test: every module in it has one, and
// is a module of the table, listed once.
TEST(ModuleTable, EveryModuleInTheOnceStepOrderHasItsStep) {
    std::set<const CorrModule*> seen;
    for (const CorrModule* m : CORR_ModulesInPrepareOrder()) {
        EXPECT_NE(m->prepare, nullptr) << m->name;
        EXPECT_EQ(CORR_FindModule(m->block), m) << m->name;
        EXPECT_TRUE(seen.insert(m).second) << m->name;
    }
    for (const CorrModule* m : CORR_Modules()) {
        if (m->prepare != nullptr) EXPECT_EQ(seen.count(m), 1u) << m->name << " has a once step but no place";
    }
}

}  // namespace
