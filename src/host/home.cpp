/*
 * Host-side helpers for the home folder. The path itself comes from ShopHome, and the permission
 * helpers set the umask and make the home private. homeExposure scans the tree for permission bits
 * that let other users in. A process-wide atomic flag holds the log echo switch.
 */
#include "host/home.h"

#include <sys/stat.h>

#include <atomic>
#include <filesystem>

#include "lib/shop_home.h"

namespace qel {
namespace {

// Atomic, so one thread can switch the flag while another reads it without a data race.
std::atomic<bool> echo{false};

}  // namespace

std::string homeFolder() {
    return ShopHome::current().folder();
}

void setHomeFolder(const std::string& path) {
    ShopHome::current().setFolder(path);
}

// Affects only files and folders created from now on; existing modes are left as they are.
void restrictNewFileModes() {
    ::umask(027);
}

void makeHomePrivate(const std::string& home) {
    // The error_code form means a failed chmod is ignored instead of thrown.
    std::error_code error;
    std::filesystem::permissions(home, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                 error);
}

HomeExposure homeExposure(const std::string& home, size_t listed) {
    namespace fs = std::filesystem;
    HomeExposure exposure;
    struct stat info {};
    // A home that cannot be stat'ed gives the default result, for which exposed() is false.
    if (::stat(home.c_str(), &info) != 0) return exposure;
    exposure.homeMode = info.st_mode & 07777;
    // Group bits count as well: a home with mode 0750 is open.
    exposure.homeOpen = (info.st_mode & 077) != 0;
    std::error_code error;
    fs::recursive_directory_iterator it(home, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::file_status status = it->symlink_status(error);
        if (error || fs::is_symlink(status)) continue;
        const auto others = fs::perms::others_read | fs::perms::others_write | fs::perms::others_exec;
        // Entries below the home count only for others' bits, while the home also counts group
        // bits.
        if ((status.permissions() & others) == fs::perms::none) continue;
        ++exposure.entryCount;
        if (exposure.entries.size() < listed)
            exposure.entries.push_back(fs::relative(it->path(), home, error).string());
    }
    return exposure;
}

void setLogEcho(bool on) {
    echo = on;
}
bool logEcho() {
    return echo;
}

}  // namespace qel
