// Calls refused for want of a valid token, per caller address: slows guessing down and keeps the
// log from growing with every refused call.
//
// Rules:
// - Only wrong tokens count towards the lock-out (a call without any token is no guess). After
//   5 of them an address waits before its next wrong token is judged; the wait doubles up to a
//   minute, and counts are forgotten after 10 minutes without a failure. The caller checks the
//   token first: a valid token is never held back by the lock-out, whoever else shares the
//   address (a proxy, a NAT, loopback).
// - The table holds at most maxAddresses; a new address evicts the one idle longest, never the
//   whole table (which would free every guesser at once).
// - reportDue() says when a refusal should be logged: the first from an address, then at most
//   once a minute with the number refused since the last report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace qel {

class FailedAttempts {
public:
    explicit FailedAttempts(size_t maxAddresses = 10'000) : maxAddresses_(maxAddresses) {}

    // Seconds the address must still wait before a wrong token is judged again; 0 when it may try.
    int64_t waitSeconds(const std::string& address);
    // Counts a wrong token from the address.
    void failed(const std::string& address);
    // After a refusal: the number refused from the address since the last report, when one is
    // due now; nothing otherwise.
    std::optional<int64_t> reportDue(const std::string& address);
    size_t addresses() const;

private:
    struct Entry {
        int failures = 0;
        int64_t lastFailure = 0;
        int64_t blockedUntil = 0;
        int64_t reportedAt = -1;
        int64_t unreported = 0;
        std::list<std::string>::iterator age;
    };
    Entry& entry(const std::string& address);  // with the mutex held
    static int64_t nowSeconds();

    size_t maxAddresses_;
    mutable std::mutex mutex_;
    std::list<std::string> byAge_;  // most recently seen first
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace qel
