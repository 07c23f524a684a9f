/*
 * A single worker thread drains a queue of waiting documents into batches, runs each batch in one
 * transaction, and fulfils each caller's promise only afterwards. process queues a Waiting under
 * the mutex, wakes the worker and blocks on its future. run takes up to maxDocuments and releases
 * the lock before touching the database, so callers can keep queueing during a commit. The
 * destructor sets stopping and joins; run returns only once the queue is empty, so documents
 * queued before destruction are still answered.
 */
#include "requisition/requisition_batches.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/error_handling.h"
#include "lib/sales.h"
#include "platform/db/db_pool.h"
#include "platform/db/db_session.h"

namespace qel {
namespace {

// One caller's request: its document and policy, and the promise that process waits on.
struct Waiting {
    std::string document;
    RequisitionPolicy policy;
    std::promise<RequisitionResult> answer;
};

// The result every document of a batch gets when the batch's transaction fails.
ErrorState databaseFailure(const std::string& cause) {
    ErrorState failure;
    failure.Number = purvexDatabaseFailure;
    failure.Description = "The shop's database failed: " + cause;
    return failure;
}

}  // namespace

struct RequisitionBatches::Impl {
    size_t maxDocuments;
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<Waiting> queue;
    bool stopping = false;
    std::thread worker;

    void run() {
        while (true) {
            std::vector<Waiting> batch;
            {
                std::unique_lock lock(mutex);
                // The predicate is rechecked under the lock, so a notify sent before the wait
                // began is not lost.
                arrived.wait(lock, [&] { return stopping || !queue.empty(); });
                // This is reached empty only when stopping is set. With stopping set but documents
                // still queued, the loop goes on batching them.
                if (queue.empty()) return;
                // With the default 64 and 100 documents waiting, this takes 64 and leaves 36 for
                // the next turn, which starts at once without waiting.
                while (!queue.empty() && batch.size() < maxDocuments) {
                    batch.push_back(std::move(queue.front()));
                    queue.pop_front();
                }
            }
            std::vector<RequisitionResult> results(batch.size());
            commitBatch(batch, results);
            // Promises are set only after commitBatch returns, so each answer reflects either the
            // commit or the failure handler's overwrite.
            for (size_t k = 0; k < batch.size(); ++k) batch[k].answer.set_value(std::move(results[k]));
        }
    }

    // Every document of the batch in one transaction, each in a savepoint; one commit.
    void commitBatch(std::vector<Waiting>& batch, std::vector<RequisitionResult>& results) {
        runGuarded(
            [&] {
                inOneTransaction(Sls_ConnectionString(), [&](DbSession& session) {
                    for (size_t k = 0; k < batch.size(); ++k) processOne(session, batch[k], results[k]);
                });
            },
            [&](const ErrorState& failure) {
                // Only the first line of the description goes into each caller's reason; the full
                // text goes to the log. When there is no '\n', find gives npos and substr keeps
                // the whole text.
                const std::string cause = failure.Description.substr(0, failure.Description.find('\n'));
                LogError("QelOrderProcess.Serve",
                         "the commit of " + std::to_string(batch.size()) +
                             " requisition document(s) failed; none of them was saved: " + failure.Description);
                // This overwrites even the outcomes of documents that succeeded inside the
                // transaction, since none of them was saved.
                for (RequisitionResult& result : results) result = {false, {}, databaseFailure(cause)};
            });
    }

    void processOne(DbSession& session, Waiting& waiting, RequisitionResult& result) {
        static constexpr const char* kSavepoint = "qel_document";
        // The same savepoint name serves every document, because each one is released before the
        // next document sets it again.
        session.execute(std::string("SAVEPOINT ") + kSavepoint, {});
        // runGuarded tells whether the intake completed. On failure, the intake's error number and
        // description go to the caller.
        const bool processed = runGuarded(
            [&] { result.outcome = RequisitionIntake().ProcessRequisition(waiting.document, waiting.policy); },
            [&](const ErrorState& failure) { result.failure = failure; });
        result.processed = processed;
        // A document that failed leaves nothing of it in the batch.
        if (!processed) session.execute(std::string("ROLLBACK TO SAVEPOINT ") + kSavepoint, {});
        // A savepoint survives ROLLBACK TO, so it is released on both paths.
        session.execute(std::string("RELEASE SAVEPOINT ") + kSavepoint, {});
    }
};

RequisitionBatches::RequisitionBatches(size_t maxDocuments) : impl_(std::make_unique<Impl>()) {
    // A limit of zero would take no document per turn, and the worker would loop without ever
    // answering anyone.
    impl_->maxDocuments = maxDocuments == 0 ? 1 : maxDocuments;
    // The thread holds a raw Impl pointer. It stays valid because the destructor joins the thread
    // before impl_ is destroyed.
    impl_->worker = std::thread([impl = impl_.get()] { impl->run(); });
}

RequisitionBatches::~RequisitionBatches() {
    {
        std::lock_guard lock(impl_->mutex);
        // stopping is set under the mutex so run cannot miss it between testing its predicate and
        // starting to wait.
        impl_->stopping = true;
    }
    impl_->arrived.notify_all();
    impl_->worker.join();
}

RequisitionResult RequisitionBatches::process(std::string document, RequisitionPolicy policy) {
    std::future<RequisitionResult> answer;
    {
        std::lock_guard lock(impl_->mutex);
        Waiting waiting{std::move(document), std::move(policy), {}};
        answer = waiting.answer.get_future();
        impl_->queue.push_back(std::move(waiting));
    }
    impl_->arrived.notify_one();
    // Blocks until the worker has set this document's result after its batch.
    return answer.get();
}

}  // namespace qel
