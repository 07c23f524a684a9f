// Dictionary: the ordered text-keyed collection of the shop (Scripting.Dictionary).
//
// Rules: keys are compared exactly (letter case included); entries keep insertion order;
// adding an existing key fails with 457; asking a missing key with item() fails with 3265.
#pragma once

#include <string>
#include <string_view>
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
    void remove(std::string_view key);         // fails with 3265 when missing
    size_t count() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const std::vector<std::pair<std::string, Variant>>& entries() const { return entries_; }

private:
    std::vector<std::pair<std::string, Variant>> entries_;
};

}  // namespace qel
