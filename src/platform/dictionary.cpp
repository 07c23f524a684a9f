/*
 * Keeps entries in insertion order in a vector and, once it holds kIndexFrom entries, also a hash
 * index from key to position; find() uses the index or scans, and every change keeps the two in
 * step.
 */
#include "platform/dictionary.h"

#include "platform/failure.h"

namespace qel {
namespace {

[[noreturn]] void raiseMissing(std::string_view key) {
    raiseFailure(errnum::ItemNotFound, "no item with the key '" + std::string(key) + "'");
}

}  // namespace

size_t Dictionary::find(std::string_view key) const {
    if (indexed_) {
        const auto found = index_.find(key);
        // A missing key reports entries_.size(), which each caller tests against.
        return found == index_.end() ? entries_.size() : found->second;
    }
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].first == key) return i;
    }
    return entries_.size();
}

void Dictionary::append(std::string key, Variant item) {
    entries_.emplace_back(std::move(key), std::move(item));
    if (indexed_) {
        index_.emplace(entries_.back().first, entries_.size() - 1);
    } else if (entries_.size() >= kIndexFrom) {
        index_.reserve(entries_.size() * 2);
        for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
        indexed_ = true;
    }
}

void Dictionary::add(std::string key, Variant item) {
    // Checked before append, so a duplicate leaves the dictionary unchanged.
    if (exists(key))
        raiseFailure(errnum::DuplicateKey,
                     "This key is already associated with an element of this collection");
    append(std::move(key), std::move(item));
}

void Dictionary::set(std::string key, Variant item) {
    const size_t at = find(key);
    if (at < entries_.size()) {
        entries_[at].second = std::move(item);
    } else {
        append(std::move(key), std::move(item));
    }
}

bool Dictionary::exists(std::string_view key) const {
    return find(key) < entries_.size();
}

const Variant& Dictionary::item(std::string_view key) const {
    const size_t at = find(key);
    if (at == entries_.size()) raiseMissing(key);
    return entries_[at].second;
}

void Dictionary::remove(std::string_view key) {
    const size_t at = find(key);
    if (at == entries_.size()) raiseMissing(key);
    if (indexed_) {
        index_.erase(index_.find(key));
        // After the key is erased, every later key's position drops by one; removing position 2 of
        // 20 entries decrements positions 3 to 19.
        for (size_t i = at + 1; i < entries_.size(); ++i) --index_.find(entries_[i].first)->second;
    }
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace qel
