#include "payment/payment_run.h"

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "lib/log_order.h"
#include "lib/sales.h"
#include "orders/order_claims.h"
#include "orders/payment_transitions.h"
#include "payment/capture_batch.h"
#include "payment/cc_payment.h"
#include "payment/payment_intent.h"
#include "platform/db/connection.h"
#include "platform/process/parallel_jobs.h"
#include "platform/process/progress.h"

namespace qel {

PaymentRunReport payReadyOrders(int jobs, const std::function<void(const PaymentOutcome& outcome)>& onOrder) {
    PaymentRunReport report;
    report.step.step = "pay";
    const std::string connectionString = Sls_ConnectionString();
    OrderClaims claims(connectionString, paymentLockName(""));

    // One connection for the run's own database work; requests go out on other threads.
    Connection connection;
    connection.open(connectionString);
    std::vector<std::string> orders;
    {
        std::set<std::string> seen;
        for (const PaymentIntent& intent : openIntents(connection))
            if (seen.insert(intent.orderId).second) orders.push_back(intent.orderId);
        for (const std::string& orderId : ordersReadyToCharge(connection))
            if (seen.insert(orderId).second) orders.push_back(orderId);
    }

    // What cannot change during the run is asked once for all its orders.
    const auto cache = std::make_shared<PaymentRunCache>();
    Progress progress("payment", orders.size());
    const size_t batchSize = batchOfCaptures(jobs);
    for (size_t from = 0; from < orders.size(); from += batchSize) {
        struct Order {
            std::string id;
            BatchedCapture work;
            CaptureStart start = CaptureStart::Ended;
        };
        std::vector<Order> batch;
        for (size_t index = from; index < std::min(orders.size(), from + batchSize); ++index) {
            const std::string& orderId = orders[index];
            if (!claims.tryClaim(orderId)) {
                ++report.others;
                progress.advance();
                continue;
            }
            Order order;
            order.id = orderId;
            order.work.payment = std::make_shared<CCPayment>();
            order.work.payment->shareRunCache(cache);
            // Read afresh after the claim: another run may have charged it since the selection.
            if (!runPaymentStage(order.work, orderId, [&] {
                    order.start = order.work.payment->startCapture(orderId, connection, order.work.capture, true);
                }))
                order.start = CaptureStart::Ended;
            if (order.work.capture.nothingWaits) {
                claims.release(orderId);
                ++report.others;
                progress.advance();
                continue;
            }
            order.work.paid = order.work.capture.result;
            batch.push_back(std::move(order));
        }

        std::vector<BatchedCapture*> prepared;
        std::vector<Order*> alone;
        for (Order& order : batch) {
            if (order.start == CaptureStart::Prepared) prepared.push_back(&order.work);
            if (order.start == CaptureStart::Alone) alone.push_back(&order);
        }
        captureBatch(prepared, connection, jobs);
        // The orders with payments of unknown outcome or an authorisation to renew run whole, each
        // on a connection of its own.
        runJobs(alone.size(), jobs, [&](size_t index, int) {
            Order& order = *alone[index];
            bool paid = false;
            runPaymentStage(order.work, order.id, [&] { paid = order.work.payment->runClaimed(order.id); });
            order.work.paid = paid;
        });

        for (Order& order : batch) {
            claims.release(order.id);
            ++report.tried;
            if (order.work.paid) {
                ++report.step.moved;
                report.step.movedIds.push_back(order.id);
            } else {
                report.step.refused.push_back({order.id, "not paid"});
            }
            PaymentOutcome outcome;
            outcome.orderId = order.id;
            outcome.paid = order.work.paid;
            outcome.requestId = order.work.payment->getLastRequest();
            if (outcome.requestId.empty()) outcome.requestId = order.work.payment->captureRequestId();
            outcome.causes = std::move(order.work.causes);
            onOrder(outcome);
            progress.advance();
        }
    }
    connection.close();
    return report;
}

}  // namespace qel
