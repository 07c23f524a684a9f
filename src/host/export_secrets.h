// The FTP passwords of the export-file definitions live in "<home>/config/ftp-passwords",
// readable by its owner only (mode 0600), one line per BIS: "<bisid>:<password>". The table
// ORDEREXPORTFILE keeps its PASSWORD column empty for them; the export-file host component fills
// the password in from this file when it hands out a definition, so every reader of the
// definitions gets it without knowing where it is kept.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace qel {

std::string exportSecretsPath(const std::string& configFolder);

// Every stored password by BIS id (empty when there is no file); each is registered with the
// secret scrubber, so that no log entry or message shows it.
std::map<int64_t, std::string> readExportSecrets(const std::string& configFolder);

// Stores (or, with nullopt, removes) the password of one BIS; the file is replaced whole with
// mode 0600. Raises when it cannot be written.
void storeExportSecret(const std::string& configFolder, int64_t bisid,
                       const std::optional<std::string>& password);

}  // namespace qel
