// The home folder of the installation: QEL_HOME, or --home of qelorder, default "./qel-home".
// The configuration component answers it as BaseFolder, with ConfigFolder = <home>/config.
// homeFolder() and setHomeFolder() are ShopHome::current().folder() and setFolder()
// (lib/shop_home.h), which also holds the paths inside the home and the connection string.
#pragma once

#include <string>
#include <vector>

namespace qel {

std::string homeFolder();
void setHomeFolder(const std::string& path);  // also forgets the connection string

// The home holds customers' names and addresses, card expiry dates and credentials: it is
// private to the user that runs qelorder.
// - restrictNewFileModes() sets the process's umask to 027 at start, so that every file qelorder
//   creates is 0640 at most and every folder 0750 at most (files that hold a secret are made 0600
//   explicitly); the home itself is made 0700 by makeHomePrivate() when it is created.
// - homeExposure() is what `doctor` reports: the home when its group or others have any access,
//   and every entry below it that others may read, enter or write (the first `listed` of them
//   by name, relative to the home, and how many there are in all). Symbolic links are not followed.
void restrictNewFileModes();
void makeHomePrivate(const std::string& home);

struct HomeExposure {
    bool homeOpen = false;  // the home's mode lets group or others in
    unsigned homeMode = 0;  // its permission bits (0755)
    std::vector<std::string> entries;
    size_t entryCount = 0;
    bool exposed() const { return homeOpen || entryCount > 0; }
};
HomeExposure homeExposure(const std::string& home, size_t listed = 5);

}  // namespace qel

namespace qel {

// When on, the log component also copies every entry to stderr (qelorder -v).
void setLogEcho(bool on);
bool logEcho();

}  // namespace qel
