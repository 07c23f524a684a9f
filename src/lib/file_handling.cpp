/*
 * Path helpers and file operations that work on a local folder or through the FTP component. Each
 * public operation runs inside guardLog, so a failure is logged under a method text and the caller
 * gets its result as it stood. Local or FTP is chosen per call by ftpMode(). The staging folder is
 * looked up in the configuration's first Ondrel instance on every call to getTempEDIPath, and
 * openTempEDIExportFile builds its file name from it.
 */
#include "lib/file_handling.h"

#include <filesystem>

#include "lib/guard.h"
#include "lib/host/configuration.h"
#include "lib/sales.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

std::string methodText(const std::string& operation, const std::string& arguments) {
    // Example: "GetParentDir" with "/in/x" gives "Lib File_Handling GetParentDir('/in/x')".
    return "Lib File_Handling " + operation + "('" + arguments + "')";
}

// The path and the FTP argument group as the log shows them: trimmed, the password hidden.
std::string fileArguments(const std::string& path, const FtpSettings& ftp) {
    // Each trimmed value is joined with "', '" so that methodText's outer quotes close the list.
    // The password member is never read: "********" is always appended in its place.
    std::string text = trim(path);
    for (const std::string* value :
         {&ftp.useFtp.text(), &ftp.system, &ftp.systemPort, &ftp.proxyServer, &ftp.proxyPort, &ftp.login})
        text += "', '" + trim(*value);
    return text + "', '********";
}

// Position of the last separator: the last "/" when there is one, else the last "\".
size_t lastSeparator(const std::string& path) {
    size_t slash = path.rfind('/');
    // A mixed path such as "C:/edi\out\x.edi" is therefore cut at its "/", giving "C:" and
    // "edi\out\x.edi".
    return slash != std::string::npos ? slash : path.rfind('\\');
}

}  // namespace

std::string GetParentDir(const std::string& path) {
    std::string result;
    guardLog(methodText("GetParentDir", trim(path)), [&] {
        size_t separator = lastSeparator(path);
        // Works on the untrimmed path, so "  /in/conf.txt  " gives "  /in". A leading separator
        // gives "", as "/x.edi" does.
        result = separator == std::string::npos ? path : path.substr(0, separator);
    });
    return result;
}

std::string getSlashInPath(const std::string& path) {
    std::string result;
    guardLog(methodText("getSlashInPath", trim(path)), [&] {
        if (path.find('/') != std::string::npos) {
            result = "/";
        } else if (path.find('\\') != std::string::npos) {
            result = "\\";
        }
    });
    return result;
}

void getDirectoryAndFileFromFilePath(const std::string& path, std::string& folder, std::string& fileName) {
    guardLog(methodText("getDirectoryAndFileFromFilePath", trim(path)), [&] {
        // Trimmed here, unlike GetParentDir. A trailing separator leaves fileName "".
        const std::string trimmed = trim(path);
        size_t separator = lastSeparator(trimmed);
        if (separator == std::string::npos) {
            folder.clear();
            fileName = trimmed;
        } else {
            folder = trimmed.substr(0, separator);
            fileName = trimmed.substr(separator + 1);
        }
    });
}

std::string getTempEDIPath() {
    std::string result;
    guardLog("Lib File_Handling getTempEDIPath()", [&] {
        auto configuration = Sls_GetComponent<IConfiguration>(kConfigurationProgId);
        auto instances = configuration->GetInstances("Ondrel");
        if (instances.empty())
            raiseFailure(errnum::InvalidCall, "The configuration has no instance of the application Ondrel");
        std::string base = instances.front().BaseFolder;
        if (base.empty()) raiseFailure(errnum::PathNotFound, "Path not found");
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        std::string folder = base + "/Ondrel/TempEdiFtp";
        // Staging needs the folder; a fresh installation may not have it yet.
        fs::create_directories(folder);
        result = std::move(folder);
    });
    return result;
}

std::optional<TextWriter> openTempEDIExportFile(const std::string& baseName, std::string& fullPath) {
    fullPath.clear();
    std::optional<TextWriter> writer;
    // The log names the operation as operators have always known it.
    guardLog(methodText("createTempEDIExportFileName", trim(baseName)), [&] {
        const std::string folder = getTempEDIPath();
        // Without the folder the name would point at the file system's root.
        if (folder.empty()) raiseFailure(errnum::PathNotFound, "Path not found");
        const std::string path = folder + "/" + baseName + ".edi";
        // An existing file is appended to, a missing one created. fullPath is set only after the
        // writer exists, so after a failure it stays cleared.
        writer.emplace(fs::exists(path) ? TextWriter::append(path) : TextWriter::create(path));
        fullPath = path;
    });
    return writer;
}

bool isFilePresent(const std::string& path, const FtpSettings& ftp) {
    bool present = false;
    guardLog(methodText("isFilePresent", fileArguments(path, ftp)), [&] {
        if (ftp.ftpMode()) {
            // Does not check the path locally; the FTP component answers, and its failures are
            // caught by the guard.
            present = Sls_GetComponent<FtpOperations>(kFtpProgId)->filePresent(path, ftp);
        } else {
            std::error_code ignored;
            // The error_code overload turns an unreadable or missing path into false instead of a
            // failure. A folder also gives false.
            present = fs::is_regular_file(path, ignored);
        }
    });
    return present;
}

void RemoveFile(const std::string& path, const FtpSettings& ftp) {
    guardLog(methodText("RemoveFile", fileArguments(path, ftp)), [&] {
        if (ftp.ftpMode()) {
            Sls_GetComponent<FtpOperations>(kFtpProgId)->deleteFile(path, ftp);
            // Returns before the local checks, which apply to local files only.
            return;
        }
        const fs::file_status status = fs::status(path);
        // A missing file and a folder both fail here as FileNotFound.
        if (!fs::is_regular_file(status)) raiseFailure(errnum::FileNotFound, "File not found");
        // Read-only files are not forced.
        if ((status.permissions() & fs::perms::owner_write) == fs::perms::none)
            raiseFailure(errnum::PermissionDenied, "Permission denied");
        // Reached only for a regular file whose owner-write bit is set.
        fs::remove(path);
    });
}

}  // namespace qel
