// The PostgreSQL driver: a DbSession on one libpq connection.
//
// Rules:
// - "?" placeholders are rewritten to $1..$n, except inside single-quoted literals, quoted
//   identifiers and comments. Parameters travel as text with no declared type, so the server
//   infers each from its place in the statement.
// - Values read: int2/int4/int8 as integer, float4/float8/numeric as double, bool as Boolean,
//   timestamp/timestamptz/date as date-time (fractions of a second and the zone dropped), every
//   other type as text, NULL as Null. Column names as the server returns them (unquoted names
//   folded to lower case).
// - A statement without parameters may hold several statements; a query returns the rows of
//   the last one, execute() the rows the last one changed.
// - A text run with parameters through query()/execute() is prepared once per session as a
//   named statement and kept (at most 256 texts, the least recently used deallocated); a script
//   drops them all, and a statement whose table changed its columns is prepared afresh.
// - Prepared statements get names unique within their session; a statement destroyed is
//   deallocated on the server by its session's next call outside a transaction.
// - healthy() is false once the connection is lost or the server has sent word of ending it,
//   and while a transaction is open.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/db/db_session.h"

namespace qel {

struct PostgresStatementText {
    std::string sql;  // with $1..$n
    int parameterCount = 0;
};

PostgresStatementText toPostgresPlaceholders(std::string_view sql);

class PostgresSession : public DbSession {
public:
    explicit PostgresSession(const std::string& uri);

    Recordset query(std::string_view sql, const std::vector<Variant>& params) override;
    int64_t execute(std::string_view sql, const std::vector<Variant>& params) override;
    std::unique_ptr<DbStatement> prepare(std::string_view sql) override;
    void executeScript(std::string_view sql) override;
    void begin() override;
    void commit() override;
    void rollback() override;
    bool healthy() const override;
    std::string_view dialect() const override { return "postgresql"; }

    // Shared by the session and its prepared statements.
    struct Handle;

private:
    std::shared_ptr<Handle> handle_;
};

}  // namespace qel
