// CCOrderStatus (QelOrderProcess.CCOrderStatus): the status pass of the processing cycle. For
// every billed line (line status 2) of an order in fulfilment (order status 4) it asks the BIS
// instance of the order to move the backend sales order line to the billing step (the sales
// parameter "BackendSalesOrderType BillingStepNumber"); when the backend confirms (Success 1,
// or ReasonCode 10) the line moves to status 3. Refused lines stay at 2 with the reason logged
// and are tried again in the next cycle.
//
// Rules:
// - Run returns false in every case; failures end the pass with one log entry and lines moved
//   before stay moved (their batch is committed).
// - The backend is asked through one adapter per BIS instance (backend_adapter.h), the settings
//   once per pass; the moves are committed in batches (batch_commits.h), one UPDATE per line.
// - Several passes may run at once (threads, processes, hosts on one PostgreSQL): each claims the
//   orders it works on (orders/order_claims.h), a round of orders at a time, reads their lines
//   afresh and gives the claims back once the round's moves are committed.
// - The backend calls of a round run up to `jobs` at a time, each thread with backends of its
//   own; the moves are written by the pass's one shop connection in line order.
#pragma once

#include <cstdint>
#include <string>

#include "lib/order_process_classes.h"
#include "orders/step_report.h"
#include "platform/db/connection.h"

namespace qel {

class CCOrderStatus : public CCOrderStatusOperations {
public:
    bool Run() override;

    // The reason text logged for a refused line ("" for codes without a text of their own).
    static std::string ReasonText(int16_t reasonCode, int16_t stepNumber);

    // One status pass with up to `jobs` backend calls at a time; what it moved, refused and met.
    StepReport pass(int jobs);

private:
    std::string ConnectionString();

    std::string connectionString_;
};

}  // namespace qel
