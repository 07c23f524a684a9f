// Export files staged for an FTP server that has not taken them yet. An export over FTP writes
// "<home>/Ondrel/TempEdiFtp/<bisid>.edi" (or ".xml") and removes it once the server has it under
// its final name, so a file found there is an export not delivered; the next run uploads it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qel::cli {

struct StagedExport {
    std::string bisid;
    std::string path;
};

// The staged file of one BIS, if there is one.
std::optional<std::string> stagedExportFileOf(const std::string& bisid);
// Every staged export file, in BIS order.
std::vector<StagedExport> stagedExportFiles();

}  // namespace qel::cli
