// ConfirmationMap: the pairs read from an order confirmation file, web order number -> backend
// sales order number, both exactly as read (not trimmed), each with the place it was read from.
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

// Where a pair came from: its line in the file (1-based; 0 when unknown) and the text that held
// it (the EDI line without its line end, or the XML element's markup).
struct ConfirmationSource {
    size_t line = 0;
    std::string text;
};

class ConfirmationMap {
public:
    bool exists(const std::string& key) const { return keys_.count(key) != 0; }
    // False (and nothing added) when the key is already there.
    bool add(const std::string& key, const std::string& item, ConfirmationSource source = {}) {
        if (!keys_.insert(key).second) return false;
        entries_.emplace_back(key, item);
        sources_.push_back(std::move(source));
        return true;
    }
    size_t count() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
    // The k-th entry's source.
    const ConfirmationSource& source(size_t k) const { return sources_[k]; }

private:
    std::vector<std::pair<std::string, std::string>> entries_;
    std::vector<ConfirmationSource> sources_;
    std::unordered_set<std::string> keys_;
};

// An entry the update could not apply: its index in the map and the cause in plain words.
struct RejectedConfirmation {
    size_t index = 0;
    std::string reason;
};

}  // namespace qel
