/*
 * Runs work over item indices on several threads, using threads made for one call (runJobs) or
 * threads a JobPool keeps across rounds. Both use Round: each thread pulls the next index from an
 * atomic counter until the items run out or one throws, and the calling thread is slot 0. The
 * first exception is kept and thrown again once every thread has left the round. The pool
 * publishes each round under its mutex and bumps a generation counter to wake its threads.
 */
#include "platform/process/parallel_jobs.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace qel {

namespace {

// One round's items, taken in index order by every thread of the round until none is left or
// one has failed.
struct Round {
    size_t count = 0;
    const std::function<void(size_t index, int slot)>* work = nullptr;
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex failureMutex;
    std::exception_ptr failure;

    void loop(int slot) {
        // next++ hands each index to exactly one thread. A thread that draws an index at or past
        // count, or sees stop, leaves, while items already started still finish.
        for (size_t index = next++; index < count && !stop; index = next++) {
            try {
                (*work)(index, slot);
            } catch (...) {
                std::lock_guard guard(failureMutex);
                if (!failure) failure = std::current_exception();
                // Only the first failure is kept, and stop keeps any later index from starting.
                stop = true;
            }
        }
    }
};

}  // namespace

void runJobs(size_t count, int jobs, const std::function<void(size_t index, int slot)>& work) {
    // Example: 3 items with 8 jobs use 3 threads (slots 0 to 2). A jobs value of 0 or less counts
    // as 1.
    const size_t threads = std::min<size_t>(count, static_cast<size_t>(std::max(jobs, 1)));
    if (threads <= 1) {
        for (size_t index = 0; index < count; ++index) work(index, 0);
        return;
    }
    Round round;
    round.count = count;
    round.work = &work;
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    for (size_t slot = 1; slot < threads; ++slot) pool.emplace_back([&round, slot] { round.loop(static_cast<int>(slot)); });
    round.loop(0);
    for (std::thread& thread : pool) thread.join();
    if (round.failure) std::rethrow_exception(round.failure);
}

struct JobPool::State {
    int jobs = 1;
    std::vector<std::thread> threads;  // slots 1 .. jobs-1, made at the first round that needs them
    std::mutex mutex;
    std::condition_variable wake, done;
    Round* round = nullptr;
    uint64_t generation = 0;  // rounds begun
    int busy = 0;             // threads still in the current round
    bool ending = false;

    void serve(int slot) {
        uint64_t seen = 0;
        for (;;) {
            Round* current = nullptr;
            {
                std::unique_lock lock(mutex);
                // Comparing against the last generation seen makes each thread take every round
                // exactly once, even when it starts after the notify.
                wake.wait(lock, [&] { return ending || generation != seen; });
                if (ending) return;
                seen = generation;
                current = round;
            }
            current->loop(slot);
            std::lock_guard lock(mutex);
            // Each serving thread counts itself out, even when no item was left for it, because
            // busy was set to the number of threads.
            if (--busy == 0) done.notify_all();
        }
    }
};

JobPool::JobPool(int jobs) : state_(std::make_unique<State>()) {
    state_->jobs = std::max(jobs, 1);
}

JobPool::~JobPool() {
    {
        std::lock_guard lock(state_->mutex);
        state_->ending = true;
    }
    state_->wake.notify_all();
    for (std::thread& thread : state_->threads) thread.join();
}

void JobPool::run(size_t count, const std::function<void(size_t index, int slot)>& work) {
    State& state = *state_;
    if (count <= 1 || state.jobs <= 1) {
        for (size_t index = 0; index < count; ++index) work(index, 0);
        return;
    }
    while (static_cast<int>(state.threads.size()) < state.jobs - 1) {
        const int slot = static_cast<int>(state.threads.size()) + 1;
        state.threads.emplace_back([&state, slot] { state.serve(slot); });
    }
    Round round;
    round.count = count;
    round.work = &work;
    {
        std::lock_guard lock(state.mutex);
        state.round = &round;
        state.busy = static_cast<int>(state.threads.size());
        ++state.generation;
    }
    state.wake.notify_all();
    round.loop(0);
    {
        std::unique_lock lock(state.mutex);
        state.done.wait(lock, [&] { return state.busy == 0; });
        // Waiting until busy reaches zero keeps the local Round alive until no serving thread
        // still uses it.
        state.round = nullptr;
    }
    if (round.failure) std::rethrow_exception(round.failure);
}

}  // namespace qel
