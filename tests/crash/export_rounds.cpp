/*
 * Runs the export rounds that a full disk and a kill at the FTP server's rename bring about, on
 * the shop the harness hands over. Each round family points the BIS 1 export definition at its own
 * target, runs exports through Qelorder, and then restores the local edi/out file name. After
 * every export the backend step moves the delivered file into archive/, a second export must exit
 * 0, and the shop's judge compares order statuses with the files. Both families fill one
 * ExportRoundCounts, which printExportRounds reports. Each family repeats until it gets the number
 * of hits it wants or has made three times that many tries.
 */
#include "tests/crash/export_rounds.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/db/connection.h"
#include "platform/db/db_pool.h"
#include "tests/crash/qelorder_run.h"
#include "tests/support/ftp_server.h"


namespace qel::crash {
namespace {

namespace fs = std::filesystem;

// The exit code with which a run killed by the FTP server at its rename is counted as a hit.
constexpr int kKilled = -9;

// One export of BIS 1; with --wait 60 a held lease is waited out rather than ending the run with
// 75.
int exportOnce(const ExportRoundsShop& shop) {
    return Qelorder(shop.home, {"export", "--bisid", "1", "--wait", "60"}, shop.runLog).wait();
}

// Runs one statement on a connection of its own, then clears DbPool.
void pointExport(const ExportRoundsShop& shop, const std::string& sql, const std::vector<Variant>& params) {
    Connection connection;
    connection.open(shop.connectionString);
    connection.execute(sql, params);
    connection.close();
    DbPool::instance().clear();
}

// The backend takes every export file of folder into the harness's archive (copied: the folder
// may lie on another file system).
void backendTakes(const ExportRoundsShop& shop, const std::string& folder, const std::string& tag) {
    // Shared by every call and both tags, so archive names never collide, e.g.
    // fulldisk1-orders.edi, then renamed2-orders.edi.
    static int taken = 0;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name != shop.exportName) continue;
        const std::string target = shop.home + "/archive/" + tag + std::to_string(++taken) + "-" + name;
        // Copied under a .tmp name first and renamed within archive/, so the judge never reads a
        // half-copied file under its final name.
        fs::copy_file(entry.path(), target + ".tmp");
        fs::rename(target + ".tmp", target);
        fs::remove(entry.path());
    }
}

// Fills the file system of folder up to `room` bytes.
void fillUp(const std::string& filler, uint64_t room) {
    struct statvfs info {};
    // If the folder cannot be queried, nothing is filled and the round runs on whatever room is
    // left.
    if (::statvfs(fs::path(filler).parent_path().c_str(), &info) != 0) return;
    const uint64_t available = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    if (available <= room) return;
    // Example: 2,000,000 bytes free with room 10,000 leaves 1,990,000 to fill; 485 blocks of 4096
    // are written and 3,440 bytes stay, so the free space ends below room + 4096.
    uint64_t left = available - room;
    std::ofstream out(filler, std::ios::binary | std::ios::app);
    const std::string block(4096, '\0');
    while (left >= block.size() && out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        left -= block.size();
    }
}

void fullDiskRounds(const ExportRoundsShop& shop, int wanted, ExportRoundCounts& counts) {
    if (wanted <= 0) return;
    // The skipped text replaces the full-disk counts in printExportRounds.
    if (::geteuid() != 0) {
        counts.skipped = "mounting the small file system needs root (CI runs as root)";
        return;
    }
    const std::string disk = shop.home + "/fulldisk";
    const std::string log = shop.home + "/log";
    fs::create_directories(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=2m,mode=0755") != 0) {
        counts.skipped = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        return;
    }
    // The log lies on the small disk too: a full disk must not change the exit status.
    fs::create_directories(disk + "/log");
    // If the bind fails, the tmpfs is detached again so the shop folder is left as it was.
    if (::mount((disk + "/log").c_str(), log.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        counts.skipped = std::string("cannot bind the log folder: ") + std::strerror(errno);
        ::umount2(disk.c_str(), MNT_DETACH);
        return;
    }
    // Files that exports write on the small disk count as delivered too.
    shop.judge.addFolder(disk);
    pointExport(shop, "UPDATE ORDEREXPORTFILE SET FILENAME = ?, USEFTP = 'false' WHERE BISID = 1",
                {disk + "/" + shop.exportName});
    const std::string filler = disk + "/filler";
    for (int round = 0; counts.fullDisks < wanted && round < 3 * wanted; ++round, ++counts.fullDiskTries) {
        shop.release();
        shop.release();
        // Leaves between 0 and 32 KiB free, so an export may fit, stop partway, or fail at once.
        fillUp(filler, std::uniform_int_distribution<uint64_t>(0, 32 * 1024)(shop.random));
        const int code = exportOnce(shop);
        // Exit 1 is the failure expected from a disk that has run out of room; 0 means the file
        // fit.
        if (code == 1) {
            ++counts.fullDisks;
        } else if (code != 0) {
            std::printf("  an export on the full disk ended with %d\n", code);
            ++counts.failures;
        }
        shop.judgeNow("full-disk export");
        // Room again: the backend takes what was delivered, the next export sends the rest.
        fs::remove(filler);
        backendTakes(shop, disk, "fulldisk");
        if (const int next = exportOnce(shop); next != 0) {
            std::printf("  the export after the full disk ended with %d\n", next);
            ++counts.failures;
        }
        backendTakes(shop, disk, "fulldisk");
        shop.judgeNow("export after the full disk");
    }
    // USEFTP was already set to false when the definition was pointed at the small disk.
    pointExport(shop, "UPDATE ORDEREXPORTFILE SET FILENAME = ? WHERE BISID = 1",
                {shop.home + "/edi/out/" + shop.exportName});
    ::umount2(log.c_str(), MNT_DETACH);
    ::umount2(disk.c_str(), MNT_DETACH);
}

void renameKillRounds(const ExportRoundsShop& shop, int wanted, ExportRoundCounts& counts) {
    if (wanted <= 0) return;
    test::FtpServer ftp;
    pointExport(shop,
                "UPDATE ORDEREXPORTFILE SET FILENAME = ?, USEFTP = 'true', SYSTEM = ?, SYSTEMPORT = ?, LOGIN = ?, "
                "PASSWORD = ? WHERE BISID = 1",
                {shop.exportName, ftp.host(), ftp.port(), ftp.user(), ftp.password()});
    for (int round = 0; counts.renameKills < wanted && round < 3 * wanted; ++round, ++counts.renameKillTries) {
        shop.release();
        Qelorder run(shop.home, {"export", "--bisid", "1", "--wait", "60"}, shop.runLog);
        // Arms the server to kill this run's pid when the run renames its uploaded file.
        ftp.killOnNextRename(run.pid());
        const int code = run.wait();
        // Runs that end before any rename still have to exit with 0 or 1.
        if (code == kKilled) {
            ++counts.renameKills;
        } else if (code != 0 && code != 1) {
            std::printf("  an export to the FTP server ended with %d\n", code);
            ++counts.failures;
        }
        // A run that ended before its rename leaves the kill armed for none: disarm it.
        fs::remove(ftp.root() + "/../kill-on-rename");
        // The backend takes the file at once; then the next run must not send it again.
        backendTakes(shop, ftp.root(), "renamed");
        if (const int next = exportOnce(shop); next != 0) {
            std::printf("  the export after a kill at the rename ended with %d\n", next);
            ++counts.failures;
        }
        backendTakes(shop, ftp.root(), "renamed");
        shop.judgeNow("kill after the remote rename");
    }
    pointExport(shop, "UPDATE ORDEREXPORTFILE SET FILENAME = ?, USEFTP = 'false' WHERE BISID = 1",
                {shop.home + "/edi/out/" + shop.exportName});
}

}  // namespace

// The full-disk rounds run first and leave BIS 1 pointing at edi/out before the FTP server is set
// up.
ExportRoundCounts runExportRounds(const ExportRoundsShop& shop, int fullDisks, int renameKills) {
    ExportRoundCounts counts;
    fullDiskRounds(shop, fullDisks, counts);
    renameKillRounds(shop, renameKills, counts);
    return counts;
}

void printExportRounds(const ExportRoundCounts& counts) {
    if (!counts.skipped.empty()) {
        std::printf("full-disk exports: skipped (%s)\n", counts.skipped.c_str());
    } else {
        std::printf("full-disk exports: %d met the full disk (of %d tries)\n", counts.fullDisks,
                    counts.fullDiskTries);
    }
    std::printf("kills after the remote rename: %d (of %d tries)\n", counts.renameKills, counts.renameKillTries);
}

}  // namespace qel::crash
