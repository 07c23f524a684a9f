/*
 * Keeps one shop home for the process: a function-local static guarded by one mutex. folder()
 * prefers setFolder's choice, then QEL_HOME, then "./qel-home", made absolute. connectionString()
 * returns QEL_DATABASE as read at construction or the last reset, else the cached answer.
 * Otherwise it asks the configuration outside the lock. reset() clears the cache, rereads the
 * environment and counts a new generation.
 */
#include "lib/shop_home.h"

#include <cstdlib>
#include <filesystem>

#include "lib/guard.h"
#include "lib/host/configuration.h"
#include "lib/sales.h"

namespace qel {

ShopHome& ShopHome::current() {
    static ShopHome home;
    return home;
}

ShopHome::ShopHome() : environmentDatabase_(readEnvironmentDatabase()) {}

std::optional<std::string> ShopHome::readEnvironmentDatabase() {
    const char* value = std::getenv("QEL_DATABASE");
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

std::string ShopHome::absoluteFolder(const std::string& path) {
    std::string folder = std::filesystem::absolute(path).lexically_normal().string();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string ShopHome::folder() const {
    {
        std::lock_guard lock(mutex_);
        if (!chosenFolder_.empty()) return chosenFolder_;
    }
    const char* fromEnvironment = std::getenv("QEL_HOME");
    return absoluteFolder(fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : "./qel-home");
}

void ShopHome::setFolder(const std::string& path) {
    const std::string chosen = path.empty() ? std::string() : absoluteFolder(path);
    {
        std::lock_guard lock(mutex_);
        chosenFolder_ = chosen;
    }
    // The connection string comes from the home's configuration file.
    reset();
}

std::optional<std::string> ShopHome::databaseFromEnvironment() const {
    std::lock_guard lock(mutex_);
    return environmentDatabase_;
}

std::string ShopHome::connectionString() {
    uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (environmentDatabase_) return *environmentDatabase_;
        if (!connectionString_.empty()) return connectionString_;
        // The generation is noted before asking, to detect a reset that happens during the
        // request.
        generation = generation_;
    }
    // Asked without the lock: the configuration component logs its failures, and the log asks
    // for the home.
    std::string text;
    guardRaise("Ondrel.Lib_Sales.Sls_ConnectionString", [&] {
        auto configuration = Sls_GetComponent<IConfiguration>(kConfigurationProgId);
        auto instances = configuration->GetInstances("Ondrel");
        if (instances.empty())
            raiseFailure(errnum::InvalidCall, "The configuration has no instance of the application Ondrel");
        configuration->LoadConfiguration(instances.front().ConfigFolder + "/OndrelConfiguration.xml");
        text = configuration->GetConnectionString("Ondrel");
    });
    std::lock_guard lock(mutex_);
    // If another thread resets while this one asks, say generation 0 to 1, the answer goes back to
    // this caller but is not cached.
    if (!text.empty() && generation == generation_) connectionString_ = text;
    return text;
}

void ShopHome::reset() {
    std::lock_guard lock(mutex_);
    connectionString_.clear();
    environmentDatabase_ = readEnvironmentDatabase();
    ++generation_;
}

}  // namespace qel
