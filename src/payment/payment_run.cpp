#include "payment/payment_run.h"

#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "lib/log_order.h"
#include "lib/sales.h"
#include "orders/order_claims.h"
#include "orders/payment_transitions.h"
#include "payment/cc_payment.h"
#include "payment/payment_intent.h"
#include "platform/db/connection.h"
#include "platform/process/parallel_jobs.h"
#include "platform/process/progress.h"

namespace qel {

namespace {

// Whether the order still waits for the payment run: an open intent, or lines ready to be charged.
bool stillWaits(Connection& connection, const std::string& orderId) {
    return !openIntents(connection, orderId).empty() || !linesToCharge(connection, orderId).isEmpty();
}

}  // namespace

PaymentRunReport payReadyOrders(int jobs,
                                const std::function<void(const std::string& orderId, bool paid, CCPayment&)>& onOrder) {
    PaymentRunReport report;
    report.step.step = "pay";
    const std::string connectionString = Sls_ConnectionString();
    OrderClaims claims(connectionString, paymentLockName(""));

    std::vector<std::string> orders;
    {
        Connection connection;
        connection.open(connectionString);
        std::set<std::string> seen;
        for (const PaymentIntent& intent : openIntents(connection))
            if (seen.insert(intent.orderId).second) orders.push_back(intent.orderId);
        for (const std::string& orderId : ordersReadyToCharge(connection))
            if (seen.insert(orderId).second) orders.push_back(orderId);
    }

    // What cannot change during the run is asked once for all its orders.
    const auto cache = std::make_shared<PaymentRunCache>();
    std::mutex reportMutex;
    Progress progress("payment", orders.size());
    runJobs(orders.size(), jobs, [&](size_t index, int) {
        const std::string& orderId = orders[index];
        bool mine = claims.tryClaim(orderId);
        if (mine) {
            // Claimed after another run may have charged it: only what still waits is worked on.
            Connection connection;
            connection.open(connectionString);
            if (!stillWaits(connection, orderId)) {
                claims.release(orderId);
                mine = false;
            }
        }
        if (!mine) {
            std::lock_guard guard(reportMutex);
            ++report.others;
            progress.advance();
            return;
        }
        CCPayment payment;  // one object per order: its last request id is the order's
        payment.shareRunCache(cache);
        bool paid = false;
        {
            // Every entry of this order's run names it, the gateway's refusal included.
            const LogOrderScope naming(orderId);
            paid = payment.runClaimed(orderId);
        }
        claims.release(orderId);
        std::lock_guard guard(reportMutex);
        ++report.tried;
        if (paid) {
            ++report.step.moved;
            report.step.movedIds.push_back(orderId);
        } else {
            report.step.refused.push_back({orderId, "not paid"});
        }
        onOrder(orderId, paid, payment);
        progress.advance();
    });
    return report;
}

}  // namespace qel
