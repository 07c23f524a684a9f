/*
 * A hash map from confirmation key to item that keeps insertion order and each pair's source line.
 * Keys, items and source text are copied into shared blocks; entries_ records where each pair's
 * bytes sit. slots_ is an open-addressing table with linear probing: a nonzero cell holds the
 * upper 32 bits of the key's hash and the entry's index plus one. A pair kept in the file stores
 * no source text and is read back through sourceReader_ by offset and length. Rejected lines are
 * kept in a separate list, in the same two forms.
 */
#include "confirmation/confirmation_map.h"

#include <cstring>
#include <limits>

#include "platform/failure.h"

namespace qel {

namespace {

// Sizes live in 32-bit fields, so anything larger raises Overflow instead of being truncated.
uint32_t size32(size_t size) {
    if (size > std::numeric_limits<uint32_t>::max())
        raiseFailure(errnum::Overflow, "Overflow: a confirmation pair of " + std::to_string(size) + " bytes");
    return static_cast<uint32_t>(size);
}

}  // namespace

// Goes through assignment because each entry's text points into the other map's blocks, so every
// pair must be copied into blocks of its own.
ConfirmationMap::ConfirmationMap(const ConfirmationMap& other) {
    *this = other;
}

ConfirmationMap& ConfirmationMap::operator=(const ConfirmationMap& other) {
    if (this == &other) return *this;
    ConfirmationMap copy;
    copy.reserve(other.count());
    copy.sourceReader_ = other.sourceReader_;
    for (size_t k = 0; k < other.count(); ++k) {
        const Entry& entry = other.entries_[k];
        const std::string_view sourceText =
            entry.inFile != 0
                ? std::string_view()
                : std::string_view(entry.text + entry.keySize + entry.itemSize, entry.sourceSize);
        copy.insert(other.key(k), other.item(k), sourceText, entry);
    }
    copy.rejections_ = other.rejections_;
    *this = std::move(copy);
    return *this;
}

size_t ConfirmationMap::slotOf(std::string_view key, uint64_t hash) const {
    // The slot count is always 1024 doubled some number of times, so masking with size − 1 is the
    // same as taking a modulo.
    const size_t mask = slots_.size() - 1;
    const uint64_t tag = hash >> 32;
    // Probes from the hash's low bits and steps one slot at a time with wrap-around. The table is
    // kept at most half full, so an empty slot always ends the loop.
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const uint64_t held = slots_[slot];
        if (held == 0) return slot;
        // Compares the 32-bit tag before the key itself; the stored index is one past the entry's
        // position, because 0 marks an empty slot.
        if ((held >> 32) == tag && this->key(static_cast<uint32_t>(held) - 1) == key) return slot;
    }
}

bool ConfirmationMap::exists(std::string_view key) const {
    // A map with no slots yet has nothing to probe, and its mask would wrap around.
    return !slots_.empty() && slots_[slotOf(key, hashOf(key))] != 0;
}

void ConfirmationMap::rehash(size_t slotCount) {
    std::vector<uint64_t> old = std::move(slots_);
    slots_.assign(slotCount, 0);
    const size_t mask = slots_.size() - 1;
    for (const uint64_t held : old) {
        if (held == 0) continue;
        // The hash's low bits are not kept: hash the key again for its new place.
        const uint64_t hash = hashOf(key(static_cast<uint32_t>(held) - 1));
        size_t slot = hash & mask;
        while (slots_[slot] != 0) slot = (slot + 1) & mask;
        slots_[slot] = held;
    }
}

void ConfirmationMap::reserve(size_t n) {
    entries_.reserve(n);
    size_t slotCount = 1024;
    while (slotCount < 2 * n) slotCount *= 2;
    // Never shrinks the table.
    if (slotCount > slots_.size()) rehash(slotCount);
}

char* ConfirmationMap::store(size_t size) {
    // Hands out space by bumping through the current block; when the rest does not fit, a new
    // block starts and the old block's tail stays unused. Earlier pointers stay valid because
    // blocks never move.
    if (size > blockSize_ - blockUsed_) {
        // A pair larger than a block gets a block of its own.
        blockSize_ = std::max(kBlockSize, size);
        // The bytes start uninitialised; insert overwrites every byte it asks for.
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(blockSize_));
        blockUsed_ = 0;
    }
    char* at = blocks_.back().get() + blockUsed_;
    blockUsed_ += size;
    return at;
}

bool ConfirmationMap::insert(std::string_view key, std::string_view item, std::string_view sourceText,
                             Entry entry) {
    // Grows before probing so the slot found stays valid for this insert and the table stays at
    // most half full.
    if ((entries_.size() + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 1024 : slots_.size() * 2);
    const uint64_t hash = hashOf(key);
    const size_t slot = slotOf(key, hash);
    // A duplicate key returns false and adds nothing.
    if (slots_[slot] != 0) return false;
    // The index plus one must fit the low 32 bits of a slot.
    if (entries_.size() >= std::numeric_limits<uint32_t>::max() - 1)
        raiseFailure(errnum::Overflow, "Overflow: too many confirmation pairs");
    entry.keySize = size32(key.size());
    entry.itemSize = size32(item.size());
    if (entry.inFile == 0) entry.sourceSize = size32(sourceText.size());
    // Key, item and source text lie in one stretch, one after another, which is the layout
    // source() and the copy read back.
    char* text = store(key.size() + item.size() + sourceText.size());
    if (!key.empty()) std::memcpy(text, key.data(), key.size());
    if (!item.empty()) std::memcpy(text + key.size(), item.data(), item.size());
    if (!sourceText.empty())
        std::memcpy(text + key.size() + item.size(), sourceText.data(), sourceText.size());
    entry.text = text;
    entries_.push_back(entry);
    // Upper 32 bits from the hash and lower 32 bits the new entry count, which is its index plus
    // one.
    slots_[slot] = ((hash >> 32) << 32) | entries_.size();
    return true;
}

bool ConfirmationMap::add(std::string_view key, std::string_view item, const ConfirmationSource& source) {
    return insert(key, item, source.text, Entry{nullptr, 0, 0, 0, 0, 0, source.line});
}

bool ConfirmationMap::addKeptInFile(std::string_view key, std::string_view item, size_t line, uint64_t offset,
                                    size_t length) {
    // Stores only the offset and length; the text comes back from sourceReader_ when asked for.
    return insert(key, item, {}, Entry{nullptr, 0, 0, size32(length), 1, offset, line});
}

std::vector<std::pair<std::string, std::string>> ConfirmationMap::entries() const {
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(entries_.size());
    for (size_t k = 0; k < entries_.size(); ++k) pairs.emplace_back(key(k), item(k));
    return pairs;
}

ConfirmationSource ConfirmationMap::source(size_t k) const {
    const Entry& entry = entries_[k];
    if (entry.inFile == 0)
        return {entry.line, std::string(entry.text + entry.keySize + entry.itemSize, entry.sourceSize)};
    // Raises InvalidCall when no reader is set for text that lives only in the file.
    if (!sourceReader_) raiseFailure(errnum::InvalidCall, "The confirmation file is no longer at hand");
    return {entry.line, sourceReader_(entry.fileOffset, entry.sourceSize)};
}

void ConfirmationMap::reject(const ConfirmationSource& source, std::string reason) {
    // A rejection that is not in the file keeps its own copy of the text.
    rejections_.push_back({source.line, false, 0, source.text.size(), source.text, std::move(reason)});
}

void ConfirmationMap::rejectKeptInFile(size_t line, uint64_t offset, size_t length, std::string reason) {
    rejections_.push_back({line, true, offset, length, {}, std::move(reason)});
}

ConfirmationSource ConfirmationMap::rejectedSource(size_t r) const {
    const Rejection& rejection = rejections_[r];
    if (!rejection.inFile) return {rejection.line, rejection.text};
    if (!sourceReader_) raiseFailure(errnum::InvalidCall, "The confirmation file is no longer at hand");
    return {rejection.line, sourceReader_(rejection.fileOffset, rejection.length)};
}

}  // namespace qel
