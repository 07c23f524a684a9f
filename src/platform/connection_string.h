// Connection strings: which driver a string names, and a form of it that is safe to show.
//
// Rules:
// - "sqlite:PATH" names the SQLite driver; "postgresql://..." and "postgres://..." (libpq URIs)
//   the PostgreSQL driver. The prefixes are matched exactly, as libpq does.
// - Never put a connection string into a message as it stands: it may carry a password. Use
//   redactConnectionString().
#pragma once

#include <string>
#include <string_view>

namespace qel {

enum class DbDriver { Unknown, Sqlite, Postgres };

DbDriver driverOf(std::string_view connectionString);

// The path of a "sqlite:PATH" string.
std::string sqlitePathOf(std::string_view connectionString);

// The string with any password replaced by "***": the "user:password@" part of a URI, and the
// value of "password=" / "pwd=" keys (any case) in keyword lists and URI queries.
std::string redactConnectionString(std::string_view connectionString);

}  // namespace qel
