/*
 * Counts orders and lines across the whole shop by status: how many stand past each step, how many
 * wait for export per BISID, and the oldest dates of what still waits. Each function opens its own
 * connection, runs its queries and closes it, and binds the statuses as numbers.
 */
#include "orders/order_counts.h"

#include "lib/order_status.h"
#include "orders/order_selections.h"
#include "platform/db/connection.h"

namespace qel {

namespace {

int64_t numberOf(const Recordset& rows, const char* name) {
    const Variant& value = rows.field(name);
    return value.isNull() ? 0 : static_cast<int64_t>(value.toDouble());
}

}  // namespace

PastStepCounts PastStepCounts::operator-(const PastStepCounts& before) const {
    // Subtracts field by field, so a later reading minus an earlier one gives each step's growth,
    // e.g. exported 13 after 10 gives 3.
    return {exported - before.exported,   confirmed - before.confirmed, acknowledged - before.acknowledged,
            allocated - before.allocated, billed - before.billed,       fulfilled - before.fulfilled};
}

PastStepCounts countPastSteps(const std::string& connectionString) {
    Connection connection;
    connection.open(connectionString);
    PastStepCounts counts;
    const Variant fresh(toNumber(OrderStatus::New));
    const Variant exported(toNumber(OrderStatus::Exported));
    // One pass counts all four figures: a CASE without ELSE yields NULL, which COUNT skips. The
    // parameters follow the markers' order: New for exported, New and Exported for confirmed, then
    // Acknowledged and Fulfilled.
    Recordset orders = connection.query(
        "SELECT COUNT(CASE WHEN ORDERSTATUS <> ? THEN 1 END) AS EXPORTED, "
        "COUNT(CASE WHEN ORDERSTATUS NOT IN (?, ?) THEN 1 END) AS CONFIRMED, "
        "COUNT(CASE WHEN ORDERSTATUS = ? THEN 1 END) AS ACKNOWLEDGED, "
        "COUNT(CASE WHEN ORDERSTATUS = ? THEN 1 END) AS FULFILLED FROM ORDERHEADER",
        {fresh, fresh, exported, Variant(toNumber(OrderStatus::Acknowledged)),
         Variant(toNumber(OrderStatus::Fulfilled))});
    counts.exported = numberOf(orders, "EXPORTED");
    counts.confirmed = numberOf(orders, "CONFIRMED");
    counts.acknowledged = numberOf(orders, "ACKNOWLEDGED");
    counts.fulfilled = numberOf(orders, "FULFILLED");
    // Allocated counts every line no longer awaiting allocation, whatever status it moved on to.
    Recordset lines = connection.query(
        "SELECT COUNT(CASE WHEN LINESTATUS <> ? THEN 1 END) AS ALLOCATED, "
        "COUNT(CASE WHEN LINESTATUS = ? THEN 1 END) AS BILLED FROM ORDERLINE",
        {Variant(toNumber(LineStatus::AwaitingAllocation)), Variant(toNumber(LineStatus::Billed))});
    counts.allocated = numberOf(lines, "ALLOCATED");
    counts.billed = numberOf(lines, "BILLED");
    connection.close();
    return counts;
}

std::map<std::string, int64_t> countWaitingForExportByBis(const std::string& connectionString) {
    Connection connection;
    connection.open(connectionString);
    std::map<std::string, int64_t> waiting;
    const OrderSelection selection = ordersWaitingForExport();
    // GROUP BY is appended after the selection's own text and reuses its parameters.
    Recordset rows = connection.query(selectText(selection, "BISID, COUNT(*) AS N") + " GROUP BY BISID",
                                      selection.params);
    for (; !rows.eof(); rows.moveNext()) {
        // textOrEmpty sends orders with a null BISID to the key "".
        waiting[textOrEmpty(rows.field("BISID"))] = numberOf(rows, "N");
    }
    connection.close();
    return waiting;
}

WaitingSince oldestWaiting(const std::string& connectionString) {
    Connection connection;
    connection.open(connectionString);
    WaitingSince since;
    const auto oldest = [&](const char* sql, OrderStatus status) {
        Recordset rows = connection.query(sql, {toNumber(status)});
        // No row and a NULL minimum both come back as a null Variant, which is how "no order
        // waits" is shown.
        return rows.isEmpty() ? Variant() : rows.field("OLDEST");
    };
    since.exportOrderDate =
        oldest("SELECT MIN(ORDERDATE) AS OLDEST FROM ORDERHEADER WHERE ORDERSTATUS = ?", OrderStatus::New);
    since.confirmationOrderDate =
        oldest("SELECT MIN(ORDERDATE) AS OLDEST FROM ORDERHEADER WHERE ORDERSTATUS = ?", OrderStatus::Exported);
    // Joins each waiting order to its export records and takes the earliest EXPORTEDUTC among them
    // all.
    since.confirmationExportedUtc = oldest(
        "SELECT MIN(r.EXPORTEDUTC) AS OLDEST FROM ORDEREXPORTRECORD r, ORDERHEADER h WHERE r.ORDERID = h.ORDERID "
        "AND h.ORDERSTATUS = ?",
        OrderStatus::Exported);
    connection.close();
    return since;
}

}  // namespace qel
