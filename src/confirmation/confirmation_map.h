// ConfirmationMap: the pairs read from an order confirmation file, web order number -> backend
// sales order number, both exactly as read (not trimmed), each with the place it was read from.
//
// Rules: keys are compared exactly (letter case and blanks included); entries keep the order in
// which they were read; add() refuses a key that is already there (the first pair wins).
// The map also holds what the reader could not take as a pair (a line without the separator, a
// repeated key, an element without one of its children, …): each with its source and its cause,
// so that it can be kept aside instead of being lost.
//
// The map is built for files of millions of lines: keys and items sit in large shared blocks
// (no allocation per pair), the hash is an open-addressing table of entry numbers, and the
// text a pair was read from can stay in the file (addKeptInFile) to be read back only when it
// is needed (a pair the update could not apply). A file's pairs then cost tens of bytes each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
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
    // Reads back the text of a pair kept in the file: its byte offset and length there.
    using SourceReader = std::function<std::string(uint64_t offset, size_t length)>;

    ConfirmationMap() = default;
    ConfirmationMap(ConfirmationMap&&) noexcept = default;
    ConfirmationMap& operator=(ConfirmationMap&&) noexcept = default;
    ConfirmationMap(const ConfirmationMap& other);
    ConfirmationMap& operator=(const ConfirmationMap& other);

    bool exists(std::string_view key) const;
    // False (and nothing added) when the key is already there. The source text is kept in memory.
    bool add(std::string_view key, std::string_view item, const ConfirmationSource& source = {});
    // The same, with the source text left in the file at [offset, offset + length): source()
    // reads it back through the map's source reader.
    bool addKeptInFile(std::string_view key, std::string_view item, size_t line, uint64_t offset,
                       size_t length);
    void setSourceReader(SourceReader reader) { sourceReader_ = std::move(reader); }

    // What the reader did not take, with the cause in plain words; the text kept in memory, or
    // left in the file at [offset, offset + length).
    void reject(const ConfirmationSource& source, std::string reason);
    void rejectKeptInFile(size_t line, uint64_t offset, size_t length, std::string reason);
    size_t rejectedCount() const { return rejections_.size(); }
    ConfirmationSource rejectedSource(size_t r) const;
    const std::string& rejectedReason(size_t r) const { return rejections_[r].reason; }

    // Room for about n pairs (a hint; the map grows past it as needed).
    void reserve(size_t n);
    size_t count() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    std::string_view key(size_t k) const { return {entries_[k].text, entries_[k].keySize}; }
    std::string_view item(size_t k) const {
        return {entries_[k].text + entries_[k].keySize, entries_[k].itemSize};
    }
    // All pairs in the order read (a copy).
    std::vector<std::pair<std::string, std::string>> entries() const;
    // The k-th entry's source; a text kept in the file is read back from it.
    ConfirmationSource source(size_t k) const;

private:
    struct Entry {
        const char* text;  // key, item and (when kept in memory) the source text, one after another
        uint32_t keySize;
        uint32_t itemSize;
        uint32_t sourceSize;
        uint32_t inFile;      // 1 when the source text stays in the file
        uint64_t fileOffset;  // of the source text, when kept in the file
        uint64_t line;
    };
    bool insert(std::string_view key, std::string_view item, std::string_view sourceText, Entry entry);
    char* store(size_t size);
    size_t slotOf(std::string_view key, uint64_t hash) const;
    static uint64_t hashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }
    void rehash(size_t slotCount);

    static constexpr size_t kBlockSize = size_t{1} << 20;
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t blockUsed_ = kBlockSize;
    size_t blockSize_ = kBlockSize;
    std::vector<Entry> entries_;
    // Per slot the key's hash (high half) and the entry number + 1 (low half; 0: a free slot), so
    // that a probe compares keys only when their hashes agree.
    std::vector<uint64_t> slots_;
    struct Rejection {
        size_t line;
        bool inFile;
        uint64_t fileOffset;
        size_t length;
        std::string text;  // when kept in memory
        std::string reason;
    };
    std::vector<Rejection> rejections_;
    SourceReader sourceReader_;
};

// An entry the update could not apply: its index in the map and the cause in plain words.
struct RejectedConfirmation {
    size_t index = 0;
    std::string reason;
};

}  // namespace qel
