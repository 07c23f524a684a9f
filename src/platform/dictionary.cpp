#include "platform/dictionary.h"

#include <algorithm>

#include "platform/failure.h"

namespace qel {
namespace {

template <class Entries>
auto findEntry(Entries& entries, std::string_view key) {
    return std::find_if(entries.begin(), entries.end(),
                        [&](const auto& entry) { return entry.first == key; });
}

[[noreturn]] void raiseMissing(std::string_view key) {
    raiseFailure(errnum::ItemNotFound, "no item with the key '" + std::string(key) + "'");
}

}  // namespace

void Dictionary::add(std::string key, Variant item) {
    if (exists(key))
        raiseFailure(errnum::DuplicateKey,
                     "This key is already associated with an element of this collection");
    entries_.emplace_back(std::move(key), std::move(item));
}

void Dictionary::set(std::string key, Variant item) {
    auto found = findEntry(entries_, key);
    if (found != entries_.end()) {
        found->second = std::move(item);
    } else {
        entries_.emplace_back(std::move(key), std::move(item));
    }
}

bool Dictionary::exists(std::string_view key) const {
    return findEntry(entries_, key) != entries_.end();
}

const Variant& Dictionary::item(std::string_view key) const {
    auto found = findEntry(entries_, key);
    if (found == entries_.end()) raiseMissing(key);
    return found->second;
}

void Dictionary::remove(std::string_view key) {
    auto found = findEntry(entries_, key);
    if (found == entries_.end()) raiseMissing(key);
    entries_.erase(found);
}

}  // namespace qel
