// The order lines' moves through the backend: allocation (AwaitingAllocation -> Allocated, or a
// stamp of the attempt) and the status pass (Captured -> Billed). The selections read what
// waits for each move; the marks move one line with one statement on the caller's connection
// (inside the caller's batch).
//
// Rules:
// - What waits is the step's selection of the order-state module (order_selections.h):
//   linesWaitingForAllocation and linesWaitingForBillingReport, so the dry run counts the same.
// - The line selections are read for the orders given (those a worker claimed) and give each
//   order's lines together, in line order: ORDERID, LINENR, SALESORDERNR, BISID, and for
//   allocation ALLOCATIONDATE.
// - A mark moves the line only while it still stands where the move starts, so that a line is
//   never moved twice.
#pragma once

#include <string>
#include <vector>

#include "platform/process/clock.h"
#include "platform/db/connection.h"

namespace qel {

std::vector<std::string> ordersAwaitingAllocation(Connection& connection);
Recordset linesAwaitingAllocation(Connection& connection, const std::vector<std::string>& orderIds);

std::vector<std::string> ordersAwaitingBillingStep(Connection& connection);
Recordset linesAwaitingBillingStep(Connection& connection, const std::vector<std::string>& orderIds);

class AllocationMarks {
public:
    explicit AllocationMarks(Connection& connection);
    // The backend allocated the line: Allocated, and the attempt stamped.
    void allocated(const std::string& orderId, int32_t lineNr, const DateTime& when);
    // The backend did not (yet): the attempt stamped, so that the line waits for the next try.
    void attempted(const std::string& orderId, int32_t lineNr, const DateTime& when);

private:
    Command allocated_;
    Command attempted_;
};

class BillingStepMarks {
public:
    explicit BillingStepMarks(Connection& connection);
    // The backend took the line's billing step (or already stood there): Billed.
    void billed(const std::string& orderId, int32_t lineNr);

private:
    Command billed_;
};

}  // namespace qel
