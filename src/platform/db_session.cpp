/*
 * Picks the driver from the connection string and opens a session of it; a string of no known
 * driver raises a database error instead of returning.
 */
#include "platform/db_session.h"

#include "platform/connection_string.h"
#include "platform/db_error.h"
#include "platform/postgres_session.h"
#include "platform/sqlite_session.h"

namespace qel {

std::unique_ptr<DbSession> openSession(const std::string& connectionString) {
    switch (driverOf(connectionString)) {
        case DbDriver::Sqlite:
            return std::make_unique<SqliteSession>(sqlitePathOf(connectionString));
        case DbDriver::Postgres:
            return std::make_unique<PostgresSession>(connectionString);
        case DbDriver::Unknown:
            break;
    }
    // The string is redacted before it enters the message; throwDatabaseError always throws, so
    // nothing follows it.
    throwDatabaseError(errnum::Unspecified,
                       "Unknown connection string: " + redactConnectionString(connectionString), 0);
}

}  // namespace qel
