/*
 * Gives the backend simulator one BackendFiles interface over the local disk and over FTP, with
 * makeLocalFiles and makeFtpFiles choosing the implementation. Local files are read and written in
 * binary. FTP transfers pass through a staged local file: a write saves the content locally and
 * then puts it, and a read gets the file and then reads the local copy. Failures are raised as
 * Failure with an errnum.
 */
#include "sim/backend/backend_files.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "lib/file_handling.h"
#include "lib/guard.h"
#include "lib/sales.h"
#include "platform/failure.h"
#include "sim/backend/backend_exchange.h"

namespace qel::sim {

namespace fs = std::filesystem;

std::string readLocalFile(const std::string& path) {
    // Binary mode keeps CR LF line ends exactly as stored.
    std::ifstream in(path, std::ios::binary);
    if (!in) raiseFailure(errnum::FileNotFound, "File not found: " + path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeLocalFile(const std::string& path, const std::string& content) {
    fs::path target(path);
    std::error_code error;
    // Parent folders are created first; their error is ignored because opening the file below
    // reports any failure.
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) raiseFailure(errnum::PathNotFound, "Cannot write file: " + path);
    out << content;
    out.close();
    // Checking again after close catches write errors that appear only when the buffer is flushed.
    if (!out) raiseFailure(errnum::PermissionDenied, "Cannot write file: " + path);
}

namespace {

class LocalFiles : public BackendFiles {
public:
    bool exists(const std::string& path) override {
        std::error_code error;
        // The error-code form returns false for a missing path instead of throwing; a folder also
        // counts as absent.
        return fs::is_regular_file(path, error);
    }
    std::string read(const std::string& path) override { return readLocalFile(path); }
    void write(const std::string& path, const std::string& content) override {
        writeLocalFile(path, content);
    }
    void remove(const std::string& path) override {
        std::error_code error;
        // remove returns false when nothing was deleted, and that is raised as FileNotFound.
        if (!fs::remove(path, error)) raiseFailure(errnum::FileNotFound, "Cannot delete file: " + path);
    }
};

// Stages every transfer in a local folder; the staged copy is removed when the object is done
// with it, also when the transfer fails.
class StagedFile {
public:
    // The staged copy takes the remote file's name, and any leftover copy is removed first so a
    // transfer never starts from stale content.
    StagedFile(const std::string& folder, const std::string& remotePath) {
        std::string remoteFolder, fileName;
        getDirectoryAndFileFromFilePath(remotePath, remoteFolder, fileName);
        path_ = folder + "/" + fileName;
        std::error_code error;
        fs::create_directories(folder, error);
        fs::remove(path_, error);
    }
    // The destructor runs when a transfer throws as well, so the staged copy is removed either
    // way.
    ~StagedFile() {
        std::error_code error;
        fs::remove(path_, error);
    }
    // Copying is deleted so only one object removes the staged path.
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

class FtpFiles : public BackendFiles {
public:
    FtpFiles(FtpSettings settings, std::string stagingFolder)
        : s_(std::move(settings)), staging_(std::move(stagingFolder)) {}

    bool exists(const std::string& path) override { return ftp()->filePresent(path, s_); }
    std::string read(const std::string& path) override {
        StagedFile local(staging_, path);
        ftp()->getFile(path, local.path(), s_);
        return readLocalFile(local.path());
    }
    void write(const std::string& path, const std::string& content) override {
        StagedFile local(staging_, path);
        writeLocalFile(local.path(), content);
        ftp()->putFile(local.path(), path, s_);
    }
    void remove(const std::string& path) override { ftp()->deleteFile(path, s_); }

private:
    // The FTP component is fetched again on each call.
    std::shared_ptr<FtpOperations> ftp() { return Sls_GetComponent<FtpOperations>(kFtpProgId); }

    FtpSettings s_;
    std::string staging_;
};

}  // namespace

std::unique_ptr<BackendFiles> makeLocalFiles() {
    return std::make_unique<LocalFiles>();
}

std::unique_ptr<BackendFiles> makeFtpFiles(const FtpSettings& settings, const std::string& stagingFolder) {
    return std::make_unique<FtpFiles>(settings, stagingFolder);
}

}  // namespace qel::sim
