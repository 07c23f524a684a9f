/*
 * Admits a call only when its key is not busy and fewer than the bound are in flight, both checked
 * and taken under one mutex; the returned Slot gives both back when it is destroyed.
 */
#include "shopapi/call_limits.h"

#include "requisition/requisition_server.h"

namespace qel {

CallLimit::Slot::~Slot() {
    // A moved-from Slot has a null limit and frees nothing, so only the last owner releases the
    // place.
    if (limit_ == nullptr) return;
    std::lock_guard lock(limit_->mutex_);
    --limit_->inFlight_;
    limit_->busyKeys_.erase(key_);
}

std::optional<CallLimit::Slot> CallLimit::enter(const std::string& key, std::optional<HttpAnswer>& refusal) {
    std::lock_guard lock(mutex_);
    if (busyKeys_.count(key)) {
        refusal = errorAnswer(409, "another call on " + key + " is running; ask again later");
        refusal->headers.emplace_back("Retry-After", "1");
        return std::nullopt;
    }
    if (inFlight_ >= bound_) {
        refusal = errorAnswer(503, "too many calls of this kind are waiting for the gateway or buyer (" +
                                       std::to_string(bound_) + " at once); ask again later");
        refusal->headers.emplace_back("Retry-After", "5");
        return std::nullopt;
    }
    ++inFlight_;
    busyKeys_.insert(key);
    return Slot(*this, key);
}

}  // namespace qel
