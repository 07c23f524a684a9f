// The metrics of GET /metrics, read from the shop database and the home at each scrape:
//   qelorder_orders{status}                          orders per order status
//   qelorder_order_lines{status}                     lines per line status
//   qelorder_oldest_waiting_seconds{waiting_for}     age of the oldest order waiting for export
//                                                    (status 0) and for confirmation (status 1)
//   qelorder_staged_files, qelorder_rejected_files   export files not delivered, .rejected files
//   qelorder_last_cycle_end_seconds, _duration_seconds, _errors   the last cycle, when one ran
//   qelorder_captures{outcome}                       captures by outcome (accepted, refused,
//                                                    error, unknown: still open)
//   qelorder_http_requests_total{endpoint,status}    requests answered since serve started
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "requisition/requisition_server.h"

namespace qel {

struct ShopMetricSources {
    std::function<size_t()> stagedFiles;
    std::function<size_t()> rejectedFiles;
    std::shared_ptr<RequestCounts> requests;
};

// The text; raises when the database cannot be read.
std::string shopMetricsText(const ShopMetricSources& sources);

}  // namespace qel
