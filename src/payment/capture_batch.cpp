/*
 * Runs a batch of prepared captures in three phases on one connection. First the intents are
 * committed, together or one by one when that fails, dropping those that cannot be stored. Next
 * the requests are sent in parallel through the job pool. Last the outcomes are written in one
 * transaction and each capture finished, or each recorded alone when that transaction failed.
 * runPaymentStage wraps every per-order stage, so its log lines carry the order and its errors
 * land in the capture's causes.
 */
#include "payment/capture_batch.h"

#include "lib/guard.h"
#include "lib/log_order.h"
#include "platform/db/connection.h"
#include "platform/process/parallel_jobs.h"

namespace qel {

namespace {

// Swallows the error, so runGuarded just reports false and the caller falls back.
void ignoreFailure(const ErrorState&) {}

// The intents of the batch, committed before any request goes out; the captures whose intent
// could not be stored are taken out of the batch.
void storeIntents(std::vector<BatchedCapture*>& captures, Connection& connection) {
    const bool together = runGuarded(
        [&] {
            Transaction transaction(connection);
            for (BatchedCapture* item : captures) storeIntent(connection, item->capture.intent);
            transaction.commit();
        },
        ignoreFailure);
    if (together) return;
    std::vector<BatchedCapture*> stored;
    for (BatchedCapture* item : captures) {
        const bool ok = runPaymentStage(*item, item->capture.orderId, [&] {
            guardRaise(item->capture.method, [&] {
                Transaction transaction(connection);
                storeIntent(connection, item->capture.intent);
                transaction.commit();
            });
        });
        if (ok) stored.push_back(item);
    }
    // Shrinks the caller's vector: every later phase indexes only the captures whose intent was
    // stored.
    captures = std::move(stored);
}

}  // namespace

bool runPaymentStage(BatchedCapture& item, const std::string& orderId, const std::function<void()>& stage) {
    const LogOrderScope naming(orderId);
    // Collects what the stage logs, so it can be appended to this capture's causes.
    const ErrorCapture logged(true);
    const bool ok = item.payment->guardRun(orderId, stage);
    item.causes.insert(item.causes.end(), logged.errors().begin(), logged.errors().end());
    return ok;
}

void captureBatch(std::vector<BatchedCapture*>& captures, Connection& connection, JobPool& jobs) {
    storeIntents(captures, connection);

    // char rather than bool: std::vector<bool> packs bits, so threads setting different indices
    // could write to the same word.
    std::vector<char> sent(captures.size(), 0);
    jobs.run(captures.size(), [&](size_t index, int) {
        BatchedCapture& item = *captures[index];
        sent[index] = runPaymentStage(item, item.capture.orderId, [&] { item.payment->sendCapture(item.capture); });
    });

    // When anything in this transaction fails, together is false, and the loop below records every
    // sent capture again through recordPreparedCapture instead of finishRecordedCapture.
    const bool together = runGuarded(
        [&] {
            Transaction transaction(connection);
            for (size_t i = 0; i < captures.size(); ++i) {
                if (!sent[i]) continue;
                PreparedCapture& capture = captures[i]->capture;
                capture.outcome = captures[i]->payment->captureOutcomeOf(capture.intent, *capture.ics);
                captures[i]->payment->writeCaptureOutcome(capture.intent, *capture.ics, connection, capture.outcome);
            }
            transaction.commit();
        },
        ignoreFailure);
    for (size_t i = 0; i < captures.size(); ++i) {
        if (!sent[i]) continue;
        BatchedCapture& item = *captures[i];
        bool paid = false;
        runPaymentStage(item, item.capture.orderId, [&] {
            paid = together ? item.payment->finishRecordedCapture(item.capture, connection)
                            : item.payment->recordPreparedCapture(item.capture, connection);
        });
        item.paid = paid;
    }
}

}  // namespace qel
