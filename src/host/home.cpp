#include "host/home.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "lib/sales.h"

namespace qel {
namespace {

std::mutex homeMutex;
std::string chosenHome;  // empty: QEL_HOME or the default
std::atomic<bool> echo{false};

std::string absoluteFolder(const std::string& path) {
    std::string folder = std::filesystem::absolute(path).lexically_normal().string();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

}  // namespace

std::string homeFolder() {
    {
        std::lock_guard lock(homeMutex);
        if (!chosenHome.empty()) return chosenHome;
    }
    const char* fromEnvironment = std::getenv("QEL_HOME");
    return absoluteFolder(fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment
                                                                                 : "./qel-home");
}

void setHomeFolder(const std::string& path) {
    {
        std::lock_guard lock(homeMutex);
        chosenHome = path.empty() ? std::string() : absoluteFolder(path);
    }
    // The connection string comes from the home's configuration file.
    Sls_ResetConnectionStringCache();
}

void setLogEcho(bool on) {
    echo = on;
}
bool logEcho() {
    return echo;
}

}  // namespace qel
