/*
 * Opens a database session for a connection string. The password is registered for masking before
 * anything can fail. An SQLite session gets the path taken from the string, and a PostgreSQL
 * session gets the whole string.
 */
#include "platform/db/db_session.h"

#include "platform/db/connection_string.h"
#include "platform/db/db_error.h"
#include "platform/db/postgres_session.h"
#include "platform/secret_scrubber.h"
#include "platform/db/sqlite_session.h"

namespace qel {

std::unique_ptr<DbSession> openSession(const std::string& connectionString) {
    // A password in the connection string is masked wherever a message quotes it later.
    registerSecret(passwordOf(connectionString));
    switch (driverOf(connectionString)) {
        case DbDriver::Sqlite:
            return std::make_unique<SqliteSession>(sqlitePathOf(connectionString));
        case DbDriver::Postgres:
            return std::make_unique<PostgresSession>(connectionString);
        case DbDriver::Unknown:
            break;
    }
    // This is reached only for an unknown driver. The message quotes the whole string, so it goes
    // through scrubSecrets to mask the password registered above.
    throwDatabaseError(errnum::Unspecified, scrubSecrets("Unknown connection string: " + connectionString),
                       0);
}

}  // namespace qel
