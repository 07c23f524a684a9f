// File and path handling of the EDI files: one set of operations that works the same whether
// the files lie in a local folder or on the backend's FTP server.
//
// Rules:
// - Paths may use "/" or "\"; a path that holds any "/" is always cut at a "/".
// - FTP mode is FtpSettings::ftpMode(); otherwise paths are local files.
// - Files that travel by FTP are staged in the temporary EDI folder <BaseFolder>/Ondrel/TempEdiFtp,
//   which is created when missing.
// - No operation raises: a failure is logged with LogError (the FTP password written as
//   "********") and the operation returns its result as it stood: "", false, no writer.
#pragma once

#include <optional>
#include <string>

#include "lib/ftp_operations.h"
#include "platform/files/text_file.h"

namespace qel {

// The path without its last component; the path itself when it holds no separator.
std::string GetParentDir(const std::string& path);
// "/" when the path holds one, else "\" when it holds one, else "".
std::string getSlashInPath(const std::string& path);
// Splits the trimmed path at its last separator; without one the folder is "".
void getDirectoryAndFileFromFilePath(const std::string& path, std::string& folder, std::string& fileName);

// The temporary EDI folder, read from the configuration on every call.
std::string getTempEDIPath();
// Opens <temp folder>/<baseName>.edi for appending (created when missing) and sets fullPath;
// on failure returns nothing and fullPath is "".
std::optional<TextWriter> openTempEDIExportFile(const std::string& baseName, std::string& fullPath);

// Whether the file exists, locally or on the FTP server (false after a failure).
bool isFilePresent(const std::string& path, const FtpSettings& ftp);
// Deletes the file, locally or on the FTP server; a failure leaves it in place and is logged.
void RemoveFile(const std::string& path, const FtpSettings& ftp);

}  // namespace qel
