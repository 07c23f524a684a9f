// The crash harness's export rounds on a failing disk and at the FTP server's rename:
//
// - full-disk rounds: the export file and the log lie on a small tmpfs that the harness fills
//   up to a random few kilobytes before each export; the export meets a full disk in the middle
//   of its work. After each round the judge checks that no order is lost or doubled, the disk is
//   freed, the backend takes the file and the next export sends the rest. Mounting needs root
//   (CI runs as root); without it the rounds are skipped with a message.
// - rename kills: the export goes to a test FTP server that ends the export process right after
//   it renamed the upload to its final name, before the process hears of it. The backend then
//   takes the file, the next export runs, and no order may arrive twice.
#pragma once

#include <functional>
#include <random>
#include <string>

#include "tests/crash/crash_check.h"

namespace qel::crash {

// What the rounds need of the harness and its shop.
struct ExportRoundsShop {
    std::string home;
    std::string connectionString;
    std::string exportName;  // "orders.edi" or "orders.xml"
    std::string runLog;      // the runs' output goes here
    Judge& judge;
    std::mt19937& random;
    std::function<void()> release;                               // the next block of orders
    std::function<Verdict(const std::string& round)> judgeNow;  // judges and notes the worst
};

struct ExportRoundCounts {
    int fullDisks = 0, fullDiskTries = 0;    // exports that met the full disk (exit 1), of tries
    int renameKills = 0, renameKillTries = 0;
    int failures = 0;                        // runs that ended oddly
    std::string skipped;                     // why the full-disk rounds did not run
};

ExportRoundCounts runExportRounds(const ExportRoundsShop& shop, int fullDisks, int renameKills);
void printExportRounds(const ExportRoundCounts& counts);

}  // namespace qel::crash
