#include "platform/process/parallel_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qel {
namespace {

// Every round of a pool runs each of its items once, and a slot is the same thread in every
// round: what a thread keeps (its kept HTTP connection) serves all the rounds of a pass.
TEST(JobPoolTest, RoundsRunEveryItemOnceOnTheSameThreadsPerSlot) {
    JobPool pool(4);
    std::mutex mutex;
    std::map<int, std::thread::id> threadOfSlot;
    for (const size_t count : {size_t{50}, size_t{3}, size_t{0}, size_t{1}, size_t{200}}) {
        std::vector<std::atomic<int>> runs(count);
        pool.run(count, [&](size_t index, int slot) {
            ++runs[index];
            std::lock_guard lock(mutex);
            const auto known = threadOfSlot.emplace(slot, std::this_thread::get_id()).first;
            EXPECT_EQ(known->second, std::this_thread::get_id()) << "slot " << slot;
            EXPECT_GE(slot, 0);
            EXPECT_LT(slot, 4);
        });
        for (size_t index = 0; index < count; ++index) EXPECT_EQ(runs[index], 1) << "item " << index;
    }
    EXPECT_EQ(threadOfSlot.at(0), std::this_thread::get_id());
}

// A failure of an item is thrown again by its round, after the started items ended; the pool
// goes on serving the next round. runJobs keeps the same rule.
TEST(JobPoolTest, AFailureEndsItsRoundOnlyAndIsThrownAgain) {
    JobPool pool(3);
    EXPECT_THROW(pool.run(100,
                          [&](size_t index, int) {
                              if (index == 5) throw std::runtime_error("item 5 failed");
                          }),
                 std::runtime_error);
    std::atomic<int> next{0};
    pool.run(20, [&](size_t, int) { ++next; });
    EXPECT_EQ(next.load(), 20);
    EXPECT_THROW(runJobs(10, 2, [](size_t index, int) {
                     if (index == 0) throw std::runtime_error("first item failed");
                 }),
                 std::runtime_error);
}

}  // namespace
}  // namespace qel
