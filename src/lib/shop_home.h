// Where the shop lives: the home folder, the paths inside it, and the database the shop uses.
//
// Rules:
// - One ShopHome per process (ShopHome::current()), shared by every thread; its values are read
//   under a lock, so a worker thread of `--jobs` sees what the main thread sees.
// - The home is --home of qelorder (setFolder), else QEL_HOME, else "./qel-home", made absolute.
// - The connection string is QEL_DATABASE when that is set and not empty (the environment is read
//   here and nowhere else), else the home configuration's, asked once through the configuration
//   component and kept until reset(). An empty or failed answer is not kept.
// - reset() forgets the connection string and reads QEL_DATABASE again: the commands that change
//   the configuration (init, migrate) and every cycle call it; setFolder() resets too.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace qel {

class ShopHome {
public:
    static ShopHome& current();

    // The home folder, absolute, without a trailing '/'.
    std::string folder() const;
    // "" goes back to QEL_HOME or the default.
    void setFolder(const std::string& path);

    // The paths inside the home.
    std::string configFolder() const { return folder() + "/config"; }
    std::string configurationFile() const { return configFolder() + "/OndrelConfiguration.xml"; }
    std::string logFolder() const { return folder() + "/log"; }
    std::string logFile() const { return logFolder() + "/qelorder.log"; }
    std::string ediStagingFolder() const { return folder() + "/Ondrel/TempEdiFtp"; }
    std::string lastCycleRecord() const { return folder() + "/last-cycle"; }
    std::string backendSimulatorFolder() const { return folder() + "/backend-sim"; }
    std::string buyerSimulatorFolder() const { return folder() + "/buyer-sim"; }

    // The database named by QEL_DATABASE; nullopt when it is unset or empty.
    std::optional<std::string> databaseFromEnvironment() const;
    // The effective connection string (see the rules above); failures of the configuration are
    // raised as "Ondrel.Lib_Sales.Sls_ConnectionString".
    std::string connectionString();
    void reset();

private:
    ShopHome();
    static std::string absoluteFolder(const std::string& path);
    static std::optional<std::string> readEnvironmentDatabase();

    mutable std::mutex mutex_;
    std::string chosenFolder_;                   // empty: QEL_HOME or the default
    std::optional<std::string> environmentDatabase_;
    std::string connectionString_;               // empty: not known yet
    uint64_t generation_ = 0;                    // counts resets, so a late answer is not kept
};

}  // namespace qel
