// Claims on a real shop database (SQLite and PostgreSQL): two holders never hold one name, a
// name given back is free again, the names are those of DatabaseLock, and the calls of a pass's
// jobs run on their threads, each exactly once.
#include "platform/db/lock_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <vector>

#include "platform/db/database_lock.h"
#include "platform/process/parallel_jobs.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

class LockSessionTest : public test::ShopTest {};

TEST_P(LockSessionTest, TwoHoldersNeverHoldOneName) {
    if (shopMissing()) return;
    LockSession first(shop().connectionString());
    LockSession second(shop().connectionString());
    EXPECT_TRUE(first.tryLock("pay:W1"));
    EXPECT_FALSE(first.tryLock("pay:W1")) << "a holder does not take its own name twice";
    EXPECT_FALSE(second.tryLock("pay:W1"));
    EXPECT_TRUE(second.tryLock("pay:W2")) << "other names stay free";
    // DatabaseLock keys its names through lock_keys as well, so its tryTake of a name held here
    // yields no lock.
    EXPECT_FALSE(DatabaseLock::tryTake(shop().connectionString(), "pay:W1").has_value())
        << "a claim excludes the DatabaseLock of the same name";
    first.unlock("pay:W1");
    first.unlock("pay:W9");  // not held: nothing happens
    EXPECT_TRUE(second.tryLock("pay:W1"));
    auto lock = DatabaseLock::tryTake(shop().connectionString(), "pay:W3");
    ASSERT_TRUE(lock.has_value());
    EXPECT_FALSE(first.tryLock("pay:W3")) << "and the other way round";
}

TEST_P(LockSessionTest, AHolderThatEndsGivesEveryNameBack) {
    if (shopMissing()) return;
    LockSession other(shop().connectionString());
    {
        LockSession gone(shop().connectionString());
        ASSERT_TRUE(gone.tryLock("a"));
        ASSERT_TRUE(gone.tryLock("b"));
        EXPECT_FALSE(other.tryLock("a"));
    }
    // By now gone's destructor has run: its advisory locks went back through
    // pg_advisory_unlock_all, and its byte locks went with its closed descriptor.
    EXPECT_TRUE(other.tryLock("a"));
    EXPECT_TRUE(other.tryLock("b"));
}

INSTANTIATE_SHOP_TEST(LockSessionTest);

TEST(ParallelJobsTest, EveryItemRunsOnceOnTheSlotsGiven) {
    // Zero jobs is included here, and the bound below uses max(jobs, 1), so that case still
    // expects only slot 0.
    for (int jobs : {0, 1, 3, 16}) {
        SCOPED_TRACE(jobs);
        std::vector<std::atomic<int>> runs(100);
        std::atomic<int> highestSlot{0};
        runJobs(runs.size(), jobs, [&](size_t index, int slot) {
            ++runs[index];
            // Raises highestSlot to slot without a lock. A failed exchange reloads seen, and the
            // loop ends once seen is at least slot.
            for (int seen = highestSlot; slot > seen && !highestSlot.compare_exchange_weak(seen, slot);) {
            }
        });
        for (const auto& n : runs) EXPECT_EQ(n, 1);
        // Slots must stay below the job count; with 3 jobs, every slot seen is 0, 1 or 2.
        EXPECT_LT(highestSlot, std::max(jobs, 1));
    }
}

TEST(ParallelJobsTest, AFailureStopsTheItemsNotStartedAndIsThrownOnce) {
    std::atomic<int> started{0};
    EXPECT_THROW(runJobs(10000, 4,
                         [&](size_t index, int) {
                             ++started;
                             if (index == 5) throw std::runtime_error("item 5 failed");
                         }),
                 std::runtime_error);
    // The failure at item 5 must stop items not yet started, so fewer than all 10000 start, and
    // EXPECT_THROW sees the exception reach the caller.
    EXPECT_LT(started, 10000);
}

}  // namespace
}  // namespace qel
