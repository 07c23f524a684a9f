/*
 * Keeps, per caller address and under one mutex, wrong-token counts, a lock-out time and refusal
 * counts, in a table capped at maxAddresses_. entry() finds or creates an address's entry and
 * moves it to the front of byAge_, evicting the back (longest unseen) entry when full. failed()
 * and reportDue() go through entry(); waitSeconds() only looks up, so it neither creates nor
 * refreshes an entry.
 */
#include "requisition/failed_attempts.h"

#include <algorithm>
#include <chrono>

namespace qel {
namespace {

constexpr int kFreeFailures = 5;
constexpr int64_t kLongestWait = 60;
constexpr int64_t kForgetAfter = 600;
constexpr int64_t kReportEvery = 60;

}  // namespace

int64_t FailedAttempts::nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

FailedAttempts::Entry& FailedAttempts::entry(const std::string& address) {
    auto found = entries_.find(address);
    if (found != entries_.end()) {
        // Splicing moves the node without invalidating the iterator stored in the entry's age
        // field.
        byAge_.splice(byAge_.begin(), byAge_, found->second.age);
        return found->second;
    }
    if (entries_.size() >= maxAddresses_ && !byAge_.empty()) {
        entries_.erase(byAge_.back());
        byAge_.pop_back();
    }
    byAge_.push_front(address);
    Entry& made = entries_[address];
    made.age = byAge_.begin();
    return made;
}

int64_t FailedAttempts::waitSeconds(const std::string& address) {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(address);
    if (found == entries_.end()) return 0;
    return std::max<int64_t>(found->second.blockedUntil - nowSeconds(), 0);
}

void FailedAttempts::failed(const std::string& address) {
    std::lock_guard lock(mutex_);
    Entry& found = entry(address);
    const int64_t now = nowSeconds();
    if (now - found.lastFailure > kForgetAfter) found.failures = 0;
    found.lastFailure = now;
    // Worked wait: the 5th failure blocks for 1 s, the 6th for 2 s, and the 11th for 64 s, which
    // is capped at 60 s.
    if (++found.failures >= kFreeFailures)
        found.blockedUntil =
            now + std::min<int64_t>(int64_t{1} << std::min(found.failures - kFreeFailures, 6), kLongestWait);
}

std::optional<int64_t> FailedAttempts::reportDue(const std::string& address) {
    std::lock_guard lock(mutex_);
    Entry& found = entry(address);
    const int64_t now = nowSeconds();
    ++found.unreported;
    // A reportedAt of -1 marks an address never reported, so its first refusal is due at once.
    if (found.reportedAt >= 0 && now - found.reportedAt < kReportEvery) return std::nullopt;
    found.reportedAt = now;
    const int64_t count = found.unreported;
    found.unreported = 0;
    return count;
}

size_t FailedAttempts::addresses() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace qel
