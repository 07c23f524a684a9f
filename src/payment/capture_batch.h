// A batch of one payment run's captures: the orders' requests prepared one by one on the run's
// connection, their intents committed together, the requests sent up to `jobs` at a time, and
// their outcomes recorded together. The run's threads (and the gateway connection each keeps)
// serve all its batches.
//
// Rules:
// - No request goes out before the transaction holding its intent is committed. When the batch's
//   transaction of intents fails, each intent is stored in a transaction of its own, and an order
//   whose intent cannot be stored sends nothing.
// - Each capture's log rows, line statuses and intent's close stay one transaction: the batch's
//   outcomes are written in one transaction; when it fails, each capture is recorded in a
//   transaction of its own (and an accepted capture that still cannot be recorded goes to the
//   payment journal), so that one order's failure never costs another its record.
// - What follows a recorded capture (the refusal logged, the open lines renewed) runs after the
//   batch's commit, in the order of the batch.
// - Every stage of an order runs under the order's name in the log and logs a failure as
//   CCPayment.Run does; the database work runs on the calling thread, only the requests on others.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/error_capture.h"
#include "payment/cc_payment.h"

namespace qel {

class Connection;
class JobPool;

struct BatchedCapture {
    std::shared_ptr<CCPayment> payment;  // the order's own object: its last request ids are the order's
    PreparedCapture capture;             // made by payment->startCapture
    bool paid = false;                   // set by captureBatch
    std::vector<CapturedError> causes;   // the errors and warnings its stages logged
};

// Runs one stage of an order's payment run: under the order's name in the log, a failure logged
// as CCPayment.Run logs it, and what the stage logs kept as the order's causes. False on a failure.
bool runPaymentStage(BatchedCapture& item, const std::string& orderId, const std::function<void()>& stage);

// Stores, sends (on the run's threads) and records the prepared captures; sets each one's `paid`.
void captureBatch(std::vector<BatchedCapture*>& captures, Connection& connection, JobPool& jobs);

}  // namespace qel
