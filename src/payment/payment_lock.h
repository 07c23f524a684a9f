// Waiting for an order's payment lock (paymentLockName): a refund, a re-authorisation or a first
// authorisation asked for by a person or the API waits its turn behind a payment run of the same
// order, instead of failing at once or sending beside it.
//
// Rules: the lock is tried every few milliseconds until `seconds` have passed; nullopt when it
// stayed taken. Under the lock every open intent of the order belongs to a run that has ended, so
// it can be resolved before anything new is sent.
#pragma once

#include <optional>
#include <string>

#include "platform/db/database_lock.h"

namespace qel {

// How long a call asked for by a person or the API waits for a busy order.
inline constexpr double kPaymentLockWaitSeconds = 60;

std::optional<DatabaseLock> waitForPaymentLock(const std::string& connectionString, const std::string& orderId,
                                               double seconds = kPaymentLockWaitSeconds);

}  // namespace qel
