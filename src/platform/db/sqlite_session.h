// The SQLite driver: a DbSession on one database file.
//
// Rules:
// - The file is created when missing; sessions run in WAL mode with a 5 s busy time-out and
//   foreign keys enforced.
// - begin() takes the write lock at once (BEGIN IMMEDIATE): a transaction that reads first and
//   writes later would otherwise fail at once on a busy database instead of waiting.
// - Values read: INTEGER as integer, REAL as double, TEXT as text, NULL as Null. Text in a
//   column declared TIMESTAMP/DATETIME/DATE comes back as a date-time when it reads as one; so
//   does text of exactly the stored form "YYYY-MM-DD HH:MM:SS" from an expression without a
//   declared type (MAX(ts), for instance), so both databases answer such queries alike.
// - A statement text may hold several statements; the parameters are bound to their "?" in
//   order across them. A query returns the rows of the last statement that has columns,
//   execute() the rows all of them changed.
// - A statement text run through query()/execute() is compiled once per session and kept
//   (at most 256 texts, the least recently used finalized); a script empties the cache.
// - healthy() is false after the file proved unusable (corrupt, not a database, I/O failure)
//   and while a transaction is open.
#pragma once

#include <memory>
#include <string>

#include "platform/db/db_session.h"

struct sqlite3;

namespace qel {

class SqliteSession : public DbSession {
public:
    explicit SqliteSession(const std::string& path);

    Recordset query(std::string_view sql, const std::vector<Variant>& params) override;
    int64_t execute(std::string_view sql, const std::vector<Variant>& params) override;
    std::unique_ptr<DbStatement> prepare(std::string_view sql) override;
    void executeScript(std::string_view sql) override;
    void begin() override;
    void commit() override;
    void rollback() override;
    bool healthy() const override;
    std::string_view dialect() const override { return "sqlite"; }

    // Shared by the session and its prepared statements, so that a statement outliving its
    // session still points at an open handle.
    struct Handle;

private:
    std::shared_ptr<Handle> handle_;
};

}  // namespace qel
