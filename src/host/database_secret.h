// The database password of a shop lives in a file of its own, "<home>/config/database-password",
// readable by its owner only (mode 0600), never in OndrelConfiguration.xml, whose connection
// string carries no password. `qelorder init --database URL` moves a password given in the URL
// there; the configuration component adds it back when it hands out the connection string.
// QEL_DATABASE and libpq's own PGPASSFILE remain the other ways to give one.
#pragma once

#include <optional>
#include <string>

namespace qel {

// The database URL of `init --database` and `migrate --to` comes without its password, since
// a command line shows in the process list to every user of the machine. The password comes from
// the first of: the file named by --password-file (its first line), PGPASSWORD, and a prompt
// when standard input is a terminal (not echoed; empty for none). Without any of them the URL
// stays as it is (libpq's PGPASSFILE or a server that needs none).
struct DatabasePasswordSources {
    std::string passwordFile;  // --password-file, "" when not given
    bool mayPrompt = true;     // ask on the terminal when nothing else gave one
};
// Raises (errnum::InvalidCall) when the URL carries a password itself or the password file
// cannot be read; otherwise the URL with the password added.
inline constexpr const char* kPasswordInUrl =
    "a password in the database URL shows in the process list: give the URL without it and the "
    "password in PGPASSWORD, in a file (--password-file FILE) or at the prompt";
std::string commandLineDatabaseUrl(const std::string& url, const DatabasePasswordSources& sources);

std::string databasePasswordPath(const std::string& configFolder);
// Writes the file with mode 0600 (replacing an earlier one); raises when it cannot.
void writeDatabasePassword(const std::string& configFolder, const std::string& password);
// The password, or nullopt when there is no such file.
std::optional<std::string> readDatabasePassword(const std::string& configFolder);

}  // namespace qel
