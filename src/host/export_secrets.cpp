/*
 * Keeps the FTP password of each BIS in a text file in the config folder, one "<id>:<password>"
 * line each. Reading parses the whole file into a map ordered by id and registers every password
 * with the secret scrubber. Storing first reads that map, changes or removes one entry, then
 * writes the whole file again with mode 0600, so each store works from what is on disk at that
 * moment.
 */
#include "host/export_secrets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "lib/error_handling.h"
#include "platform/files/durable_file.h"
#include "platform/files/errno_text.h"
#include "platform/secret_scrubber.h"

namespace qel {

std::string exportSecretsPath(const std::string& configFolder) {
    return configFolder + "/ftp-passwords";
}

std::map<int64_t, std::string> readExportSecrets(const std::string& configFolder) {
    std::map<int64_t, std::string> secrets;
    std::ifstream in(exportSecretsPath(configFolder), std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        // Drops a trailing CR so that a file saved with CR LF line ends reads the same.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t colon = line.find(':');
        // Only the first colon splits the line, so the password may hold colons: "7:a:b" gives id
        // 7 and password "a:b".
        if (colon == std::string::npos || colon == 0) continue;
        char* end = nullptr;
        const std::string id = line.substr(0, colon);
        const long long bisid = std::strtoll(id.c_str(), &end, 10);
        // The whole id must be digits, so "7x:pw" is skipped; when an id appears twice, the later
        // line wins.
        if (end == nullptr || *end != '\0') continue;
        secrets[bisid] = line.substr(colon + 1);
        registerSecret(secrets[bisid]);
    }
    return secrets;
}

void storeExportSecret(const std::string& configFolder, int64_t bisid,
                       const std::optional<std::string>& password) {
    // A line break would turn one entry into two lines when the file is written again.
    if (password && (password->find('\n') != std::string::npos || password->find('\r') != std::string::npos))
        raiseFailure(errnum::InvalidCall, "an FTP password cannot hold a line break");
    // With no file the map is empty, so the first store creates a file holding one line.
    std::map<int64_t, std::string> secrets = readExportSecrets(configFolder);
    if (password) {
        registerSecret(*password);
        secrets[bisid] = *password;
    } else {
        secrets.erase(bisid);
    }
    std::string text;
    // The map is ordered by number, so ids 10 and 2 are written as "2:…" and then "10:…".
    for (const auto& [id, secret] : secrets) text += std::to_string(id) + ":" + secret + "\n";

    const std::string path = exportSecretsPath(configFolder);
    if (const int error = writeFileAtomically(path, text, 0600))
        raiseFailure(errnum::PermissionDenied, "cannot write " + path + ": " + errnoText(error));
}

}  // namespace qel
