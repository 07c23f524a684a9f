/*
 * Copies every shop table from a source connection into an empty target that has just been given
 * the schema, all inside one transaction on the target. copyShopDatabase checks both schema
 * versions and refuses a target that holds any row. It then calls copyTable for each source table,
 * matched to the target by upper-case name. copyTable reads the rows, in rowid batches from SQLite
 * and all at once otherwise, and hands them to a TableWriter that issues multi-row INSERTs. Row
 * counts are checked after each table and again after the source snapshot ends, and the target
 * commits only when all of them agree.
 */
#include "host/shop_copy.h"

#include <algorithm>
#include <map>

#include "host/shop_setup.h"
#include "lib/guard.h"

namespace qel {
namespace {

// Bound values per INSERT statement: far below the limits of both databases (SQLite 32766,
// PostgreSQL 65535), large enough that a round trip carries hundreds of rows.
constexpr size_t kValuesPerStatement = 8000;
// Rows read from a SQLite source at a time.
constexpr int64_t kReadBatch = 5000;
// An alias for the SQLite rowid, selected in front of the table's own columns: the writer skips it
// (skip 1), and copyTable reads it from the batch's last row to start the next batch.
constexpr const char* kRowidColumn = "QEL_COPY_ROWID";

// The tables of a database by their upper-case names, each with its name as the database spells it.
std::map<std::string, std::string> tablesOf(Connection& connection) {
    const bool postgres = connection.dialect() == "postgresql";
    Recordset rows =
        connection.query(postgres ? "SELECT table_name AS NAME FROM information_schema.tables WHERE "
                                    "table_schema = current_schema() AND table_type = 'BASE TABLE'"
                                  : "SELECT name AS NAME FROM sqlite_master WHERE type = 'table' AND "
                                    "name NOT LIKE 'sqlite%'");
    std::map<std::string, std::string> tables;
    for (; !rows.eof(); rows.moveNext()) {
        const std::string name = rows.field("NAME").toText();
        // Upper-casing lets a SQLite "OrderHeader" and a PostgreSQL "orderheader" meet under one
        // key; SCHEMAVERSION is left out because each side fills its own through initSchema.
        if (toUpper(name) != "SCHEMAVERSION") tables[toUpper(name)] = name;
    }
    return tables;
}

int64_t rowCount(Connection& connection, const std::string& table) {
    return connection.query("SELECT COUNT(*) AS N FROM " + table).field("N").toInt64();
}

// One placeholder group per row, in column order: columns A, B with rows 2 give "INSERT INTO T (A,
// B) VALUES (?, ?), (?, ?)", so `values` must hold rows × columns entries in row order.
std::string insertText(const std::string& table, const std::vector<std::string>& columns, size_t rows) {
    std::string sql = "INSERT INTO " + table + " (";
    std::string one = "(";
    for (size_t c = 0; c < columns.size(); ++c) {
        sql += (c > 0 ? ", " : "") + columns[c];
        one += c > 0 ? ", ?" : "?";
    }
    sql += ") VALUES ";
    one += ")";
    for (size_t r = 0; r < rows; ++r) sql += (r > 0 ? ", " : "") + one;
    return sql;
}

// Writes the rows of `batch` (its columns after `skip` are the table's) into the target.
class TableWriter {
public:
    // One writer serves every batch of a table: it fixes the column list and the full-size
    // prepared statement on the first batch and reuses both afterwards.
    TableWriter(Connection& target, std::string table) : target_(target), table_(std::move(table)) {}

    int64_t write(Recordset& batch, size_t skip) {
        const std::vector<std::string>& all = batch.columns();
        // With 12 columns, rowsPerStatement_ is 8000 / 12 = 666 rows, or 7992 bound values; both
        // max(1, …) guards keep it at least one row, even with no columns or more than 8000.
        if (columns_.empty()) {
            columns_.assign(all.begin() + static_cast<std::ptrdiff_t>(skip), all.end());
            rowsPerStatement_ =
                std::max<size_t>(1, kValuesPerStatement / std::max<size_t>(1, columns_.size()));
        }
        int64_t written = 0;
        std::vector<Variant> values;
        size_t rows = 0;
        // moveFirst is needed because copyTable has moved the batch to its last row to read the
        // rowid.
        for (batch.moveFirst(); !batch.eof(); batch.moveNext()) {
            const std::vector<Variant>& row = batch.row();
            values.insert(values.end(), row.begin() + static_cast<std::ptrdiff_t>(skip), row.end());
            if (++rows == rowsPerStatement_) {
                // Prepared once per writer and reused for every full group, since its text depends
                // only on the table, the columns and rowsPerStatement_.
                if (!full_) full_.emplace(target_.prepare(insertText(table_, columns_, rowsPerStatement_)));
                full_->execute(values);
                written += static_cast<int64_t>(rows);
                values.clear();
                rows = 0;
            }
        }
        // The leftover rows get a statement sized to them: 5000 rows at 666 per statement run as 7
        // full statements (4662 rows) and one of 338.
        if (rows > 0) {
            target_.execute(insertText(table_, columns_, rows), values);
            written += static_cast<int64_t>(rows);
        }
        return written;
    }

private:
    Connection& target_;
    std::string table_;
    std::vector<std::string> columns_;
    size_t rowsPerStatement_ = 1;
    std::optional<Command> full_;
};

int64_t copyTable(Connection& source, Connection& target, const std::string& sourceTable,
                  const std::string& targetTable) {
    TableWriter writer(target, targetTable);
    // A non-SQLite source has no rowid, so its table is read in one query; an empty result writes
    // nothing, which also leaves columns_ unset.
    if (source.dialect() != "sqlite") {
        Recordset rows = source.query("SELECT * FROM " + sourceTable);
        return rows.isEmpty() ? 0 : writer.write(rows, 0);
    }
    // In rowid order, a batch at a time, so that a large table never sits in memory whole.
    int64_t written = 0;
    // Starting after -1 lets the first batch begin at the lowest rowid of zero or more; each later
    // batch starts after the highest rowid already read, so gaps in rowids neither repeat nor skip
    // a row.
    for (int64_t after = -1;;) {
        Recordset batch = source.query(std::string("SELECT rowid AS ") + kRowidColumn + ", * FROM " +
                                           sourceTable + " WHERE rowid > ? ORDER BY rowid LIMIT ?",
                                       {Variant(after), Variant(kReadBatch)});
        if (batch.isEmpty()) break;
        // ORDER BY rowid puts the highest rowid of the batch in its last row.
        batch.moveLast();
        after = batch.field(kRowidColumn).toInt64();
        written += writer.write(batch, 1);
    }
    return written;
}

// Sequences and identity columns go on after the highest id copied.
void continueSequences(Connection& target) {
    // Only a PostgreSQL target is adjusted here.
    if (target.dialect() != "postgresql") return;
    // The rows are columns fed by nextval or declared as identity; pg_get_serial_sequence gives
    // each one's sequence, or Null when none is attached, and those rows are skipped.
    Recordset columns = target.query(
        "SELECT table_name AS T, column_name AS C, pg_get_serial_sequence(quote_ident(table_name), "
        "column_name) AS S FROM information_schema.columns WHERE table_schema = current_schema() AND "
        "(column_default LIKE 'nextval(%' OR is_identity = 'YES')");
    for (; !columns.eof(); columns.moveNext()) {
        if (columns.field("S").isNull()) continue;
        const std::string table = columns.field("T").toText();
        const std::string column = columns.field("C").toText();
        const Variant highest =
            target.query("SELECT MAX(\"" + column + "\") AS M FROM \"" + table + "\"").field("M");
        // An empty table has no MAX, and its sequence is left where it starts.
        if (highest.isNull()) continue;
        // With is_called true the next value is highest + 1: ids 1, 2 and 40 make the next id 41.
        // The call goes through query because setval returns a row.
        target.query("SELECT setval(CAST(? AS regclass), ?, true) AS V", {columns.field("S"), highest});
    }
}

}  // namespace

std::vector<TableCopy> copyShopDatabase(Connection& source, Connection& target,
                                        const std::function<void(const TableCopy&)>& progress) {
    std::vector<TableCopy> copies;
    const std::optional<int> sourceVersion = schemaVersionOf(source);
    const int newest = newestSchemaVersion(source.dialect());
    // Without a SCHEMAVERSION table, or with the table but no row, nothing is known about the
    // tables, so the copy is refused.
    if (!sourceVersion)
        raiseFailure(errnum::Unspecified, "the shop's database holds no qelorder schema: nothing to copy");
    // The source must match the newest version for its own dialect; an older and a newer source
    // are both refused.
    if (*sourceVersion != newest) {
        raiseFailure(errnum::Unspecified, "the shop's database has schema version " +
                                              std::to_string(*sourceVersion) +
                                              ", this qelorder copies version " + std::to_string(newest) +
                                              ": run qelorder init first");
    }
    // initSchema raises the target to the newest version for its dialect. The comparison catches
    // the two dialects' script sets ending at different numbers.
    const int targetVersion = initSchema(target);
    if (targetVersion != *sourceVersion) {
        raiseFailure(errnum::Unspecified, "the target has schema version " + std::to_string(targetVersion) +
                                              ", the shop " + std::to_string(*sourceVersion));
    }

    const auto targetTables = tablesOf(target);
    std::string occupied;
    // Every target table is counted so that the refusal names them all, in name order, for example
    // "ADDRESS 3, SALESPARAMETER 1".
    for (const auto& [upper, name] : targetTables) {
        if (const int64_t rows = rowCount(target, name); rows > 0)
            occupied += (occupied.empty() ? "" : ", ") + upper + " " + std::to_string(rows);
    }
    if (!occupied.empty()) {
        raiseFailure(errnum::Unspecified, "the target already holds rows (" + occupied +
                                              "): migrate copies into an empty database only");
    }

    // One snapshot of the source for every table.
    Transaction snapshot(source);
    const auto sourceTables = tablesOf(source);
    for (const auto& [upper, name] : sourceTables) {
        // A source table with no counterpart stops the copy before any row is written. Target
        // tables that are absent from the source are allowed and stay empty.
        if (!targetTables.count(upper))
            raiseFailure(errnum::Unspecified, "the target has no table " + upper + " to copy into");
    }
    Transaction transaction(target);
    for (const auto& [upper, name] : sourceTables) {
        // sourceRows is counted inside the snapshot, before the copy, and is later compared with
        // both the rows written and the target's own count.
        TableCopy copy{upper, rowCount(source, name), 0};
        const int64_t written = copyTable(source, target, name, targetTables.at(upper));
        copy.targetRows = rowCount(target, targetTables.at(upper));
        if (written != copy.sourceRows || copy.targetRows != copy.sourceRows) {
            raiseFailure(errnum::Unspecified, "table " + upper + ": " + std::to_string(copy.sourceRows) +
                                                  " rows in the shop, " + std::to_string(copy.targetRows) +
                                                  " in the target after the copy; nothing was copied");
        }
        copies.push_back(copy);
        // Progress is reported before the target commits, so a reported table can still end up
        // uncopied.
        if (progress) progress(copy);
    }
    // Sequences are set inside the same target transaction, after every table's rows are in.
    continueSequences(target);
    // The snapshot ends here so that the recount below sees rows that other writers added to the
    // source meanwhile.
    snapshot.commit();

    // Rows that arrived in the shop while it was copied would be left behind by the switch.
    for (const TableCopy& copy : copies) {
        if (const int64_t now = rowCount(source, sourceTables.at(copy.table)); now != copy.sourceRows) {
            raiseFailure(errnum::Unspecified,
                         "table " + copy.table + " changed in the shop during the copy (" +
                             std::to_string(copy.sourceRows) + " rows, now " + std::to_string(now) +
                             "): stop qelorder serve and run migrate again; nothing was copied");
        }
    }
    // The target commits only when every per-table count and every recount has agreed; any earlier
    // raise leaves it uncommitted.
    transaction.commit();
    return copies;
}

}  // namespace qel
