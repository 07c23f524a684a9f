// ConfirmationMap: the pairs read from an order confirmation file, web order number -> backend
// sales order number, both exactly as read (not trimmed).
//
// Rules: keys are compared exactly (letter case and blanks included); entries keep the order in
// which they were read; add() refuses a key that is already there (the first pair wins).
// Lookups are hashed, so files of many thousand lines read in linear time.
#pragma once

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace qel {

class ConfirmationMap {
public:
    bool exists(const std::string& key) const { return keys_.count(key) != 0; }
    // False (and nothing added) when the key is already there.
    bool add(const std::string& key, const std::string& item) {
        if (!keys_.insert(key).second) return false;
        entries_.emplace_back(key, item);
        return true;
    }
    size_t count() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

private:
    std::vector<std::pair<std::string, std::string>> entries_;
    std::unordered_set<std::string> keys_;
};

}  // namespace qel
