#include "platform/process/parallel_jobs.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace qel {

void runJobs(size_t count, int jobs, const std::function<void(size_t index, int slot)>& work) {
    const size_t threads = std::min<size_t>(count, static_cast<size_t>(std::max(jobs, 1)));
    if (threads <= 1) {
        for (size_t index = 0; index < count; ++index) work(index, 0);
        return;
    }
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex failureMutex;
    std::exception_ptr failure;
    const auto loop = [&](int slot) {
        for (size_t index = next++; index < count && !stop; index = next++) {
            try {
                work(index, slot);
            } catch (...) {
                std::lock_guard guard(failureMutex);
                if (!failure) failure = std::current_exception();
                stop = true;
            }
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    for (size_t slot = 1; slot < threads; ++slot) pool.emplace_back(loop, static_cast<int>(slot));
    loop(0);
    for (std::thread& thread : pool) thread.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace qel
