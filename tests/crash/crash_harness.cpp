// crash_harness: kills qelorder at random moments, runs it concurrently and cuts its FTP uploads
// short, on a generated shop, and checks after every round that no order is lost or doubled.
//
//   crash_harness [--full] [--orders N] [--kills N] [--pairs N] [--cuts N] [--full-disks N]
//                 [--rename-kills N] [--seed N] [--keep] [--postgres] [--xml]
//                 [--confirmation-rounds N] [--payments]
//
// Then the confirmation rounds (confirmation_rounds.h: files with bad lines and elements, imports
// killed) and the payment rounds (payment_rounds.h) on shops of their own: short by default, with
// --full 20 confirmation rounds of 1,000 entries, 100 kills of `pay --ready` (25 aimed after the
// gateway accepted), 20 late and 20 unreadable replies; then the money-edge rounds
// (money_edge_rounds.h: 60 authorisation kills, 20 serve kills per money route, 20 rounds of 20
// concurrent refunds with --full); --payments runs the payment and money-edge rounds alone.
//
// The short version (the default: 2,000 orders, 10 kills, 3 concurrent groups, 1 cut upload)
// runs in scripts/test.sh; --full is 20,000 orders, 100 kills, 20 groups and 20 cut uploads.
// The export rounds on a full disk and at the FTP server's rename are in export_rounds.cpp (2 and
// 2 by default, 20 and 20 with --full).
// Orders are generated at status 0 and held back (BISID 9, an instance without an export
// definition); each round releases a block of them. Between rounds the harness plays the
// backend: it takes the export files away (into archive/; local files only now and then) and
// writes confirmation files for exported orders. After each round it compares every order's
// status with the files (tests/crash/crash_check.h). The exit code is 1 when any order was lost
// or doubled, a confirmation not applied or a run ended oddly, 2 for a harness that could not run.
// Then come the confirmation rounds (tests/crash/confirmation_rounds.h): files with bad entries,
// imports killed and run again (4 rounds of 300; --full: 20 rounds of 1,000).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_shop.h"
#include "platform/db/connection.h"
#include "tests/crash/confirmation_rounds.h"
#include "tests/crash/crash_check.h"
#include "tests/crash/export_rounds.h"
#include "tests/crash/money_edge_rounds.h"
#include "tests/crash/payment_rounds.h"
#include "tests/crash/qelorder_run.h"
#include "tests/support/ftp_server.h"

extern char** environ;

namespace qel::crash {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kLeaseHeld = 75;
constexpr int kKilled = -9;

struct Settings {
    int orders = 2000, kills = 10, pairs = 3, cuts = 1, fullDisks = 2, renameKills = 2;
    unsigned seed = static_cast<unsigned>(std::random_device{}());
    bool keep = false;
    bool postgres = false;
    bool xml = false;  // BIS 1 exports the XML document instead of EDI messages
    int confirmationRounds = 4, confirmationOrders = 300;
};

class Harness {
public:
    explicit Harness(const Settings& settings)
        : settings_(settings),
          random_(settings.seed),
          shop_(settings.postgres, "crash"),
          judge_(shop_.connectionString()) {
        home_ = shop_.home();
        log_ = home_ + "/harness-runs.log";
        archive_ = home_ + "/archive";
        fs::create_directories(archive_);
        judge_.addFolder(archive_);
        judge_.addFolder(home_ + "/edi/out");
        judge_.addFolder(home_ + "/Ondrel/TempEdiFtp");
        Connection connection;
        connection.open(shop_.connectionString());
        bench::fillExportOrders(connection, settings_.orders);
        connection.execute("UPDATE ORDERHEADER SET BISID = 9");
        exportName_ = settings_.xml ? "orders.xml" : "orders.edi";
        connection.execute("UPDATE ORDEREXPORTFILE SET FILENAME = ?, EXPORTMESSAGETYPE = ? WHERE BISID = 1",
                           {home_ + "/edi/out/" + exportName_, settings_.xml ? "1" : "0"});
        connection.close();
        DbPool::instance().clear();
        total_ = settings_.orders;
    }

    int run() {
        // Some runs end before their kill comes: the kill rounds go on until that many runs
        // were killed (at most three times as many rounds); those beyond the planned blocks
        // release no new orders, so that the later rounds still have theirs.
        const int killBlocks = settings_.kills * 4 / 3;
        const int blocks =
            killBlocks + settings_.pairs + settings_.cuts + 2 * settings_.fullDisks + settings_.renameKills;
        block_ = std::max(1, (settings_.orders + blocks - 1) / std::max(1, blocks));
        std::printf("crash harness: %d orders on %s, %s export, blocks of %d, seed %u, shop %s\n",
                    settings_.orders, shop_.database(), settings_.xml ? "XML" : "EDI", block_, settings_.seed,
                    home_.c_str());
        const char* kinds[] = {"export", "confirm", "cycle"};
        for (int k = 0; kills_ < settings_.kills && k < 3 * settings_.kills; ++k, ++killTries_)
            killRound(kinds[k % 3], k < killBlocks);
        for (int p = 0; p < settings_.pairs; ++p) concurrentRound(2 + p % 2, p % 4 < 2);
        if (settings_.cuts > 0) cutUploads();
        const ExportRoundCounts exportRounds = runExportRounds(
            {home_, shop_.connectionString(), exportName_, log_, judge_, random_, [this] { release(); },
             [this](const std::string& round) { return judgeNow(round); }},
            settings_.fullDisks, settings_.renameKills);
        failures_ += exportRounds.failures;
        // The orders no round released go out with one last cycle.
        if (released_ < total_) {
            block_ = total_;
            release();
            backendTakes(true);
            complete("cycle");
        }
        const Verdict verdict = judgeNow("end");
        std::printf(
            "kills: %d (of %d tries; %d run(s) found work of a killed run to recover)\n"
            "concurrent groups: %d (%d runs, %d exited 75)\n"
            "cut uploads: %d (of %d tries)\n"
            "orders exported: %ld of %d generated; confirmations applied: %ld of %zu\n"
            "lost orders: %ld\n"
            "doubled orders: %ld\n"
            "confirmations not applied: %ld\n",
            kills_, killTries_, recoveries(), pairs_, concurrentRuns_, leaseRefusals_, cutUploads_, cutTries_,
            verdict.exported, total_, static_cast<long>(confirmed_) - verdict.unconfirmed, confirmed_,
            verdict.lost, verdict.doubled, verdict.unconfirmed);
        printExportRounds(exportRounds);
        for (const std::string& example : worst_.examples) std::printf("  %s\n", example.c_str());
        const bool sound =
            worst_.lost == 0 && worst_.doubled == 0 && worst_.unconfirmed == 0 && failures_ == 0;
        if (!sound || settings_.keep) {
            // The shop goes with the harness; a copy stays for a look.
            const std::string kept = home_ + "-kept";
            fs::remove_all(kept);
            fs::copy(home_, kept, fs::copy_options::recursive);
            std::printf("the shop, its log and the runs' output (harness-runs.log) are kept in %s\n",
                        kept.c_str());
        }
        return sound ? 0 : 1;
    }

private:
    // Releases the next block of held-back orders to the shop.
    void release() {
        Connection connection;
        connection.open(shop_.connectionString());
        char from[16], to[16];
        std::snprintf(from, sizeof from, "B%07d", released_);
        released_ = std::min(total_, released_ + block_);
        std::snprintf(to, sizeof to, "B%07d", released_);
        connection.execute("UPDATE ORDERHEADER SET BISID = NULL WHERE ORDERID >= ? AND ORDERID < ?",
                           {from, to});
        connection.close();
    }

    // The backend takes every export file and confirms some exported invoice orders. Local
    // files are left for the next run now and then (a backend that has not come by yet), so
    // that runs also append to and merge into files of earlier runs.
    void backendTakes(bool confirm) {
        const bool takeLocal = !ftpRoot_.empty() || std::bernoulli_distribution(0.5)(random_);
        for (const std::string& folder : {takeLocal ? home_ + "/edi/out" : std::string(), ftpRoot_}) {
            if (folder.empty() || !fs::exists(folder)) continue;
            for (const auto& entry : fs::directory_iterator(folder)) {
                const std::string name = entry.path().filename().string();
                if (name.find(".part") != std::string::npos) {
                    fs::remove(entry.path());  // a cut upload's remains: never read by the backend
                } else if (entry.path().filename() == exportName_ || entry.path().extension() == ".edi") {
                    fs::rename(entry.path(), archive_ + "/taken" + std::to_string(++taken_) + "-" + name);
                }
            }
        }
        if (!confirm) return;
        Connection connection;
        connection.open(shop_.connectionString());
        Recordset orders = connection.query(
            "SELECT ORDERID FROM ORDERHEADER WHERE ORDERSTATUS = 1 AND WEBPAYMENTMETHOD = 1 ORDER BY "
            "ORDERID");
        connection.close();
        std::string lines;
        for (int n = 0; !orders.eof() && n < block_; orders.moveNext(), ++n) {
            const std::string orderId = orders.field("ORDERID").toText();
            const std::string salesOrder = "S" + orderId.substr(1);
            judge_.expectConfirmation(orderId, salesOrder);
            lines += orderId + "," + salesOrder + "\r\n";
            ++confirmed_;
        }
        if (lines.empty()) return;
        std::ofstream(home_ + "/edi/in/confirm.txt.tmp", std::ios::binary) << lines;
        fs::rename(home_ + "/edi/in/confirm.txt.tmp", home_ + "/edi/in/confirm.txt");
    }

    std::vector<std::string> command(const std::string& kind) {
        if (kind == "cycle") return {"cycle", "--wait", "60"};
        return {kind, "--bisid", "1", "--wait", "60"};
    }

    // Runs kind until it ends by itself (a held lease is waited out).
    int complete(const std::string& kind) {
        Qelorder run(home_, command(kind), log_);
        const int code = run.wait();
        seconds_[kind] = std::max(seconds_[kind], run.seconds());
        if (code != 0 && code != 1) {
            std::printf("  %s ended with %d\n", kind.c_str(), code);
            ++failures_;
        }
        return code;
    }

    void killRound(const std::string& kind, bool fresh) {
        if (fresh) release();
        backendTakes(kind != "export");
        // A moment within the run's time (the longest complete run of its kind so far), or, for
        // every other export and cycle, a moment just after the export file grew: where a run
        // has written a batch and is marking its orders.
        const double expected = seconds_.count(kind) != 0 ? seconds_[kind] : 1.0;
        const bool afterWrite = kind != "confirm" && std::bernoulli_distribution(0.5)(random_);
        const std::string exportFile = home_ + "/edi/out/" + exportName_;
        const auto sizeOf = [&] {
            std::error_code missing;
            const auto size = fs::file_size(exportFile, missing);
            return missing ? std::uintmax_t{0} : size;
        };
        const std::uintmax_t before = sizeOf();
        {
            Qelorder run(home_, command(kind), log_);
            if (afterWrite) {
                const auto deadline = Clock::now() + std::chrono::duration<double>(2 * expected + 5);
                while (sizeOf() == before && Clock::now() < deadline && !run.poll())
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                std::this_thread::sleep_for(std::chrono::duration<double>(
                    std::uniform_real_distribution<double>(0.0, 0.01)(random_)));
            } else {
                std::this_thread::sleep_for(std::chrono::duration<double>(
                    std::uniform_real_distribution<double>(0.0, std::max(0.05, expected))(random_)));
            }
            if (run.kill()) ++kills_;
        }
        DbPool::instance().clear();
        complete(kind);
        judgeNow(kind + " kill");
    }

    void concurrentRound(int runs, bool wait) {
        release();
        backendTakes(true);
        std::vector<std::unique_ptr<Qelorder>> group;
        for (int r = 0; r < runs; ++r) {
            std::vector<std::string> args{"cycle"};
            if (wait) args = {"cycle", "--wait", "120"};
            group.push_back(std::make_unique<Qelorder>(home_, args, log_));
        }
        for (auto& run : group) {
            const int code = run->wait();
            ++concurrentRuns_;
            if (code == kLeaseHeld) {
                ++leaseRefusals_;
                if (wait) {
                    std::printf("  a cycle with --wait exited 75\n");
                    ++failures_;
                }
            } else if (code != 0 && code != 1) {
                std::printf("  a concurrent cycle ended with %d\n", code);
                ++failures_;
            }
        }
        ++pairs_;
        complete("cycle");
        judgeNow(std::to_string(runs) + " concurrent cycles");
    }

    // The export definition of BIS 1 goes to a slow FTP server, which is killed while the upload
    // runs; the staged file must go up with the next run.
    void cutUploads() {
        test::FtpServer ftp(48 * 1024);
        ftpRoot_ = ftp.root();
        const auto point = [&] {
            Connection connection;
            connection.open(shop_.connectionString());
            connection.execute(
                "UPDATE ORDEREXPORTFILE SET FILENAME = ?, USEFTP = 'true', SYSTEM = ?, SYSTEMPORT "
                "= ?, "
                "LOGIN = ?, PASSWORD = ? WHERE BISID = 1",
                {exportName_, ftp.host(), ftp.port(), ftp.user(), ftp.password()});
            connection.close();
        };
        point();
        backendTakes(false);
        for (int c = 0; cutUploads_ < settings_.cuts && c < 3 * settings_.cuts; ++c, ++cutTries_) {
            release();
            Qelorder run(home_, command("export"), log_);
            // Wait for the upload to begin, then cut it at a random moment.
            const auto deadline = Clock::now() + std::chrono::seconds(60);
            bool uploading = false;
            while (!uploading && Clock::now() < deadline && !run.poll()) {
                for (const auto& entry : fs::directory_iterator(ftp.root())) {
                    uploading =
                        uploading || entry.path().filename().string().find(".part") != std::string::npos;
                }
                if (!uploading) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (uploading) {
                std::this_thread::sleep_for(
                    std::chrono::duration<double>(std::uniform_real_distribution<double>(0.0, 1.5)(random_)));
                ftp.kill();
            }
            const int code = run.wait();
            const bool finalThere = fs::exists(ftp.root() + "/" + exportName_);
            if (uploading && code == 1 && !finalThere) ++cutUploads_;
            if (uploading && finalThere && code != 0) {
                std::printf("  a cut upload left a file under the final name (exit %d)\n", code);
                ++failures_;
            }
            if (uploading) ftp.restart();
            // The staged file goes up with the next run (with no new orders to export).
            complete("export");
            if (uploading && !fs::exists(ftp.root() + "/" + exportName_)) {
                std::printf("  the staged file was not delivered by the run after the cut\n");
                ++failures_;
            }
            backendTakes(false);
            judgeNow("cut upload");
        }
        ftpRoot_.clear();
        Connection connection;
        connection.open(shop_.connectionString());
        connection.execute("UPDATE ORDEREXPORTFILE SET FILENAME = ?, USEFTP = 'false' WHERE BISID = 1",
                           {home_ + "/edi/out/" + exportName_});
        connection.close();
    }

    Verdict judgeNow(const std::string& round) {
        if (++rounds_ % 20 == 0) std::printf("  %d rounds done\n", rounds_);
        // A confirmation file is removed once applied, and no line of it is ever rejected.
        const std::string confirmation = home_ + "/edi/in/confirm.txt";
        for (const std::string& left : {confirmation, confirmation + ".rejected"}) {
            if (round.find("export") == std::string::npos && round.find("cut") == std::string::npos &&
                fs::exists(left)) {
                std::printf("  after %s: %s is still there\n", round.c_str(), left.c_str());
                ++failures_;
                fs::remove(left);
            }
        }
        DbPool::instance().clear();
        const Verdict verdict = judge_.judge();
        if (verdict.lost > worst_.lost || verdict.doubled > worst_.doubled ||
            verdict.unconfirmed > worst_.unconfirmed) {
            std::printf("  after %s: %ld lost, %ld doubled, %ld confirmations not applied\n", round.c_str(),
                        verdict.lost, verdict.doubled, verdict.unconfirmed);
            worst_ = verdict;
        }
        return verdict;
    }

    // Runs whose log says they marked orders an interrupted run had left in the file.
    int recoveries() const {
        std::ifstream log(home_ + "/log/qelorder.log");
        int found = 0;
        for (std::string line; std::getline(log, line);) {
            if (line.find("from an interrupted run are marked exported") != std::string::npos) ++found;
        }
        return found;
    }

    Settings settings_;
    std::mt19937 random_;
    bench::Shop shop_;
    Judge judge_;
    std::string home_, log_, archive_, ftpRoot_, exportName_;
    int total_ = 0, released_ = 0, block_ = 1, taken_ = 0, rounds_ = 0;
    int kills_ = 0, killTries_ = 0, cutTries_ = 0, pairs_ = 0, concurrentRuns_ = 0, leaseRefusals_ = 0,
        cutUploads_ = 0, failures_ = 0;
    size_t confirmed_ = 0;
    std::map<std::string, double> seconds_;
    Verdict worst_;
};

int main(int argc, char** argv) {
    Settings settings;
    bool full = false, paymentsOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto number = [&]() -> long {
            if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a number");
            return std::stol(argv[++i]);
        };
        if (arg == "--payments") {
            paymentsOnly = true;
        } else if (arg == "--full") {
            full = true;
            settings.orders = 20000, settings.kills = 100, settings.pairs = 20, settings.cuts = 20;
            settings.fullDisks = 20, settings.renameKills = 20;
            settings.confirmationRounds = 20, settings.confirmationOrders = 1000;
        } else if (arg == "--orders") {
            settings.orders = static_cast<int>(number());
        } else if (arg == "--kills") {
            settings.kills = static_cast<int>(number());
        } else if (arg == "--pairs") {
            settings.pairs = static_cast<int>(number());
        } else if (arg == "--cuts") {
            settings.cuts = static_cast<int>(number());
        } else if (arg == "--full-disks") {
            settings.fullDisks = static_cast<int>(number());
        } else if (arg == "--rename-kills") {
            settings.renameKills = static_cast<int>(number());
        } else if (arg == "--confirmation-rounds") {
            settings.confirmationRounds = static_cast<int>(number());
        } else if (arg == "--seed") {
            settings.seed = static_cast<unsigned>(number());
        } else if (arg == "--keep") {
            settings.keep = true;
        } else if (arg == "--xml") {
            settings.xml = true;
        } else if (arg == "--postgres") {
            if (!bench::postgresWanted())
                throw std::invalid_argument("--postgres needs QEL_TEST_PG (a server URL)");
            settings.postgres = true;
        } else {
            std::cerr << "crash_harness: unknown argument " << arg << "\n"
                      << "usage: crash_harness [--full] [--orders N] [--kills N] [--pairs N] [--cuts N] "
                         "[--full-disks N] [--rename-kills N] [--seed N] [--keep] [--postgres] [--xml] "
                         "[--confirmation-rounds N] [--payments]\n";
            return 2;
        }
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    registerAllComponents();
    int code = 0;
    if (!paymentsOnly) {
        code = Harness(settings).run();
        code = std::max(code, runConfirmationRounds({settings.postgres, settings.confirmationRounds,
                                                     settings.confirmationOrders, settings.seed}));
    }
    // The payment rounds (tests/crash/payment_rounds.h): short by default, 100 kills with --full.
    PaymentRoundSettings payments =
        full ? fullPaymentRounds(settings.seed, settings.postgres, settings.keep) : PaymentRoundSettings{};
    payments.seed = settings.seed;
    payments.postgres = settings.postgres;
    payments.keep = settings.keep;
    code = std::max(code, runPaymentRounds(payments));
    // The XML run is about the export; the money-edge rounds run with the other two.
    if (settings.xml && !full) return code;
    // The money-edge rounds (tests/crash/money_edge_rounds.h): (re-)authorisations and serve's
    // money routes killed after the gateway accepted, concurrent refunds of one capture.
    MoneyRoundSettings money = full ? fullMoneyRounds(settings.seed, settings.postgres, settings.keep) : MoneyRoundSettings{};
    money.seed = settings.seed;
    money.postgres = settings.postgres;
    money.keep = settings.keep;
    return std::max(code, runMoneyEdgeRounds(money));
}

}  // namespace
}  // namespace qel::crash

int main(int argc, char** argv) {
    try {
        return qel::crash::main(argc, argv);
    } catch (const std::exception& failure) {
        std::cerr << "crash_harness: " << failure.what() << "\n";
        return 2;
    }
}
