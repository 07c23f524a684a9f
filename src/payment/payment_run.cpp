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

namespace {

// One order of a batch: its own payment object, its prepared capture and how it goes on.
struct Order {
    std::string id;
    BatchedCapture work;
    CaptureStart start = CaptureStart::Ended;
};

// Prepares the claimed order's capture on the run's connection, read afresh: another run may
// have charged it since the selection.
Order startOrder(const std::string& orderId, Connection& connection, const std::shared_ptr<PaymentRunCache>& cache) {
    Order order;
    order.id = orderId;
    order.work.payment = std::make_shared<CCPayment>();
    order.work.payment->shareRunCache(cache);
    if (!runPaymentStage(order.work, orderId, [&] {
            order.start = order.work.payment->startCapture(orderId, connection, order.work.capture, true);
        }))
        order.start = CaptureStart::Ended;
    order.work.paid = order.work.capture.result;
    return order;
}

// The reads that prepare a batch, in one read transaction on SQLite: one snapshot for the batch
// instead of the database's locks taken and given back for every statement. Nothing is written
// in it (a prepared capture only reads), so it never waits for or blocks a writer; on
// PostgreSQL every statement reads afresh anyway and the reads run as they are.
class BatchReads {
public:
    explicit BatchReads(Connection& connection) : connection_(connection) {
        if (connection_.dialect() == "sqlite") runGuarded([&] { connection_.beginTrans(); }, ignoreFailure);
    }
    ~BatchReads() {
        if (connection_.inTransaction()) runGuarded([&] { connection_.rollbackTrans(); }, ignoreFailure);
    }
    BatchReads(const BatchReads&) = delete;
    BatchReads& operator=(const BatchReads&) = delete;

private:
    static void ignoreFailure(const ErrorState&) {}
    Connection& connection_;
};

}  // namespace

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
    JobPool threads(jobs);
    for (size_t from = 0; from < orders.size(); from += batchSize) {
        // The batch's orders are claimed first and read after: the reads then see every move of
        // another run that held an order before this one claimed it.
        std::vector<std::string> claimed;
        for (size_t index = from; index < std::min(orders.size(), from + batchSize); ++index) {
            if (claims.tryClaim(orders[index])) {
                claimed.push_back(orders[index]);
            } else {
                ++report.others;
                progress.advance();
            }
        }
        std::vector<Order> batch;
        {
            const BatchReads reads(connection);
            for (const std::string& orderId : claimed) {
                Order order = startOrder(orderId, connection, cache);
                if (order.work.capture.nothingWaits) {
                    claims.release(orderId);
                    ++report.others;
                    progress.advance();
                    continue;
                }
                batch.push_back(std::move(order));
            }
        }

        std::vector<BatchedCapture*> prepared;
        std::vector<Order*> alone;
        for (Order& order : batch) {
            if (order.start == CaptureStart::Prepared) prepared.push_back(&order.work);
            if (order.start == CaptureStart::Alone) alone.push_back(&order);
        }
        captureBatch(prepared, connection, threads);
        // The orders with payments of unknown outcome or an authorisation to renew run whole, each
        // on a connection of its own.
        threads.run(alone.size(), [&](size_t index, int) {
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
