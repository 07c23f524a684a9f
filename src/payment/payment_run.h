// The payment run over every order waiting for it (`qelorder pay --ready`): the orders with a
// payment of unknown outcome first (their intents are resolved before anything fresh is sent),
// then the orders with lines ready to be charged.
//
// Rules:
// - Several runs may go at once (threads, processes, hosts on one PostgreSQL): each claims an
//   order under the order's payment lock before it works on it, checks afresh that the order
//   still waits, and gives the claim back once the order's run is over. An order another run
//   holds or has already charged is left to it and counted as `others`.
// - Up to `jobs` orders are worked on at a time, each on its own CCPayment and its own
//   connection: an order's capture stays one intent and one transaction of its outcome.
// - The sales parameters and merchant ids are asked once per run (PaymentRunCache).
// - `onOrder` is called once per order this run worked on, one call at a time.
#pragma once

#include <functional>
#include <string>

#include "orders/step_report.h"

namespace qel {

class CCPayment;

struct PaymentRunReport {
    StepReport step;   // moved: the orders paid; refused: those not paid
    size_t tried = 0;  // the orders this run worked on
    size_t others = 0; // the orders left to other runs
};

PaymentRunReport payReadyOrders(int jobs,
                                const std::function<void(const std::string& orderId, bool paid, CCPayment&)>& onOrder);

}  // namespace qel
