/*
 * Polls DatabaseLock::tryTake on the order's paymentLockName every 15 ms until it succeeds or the
 * deadline passes. The returned lock stays held for as long as the caller keeps the optional.
 */
#include "payment/payment_lock.h"

#include <chrono>
#include <thread>

#include "payment/payment_session.h"

namespace qel {

std::optional<DatabaseLock> waitForPaymentLock(const std::string& connectionString, const std::string& orderId,
                                               double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (auto lock = DatabaseLock::tryTake(connectionString, paymentLockName(orderId))) return lock;
        // The deadline is checked after each try, so a wait of 0 seconds still tries once.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
}

}  // namespace qel
