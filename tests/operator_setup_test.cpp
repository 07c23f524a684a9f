// Setting a shop up without SQL, through the built command: export-file definitions with
// qelorder bis (on SQLite and PostgreSQL), their FTP password kept out of the database and used
// by the export.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "platform/db/connection.h"
#include "tests/support/ftp_server.h"
#include "tests/support/postgres_db.h"
#include "tests/support/qelorder_process.h"
#include "tests/support/sim_servers.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

// Runs a shell script (the built qelorder is $Q) and gives its stdout and exit code.
test::ProcessResult runScript(const std::string& script) {
    // The script runs under test::runShell with Q set to the built binary, so scripts write $Q
    // where the binary belongs. Leak detection is turned off so that a sanitized build reports the
    // command's own exit code and not a leak report made at process exit.
    return test::runShell("Q='" + std::string(QEL_BINARY_DIR) + "/qelorder'; export ASAN_OPTIONS=detect_leaks=0; " +
                          script);
}

// Fixture over a shop made by test::ShopTest. Every command goes through run, which names this
// shop's home first, so the shell never falls back to another home.
class BisCommandTest : public test::ShopTest {
protected:
    // Sample data gives BIS 1 an export-file definition already, which the FTP test changes with
    // `bis set`. `bis set` on a BIS with no definition exits 1, as the cases below show.
    bool wantsSampleData() const override { return true; }
    test::ProcessResult run(const std::string& arguments, const std::string& environment = "") {
        // The home is single-quoted so that a path with spaces stays one shell word. The
        // environment text goes to runQelorder unchanged.
        return test::runQelorder("--home '" + shop().home() + "' " + arguments, environment);
    }
};

TEST_P(BisCommandTest, AnFtpDefinitionIsMadeAndUsedWithoutSqlAndItsPasswordStaysOutOfTheDatabase) {
    // With no shop for this parameter the body returns at once and checks nothing.
    if (shopMissing()) return;
    test::FtpServer server;
    fs::create_directories(server.root() + "/out");
    fs::create_directories(server.root() + "/in");
    // The password goes to a file with a trailing newline and reaches the command by redirection
    // to --password-stdin. It never appears in the command line.
    const std::string password = server.password();
    const std::string passwordFile = shop().home() + "/pw";
    test::writeFile(passwordFile, password + "\n");

    // BIS 1 of the sample moves to the FTP server; its orders go there on the next export.
    test::ProcessResult result = runScript(
        "$Q --home '" + shop().home() + "' bis set 1 --ftp --server 127.0.0.1 --port " + server.port() + " --user " +
        server.user() + " --file out/orders.edi --confirmation-file in/confirm.txt --password-stdin < '" +
        passwordFile + "' 2>&1");
    // With 2>&1 in the script, result.out holds stderr too, so a failure message shows up here.
    ASSERT_EQ(result.code, 0) << result.out;
    // The PASSWORD column must be empty after the set: the secret is kept in the config file
    // checked next.
    EXPECT_EQ(shop().db().query("SELECT PASSWORD FROM ORDEREXPORTFILE WHERE BISID = 1").field("PASSWORD").toText(), "");
    const std::string secrets = shop().home() + "/config/ftp-passwords";
    // The secrets file holds one "BISID:password" line per definition, here exactly "1:" followed
    // by the password and a newline.
    EXPECT_EQ(test::readFile(secrets), "1:" + password + "\n");
    struct stat info {};
    ASSERT_EQ(::stat(secrets.c_str(), &info), 0);
    // Masking with 0777 drops the file-type bits, so only the permission bits are compared: owner
    // read and write, nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The JSON view is checked field by field. If "port" is missing, the failure message adds `bis
    // list` output to help diagnosis.
    result = run("--json bis show 1");
    ASSERT_EQ(result.code, 0) << result.err;
    const auto shown = nlohmann::json::parse(result.out);
    ASSERT_TRUE(shown.contains("port")) << result.out << run("bis list").out;
    EXPECT_EQ(shown["ftp"], true);
    EXPECT_EQ(shown["port"], std::stoi(server.port()));
    EXPECT_EQ(shown["user"], server.user());
    // The password is only reported as "set". The next line checks that its raw text appears
    // nowhere in the output.
    EXPECT_EQ(shown["password"], "set");
    EXPECT_EQ(result.out.find(password), std::string::npos);

    result = run("doctor --network");
    // `doctor --network` must really log into the test server. Its ✓ line names the host and the
    // server's port.
    EXPECT_NE(result.out.find("✓ BIS 1: FTP login on 127.0.0.1:" + server.port()), std::string::npos) << result.out;
    result = run("export --bisid 1");
    EXPECT_EQ(result.code, 0) << result.err;
    // W1001 is a sample order for BIS 1. Its presence in the remote file shows the export used the
    // stored password to upload.
    EXPECT_NE(test::readFile(server.root() + "/out/orders.edi").find("W1001"), std::string::npos);
    // dump() serialises every field of an entry, so the password may not show up in any part of
    // any log line.
    for (const auto& entry : shop().logEntries()) EXPECT_EQ(entry.dump().find(password), std::string::npos);

    // Back to local files: the FTP settings and the stored password go.
    result = run("bis set 1 --local --file edi/out/orders.edi --confirmation-file edi/in/confirm.txt");
    // Going back to local files must empty the secrets file and clear the SYSTEM column. Otherwise
    // an old FTP setting or password would remain.
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(test::readFile(secrets), "");
    EXPECT_EQ(shop().db().query("SELECT SYSTEM FROM ORDEREXPORTFILE WHERE BISID = 1").field("SYSTEM").toText(), "");
}

TEST_P(BisCommandTest, DefinitionsAreAddedListedAndRemovedAndBadValuesAreRefused) {
    if (shopMissing()) return;
    test::ProcessResult result =
        run("bis add 9 --type xml --file edi/out/nine.xml --confirmation-file edi/in/nine.xml --semaphore on");
    // `bis add` needs both --file and --confirmation-file; --semaphore on is stored as a boolean.
    ASSERT_EQ(result.code, 0) << result.err;
    Recordset row = shop().db().query(
        "SELECT EXPORTMESSAGETYPE, CONFIRMATIONMESSAGETYPE, USEEDISEMAPHORE, USEFTP, EDIFIELDSEPARATOR "
        "FROM ORDEREXPORTFILE WHERE BISID = 9");
    ASSERT_FALSE(row.eof());
    // For --type xml the test expects "1" in both message-type columns, "true" for the semaphore,
    // "false" for FTP, and "," as the field separator.
    EXPECT_EQ(row.field("EXPORTMESSAGETYPE").toText(), "1");
    EXPECT_EQ(row.field("CONFIRMATIONMESSAGETYPE").toText(), "1");
    EXPECT_EQ(row.field("USEEDISEMAPHORE").toText(), "true");
    EXPECT_EQ(row.field("USEFTP").toText(), "false");
    EXPECT_EQ(row.field("EDIFIELDSEPARATOR").toText(), ",");
    // The one-line listing gives type, local or FTP, and the export path.
    EXPECT_NE(run("bis list").out.find("BIS 9: xml, local, export edi/out/nine.xml"), std::string::npos);

    // Each case holds the arguments, the expected exit code, and a substring that stderr must
    // contain.
    struct Case {
        std::string arguments;
        int code;
        std::string error;
    };
    // Exit code 1 means the request clashes with stored rows: BIS 9 added twice, or BIS 42 absent.
    // Exit code 2 means the arguments are refused before any change: an unknown type, missing
    // files, --ftp without a server, a port of 0 or "abc", a bad semaphore, or a non-numeric
    // BISID.
    const Case cases[] = {
        {"bis add 9 --type edi --file a --confirmation-file b", 1, "BIS 9 has an export-file definition already"},
        {"bis set 42 --semaphore off", 1, "no export-file definition for BIS 42"},
        {"bis add 10 --type csv --file a --confirmation-file b", 2, "--type must be edi, xml or backend"},
        {"bis add 10 --type edi --file a", 2, "needs --file and --confirmation-file"},
        {"bis add 10 --type edi --file a --confirmation-file b --ftp", 2, "--ftp needs --server and --user"},
        {"bis set 9 --ftp --server 127.0.0.1 --user u --port 0", 2, "--port"},
        {"bis set 9 --port abc", 2, "--port"},
        {"bis set 9 --semaphore maybe", 2, "--semaphore must be on or off"},
        {"bis show abc", 2, "BISID"},
        {"bis remove 42", 1, "no export-file definition for BIS 42"},
    };
    for (const Case& c : cases) {
        result = run(c.arguments);
        EXPECT_EQ(result.code, c.code) << c.arguments << ": " << result.err;
        EXPECT_NE(result.err.find(c.error), std::string::npos) << c.arguments << ": " << result.err;
    }
    // None of the refused `bis add 10` attempts may leave a row behind.
    EXPECT_EQ(shop().db().query("SELECT COUNT(*) AS N FROM ORDEREXPORTFILE WHERE BISID = 10").field("N").toInt64(), 0);

    result = run("bis remove 9");
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(shop().db().query("SELECT COUNT(*) AS N FROM ORDEREXPORTFILE WHERE BISID = 9").field("N").toInt64(), 0);
}

// Creates the parameterised runs of BisCommandTest, one per database kind the macro supplies.
INSTANTIATE_SHOP_TEST(BisCommandTest);

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// The README's run of the sample shop, without the requisition: it ends with the two stops the
// README names and no other, and the sample's rows hold '' where the program writes ''.
class SampleStoryTest : public ::testing::TestWithParam<test::DbKind> {};

TEST_P(SampleStoryTest, TheSampleRunEndsWithExactlyTheStopsTheReadmeNames) {
    std::string pgName, pgUri, database;
    if (GetParam() == test::DbKind::Postgres) {
        // Without a PostgreSQL server the Postgres case is skipped. With one, each run gets a
        // fresh database whose URI is passed to init.
        QEL_SKIP_WITHOUT_POSTGRES();
        pgUri = test::createFreshPgDatabase(&pgName);
        database = " --database '" + pgUri + "'";
    }
    test::TempDir dir;
    const std::string home = dir.path() + "/home";
    const auto run = [&](const std::string& arguments) {
        return test::runQelorder("--home '" + home + "' " + arguments);
    };
    // The ERP and the gateway of the sample, as scripts/run.sh starts them (on free ports here).
    test::SimServers sims(home);
    // init --sample is given the simulators' real addresses, so the sample shop talks to the
    // simulators started on free ports.
    ASSERT_EQ(run("init --sample" + database + " " + sims.sampleAddresses()).code, 0);
    const auto sim = [&](const std::string& arguments) {
        return test::runQelorderSim("--home '" + home + "' " + arguments);
    };
    // The simulated ERP is told never to allocate BOLT-400. This keeps W4004 in fulfilment at the
    // end.
    ASSERT_EQ(sim("backend erp --product BOLT-400 --allocate never").code, 0);
    run("cycle");
    sim("backend --once");
    // Order matters: a first cycle, one backend pass by the simulator, then cycle, pay --ready,
    // backend-status and a final cycle. The exit codes of these steps are not checked; only the
    // final statuses below are.
    for (const char* step : {"cycle", "pay --ready", "backend-status", "cycle"}) run(step);

    const test::ProcessResult status = run("--json status");
    ASSERT_EQ(status.code, 0) << status.err;
    std::map<std::string, std::string> statusOf;
    for (const auto& order : nlohmann::json::parse(status.out))
        statusOf[order["order_id"].get<std::string>()] = order["status_name"].get<std::string>();
    EXPECT_EQ(statusOf["W3001"], "fulfilled");         // its sales order is known to the simulated ERP
    EXPECT_EQ(statusOf["W3002"], "capture-refused");   // the card is refused
    EXPECT_EQ(statusOf["W4004"], "in-fulfilment");     // the ERP never allocates the bolts
    for (const char* order : {"W4001", "W4002", "W4003"}) EXPECT_EQ(statusOf[order], "fulfilled") << order;
    // The status command's stderr must name every simulator in use, with the addresses the
    // simulators really got.
    EXPECT_NE(status.err.find("qelorder status: note: simulators stand in for the card gateway " + sims.gatewayUrl() +
                              ", the ERP " + sims.erpUrl() + ", the buyer Acme Industries"),
              std::string::npos)
        << status.err;

    Connection db;
    // Opens the same database the runs used: the SQLite file under the home, or the PostgreSQL
    // URI.
    db.open(pgUri.empty() ? "sqlite:" + home + "/shop.db" : pgUri);
    // No AUTHORIZATIONLOG row may have NULL in any of these five columns.
    EXPECT_EQ(db.query("SELECT COUNT(*) AS N FROM AUTHORIZATIONLOG WHERE BILL_STATE IS NULL OR TAX_TOTAL IS NULL "
                       "OR ORDERLEVELDISCOUNT IS NULL OR SHIPPING_TOTAL IS NULL OR FREIGHTTAX IS NULL")
                  .field("N")
                  .toInt64(),
              0);
    db.close();
    // A fresh PostgreSQL database is dropped only when one was made. A failed ASSERT above returns
    // before this line.
    if (!pgName.empty()) test::dropPgDatabase(pgName);
}

// Runs the story once on SQLite and once on PostgreSQL, named by dbKindName.
INSTANTIATE_TEST_SUITE_P(Db, SampleStoryTest, ::testing::Values(test::DbKind::Sqlite, test::DbKind::Postgres),
                         [](const auto& param) { return test::dbKindName(param.param); });

// A shop that is not the sample and points at a simulator fails doctor; the sample shows ⚠.
TEST(SimulatorCheckTest, DoctorWarnsForTheSampleAndFailsAnotherShopThatUsesASimulator) {
    test::TempDir dir;
    const std::string home = dir.path() + "/home";
    const auto run = [&](const std::string& arguments) {
        return test::runQelorder("--home '" + home + "' " + arguments);
    };
    ASSERT_EQ(run("init --sample").code, 0);
    test::ProcessResult result = run("doctor");
    // For the sample, doctor exits 0 but warns with ⚠ about the loopback gateway and ERP.
    EXPECT_EQ(result.code, 0) << result.out;
    EXPECT_NE(result.out.find("⚠ the card gateway http://127.0.0.1:18081 is on this machine's loopback"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("⚠ the backend ERP http://127.0.0.1:18082 is on this machine's loopback"),
              std::string::npos)
        << result.out;

    struct Case {
        // The fields are the gateway address, the ERP address, the partner's order request
        // address, and the ✗ line doctor must print.
        std::string gateway, erp, partnerUrl, failure;  // "" failure: doctor passes
    };
    const std::string realErp = "https://erp.example";
    // Each failing case puts one setting on the simulator or on loopback, in IPv4 and IPv6 forms.
    // The last case has only outside addresses and must pass.
    const Case cases[] = {
        {"simulator", realErp, "", "✗ the card gateway names the in-process simulator"},
        {"http://127.0.0.1:8443", realErp, "", "✗ the card gateway http://127.0.0.1:8443 is on this machine's loopback"},
        {"https://[::1]:8443", realErp, "", "✗ the card gateway https://[::1]:8443 is on this machine's loopback"},
        {"https://gateway.example", "http://127.0.0.1:18082", "",
         "✗ the backend ERP http://127.0.0.1:18082 is on this machine's loopback"},
        {"https://gateway.example", realErp, "http://localhost:18080/orders",
         "✗ the order request address of Acme Industries"},
        {"https://gateway.example", realErp, "", ""},
    };
    Connection db;
    db.open("sqlite:" + home + "/shop.db");
    // Removing this parameter row and every partner's order request address before the cases is
    // what lets the cases below expect ✗ failures rather than the sample's ⚠ warnings.
    db.execute("DELETE FROM SALESPARAMETER WHERE NAME = 'Sample shop'");
    db.execute("UPDATE BUSINESSPARTNER SET ORDERREQUESTURL = NULL");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gateway + " " + c.partnerUrl);
        db.execute("UPDATE SALESPARAMETER SET VALUE = ? WHERE NAME = 'CyberSource Serverhost'", {Variant(c.gateway)});
        db.execute("UPDATE SALESPARAMETER SET VALUE = ? WHERE NAME = 'Backend ERP address'", {Variant(c.erp)});
        // An empty partner address is stored as SQL NULL, using a default Variant, rather than as
        // an empty string.
        db.execute("UPDATE BUSINESSPARTNER SET ORDERREQUESTURL = ? WHERE BUSINESSPARTNERID = 1",
                   {c.partnerUrl.empty() ? Variant() : Variant(c.partnerUrl)});
        result = run("doctor");
        if (c.failure.empty()) {
            EXPECT_EQ(result.code, 0) << result.out;
            // A shop doctor accepts gets no warning at all on the stderr of status.
            EXPECT_EQ(run("status").err, "");
        } else {
            EXPECT_EQ(result.code, 1) << result.out;
            EXPECT_NE(result.out.find(c.failure), std::string::npos) << result.out;
            // A rejected shop's status output points the operator to doctor.
            EXPECT_NE(run("status").err.find("(qelorder doctor fails such a shop)"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

TEST(CommandHelpTest, HelpNamesExamplesAndEnvironmentAndBadNumbersAreRefused) {
    test::ProcessResult result = test::runQelorder("--help");
    EXPECT_EQ(result.code, 0);
    // `--help` must name each environment variable the command reads.
    for (const char* variable : {"QEL_HOME", "QEL_DATABASE", "QEL_FTP_PASSWORD", "QEL_SERVE_TOKEN", "QEL_CARD_KEY_FILE"})
        EXPECT_NE(result.out.find(variable), std::string::npos) << variable;

    result = test::runQelorder("help cycle");
    EXPECT_EQ(result.code, 0);
    EXPECT_NE(result.out.find("Usage: qelorder cycle"), std::string::npos) << result.out;
    // `help cycle` shows usage and an Examples section that starts with the command itself.
    EXPECT_NE(result.out.find("Examples:\n  qelorder cycle"), std::string::npos) << result.out;
    result = test::runQelorder("help bis add");
    EXPECT_NE(result.out.find("--password-stdin"), std::string::npos) << result.out;

    struct Case {
        std::string arguments, firstErrLine;
    };
    const Case cases[] = {
        {"help cylce", "qelorder: no command 'cylce'; did you mean 'cycle'?"},
        {"ftp --port abc check", "qelorder: --port: must be a port number from 1 to 65535, not 'abc'"},
        {"ftp --port 70000 check", "qelorder: --port: must be a port number from 1 to 65535, not '70000'"},
    };
    // Bad input exits 2. rfind(prefix, 0) == 0 is a prefix test on the first stderr line, so
    // longer messages still match.
    for (const Case& c : cases) {
        result = test::runQelorder(c.arguments);
        EXPECT_EQ(result.code, 2) << c.arguments;
        EXPECT_EQ(result.firstErrorLine().rfind(c.firstErrLine, 0), 0u) << result.err;
    }
}

// A scheduled cycle with nothing to do says nothing under --quiet; one that works says what it did.
TEST(CommandHelpTest, QuietCyclesPrintOnlyWhatMovedAndEveryStampsEachLine) {
    test::TempDir dir;
    const std::string home = dir.path() + "/home";
    // A plain init with no sample data gives a quiet cycle nothing to do, so both streams must be
    // empty.
    ASSERT_EQ(test::runQelorder("--home '" + home + "' init").code, 0);
    test::ProcessResult result = test::runQelorder("--home '" + home + "' --quiet cycle");
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");

    ASSERT_EQ(test::runQelorder("--home '" + home + "' init --sample").code, 0);
    // Two cycles a second apart, the second idle; a signal ends the service between them.
    result = runScript("$Q --home '" + home + "' --quiet cycle --every 1s 2>/dev/null & pid=$!; sleep 6; "
                       "kill -TERM $pid; wait $pid");
    EXPECT_EQ(result.code, 0) << result.out;
    const std::string& out = result.out;
    ASSERT_FALSE(out.empty());
    // Only the first cycle exports anything, so exactly one line is expected. The idle cycles
    // print nothing.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;  // the idle cycles said nothing
    // Each line starts with a 24-character stamp: '-' at index 4, 'T' at index 10, and " cycle: "
    // right after it.
    EXPECT_TRUE(out.size() > 25 && out[4] == '-' && out[10] == 'T' && out.find(" cycle: ") == 24) << out;
    EXPECT_NE(out.find(" exported"), std::string::npos) << out;
}

}  // namespace
}  // namespace qel
