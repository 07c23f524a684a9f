/*
 * Keeps the current thread's order id: each scope swaps its id in and restores the previous one
 * when destroyed, so nested scopes unwind.
 */
#include "lib/log_order.h"

#include <utility>

namespace qel {
namespace {

thread_local std::string tCurrentOrder;

}  // namespace

LogOrderScope::LogOrderScope(std::string orderId)
    : previous_(std::exchange(tCurrentOrder, std::move(orderId))) {}

LogOrderScope::~LogOrderScope() {
    tCurrentOrder = std::move(previous_);
}

const std::string& currentLogOrder() {
    return tCurrentOrder;
}

}  // namespace qel
