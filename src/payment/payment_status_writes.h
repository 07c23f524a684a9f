// The two status writers of the payments: an order's status and the statuses of some of its
// lines, each on a connection of its own and committed at once (the status after a refused
// re-authorisation, and the writers the host may call by name).
//
// Rules: `raiseOnError` chooses whether a failure is logged and raised again, or only logged
// (the writer then gives false); the log names the writer ("CCPayment.UpdateOrderHeaderStatus()",
// "CCPayment.UpdateOrderLinesStatus()") and the order.
#pragma once

#include <cstdint>
#include <string>

#include "payment/payment_session.h"

namespace qel {

bool writeOrderStatus(PaymentSession& session, const std::string& orderId, int32_t status,
                      bool raiseOnError);
// lineList: the line numbers, "1,2,5".
bool writeLineStatuses(PaymentSession& session, const std::string& orderId,
                       const std::string& lineList, int32_t status, bool raiseOnError);

}  // namespace qel
