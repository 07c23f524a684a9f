// Copying a whole shop database into another one (`qelorder migrate --to`), typically from the
// SQLite file of one machine to a PostgreSQL server that several machines share.
//
// Rules:
// - The target gets the schema at this program's version first (initSchema); the source must
//   stand at that version too, so that both have the same tables and columns.
// - The target must be empty: a shop table holding any row there refuses the copy (naming the
//   tables), because rows copied next to other rows would mix two shops. SCHEMAVERSION is the
//   target's own and is not copied.
// - Every table of the source is copied in one transaction on the target, read from one
//   snapshot of the source; before the commit the target's row count of each table must equal
//   the source's, and the source must still hold as many rows as the snapshot (a server taking
//   requisitions meanwhile would otherwise lose them). Any difference rolls everything back.
// - Sequences and identity columns of a PostgreSQL target continue after the copied ids.
// - The source is only read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/db/connection.h"

namespace qel {

struct TableCopy {
    std::string table;
    int64_t sourceRows = 0;
    int64_t targetRows = 0;
};

// Copies; returns the counts per table, in the order copied (by name). Raises with a plain
// description when the copy is refused or fails; the target is then as it was after its schema
// was created. `progress` is called after each table.
std::vector<TableCopy> copyShopDatabase(Connection& source, Connection& target,
                                        const std::function<void(const TableCopy&)>& progress = {});

}  // namespace qel
