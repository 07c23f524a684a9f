// The one way both backend passes talk to a BIS instance: allocate (is this sales order line
// allocated?) and reportBilled (move the line to the billing step), with one implementation per
// backend kind: the "kx" integration objects and the business object interfaces of "bc"/"gr".
//
// Rules:
// - BackendAdapters is made once per pass and holds what cannot change during it: the selector,
//   each BIS instance and its adapter, the host configuration (loaded on first need), and the
//   integration objects (one of each per instance, so that a backend keeps its connection for
//   the pass).
// - A reply says what the backend answered; logging and the line's move are the pass's work.
// - Failures of the backend (a call, an answer that is not XML) are raised.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/guard.h"
#include "lib/host/backend_integration.h"
#include "lib/host/configuration.h"
#include "lib/host/selector.h"
#include "lib/log_order.h"
#include "platform/process/parallel_jobs.h"

namespace qel {

struct AllocationReply {
    bool allocated = false;
    int32_t errorCode = 0;  // the kx backend's error code when not allocated (0 when none was given)
};

struct BillingReply {
    int16_t success = 0;
    int16_t reasonCode = 0;
    bool noData = false;  // the interface answered without Success or ReasonCode
};

class BackendAdapter {
public:
    virtual ~BackendAdapter() = default;
    virtual AllocationReply allocate(const std::string& salesOrderNr, int32_t lineNr) = 0;
    virtual BillingReply reportBilled(const std::string& salesOrderNr, int32_t lineNr, int16_t stepNumber,
                                      int16_t freight) = 0;
};

// What a BIS instance is to the passes.
struct BackendOfBis {
    std::shared_ptr<BisInstance> bis;
    std::string kind;                         // "kx", "bc", "gr", or another (no adapter)
    bool missingComponentId = false;          // a "kx" instance without its "componentid" property
    std::unique_ptr<BackendAdapter> adapter;  // null for an unknown kind or a missing component id
};

class BackendAdapters {
public:
    BackendAdapters();
    // The instance's backend, selected on first use and kept for the pass.
    BackendOfBis& forBis(int32_t bisid);

private:
    std::shared_ptr<ISelector> selector_;
    std::shared_ptr<std::shared_ptr<const LoadedConfiguration>> configuration_;  // shared with the adapters
    std::map<int32_t, BackendOfBis> backends_;
};

// The backend calls of a pass's round: `reply = call(adapter, task)` for every task that asks,
// as many at a time as there are slots in `backends` (each thread on its own slot's adapters);
// a call's failure stays with its task. A task has ask, orderId, bisid, reply and failure.
template <class Task, class Call>
void askBackendsInParallel(std::vector<Task>& tasks, std::vector<BackendAdapters>& backends, const Call& call) {
    runJobs(tasks.size(), static_cast<int>(backends.size()), [&](size_t index, int slot) {
        Task& task = tasks[index];
        if (!task.ask) return;
        const LogOrderScope naming(task.orderId);
        runGuarded(
            [&] { task.reply = call(*backends[static_cast<size_t>(slot)].forBis(task.bisid).adapter, task); },
            [&](const ErrorState& failure) { task.failure = failure; });
    });
}

}  // namespace qel
