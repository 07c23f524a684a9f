// Dictionary: the ordered text-keyed collection of the shop (Scripting.Dictionary).
//
// Rules: keys are compared exactly (letter case included); entries keep insertion order;
// adding an existing key fails with 457; asking a missing key with item() fails with 3265.
// Lookups are hashed once the dictionary holds more than a few entries, so that filling one
// with many thousand keys takes linear time; remove() still shifts the entries after the key.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/variant.h"

namespace qel {

class Dictionary {
public:
    void add(std::string key, Variant item);
    void set(std::string key, Variant item);  // adds or replaces
    bool exists(std::string_view key) const;
    const Variant& item(std::string_view key) const;
    void remove(std::string_view key);  // fails with 3265 when missing
    size_t count() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const std::vector<std::pair<std::string, Variant>>& entries() const { return entries_; }

private:
    struct KeyHash {
        using is_transparent = void;
        size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };
    // Position of key in entries_, or entries_.size() when missing.
    size_t find(std::string_view key) const;
    void append(std::string key, Variant item);

    std::vector<std::pair<std::string, Variant>> entries_;
    // Key -> position in entries_; kept only from kIndexFrom entries on (small dictionaries are
    // scanned, which is quicker for them).
    std::unordered_map<std::string, size_t, KeyHash, std::equal_to<>> index_;
    bool indexed_ = false;
    static constexpr size_t kIndexFrom = 16;
};

}  // namespace qel
