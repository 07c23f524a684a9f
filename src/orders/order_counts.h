// Counts over the whole shop by status, for the commands that show where the orders stand.
//
// PastStepCounts: how many orders and lines stand past each step. Each count grows only through
// its own step, and neither new orders (they arrive new, their lines awaiting allocation) nor the
// shop's payment runs change it:
//   exported      orders that left new (the export)
//   confirmed     orders that left new and exported (the confirmation import)
//   acknowledged  orders acknowledged to their buying organisation
//   allocated     lines that left awaiting allocation (the allocation check)
//   billed        lines whose billing step went to the backend (the status pass)
//   fulfilled     orders fulfilled (billing fulfilment)
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/variant.h"

namespace qel {

struct PastStepCounts {
    int64_t exported = 0;
    int64_t confirmed = 0;
    int64_t acknowledged = 0;
    int64_t allocated = 0;
    int64_t billed = 0;
    int64_t fulfilled = 0;

    PastStepCounts operator-(const PastStepCounts& before) const;
};

// The standing counts now (two queries).
PastStepCounts countPastSteps(const std::string& connectionString);

// The orders waiting for their export (ordersWaitingForExport), by BISID as text ("" for the
// orders without a BIS yet).
std::map<std::string, int64_t> countWaitingForExportByBis(const std::string& connectionString);

// The age marks of the orders still waiting: the oldest ORDERDATE (local time) of the orders
// waiting for their export and of those waiting for their confirmation, and the oldest export
// time (UTC, from the export record) of the latter. Null where no order waits.
struct WaitingSince {
    Variant exportOrderDate;
    Variant confirmationOrderDate;
    Variant confirmationExportedUtc;
};
WaitingSince oldestWaiting(const std::string& connectionString);

}  // namespace qel
