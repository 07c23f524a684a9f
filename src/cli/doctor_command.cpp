// qelorder doctor [--network]: checks what a cycle needs, one line per check with ✓ or ✗ and,
// on ✗, the fix: the home, the configuration, the database and its schema, the card key, each
// export-file definition (folders there and writable; with --network the FTP login and folder),
// files staged for upload, confirmation files waiting, rejected confirmation lines. Exit 1 when
// any check fails.
//
// The doctor only looks: it creates and writes nothing, and logs nothing unless reading the
// export-file definitions fails after the database check passed.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/simulator_check.h"
#include "cli/staged_exports.h"
#include "host/home.h"
#include "host/shop_check.h"
#include "lib/export_file_definition.h"
#include "lib/file_handling.h"
#include "lib/ftp_operations.h"
#include "lib/host/order_export_file.h"
#include "lib/sales.h"
#include "payment/card_vault.h"

namespace qel::cli {

namespace {

namespace fs = std::filesystem;

// A confirmation file that has waited longer than this is no longer the normal gap between two
// cycles.
constexpr auto kStaleConfirmation = std::chrono::hours(24);

class Report {
public:
    void pass(const std::string& text) {
        std::cout << "✓ " << text << "\n";
        ++checks_;
    }
    void fail(const std::string& cause, const std::string& fix) {
        std::cout << "✗ " << cause << " — fix: " << fix << "\n";
        ++failures_;
        ++checks_;
    }
    void note(const std::string& text) { std::cout << "- " << text << "\n"; }
    void warn(const std::string& text) { std::cout << "⚠ " << text << "\n"; }
    void add(const ShopCheck& check) {
        if (check.ok)
            pass(check.found);
        else
            fail(check.cause, check.fix);
    }
    int failures() const { return failures_; }
    int checks() const { return checks_; }

private:
    int failures_ = 0;
    int checks_ = 0;
};

bool writableFolder(const std::string& folder) {
    std::error_code error;
    return fs::is_directory(folder, error) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

// The folder of a local file path ("/" or "\" separated, as the shop's path rules accept).
std::string folderOf(const std::string& path) {
    return fs::path(replaceAll(path, "\\", "/")).parent_path().string();
}

void checkFolder(Report& report, const std::string& prefix, const std::string& what,
                 const std::string& folder) {
    std::error_code error;
    if (!fs::exists(folder, error)) {
        report.fail(prefix + what + " " + folder + " does not exist", "mkdir -p '" + folder + "'");
    } else if (!writableFolder(folder)) {
        report.fail(prefix + what + " " + folder + " is not a writable folder",
                    "give the user that runs qelorder write access to it");
    } else {
        report.pass(prefix + what + " " + folder + " is writable");
    }
}

std::string ageText(const fs::file_time_type& time) {
    const auto age =
        std::chrono::duration_cast<std::chrono::minutes>(fs::file_time_type::clock::now() - time);
    if (age.count() < 120) return std::to_string(age.count()) + " minutes";
    if (age.count() < 48 * 60) return std::to_string(age.count() / 60) + " hours";
    return std::to_string(age.count() / (24 * 60)) + " days";
}

size_t lineCount(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    size_t lines = 0;
    for (std::string line; std::getline(in, line);) {
        if (!trim(line).empty()) ++lines;
    }
    return lines;
}

void checkRejected(Report& report, const std::string& prefix, const std::string& rejected,
                   const std::string& bis) {
    std::error_code error;
    if (!fs::exists(rejected, error)) return;
    report.fail(
        prefix + std::to_string(lineCount(rejected)) + " rejected confirmation line(s) in " + rejected,
        "correct them, put them back as the confirmation file and run qelorder confirm --bisid " + bis +
            ", then remove " + rejected);
}

void checkConfirmationWaiting(Report& report, const std::string& prefix, const std::string& file) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) {
        report.pass(prefix + "no confirmation file waiting");
        return;
    }
    const auto written = fs::last_write_time(file, error);
    if (!error && fs::file_time_type::clock::now() - written > kStaleConfirmation) {
        report.fail(prefix + "confirmation file " + file + " has waited " + ageText(written),
                    "is the cycle scheduled, and does the EDI handshake let it run (command.fil present, "
                    "command.end absent)? qelorder cycle imports it");
    } else {
        report.pass(prefix + "confirmation file " + file + " waiting for the next cycle");
    }
}

void checkFtp(Report& report, const std::string& prefix, const ExportFileDefinition& definition,
              bool network) {
    const std::string server = definition.ftp.system + ":" + definition.ftp.systemPort;
    if (!network) {
        report.note(prefix + "FTP server " + server +
                    " not tried (qelorder doctor --network tries the login)");
        return;
    }
    auto ftp = Sls_GetComponent<FtpOperations>(kFtpProgId);
    const auto tried = [&](const std::function<bool()>& probe, std::string& cause) {
        bool reached = false;
        runGuarded(
            [&] { reached = probe(); },
            [&](const ErrorState& failure) { cause = " (" + oneLineCause(failure.Description) + ")"; });
        return reached;
    };
    std::string cause;
    if (!tried([&] { return ftp->checkConnection(definition.ftp); }, cause)) {
        report.fail(
            prefix + "cannot log in to the FTP server " + server + " as " + definition.ftp.login + cause,
            "check that the server runs and the definition (qelorder bis show " + definition.bisid.toText() +
                "; qelorder bis set " + definition.bisid.toText() +
                " --server … --port … --user … --password-stdin corrects it)");
        return;
    }
    report.pass(prefix + "FTP login on " + server + " as " + definition.ftp.login);
    for (const auto& [what, file] : {std::pair<std::string, std::string>{"export", definition.fileName},
                                     {"confirmation", definition.confirmationFileName}}) {
        if (tried([&] { return ftp->checkConnectionToDirectory(file, definition.ftp); }, cause)) {
            report.pass(prefix + "the " + what + " folder of " + file + " on " + server + " can be entered");
        } else {
            report.fail(prefix + "cannot enter the " + what + " folder of " + file + " on " + server + cause,
                        "create the folder on the server or correct the path (qelorder bis set " +
                            definition.bisid.toText() + " --file … --confirmation-file …)");
        }
    }
}

void checkDefinition(Report& report, const Recordset& row, bool network) {
    ExportFileDefinition definition;
    std::string unreadable;
    runGuarded([&] { definition = readExportFileDefinition(row); },
               [&](const ErrorState& failure) { unreadable = oneLineCause(failure.Description); });
    const Variant& bisid = row.field("BISID");
    const std::string bis = bisid.isNull() ? "?" : bisid.toText();
    const std::string prefix = "BIS " + bis + ": ";
    if (!unreadable.empty()) {
        report.fail(prefix + "USEFTP '" + textOrEmpty(row.field("USEFTP")) +
                        "' is neither true nor false: every cycle stops at this definition",
                    "qelorder bis set " + bis + " --local (or --ftp --server … --user …)");
        return;
    }
    if (bisid.isNull()) {
        report.fail(
            "an export-file definition (" + definition.fileName + ") has no BISID: every cycle stops at it",
            "set its BISID in ORDEREXPORTFILE, or delete the row (qelorder bis add makes a new one)");
        return;
    }
    if (definition.exportMessageType == "2") {
        report.pass(prefix + "the backend creates the sales orders itself (message type 2)");
        return;
    }
    if (definition.ftp.ftpMode()) {
        checkFtp(report, prefix, definition, network);
    } else {
        checkFolder(report, prefix, "export folder", folderOf(definition.fileName));
        checkFolder(report, prefix, "confirmation folder", folderOf(definition.confirmationFileName));
        if (definition.useEdiSemaphore.on())
            checkFolder(report, prefix, "semaphore folder",
                        folderOf(folderOf(definition.fileName)) + "/command");
        checkConfirmationWaiting(report, prefix, definition.confirmationFileName);
        checkRejected(report, prefix, definition.confirmationFileName + ".rejected", bis);
    }
    // What an export staged for an FTP server that has not taken it yet.
    const std::string temp = homeFolder() + "/Ondrel/TempEdiFtp/";
    if (const auto staged = stagedExportFileOf(bis)) {
        std::error_code error;
        report.fail(
            prefix + "orders staged in " + *staged + " wait for upload since " +
                ageText(fs::last_write_time(*staged, error)) + " ago",
            "the next cycle uploads it once the backend has taken its file; qelorder doctor --network "
            "checks the server");
    }
    if (definition.ftp.ftpMode()) {
        const std::string downloaded =
            temp + fs::path(replaceAll(definition.confirmationFileName, "\\", "/")).filename().string();
        checkRejected(report, prefix, downloaded + ".rejected", bis);
    }
}

void checkCardKey(Report& report) {
    std::string path;
    runGuarded([&] { path = cardKeyFilePath(); }, [](const ErrorState&) {});
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) {
        // Without sealed numbers the key is made when the first number is sealed.
        int64_t sealed = 0;
        runGuarded(
            [&] {
                sealed = Sls_GetDisconnectedRecordset(
                             "SELECT COUNT(*) AS N FROM AUTHORIZATIONLOG WHERE "
                             "CUSTOMER_CC_NUMBER LIKE 'sealed:%'",
                             Sls_ConnectionString())
                             .field("N")
                             .toInt64();
            },
            [](const ErrorState&) {});
        if (sealed == 0) {
            report.pass("card key " + path + " not made yet (no sealed card number stored)");
            return;
        }
        report.fail("card key " + path + " is missing: card numbers stored sealed cannot be opened",
                    "restore it from the backup of the home's config folder");
        return;
    }
    if ((info.st_mode & 077) != 0) {
        report.fail("card key " + path + " can be read by others", "chmod 600 '" + path + "'");
        return;
    }
    report.pass("card key " + path + " readable by its owner only");
}

// A simulator stands in for an outside system: fine for the sample shop, shown with ⚠; a shop
// that is not the sample and would charge cards or send orders to a simulator fails.
void checkSimulators(Report& report) {
    const bool sample = isSampleShop();
    for (const SimulatorUse& use : simulatorsInUse()) {
        if (use.mustBeReal && !sample) {
            report.fail(use.what, "point it at the real system (this is not the sample shop)");
        } else {
            report.warn(use.what + (sample ? " (the sample shop)" : ""));
        }
    }
}

int runDoctor(bool network) {
    Report report;
    ShopAccess access;
    access.home = homeFolder();
    for (ShopCheck (*step)(ShopAccess&) : {checkShopHome, checkShopConfiguration, checkShopDatabase}) {
        const ShopCheck check = step(access);
        report.add(check);
        if (!check.ok) {
            std::cout << "the checks after this one need it\n";
            return 1;
        }
    }
    if (!writableFolder(access.home)) {
        report.fail("cannot write to the home " + access.home + " (the log and staged files go there)",
                    "give the user that runs qelorder write access to it");
    }
    if (access.fromEnvironment)
        report.note("QEL_DATABASE names the database; the configuration's own is not used while it is set");
    checkCardKey(report);
    checkSimulators(report);

    // The definitions as the cycle reads them, relative paths taken from the home.
    Recordset rows;
    std::string unreadable;
    runGuarded([&] { rows = Sls_GetComponent<IOrderExportFile>(kOrderExportFileProgId)->GetAllInstances(); },
               [&](const ErrorState& failure) { unreadable = oneLineCause(failure.Description); });
    if (!unreadable.empty()) {
        report.fail("cannot read the export-file definitions: " + unreadable, "check the database");
    } else if (rows.isEmpty()) {
        report.pass("no export-file definitions: the cycle exports nothing");
    }
    if (unreadable.empty()) {
        for (; !rows.eof(); rows.moveNext()) checkDefinition(report, rows, network);
    }

    if (report.failures() > 0) {
        std::cout << report.failures() << " of " << report.checks() << " checks failed\n";
        return 1;
    }
    std::cout << "✓ all " << report.checks() << " checks passed\n";
    return 0;
}

}  // namespace

void addDoctorCommand(CLI::App& app, CommandList& commands) {
    auto* doctor = app.add_subcommand("doctor", "check the shop's home, configuration, database and files");
    static bool network = false;
    doctor->add_flag("--network", network, "also log in to the FTP servers of the export-file definitions");
    commands.emplace_back(doctor, [] { return runDoctor(network); });
}

}  // namespace qel::cli
