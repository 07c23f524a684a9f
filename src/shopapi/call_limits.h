// How many of the API's calls to a gateway or a buyer may run at once, and which may not run side
// by side: a slow partner holds only the calls that wait on it, never the server's threads.
//
// Rules:
// - Each route has its own bound of calls in flight; a call beyond it is not queued but answered
//   503 with Retry-After at once. The bounds together stay well below the server's threads, so
//   /health, /metrics and requisitions always find a thread.
// - Calls on one key (a basket, an order, a capture) run one at a time; a second one while the
//   first runs is answered 409 with Retry-After, not held. Calls on different keys run together.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "requisition/http_service.h"

namespace qel {

class CallLimit {
public:
    explicit CallLimit(unsigned bound) : bound_(bound) {}
    unsigned bound() const { return bound_; }

    // A held place for one call on `key`, or the answer that refuses it (503, 409).
    class Slot {
    public:
        Slot(CallLimit& limit, std::string key) : limit_(&limit), key_(std::move(key)) {}
        Slot(Slot&& other) noexcept : limit_(std::exchange(other.limit_, nullptr)), key_(std::move(other.key_)) {}
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        Slot& operator=(Slot&&) = delete;
        ~Slot();

    private:
        CallLimit* limit_;
        std::string key_;
    };
    // key names what the call works on ("basket B-77"); the 409 names it.
    std::optional<Slot> enter(const std::string& key, std::optional<HttpAnswer>& refusal);

private:
    const unsigned bound_;
    std::mutex mutex_;
    unsigned inFlight_ = 0;
    std::set<std::string> busyKeys_;
};

// The bounds of the routes that call a gateway or a buyer.
inline constexpr unsigned kAuthorizeCallsInFlight = 6;
inline constexpr unsigned kOrderRequestCallsInFlight = 4;
inline constexpr unsigned kReauthorizeCallsInFlight = 2;
inline constexpr unsigned kRefundCallsInFlight = 2;

}  // namespace qel
