// DbSession: one open session with a database, the driver interface behind Connection.
//
// Rules:
// - Statements use "?" for parameters; values are always bound, never pasted into the text.
//   The PostgreSQL driver rewrites "?" outside quoted literals to $1, $2, ...
// - Drivers report every error by throwing DatabaseError (platform/failure.h).
// - Column names come back as the database spells them; Recordset looks them up without regard
//   to case. Date-times come back as Variant dates, whole numbers as integers, other numbers as
//   doubles, NULL as Null.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/recordset.h"
#include "platform/variant.h"

namespace qel {

class DbStatement {
public:
    virtual ~DbStatement() = default;
    virtual Recordset query(const std::vector<Variant>& params) = 0;
    virtual int64_t execute(const std::vector<Variant>& params) = 0;  // rows affected
};

class DbSession {
public:
    virtual ~DbSession() = default;
    virtual Recordset query(std::string_view sql, const std::vector<Variant>& params) = 0;
    virtual int64_t execute(std::string_view sql, const std::vector<Variant>& params) = 0;
    virtual std::unique_ptr<DbStatement> prepare(std::string_view sql) = 0;
    // Runs several statements without parameters (schema scripts).
    virtual void executeScript(std::string_view sql) = 0;
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
    // False once the session is known to be unusable (it is then not pooled again).
    virtual bool healthy() const = 0;
    // "sqlite" or "postgresql".
    virtual std::string_view dialect() const = 0;
};

// Opens a session for a connection string: "sqlite:PATH" or "postgresql://..." (also
// "postgres://..."). Anything else fails with DatabaseError.
std::unique_ptr<DbSession> openSession(const std::string& connectionString);

}  // namespace qel
