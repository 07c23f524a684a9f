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

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "cli/cli_support.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/json_output.h"
#include "cli/simulator_check.h"
#include "host/erp_http_client.h"
#include "cli/staged_exports.h"
#include "confirmation/confirmation_readers.h"
#include "host/home.h"
#include "host/shop_check.h"
#include "lib/export_file_definition.h"
#include "lib/file_handling.h"
#include "lib/ftp_operations.h"
#include "lib/host/order_export_file.h"
#include "lib/host/sales_parameter.h"
#include "lib/sales.h"
#include "payment/authorization_reversal.h"
#include "payment/card_vault.h"
#include "payment/ics_client.h"
#include "payment/payment_intent.h"
#include "payment/payment_journal.h"
#include "platform/net/http_client.h"
#include "platform/terminal_text.h"
#include "lib/shop_home.h"

namespace qel::cli {

namespace {

namespace fs = std::filesystem;

// A confirmation file that has waited longer than this is no longer the normal gap between two
// cycles.
constexpr auto kStaleConfirmation = std::chrono::hours(24);

// The checks in the order they ran. On a terminal each is printed as it is made; with --json
// they are kept and printed as one object at the end (docs/json.md).
class Report {
public:
    // With json set nothing is printed until finish; otherwise each check appears as soon as it is
    // made.
    explicit Report(bool json) : json_(json) {}
    // Every check, passed or failed, is kept in checks_ in both modes, so the total in finish
    // counts them all.
    void pass(const std::string& text) {
        // terminalSafe is applied only to terminal output; the JSON object keeps the text as it
        // was given.
        if (!json_) std::cout << "✓ " << terminalSafe(text) << "\n";
        checks_.push_back({{"ok", true}, {"text", text}});
    }
    // Only fail raises the failure count, which alone decides the exit code.
    void fail(const std::string& cause, const std::string& fix) {
        if (!json_) std::cout << "✗ " << terminalSafe(cause) << " — fix: " << terminalSafe(fix) << "\n";
        checks_.push_back({{"ok", false}, {"text", cause}, {"fix", fix}});
        ++failures_;
    }
    // Notes and warnings go to notes_, not checks_: they neither count as checks nor change the
    // exit code.
    void note(const std::string& text) {
        if (!json_) std::cout << "- " << terminalSafe(text) << "\n";
        notes_.push_back(text);
    }
    void warn(const std::string& text) {
        if (!json_) std::cout << "⚠ " << terminalSafe(text) << "\n";
        // A warning keeps its ⚠ in the JSON notes, so it stays apart from a plain note there.
        notes_.push_back("⚠ " + text);
    }
    // A shop check that passed shows what it found; one that failed shows its cause and fix.
    void add(const ShopCheck& check) {
        if (check.ok)
            pass(check.found);
        else
            fail(check.cause, check.fix);
    }
    int failures() const { return failures_; }
    int checks() const { return static_cast<int>(checks_.size()); }
    bool json() const { return json_; }
    // Ends the report: the closing line, or the JSON object; the exit code.
    int finish(bool stoppedEarly) {
        // In JSON, "total" is the number of checks made, and "stopped_early" tells that the later
        // checks never ran.
        if (json_) {
            printJson({{"ok", failures_ == 0},
                       {"checks", checks_},
                       {"notes", notes_},
                       {"failed", failures_},
                       {"total", checks()},
                       {"stopped_early", stoppedEarly}},
                      std::cout);
        } else if (stoppedEarly) {
            // An early stop always follows a failed shop check, so its line is printed right after
            // that ✗ instead of a count.
            std::cout << "the checks after this one need it\n";
        } else if (failures_ > 0) {
            std::cout << failures_ << " of " << checks() << " checks failed\n";
        } else {
            std::cout << "✓ all " << checks() << " checks passed\n";
        }
        // Any failure gives 1, an early stop included.
        return failures_ > 0 ? 1 : 0;
    }

private:
    bool json_;
    int failures_ = 0;
    Json checks_ = Json::array();
    Json notes_ = Json::array();
};

// `what` at the url answers at all (any HTTP answer will do).
void checkAnswers(Report& report, const std::string& what, const std::string& url, const std::string& fix) {
    HttpClient client;
    // The request waits up to 10 in the client's time unit; answered() tells whether any HTTP
    // answer came back, whatever its status.
    const HttpResponse response = client.get(url, 10);
    if (response.answered())
        report.pass(what + " " + hostAndPortOf(url) + " answers");
    else
        report.fail(what + " " + hostAndPortOf(url) + " unreachable: " + response.failureText, fix);
}

// With --network: the payment gateway answers at all (any HTTP answer will do; only the
// connection counts).
void checkGateway(Report& report) {
    Variant host;
    // A failure reading the sales parameter is swallowed, so it shows as no gateway configured.
    runGuarded(
        [&] {
            host = Sls_GetComponent<ISalesParameter>(kSalesParameterProgId)
                       ->GetParameterValue("CyberSource Serverhost");
        },
        [](const ErrorState&) {});
    const std::string configured = trim(textOrEmpty(host));
    if (configured.empty()) {
        report.note("no payment gateway configured (sales parameter \"CyberSource Serverhost\")");
        return;
    }
    // A gateway answered inside the process needs no network check, so it gets a note and no pass
    // or fail.
    if (hasInProcessGateway(configured)) {
        report.note("the payment gateway \"" + configured +
                    "\" is answered inside qelorder: no network to check");
        return;
    }
    const std::string url =
        configured.find("://") == std::string::npos ? "https://" + configured : configured;
    checkAnswers(report, "payment gateway", url,
                 "check the sales parameter \"CyberSource Serverhost\" and the network to the gateway");
}

// With --network: the backend ERP answers at all (any HTTP answer will do).
void checkErp(Report& report) {
    std::string address;
    // A failure to read the address is swallowed and leaves it empty, which reads as no ERP
    // configured.
    runGuarded([&] { address = configuredErpAddress(); }, [](const ErrorState&) {});
    if (address.empty()) {
        report.note(std::string("no backend ERP configured (sales parameter \"") + kErpAddressParameter +
                    "\"): allocation and the status pass cannot ask it");
        return;
    }
    checkAnswers(report, "backend ERP", address,
                 std::string("check the sales parameter \"") + kErpAddressParameter +
                     "\" and the network to the ERP (the sample shop: qelorder-sim backend serve)");
}

bool writableFolder(const std::string& folder) {
    std::error_code error;
    // Creating files in a folder needs both write and search permission on it; access checks them
    // for the user that runs qelorder.
    return fs::is_directory(folder, error) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

// The folder of a local file path ("/" or "\" separated, as the shop's path rules accept).
std::string folderOf(const std::string& path) {
    // Backslashes become slashes first, so "out\\orders.edi" gives "out".
    return fs::path(replaceAll(path, "\\", "/")).parent_path().string();
}

void checkFolder(Report& report, const std::string& prefix, const std::string& what,
                 const std::string& folder) {
    std::error_code error;
    // Existence is checked before writability, so a missing folder gets mkdir as its fix instead
    // of a permission hint.
    if (!fs::exists(folder, error)) {
        report.fail(prefix + what + " " + folder + " does not exist", "mkdir -p '" + folder + "'");
    } else if (!writableFolder(folder)) {
        report.fail(prefix + what + " " + folder + " is not a writable folder",
                    "give the user that runs qelorder write access to it");
    } else {
        report.pass(prefix + what + " " + folder + " is writable");
    }
}

// The age is whole minutes, truncated at each step: 119 minutes reads "119 minutes", 150 reads "2
// hours", 2880 reads "2 days".
std::string ageText(const fs::file_time_type& time) {
    const auto age =
        std::chrono::duration_cast<std::chrono::minutes>(fs::file_time_type::clock::now() - time);
    if (age.count() < 120) return std::to_string(age.count()) + " minutes";
    if (age.count() < 48 * 60) return std::to_string(age.count() / 60) + " hours";
    return std::to_string(age.count() / (24 * 60)) + " days";
}

// Counts the lines that are not empty after trimming; a file that cannot be opened counts 0.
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
    // Without a rejected file this check adds nothing, neither a pass nor a fail.
    if (!fs::exists(rejected, error)) return;
    report.fail(
        prefix + std::to_string(lineCount(rejected)) + " rejected confirmation line(s) in " + rejected,
        "correct them, put them back as the confirmation file and run qelorder confirm --bisid " + bis +
            ", then remove " + rejected);
}

void checkConfirmationWaiting(Report& report, const std::string& prefix, const std::string& file,
                              const ExportFileDefinition& definition, const std::string& bis) {
    std::error_code error;
    // No confirmation file is a pass: nothing waits to be imported.
    if (!fs::is_regular_file(file, error)) {
        report.pass(prefix + "no confirmation file waiting");
        return;
    }
    // A file that cannot be read stays where it is run after run.
    const std::string problem = confirmationFileProblem(file, definition.confirmationMessageType == "1");
    if (!problem.empty()) {
        report.fail(
            prefix + "confirmation file " + file + " cannot be imported: " + oneLineCause(problem),
            "correct or replace the file (it stays until then), then run qelorder confirm --bisid " + bis);
        return;
    }
    const auto written = fs::last_write_time(file, error);
    // Only a file older than 24 hours fails; when its write time cannot be read, the age check is
    // skipped and the file passes as waiting.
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
    // The server is named as system:port in every line about it.
    const std::string server = definition.ftp.system + ":" + definition.ftp.systemPort;
    // Without --network the FTP server is only noted, so an FTP definition adds no check here.
    if (!network) {
        report.note(prefix + "FTP server " + server +
                    " not tried (qelorder doctor --network tries the login)");
        return;
    }
    auto ftp = Sls_GetComponent<FtpOperations>(kFtpProgId);
    // Runs a probe under runGuarded: a thrown failure leaves the result false and puts its cause,
    // in parentheses, into `cause`, which is appended to the fail text.
    const auto tried = [&](const std::function<bool()>& probe, std::string& cause) {
        bool reached = false;
        runGuarded(
            [&] { reached = probe(); },
            [&](const ErrorState& failure) { cause = " (" + oneLineCause(failure.Description) + ")"; });
        return reached;
    };
    std::string cause;
    // The login is tried first; when it fails, the folders are not tried and the definition gets
    // this one fail.
    if (!tried([&] { return ftp->checkConnection(definition.ftp); }, cause)) {
        report.fail(
            prefix + "cannot log in to the FTP server " + server + " as " + definition.ftp.login + cause,
            "check that the server runs and the definition (qelorder bis show " + definition.bisid.toText() +
                "; qelorder bis set " + definition.bisid.toText() +
                " --server … --port … --user … --password-stdin corrects it)");
        return;
    }
    report.pass(prefix + "FTP login on " + server + " as " + definition.ftp.login);
    // Both the export and the confirmation folder are tried, each giving its own pass or fail.
    for (const auto& place : {std::pair<std::string, std::string>{"export", definition.fileName},
                              {"confirmation", definition.confirmationFileName}}) {
        // Named, not a structured binding: the probe's lambda uses the file.
        const std::string& what = place.first;
        const std::string& file = place.second;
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
    // The BISID is read from the row, not the definition, so a row that cannot be read still names
    // its BIS, or "?" when it is null.
    const Variant& bisid = row.field("BISID");
    const std::string bis = bisid.isNull() ? "?" : bisid.toText();
    const std::string prefix = "BIS " + bis + ": ";
    // An unreadable USEFTP is checked before a missing BISID; either one ends the checks of this
    // definition.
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
    // Message type 2 needs no folders or confirmation file, so one pass ends its checks.
    if (definition.exportMessageType == "2") {
        report.pass(prefix + "the backend creates the sales orders itself (message type 2)");
        return;
    }
    if (definition.ftp.ftpMode()) {
        checkFtp(report, prefix, definition, network);
    } else {
        checkFolder(report, prefix, "export folder", folderOf(definition.fileName));
        checkFolder(report, prefix, "confirmation folder", folderOf(definition.confirmationFileName));
        // The semaphore folder is "command" beside the export folder: "/shop/edi/out/orders.edi"
        // gives "/shop/edi/command".
        if (definition.useEdiSemaphore.on())
            checkFolder(report, prefix, "semaphore folder",
                        folderOf(folderOf(definition.fileName)) + "/command");
        checkConfirmationWaiting(report, prefix, definition.confirmationFileName, definition, bis);
        // Rejected lines are looked for beside the confirmation file, under its name with
        // ".rejected" added.
        checkRejected(report, prefix, definition.confirmationFileName + ".rejected", bis);
    }
    // What an export staged for an FTP server that has not taken it yet.
    const std::string temp = ShopHome::current().ediStagingFolder() + "/";
    // The staged upload check runs for local and FTP definitions alike; a failed read of the
    // file's time is ignored here.
    if (const auto staged = stagedExportFileOf(bis)) {
        std::error_code error;
        report.fail(
            prefix + "orders staged in " + *staged + " wait for upload since " +
                ageText(fs::last_write_time(*staged, error)) + " ago",
            "the next cycle uploads it once the backend has taken its file; qelorder doctor --network "
            "checks the server");
    }
    if (definition.ftp.ftpMode()) {
        // A confirmation file fetched over FTP lands in the staging folder under its last path
        // component, so "in\\conf.txt" is looked for as "<staging>/conf.txt.rejected".
        const std::string downloaded =
            temp + fs::path(replaceAll(definition.confirmationFileName, "\\", "/")).filename().string();
        checkRejected(report, prefix, downloaded + ".rejected", bis);
    }
}

void checkCardKey(Report& report) {
    std::string path;
    // A failure finding the key path is swallowed and leaves the path empty.
    runGuarded([&] { path = cardKeyFilePath(); }, [](const ErrorState&) {});
    struct stat info {};
    // An empty path and a path that cannot be stat'ed are both taken as a missing key.
    if (path.empty() || ::stat(path.c_str(), &info) != 0) {
        // Without sealed numbers the key is made when the first number is sealed.
        int64_t sealed = 0;
        runGuarded(
            [&] {
                // Counts card numbers stored sealed; a failed query leaves 0, and the missing key
                // then passes as not made yet.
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
    // Any group or other permission bit fails: mode 0600 passes, 0640 fails.
    if ((info.st_mode & 077) != 0) {
        report.fail("card key " + path + " can be read by others", "chmod 600 '" + path + "'");
        return;
    }
    report.pass("card key " + path + " readable by its owner only");
}

// A payment whose outcome is unknown holds its order; an accepted capture in the journal waits
// to be recorded. Either needs `qelorder payments reconcile`.
void checkPayments(Report& report) {
    std::vector<PaymentIntent> open;
    std::vector<SupersededHold> holds;
    std::vector<std::string> waiting, unreadable;
    std::string why;
    runGuarded(
        [&] {
            open = openIntents(Sls_ConnectionString());
            holds = supersededHolds(Sls_ConnectionString());
            readJournalEntries(&waiting, &unreadable);
        },
        [&](const ErrorState& failure) { why = oneLineCause(failure.Description); });
    if (!why.empty()) {
        report.fail("cannot read the payments waiting for an outcome: " + why, "check the database and the home");
        return;
    }
    if (open.empty()) {
        report.pass("no payment with an unknown outcome");
    } else {
        // Builds a comma-separated list of the order IDs, skipping an ID already found in the
        // list, so an order with several open payments is named once.
        std::string orders;
        for (const PaymentIntent& intent : open)
            if (orders.find(intent.orderId) == std::string::npos)
                orders += (orders.empty() ? "" : ", ") + intent.orderId;
        // The wording of the unknown outcome is taken from the first open payment only.
        report.fail(std::to_string(open.size()) + " payment(s) held, " + unknownOutcomeText(open.front().kind) +
                        ": " + orders,
                    "qelorder payments reconcile (it asks the gateway what became of them)");
    }
    // A hold the shop can no longer capture: the customer's card carries it until it expires.
    for (const SupersededHold& hold : holds)
        report.warn("authorisation ID:" + hold.authRequestId + " of order " + hold.orderId + " (" + hold.amount +
                    ") is held, no longer needed: a re-authorisation replaced it and " +
                    (hold.state == kIntentOpen ? "its reversal's outcome is unknown" : "the gateway refused its reversal") +
                    " — fix: qelorder payments reconcile (tries the reversal again), or release it in the gateway's "
                    "back office");
    // Journal entries that could not be read count with those waiting, so either one gives the
    // same fail and fix.
    waiting.insert(waiting.end(), unreadable.begin(), unreadable.end());
    if (!waiting.empty())
        report.fail(std::to_string(waiting.size()) + " accepted capture(s) not yet recorded wait in " +
                        waiting.front() + (waiting.size() > 1 ? " and beside it" : ""),
                    "qelorder payments reconcile");
}

// The home holds customers' data and credentials: nobody but its owner may read it.
void checkHomePrivacy(Report& report, const std::string& home) {
    // Returns as soon as nothing in the home is exposed, with a single pass.
    const HomeExposure exposure = homeExposure(home);
    if (!exposure.exposed()) {
        report.pass("the home " + home + " and its files are private to its owner");
        return;
    }
    std::string cause;
    // The mode is shown as four octal digits, for example 0755.
    if (exposure.homeOpen) cause = fmt::format("the home {} is open to others (mode {:04o})", home, exposure.homeMode);
    if (exposure.entryCount > 0) {
        std::string names;
        for (const std::string& entry : exposure.entries) names += (names.empty() ? "" : ", ") + entry;
        // The names listed can be fewer than the count of exposed files; "…" marks the ones left
        // out.
        if (exposure.entryCount > exposure.entries.size()) names += ", …";
        // After an open home the file part joins with "; "; on its own it opens with "in the home
        // …, ".
        cause += (cause.empty() ? "in the home " + home + ", " : "; ") + std::to_string(exposure.entryCount) +
                 " file(s) others can read: " + names;
    }
    report.fail(cause, "chmod 700 '" + home + "' && chmod -R o-rwx '" + home + "'");
}

// A simulator stands in for an outside system: fine for the sample shop, shown with ⚠; a shop
// that is not the sample and would charge cards or send orders to a simulator fails.
void checkSimulators(Report& report) {
    const bool sample = isSampleShop();
    for (const SimulatorUse& use : simulatorsInUse()) {
        // Only a simulator that must be real, in a shop that is not the sample, fails; every other
        // simulator in use gets a warning.
        if (use.mustBeReal && !sample) {
            report.fail(use.what, "point it at the real system (this is not the sample shop)");
        } else {
            report.warn(use.what + (sample ? " (the sample shop)" : ""));
        }
    }
}

int runDoctor(bool network, bool json) {
    Report report(json);
    ShopAccess access;
    access.home = homeFolder();
    // The home, configuration and database checks run in this order, each needing the one before;
    // the first that fails ends the report as stopped early.
    for (ShopCheck (*step)(ShopAccess&) : {checkShopHome, checkShopConfiguration, checkShopDatabase}) {
        const ShopCheck check = step(access);
        report.add(check);
        if (!check.ok) return report.finish(true);
    }
    // A home that cannot be written fails, but the checks go on.
    if (!writableFolder(access.home)) {
        report.fail("cannot write to the home " + access.home + " (the log and staged files go there)",
                    "give the user that runs qelorder write access to it");
    }
    checkHomePrivacy(report, access.home);
    // fromEnvironment is set by the shop checks above when QEL_DATABASE chose the database.
    if (access.fromEnvironment)
        report.note("QEL_DATABASE names the database; the configuration's own is not used while it is set");
    checkCardKey(report);
    checkPayments(report);
    checkSimulators(report);

    // The definitions as the cycle reads them, relative paths taken from the home.
    Recordset rows;
    std::string unreadable;
    // A failure reading the definitions is caught so it becomes one fail instead of ending the
    // doctor.
    runGuarded([&] { rows = Sls_GetComponent<IOrderExportFile>(kOrderExportFileProgId)->GetAllInstances(); },
               [&](const ErrorState& failure) { unreadable = oneLineCause(failure.Description); });
    if (!unreadable.empty()) {
        report.fail("cannot read the export-file definitions: " + unreadable, "check the database");
    } else if (rows.isEmpty()) {
        // An empty table is a pass: a shop may have no definitions.
        report.pass("no export-file definitions: the cycle exports nothing");
    }
    // The definitions are walked only when they could be read; each row gets its own checks.
    if (unreadable.empty()) {
        for (; !rows.eof(); rows.moveNext()) checkDefinition(report, rows, network);
    }

    // The gateway and ERP checks come last and only with --network.
    if (network) {
        checkGateway(report);
        checkErp(report);
    }
    return report.finish(false);
}

}  // namespace

void addDoctorCommand(CLI::App& app, CommandList& commands) {
    auto* doctor = app.add_subcommand("doctor", "check the shop's home, configuration, database and files");
    struct DoctorOptions {
        bool network = false;
    };
    // The options are shared with the lambda below, so the flag's target outlives this function.
    auto options = std::make_shared<DoctorOptions>();  // lives as long as the function that runs the command
    doctor->add_flag(
        "--network", options->network,
        "also log in to the FTP servers of the export-file definitions and reach the payment gateway");
    commands.emplace_back(doctor, [options](const GlobalOptions& global) { return runDoctor(options->network, global.json); }, kWithoutShop);
}

}  // namespace qel::cli
