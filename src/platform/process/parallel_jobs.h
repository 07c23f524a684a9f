// Running the items of a pass up to N at a time: a pass whose items wait on another system
// (the payment gateway, the backend ERP, a buyer's endpoint) hands each item's call to one of
// `jobs` threads and goes on with the results in its own thread.
//
// Rules:
// - runJobs(count, jobs, work) calls work(index, slot) once for every index below `count`;
//   `slot` (below `jobs`) names the thread, so that work can keep per-thread objects in a vector
//   indexed by it. It returns when every item is done.
// - Items start in index order; they may end in any order.
// - A failure thrown by an item is caught, the items not yet started are not started, and the
//   first failure is thrown again by runJobs once the started ones are done.
// - jobs below 1 counts as 1; with one job (or one item) everything runs on the calling thread.
// - A pass that runs many rounds keeps one JobPool for them: its threads (and what each keeps,
//   such as its kept HTTP connection) serve every round instead of being made anew for each.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace qel {

// The default of --jobs for the passes that call other systems.
inline constexpr int kDefaultJobs = 8;
// The highest --jobs a command accepts.
inline constexpr int kMostJobs = 256;

void runJobs(size_t count, int jobs, const std::function<void(size_t index, int slot)>& work);

// Threads kept for the rounds of one pass: run() has the rules of runJobs, on the same `jobs`
// threads every round (slot 0 is the calling thread). One round at a time, from one thread.
class JobPool {
public:
    explicit JobPool(int jobs);
    ~JobPool();
    JobPool(const JobPool&) = delete;
    JobPool& operator=(const JobPool&) = delete;

    void run(size_t count, const std::function<void(size_t index, int slot)>& work);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace qel
