// The log's entries filed by order, so that an order's entries are found without reading the
// log: `qelorder show`, `log --order` and GET /api/v1/orders/{id} cost the same whatever the
// size of the log.
//
// Layout, beside the log: <log folder>/orders/<YYYY-MM>/<key> holds a copy of every entry line of
// that month (the entry's own time) filed under that key, in the order they were written; the
// file <log folder>/orders/complete says that the index holds every entry of the log.
//
// Rules:
// - An entry is filed under its "order" field and under every word of its source and text that
//   could be an order id (see indexedOrderId), so the index finds what the log's order filter
//   finds: the entries with the order's field and those whose text names it.
// - The log writer files each entry as it appends it, with one write per file, so processes and
//   threads writing at once never mix lines. Writers hold a shared lock on the index folder from
//   the look at `complete` to the last write; the one-time build takes it exclusively only to
//   catch up with the end of the log.
// - The index is missing (an older log, or a write to it failed): the first reader builds it from
//   the log files, rotated ones included, while writers carry on; entries written meanwhile are
//   read from the log. Readers that cannot build it read the log instead.
// - Copies are kept per month: a month older than the first entry of the oldest log file is
//   dropped, so the index follows the log's rotation and holds no entry the log has lost.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// Whether the index answers for this id: 2 to 64 word characters (letters, digits, '_', '-')
// with at least one letter and one digit, not a hexadecimal number ("0x80040E14").
bool indexedOrderId(std::string_view id);

// The keys an entry is filed under: its order field and the words of its source and text that
// indexedOrderId accepts, each once.
std::vector<std::string> orderIndexKeys(const std::string& order, const std::string& source,
                                        const std::string& text);

// The folder of the index.
std::string orderIndexFolder();

// Held by the log writer around one entry: takes the shared lock and reads whether the index is
// complete; add() files the entry line (with its line feed) under its keys.
class OrderIndexWriting {
public:
    OrderIndexWriting();
    ~OrderIndexWriting();
    OrderIndexWriting(const OrderIndexWriting&) = delete;
    OrderIndexWriting& operator=(const OrderIndexWriting&) = delete;

    // A copy that cannot be written makes the index incomplete (the next reader builds it
    // again); raises only when even that cannot be recorded.
    void add(const std::string& line, const std::string& time, const std::vector<std::string>& keys);

private:
    int folder_ = -1;
    bool complete_ = false;
};

// Builds the index from the log files unless it is complete. False when it cannot be built here
// (no permission to write the log folder, a failure on the way).
bool ensureOrderIndex();

// The raw lines filed under this order id, oldest first; nullopt when the index cannot answer
// (an id it does not file, an index that cannot be built): the caller reads the log then.
std::optional<std::vector<std::string>> indexedLogLines(const std::string& orderId);

}  // namespace qel
