// Connection strings: which driver a string names, and a form of it that is safe to show.
//
// Rules:
// - "sqlite:PATH" names the SQLite driver; "postgresql://..." and "postgres://..." (libpq URIs)
//   the PostgreSQL driver. The prefixes are matched exactly, as libpq does.
// - Never put a connection string into a message as it stands: it may carry a password. Pass
//   the message through scrubSecrets() (platform/secret_scrubber.h).
#pragma once

#include <string>
#include <string_view>

namespace qel {

enum class DbDriver { Unknown, Sqlite, Postgres };

DbDriver driverOf(std::string_view connectionString);

// The path of a "sqlite:PATH" string.
std::string sqlitePathOf(std::string_view connectionString);

// The password a connection string carries: the "user:password@" part of a URI or the value of
// a "password=" key of its query or keyword list; "" when it has none.
std::string passwordOf(std::string_view connectionString);
// The connection string without its password (as passwordOf() finds it).
std::string withoutPassword(std::string_view connectionString);
// A libpq URI with `password` added as its "password" query parameter (percent-encoded).
std::string withPassword(std::string_view connectionString, std::string_view password);

}  // namespace qel
