// The sales orders the simulated ERP keeps from an export file it confirmed: one per confirmed
// web order, with the order's lines as the export file lists them (EDI "LIN" records: web order
// id, line number, part number; XML "Orderline" elements, numbered 1, 2, ... in document order,
// with their "partnumber").
#pragma once

#include <string>
#include <vector>

#include "sim/backend/backend_documents.h"
#include "sim/backend/backend_exchange.h"
#include "sim/backend/edi_process_simulator.h"
#include "sim/backend/erp_state.h"

namespace qel::sim {

std::vector<ErpSalesOrder> salesOrdersOfExport(const BackendExchange& exchange, const std::string& content,
                                               const std::vector<Confirmation>& confirmed);

// After a run of the EDI process that took an export file: keeps its sales orders in the ERP
// (read from the run's archive copy). Does nothing when the run took no file.
void recordConfirmedExport(ErpState& erp, const BackendExchange& exchange, const BackendRunReport& report);

}  // namespace qel::sim
