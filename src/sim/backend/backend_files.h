// The backend's view of the exchange folders: files in a local (or shared) folder, or on the FTP
// server through the component's FTP class (ProgID "QelOrderProcess.FTP").
//
// Rules:
// - Failures are raised as Failure (file not found 53, path not found 76, the FTP class's own).
// - Over FTP every transfer is staged in a local folder of the simulator; staged copies are
//   removed once the transfer is done.
#pragma once

#include <memory>
#include <string>

#include "lib/ftp_operations.h"

namespace qel::sim {

class BackendFiles {
public:
    virtual ~BackendFiles() = default;
    virtual bool exists(const std::string& path) = 0;
    virtual std::string read(const std::string& path) = 0;
    // Creates or replaces the file.
    virtual void write(const std::string& path, const std::string& content) = 0;
    virtual void remove(const std::string& path) = 0;
};

std::unique_ptr<BackendFiles> makeLocalFiles();
std::unique_ptr<BackendFiles> makeFtpFiles(const FtpSettings& settings, const std::string& stagingFolder);

// Local file helpers the simulator uses for its own folders.
std::string readLocalFile(const std::string& path);
// Creates missing parent folders, then creates or replaces the file.
void writeLocalFile(const std::string& path, const std::string& content);

}  // namespace qel::sim
