// The payment run over every order waiting for it (`qelorder pay --ready`): the orders with a
// payment of unknown outcome first (their intents are resolved before anything fresh is sent),
// then the orders with lines ready to be charged.
//
// Rules:
// - Several runs may go at once (threads, processes, hosts on one PostgreSQL): each claims an
//   order under the order's payment lock before it works on it, checks afresh that the order
//   still waits, and gives the claim back once the order's run is over. An order another run
//   holds or has already charged is left to it and counted as `others`.
// - The orders go in batches (capture_batch.h): the batch's orders claimed, then each prepared on
//   the run's one connection (on SQLite in one read transaction, taken after the claims), the
//   batch's intents committed together, up to `jobs` requests out at a time on threads kept for
//   the whole run, the outcomes recorded together — an order's capture stays one intent and one record of its
//   outcome. An order with payments of unknown outcome, or whose authorisation must be renewed
//   first, runs whole on a CCPayment and a connection of its own, up to `jobs` at a time.
// - The sales parameters, merchant ids and currency decimals are asked once per run
//   (PaymentRunCache).
// - `onOrder` is called once per order this run worked on, one call at a time, after its batch.
#pragma once

#include <functional>
#include <vector>
#include <string>

#include "lib/error_capture.h"
#include "orders/step_report.h"

namespace qel {

// One order's end in the run.
struct PaymentOutcome {
    std::string orderId;
    bool paid = false;
    std::string requestId;  // the last request the run sent for it and recorded, "" when none
    std::vector<CapturedError> causes;  // the errors and warnings logged while it was worked on
};

struct PaymentRunReport {
    StepReport step;   // moved: the orders paid; refused: those not paid
    size_t tried = 0;  // the orders this run worked on
    size_t others = 0; // the orders left to other runs
};

PaymentRunReport payReadyOrders(int jobs, const std::function<void(const PaymentOutcome& outcome)>& onOrder);

// Orders per batch for `jobs` requests at a time: eight rounds of requests.
inline size_t batchOfCaptures(int jobs) {
    return static_cast<size_t>(jobs < 1 ? 1 : jobs) * 8;
}

}  // namespace qel
