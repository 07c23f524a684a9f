// CCAllocation (QelOrderProcess.CCAllocation): the allocation pass of the processing cycle. It
// walks the confirmed, not yet allocated lines (line status 0) of credit-card orders in
// fulfilment (order status 4), renews an expired card authorisation through
// CCPayment.doAuthorize, asks the order's BIS instance to allocate the line and records the
// outcome: an allocated line moves to status 1, and every line tried gets its ALLOCATIONDATE
// stamped so that it is not tried again before "Reallocation" hours have passed.
//
// Rules:
// - Run returns a variant holding False in every case; a failure ends the pass with one log
//   entry and lines updated before stay updated (their batch is committed).
// - Lines of an order whose re-authorisation failed are skipped for the rest of the pass (the
//   line that asked still goes to the backend).
// - Several passes may run at once (threads, processes, hosts on one PostgreSQL): each claims the
//   orders it works on (orders/order_claims.h), a round of orders at a time, reads their lines
//   afresh and gives the claims back once the round's moves are committed.
// - The backend calls of a round run up to `jobs` at a time, each thread with backends of its
//   own; the moves are written by the pass's one shop connection in line order.
// - Counters are 32-bit: a pass may touch any number of lines.
// - An order without any successful authorisation counts as one whose authorisation expired
//   (it is re-authorised, which fails); it does not end the pass for every other order. A
//   re-authorisation that fails on the stored values (no merchant for the currency, a NULL where a
//   value belongs) is logged with its line and holds that order only.
// - The backend is asked through one adapter per BIS instance (backend_adapter.h); the lines'
//   moves are committed in batches (batch_commits.h), one UPDATE per line. An expired
//   authorisation is renewed by one call on the payment side (CCPayment::reauthorizeOrder).
#pragma once

#include <cstdint>
#include <string>

#include "lib/order_process_classes.h"
#include "orders/step_report.h"
#include "platform/db/connection.h"

namespace qel {

class CCAllocation : public CCAllocationOperations {
public:
    Variant Run() override;

    // True when the newest successful authorisation of the order is younger than hardExpireHours
    // hours (counted in clock-hour boundaries); False when older or when there is none.
    Variant OrderHasValidAuthorization(const std::string& orderId, int16_t hardExpireHours, Connection& conn);
    // The EXPORTMESSAGETYPE of the BIS's export-file definition; "" when it has none.
    std::string OrderExportType(int32_t bisId);

    // "Committed quantity not okay." ... for the backend's error codes 1 to 5; "" for others.
    static std::string BackendErrorText(int32_t code);

    // One allocation pass with up to `jobs` backend calls at a time; what it moved, held and met.
    StepReport pass(int jobs);

private:
    std::string ConnectionString();
    Variant getParameter(const std::string& name);

    std::string connectionString_;
};

}  // namespace qel
