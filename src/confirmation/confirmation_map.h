// ConfirmationMap: the pairs read from an order confirmation file, web order number -> backend
// sales order number, both exactly as read (not trimmed).
//
// Rules: keys are compared exactly (letter case and blanks included); entries keep the order in
// which they were read; add() refuses a key that is already there (the first pair wins).
// Lookups are hashed, so files of many thousand lines read in linear time; the hash holds
// positions into the entries, not second copies of the keys.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace qel {

class ConfirmationMap {
public:
    ConfirmationMap()
        : entries_(std::make_unique<Entries>()),
          keys_(0, KeyHash{entries_.get()}, KeyEqual{entries_.get()}) {}
    ConfirmationMap(ConfirmationMap&&) noexcept = default;
    ConfirmationMap& operator=(ConfirmationMap&&) noexcept = default;
    ConfirmationMap(const ConfirmationMap& other) : ConfirmationMap() { *this = other; }
    ConfirmationMap& operator=(const ConfirmationMap& other) {
        if (this != &other) {
            ConfirmationMap copy;
            for (const auto& [key, item] : *other.entries_) copy.add(key, item);
            *this = std::move(copy);
        }
        return *this;
    }

    bool exists(const std::string& key) const { return keys_.find(std::string_view(key)) != keys_.end(); }
    // False (and nothing added) when the key is already there.
    bool add(const std::string& key, const std::string& item) {
        if (exists(key)) return false;
        entries_->emplace_back(key, item);
        keys_.insert(entries_->size() - 1);
        return true;
    }
    // Room for about n pairs (a hint; the map grows past it as needed).
    void reserve(size_t n) {
        entries_->reserve(n);
        keys_.reserve(n);
    }
    size_t count() const { return entries_->size(); }
    bool empty() const { return entries_->empty(); }
    const std::vector<std::pair<std::string, std::string>>& entries() const { return *entries_; }

private:
    using Entries = std::vector<std::pair<std::string, std::string>>;
    // A position stands for the key stored there; a key given as text is hashed the same way.
    struct KeyHash {
        using is_transparent = void;
        const Entries* entries;
        size_t operator()(size_t at) const { return (*this)(std::string_view((*entries)[at].first)); }
        size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };
    struct KeyEqual {
        using is_transparent = void;
        const Entries* entries;
        std::string_view key(size_t at) const { return (*entries)[at].first; }
        bool operator()(size_t a, size_t b) const { return a == b || key(a) == key(b); }
        bool operator()(std::string_view a, size_t b) const { return a == key(b); }
        bool operator()(size_t a, std::string_view b) const { return key(a) == b; }
    };

    // On the heap, so that the hash's view of it survives moves of the map.
    std::unique_ptr<Entries> entries_;
    std::unordered_set<size_t, KeyHash, KeyEqual> keys_;
};

}  // namespace qel
