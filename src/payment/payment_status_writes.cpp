/*
 * Sets an order's header status or its line statuses, each write on a connection opened for it
 * alone from the session's connection string. Both writes go through writeGuarded, which either
 * raises a failure or only logs it, as the caller chooses, and returns whether the write ran
 * through, so a logging caller can still tell a failed write.
 */
#include "payment/payment_status_writes.h"

#include <functional>
#include <vector>

#include "lib/guard.h"
#include "orders/payment_transitions.h"
#include "payment/payment_intent.h"
#include "payment/payment_session.h"
#include "platform/db/connection.h"

namespace qel {

namespace {

// Runs `write` on a connection of its own, guarded as the caller asked; true when it ran through.
bool writeGuarded(PaymentSession& session, const char* method, bool raiseOnError,
                  const std::function<void(Connection&)>& write, const InfoFn& info) {
    // Set only after close returns, so a failure in open, the write or close leaves it false;
    // under guardRaise the failure propagates instead of this value.
    bool written = false;
    auto body = [&] {
        Connection conn;
        conn.open(session.connectionString());
        write(conn);
        conn.close();
        written = true;
    };
    if (raiseOnError)
        guardRaise(method, body, info);
    else
        guardLog(method, body, info);
    return written;
}

}  // namespace

// Sets ORDERSTATUS for the one ORDERID; an id that matches no row is not treated as a failure
// here.
bool writeOrderStatus(PaymentSession& session, const std::string& orderId, int32_t status,
                      bool raiseOnError) {
    return writeGuarded(
        session, "CCPayment.UpdateOrderHeaderStatus()", raiseOnError,
        [&](Connection& conn) {
            conn.execute("UPDATE ORDERHEADER SET ORDERSTATUS = ? WHERE ORDERID = ?",
                         std::vector<Variant>{Variant(status), Variant(orderId)});
        },
        [&]() -> Info { return "Failed to update orderstatus for orderid=" + orderId; });
}

// The line list goes unchanged to setLineStatuses on the fresh connection; its failure text names
// only the order.
bool writeLineStatuses(PaymentSession& session, const std::string& orderId,
                       const std::string& lineList, int32_t status, bool raiseOnError) {
    return writeGuarded(
        session, "CCPayment.UpdateOrderLinesStatus()", raiseOnError,
        [&](Connection& conn) { setLineStatuses(conn, orderId, lineList, status); },
        [&]() -> Info { return "Failed to update orderline status for orderid=" + orderId; });
}

}  // namespace qel
