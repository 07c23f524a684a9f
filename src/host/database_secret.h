// The database password of a shop lives in a file of its own, "<home>/config/database-password",
// readable by its owner only (mode 0600), never in OndrelConfiguration.xml, whose connection
// string carries no password. `qelorder init --database URL` moves a password given in the URL
// there; the configuration component adds it back when it hands out the connection string.
// QEL_DATABASE and libpq's own PGPASSFILE remain the other ways to give one.
#pragma once

#include <optional>
#include <string>

namespace qel {

std::string databasePasswordPath(const std::string& configFolder);
// Writes the file with mode 0600 (replacing an earlier one); raises when it cannot.
void writeDatabasePassword(const std::string& configFolder, const std::string& password);
// The password, or nullopt when there is no such file.
std::optional<std::string> readDatabasePassword(const std::string& configFolder);

}  // namespace qel
