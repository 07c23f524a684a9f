// The operator's side of qelorder through the built command: broken environments answered with
// one line, doctor, init --database on an existing home, migrate to PostgreSQL, a copied home,
// and the dry run of a cycle.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "platform/db/connection.h"
#include "tests/support/ftp_server.h"
#include "tests/support/postgres_db.h"
#include "tests/support/qelorder_process.h"
#include "tests/support/sim_servers.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

// A home made the way an operator makes one: qelorder init --sample.
std::string sampleHome(const test::TempDir& dir, const std::string& name = "home") {
    const std::string home = dir.path() + "/" + name;
    const test::ProcessResult made = test::runQelorder("--home " + quoted(home) + " init --sample");
    EXPECT_EQ(made.code, 0) << made.err;
    return home;
}

test::ProcessResult inHome(const std::string& home, const std::string& arguments,
                           const std::string& environment = "") {
    return test::runQelorder("--home " + quoted(home) + " " + arguments, environment);
}

size_t lineCount(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

int64_t rows(Connection& db, const std::string& table) {
    return db.query("SELECT COUNT(*) AS N FROM " + table).field("N").toInt64();
}

// Every file below a folder with its content, to see that nothing changed.
std::map<std::string, std::string> filesBelow(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) files[entry.path().string()] = test::readFile(entry.path().string());
    }
    return files;
}

TEST(OperationsTest, ABrokenEnvironmentGivesOneLineAndExitOneAndCreatesNothing) {
    test::TempDir dir;
    const std::string home = sampleHome(dir);
    const std::string badConfig = dir.path() + "/badconfig";
    fs::copy(home, badConfig, fs::copy_options::recursive);
    test::writeFile(badConfig + "/config/OndrelConfiguration.xml", "<Configuration><Sec");
    const std::string notADatabase = dir.path() + "/notadb";
    fs::copy(home, notADatabase, fs::copy_options::recursive);
    test::writeFile(notADatabase + "/shop.db", "this is no database\n");
    const std::string port = test::closedLoopbackPort();

    struct Case {
        std::string home, arguments, environment;
        std::string firstLine;  // start of the only stderr line
    };
    const Case cases[] = {
        {dir.path() + "/nope", "status", "",
         "qelorder status: not a qelorder shop: run qelorder init (no " + dir.path() +
             "/nope/config/OndrelConfiguration.xml)"},
        {dir.path() + "/nope", "export --bisid 1", "",
         "qelorder export: not a qelorder shop: run qelorder init"},
        {badConfig, "cycle", "",
         "qelorder cycle: the configuration " + badConfig +
             "/config/OndrelConfiguration.xml is not valid XML: "},
        {notADatabase, "cycle", "", "qelorder cycle: " + notADatabase + "/shop.db is not a SQLite database"},
        {home, "status", "QEL_DATABASE=mysql://shop ",
         "qelorder status: QEL_DATABASE names no database this program knows: 'mysql://shop'"},
        {home, "cycle", "QEL_DATABASE=postgresql://shop:secret@127.0.0.1:" + port + "/shop ",
         "qelorder cycle: cannot reach the PostgreSQL database postgresql://shop@127.0.0.1:" + port +
             "/shop: "},
        {home, "status", "QEL_DATABASE=sqlite:" + dir.path() + "/new.db ",
         "qelorder status: not a qelorder shop: run qelorder init (no " + dir.path() + "/new.db)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment + c.arguments + " in " + c.home);
        const test::ProcessResult result = inHome(c.home, c.arguments, c.environment);
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.firstErrorLine().rfind(c.firstLine, 0), 0u) << result.err;
        EXPECT_EQ(lineCount(result.err), 1u) << result.err;
        EXPECT_EQ(result.err.find("secret"), std::string::npos);
    }
    // Refused before anything was made: no home, no empty database, no log.
    EXPECT_FALSE(fs::exists(dir.path() + "/nope"));
    EXPECT_FALSE(fs::exists(dir.path() + "/new.db"));
    EXPECT_FALSE(fs::exists(notADatabase + "/log/qelorder.log"));
    EXPECT_EQ(test::readFile(notADatabase + "/shop.db"), "this is no database\n");
}

TEST(OperationsTest, APostgresDatabaseWithoutTheSchemaIsNoShop) {
    QEL_SKIP_WITHOUT_POSTGRES();
    test::TempDir dir;
    const std::string home = sampleHome(dir);
    std::string name;
    const std::string empty = test::createFreshPgDatabase(&name);
    const test::ProcessResult result = inHome(home, "status", "QEL_DATABASE=" + quoted(empty) + " ");
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.firstErrorLine().find("not a qelorder shop: run qelorder init"), std::string::npos)
        << result.err;
    {
        Connection db;
        db.open(empty);
        EXPECT_EQ(db.query("SELECT COUNT(*) AS N FROM information_schema.tables WHERE table_schema = "
                           "current_schema()")
                      .field("N")
                      .toInt64(),
                  0);
    }
    test::dropPgDatabase(name);
}

// The server's own words reach the operator: "FATAL: database … does not exist", not "FATAL:".
TEST(OperationsTest, APostgresFailureCarriesTheServersWholeMessage) {
    QEL_SKIP_WITHOUT_POSTGRES();
    test::TempDir dir;
    const std::string home = sampleHome(dir);
    std::string name;
    const std::string existing = test::createFreshPgDatabase(&name);
    const std::string missing = existing.substr(0, existing.rfind('/')) + "/nosuchdb";
    const test::ProcessResult result = inHome(home, "migrate --to " + quoted(missing));
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.firstErrorLine().find("FATAL: database \"nosuchdb\" does not exist"), std::string::npos)
        << result.err;
    test::dropPgDatabase(name);
}

TEST(OperationsTest, DoctorOnTheSampleShopPrintsOnlyTicks) {
    test::TempDir dir;
    const std::string home = sampleHome(dir);
    const test::ProcessResult result = inHome(home, "doctor");
    EXPECT_EQ(result.code, 0) << result.out << result.err;
    std::istringstream lines(result.out);
    size_t count = 0;
    // Ticks, and ⚠ only for the simulators the sample stands on.
    for (std::string line; std::getline(lines, line); ++count)
        EXPECT_TRUE(line.rfind("✓ ", 0) == 0 || (line.rfind("⚠ ", 0) == 0 && line.find("simulat") != std::string::npos))
            << line;
    EXPECT_GE(count, 8u);
    EXPECT_NE(result.out.find("✓ database " + home + "/shop.db reachable, schema version "),
              std::string::npos);
}

TEST(OperationsTest, DoctorNamesWhatIsBrokenWithItsFixAndExitsOne) {
    test::TempDir dir;
    const std::string home = sampleHome(dir);

    // A missing folder and orders staged for an upload that has not happened.
    fs::remove_all(home + "/edi/in");
    test::writeFile(home + "/Ondrel/TempEdiFtp/3.edi", "UNA\r\n");
    test::ProcessResult result = inHome(home, "doctor");
    EXPECT_EQ(result.code, 1) << result.out;
    EXPECT_NE(result.out.find("✗ BIS 1: confirmation folder " + home +
                              "/edi/in does not exist — fix: mkdir -p '" + home + "/edi/in'"),
              std::string::npos)
        << result.out;
    EXPECT_NE(
        result.out.find("✗ BIS 3: orders staged in " + home + "/Ondrel/TempEdiFtp/3.edi wait for upload"),
        std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("✓ BIS 1: export folder"), std::string::npos);

    // Confirmation lines the import rejected.
    fs::create_directories(home + "/edi/in");
    fs::remove(home + "/Ondrel/TempEdiFtp/3.edi");
    test::writeFile(home + "/edi/in/confirm-bc.txt.rejected", "W4002,SO-TOO-LONG-1234\r\n");
    result = inHome(home, "doctor");
    EXPECT_EQ(result.code, 1) << result.out;
    EXPECT_NE(result.out.find("✗ BIS 3: 1 rejected confirmation line(s) in " + home +
                              "/edi/in/confirm-bc.txt.rejected — fix: correct them"),
              std::string::npos)
        << result.out;

    // A broken configuration: that line, and nothing checked after it.
    test::writeFile(home + "/config/OndrelConfiguration.xml", "<Configuration><Section");
    result = inHome(home, "doctor");
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.out.find("✓ home " + home + "\n✗ the configuration " + home +
                              "/config/OndrelConfiguration.xml is not valid XML: "),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("✓ database"), std::string::npos) << result.out;
}

TEST(OperationsTest, DoctorWithNetworkLogsInToTheFtpServerOfADefinition) {
    test::TempDir dir;
    const std::string home = sampleHome(dir);
    test::FtpServer server;
    fs::create_directories(server.root() + "/out");
    fs::create_directories(server.root() + "/in");
    const auto define = [&](const std::string& password) {
        Connection db;
        db.open("sqlite:" + home + "/shop.db");
        db.execute("DELETE FROM ORDEREXPORTFILE WHERE BISID = 2");
        db.execute(
            "INSERT INTO ORDEREXPORTFILE (FILENAME, EXPORTMESSAGETYPE, CONFIRMATIONFILENAME, "
            "CONFIRMATIONMESSAGETYPE, USEEDISEMAPHORE, EDIFIELDSEPARATOR, EDIESCAPESEPARATOR, USEFTP, "
            "SYSTEM, "
            "SYSTEMPORT, PROXYSERVER, PROXYPORT, LOGIN, PASSWORD, BISID) VALUES ('/out/orders.edi', '0', "
            "'/in/confirm.txt', '0', 'false', ',', '''', 'true', ?, ?, '', '', ?, ?, 2)",
            {server.host(), server.port(), server.user(), password});
    };
    define(server.password());
    // The sample's ERP and gateway, which --network asks too.
    test::SimServers sims(home);
    sims.pointShopAt("sqlite:" + home + "/shop.db");

    test::ProcessResult result = inHome(home, "doctor");
    EXPECT_EQ(result.code, 0) << result.out;
    EXPECT_NE(result.out.find("- BIS 2: FTP server 127.0.0.1:" + server.port() + " not tried"),
              std::string::npos)
        << result.out;
    result = inHome(home, "doctor --network");
    EXPECT_EQ(result.code, 0) << result.out;
    EXPECT_NE(result.out.find("✓ BIS 2: FTP login on 127.0.0.1:" + server.port() + " as qeltest"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("✓ BIS 2: the confirmation folder of /in/confirm.txt on 127.0.0.1:" +
                              server.port() + " can be entered"),
              std::string::npos)
        << result.out;

    define("wrong-password");
    result = inHome(home, "doctor --network");
    EXPECT_EQ(result.code, 1) << result.out;
    EXPECT_NE(result.out.find("✗ BIS 2: cannot log in to the FTP server 127.0.0.1:" + server.port() +
                              " as qeltest"),
              std::string::npos)
        << result.out;
    EXPECT_EQ((result.out + result.err).find("wrong-password"), std::string::npos);
}

TEST(OperationsTest, InitDatabaseSwitchesAnExistingHomeOrRefusesAndKeepsIt) {
    test::TempDir dir;
    const std::string home = sampleHome(dir);
    const std::string configFile = home + "/config/OndrelConfiguration.xml";
    EXPECT_NE(test::readFile(configFile).find("value=\"sqlite:shop.db\""), std::string::npos);

    // Another SQLite file, empty while the home holds orders: refused, nothing made, until --force.
    const std::string other = dir.path() + "/other.db";
    test::ProcessResult result = inHome(home, "init --database sqlite:" + quoted(other));
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.err.find("holds 12 orders in " + home + "/shop.db; they would stay there"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("qelorder migrate --to"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(other));
    EXPECT_NE(test::readFile(configFile).find("value=\"sqlite:shop.db\""), std::string::npos);
    // With --force its schema is made there and the home uses it.
    result = inHome(home, "init --force --database sqlite:" + quoted(other));
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out.rfind("shop at " + home + " now uses " + other + ": schema version ", 0), 0u)
        << result.out;
    EXPECT_NE(test::readFile(configFile).find("value=\"sqlite:" + other + "\""), std::string::npos);
    EXPECT_EQ(lineCount(inHome(home, "status").out), 2u);  // heading and "0 orders": a new, empty shop

    // A password in the URL would show in the process list: refused before anything is tried.
    const std::string before = test::readFile(configFile);
    const std::string closed = "postgresql://shop@127.0.0.1:" + test::closedLoopbackPort() + "/x";
    for (const char* command : {"init --database ", "migrate --to "}) {
        result = inHome(home, command + quoted(replaceAll(closed, "shop@", "shop:pw-in-argv@")));
        EXPECT_EQ(result.code, 2) << command;
        EXPECT_NE(result.err.find("a password in the database URL shows in the process list"), std::string::npos)
            << result.err;
        EXPECT_EQ(result.err.find("pw-in-argv"), std::string::npos) << result.err;
    }
    // A password file that cannot be read is said plainly.
    result = inHome(home, "init --database " + quoted(closed) + " --password-file " + quoted(dir.path() + "/none"));
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.err.find("cannot read the password file " + dir.path() + "/none"), std::string::npos)
        << result.err;

    // A database that cannot be reached: refused, the configuration as it was.
    result = inHome(home, "init --database " + quoted(closed), "PGPASSWORD=pw-from-env ");
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.err.find("pw-from-env"), std::string::npos) << result.err;
    EXPECT_EQ(result.firstErrorLine().rfind("qelorder init: cannot reach the PostgreSQL database", 0), 0u)
        << result.err;
    EXPECT_EQ(test::readFile(configFile), before);
    EXPECT_FALSE(fs::exists(home + "/config/database-password"));
    EXPECT_EQ(inHome(home, "init --database nonsense").code, 2);
    EXPECT_EQ(test::readFile(configFile), before);

    // Back to the home's own file: stored relative to the home again, its orders there.
    // A relative SQLite path names a file in the home, wherever the command runs.
    result = inHome(home, "init --database sqlite:shop.db");
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_NE(test::readFile(configFile).find("value=\"sqlite:shop.db\""), std::string::npos);
    EXPECT_EQ(lineCount(inHome(home, "status").out), 14u);

    if (!test::postgresMissing().empty()) return;
    // To PostgreSQL, the password kept out of the configuration.
    std::string name;
    const std::string server = test::createFreshPgDatabase(&name);
    test::writeFile(dir.path() + "/pw", "s3cret\n");
    result = inHome(home, "init --force --database " + quoted(server) + " --password-file " +
                              quoted(dir.path() + "/pw"));
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out.rfind("shop at " + home + " now uses " + server + ": schema version ", 0), 0u)
        << result.out;
    EXPECT_EQ(test::readFile(configFile).find("s3cret"), std::string::npos);
    EXPECT_EQ(test::readFile(home + "/config/database-password"), "s3cret");
    struct stat info {};
    ASSERT_EQ(::stat((home + "/config/database-password").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(inHome(home, "doctor").code, 0);
    test::dropPgDatabase(name);
}

TEST(OperationsTest, TheHomeIsPrivateToItsOwnerAndDoctorFlagsWhatOthersCanRead) {
    test::TempDir dir;
    const std::string home = sampleHome(dir);
    ASSERT_EQ(inHome(home, "cycle").code, 0);  // the log, export files and more made as well
    ASSERT_EQ(test::runQelorderSim("--home " + quoted(home) + " backend --once").code, 0);
    struct stat info {};
    ASSERT_EQ(::stat(home.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
        ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
        // Files 0600 or 0640, folders 0700 or 0750: nothing for others, nothing written by the group.
        EXPECT_EQ(info.st_mode & 027, 0u) << entry.path() << " mode " << std::oct << (info.st_mode & 0777);
        files += entry.is_regular_file() ? 1 : 0;
    }
    EXPECT_GE(files, 5u);
    EXPECT_EQ(inHome(home, "doctor").code, 0);

    // A home opened up afterwards: doctor names it and the files others can read, with the fix.
    fs::permissions(home, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(home + "/shop.db", fs::perms::others_read, fs::perm_options::add);
    test::ProcessResult result = inHome(home, "doctor");
    EXPECT_EQ(result.code, 1) << result.out;
    // SQLite gives its -wal and -shm files the mode of the database.
    EXPECT_NE(result.out.find("✗ the home " + home + " is open to others (mode 0755); 3 file(s) others can read: "),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find(" — fix: chmod 700 '" + home + "' && chmod -R o-rwx '" + home + "'\n"),
              std::string::npos)
        << result.out;
    ASSERT_EQ(std::system(("chmod 700 " + quoted(home) + " && chmod -R o-rwx " + quoted(home)).c_str()), 0);
    EXPECT_EQ(inHome(home, "doctor").code, 0);
}

TEST(OperationsTest, AHomeWithAbsolutePathsKeepsWorkingAndInitMakesThemRelative) {
    test::TempDir dir;
    const std::string home = sampleHome(dir);
    const std::string configFile = home + "/config/OndrelConfiguration.xml";
    test::writeFile(configFile,
                    replaceAll(test::readFile(configFile), "sqlite:shop.db", "sqlite:" + home + "/shop.db"));
    {
        Connection db;
        db.open("sqlite:" + home + "/shop.db");
        db.execute(
            "UPDATE ORDEREXPORTFILE SET FILENAME = ? || FILENAME, CONFIRMATIONFILENAME = ? || "
            "CONFIRMATIONFILENAME",
            {home + "/", home + "/"});
    }
    EXPECT_EQ(inHome(home, "doctor").code, 0);

    const test::ProcessResult result = inHome(home, "init");
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_NE(result.out.find("paths of the shop now stored relative to " + home), std::string::npos)
        << result.out;
    EXPECT_NE(test::readFile(configFile).find("value=\"sqlite:shop.db\""), std::string::npos);
    Connection db;
    db.open("sqlite:" + home + "/shop.db");
    EXPECT_EQ(db.query("SELECT FILENAME FROM ORDEREXPORTFILE WHERE BISID = 1").field("FILENAME").toText(),
              "edi/out/orders.edi");
}

TEST(OperationsTest, MigrateCopiesEveryTableOfTheSampleShopToPostgres) {
    QEL_SKIP_WITHOUT_POSTGRES();
    test::TempDir dir;
    const std::string home = sampleHome(dir);
    ASSERT_EQ(inHome(home, "cycle").code, 0);  // exported orders, log rows: more than the sample
    std::string name;
    const std::string target = test::createFreshPgDatabase(&name);

    const test::ProcessResult result = inHome(home, "migrate --to " + quoted(target));
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_NE(result.out.find("shop at " + home + " now uses " + target + ": schema version "),
              std::string::npos)
        << result.out;

    Connection from;
    from.open("sqlite:" + home + "/shop.db");
    Connection into;
    into.open(target);
    Recordset tables =
        from.query("SELECT name AS NAME FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%'");
    size_t compared = 0;
    for (; !tables.eof(); tables.moveNext(), ++compared) {
        const std::string table = tables.field("NAME").toText();
        EXPECT_EQ(rows(into, table), rows(from, table)) << table;
        if (table != "SCHEMAVERSION") {
            EXPECT_NE(result.out.find(table + " "), std::string::npos) << table << " not in the summary";
        }
    }
    EXPECT_GE(compared, 20u);
    EXPECT_GT(rows(into, "ORDERHEADER"), 0);
    EXPECT_EQ(
        into.query("SELECT ORDERSTATUS AS S FROM ORDERHEADER WHERE ORDERID = 'W1001'").field("S").toInt32(),
        1);

    // The home now works on PostgreSQL; a second migrate into the same database is refused.
    EXPECT_NE(test::readFile(home + "/config/OndrelConfiguration.xml").find(target), std::string::npos);
    EXPECT_EQ(inHome(home, "status").code, 0);
    EXPECT_EQ(inHome(home, "doctor").code, 0);
    const test::ProcessResult again =
        test::runQelorder("--home " + quoted(dir.path() + "/second") + " init --sample");
    ASSERT_EQ(again.code, 0);
    const test::ProcessResult refused = inHome(dir.path() + "/second", "migrate --to " + quoted(target));
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.firstErrorLine().find("the target already holds rows (ADDRESS "), std::string::npos)
        << refused.err;
    EXPECT_NE(test::readFile(dir.path() + "/second/config/OndrelConfiguration.xml").find("sqlite:shop.db"),
              std::string::npos);
    from.close();
    into.close();
    test::dropPgDatabase(name);
}

TEST(OperationsTest, ACopiedHomeWorksOnItsOwnDatabaseAndFolders) {
    test::TempDir dir;
    const std::string original = sampleHome(dir);
    const std::string copy = dir.path() + "/copy";
    fs::copy(original, copy, fs::copy_options::recursive);

    ASSERT_EQ(inHome(copy, "cycle").code, 0);
    EXPECT_TRUE(fs::exists(copy + "/edi/out/orders.edi"));
    EXPECT_FALSE(fs::exists(original + "/edi/out/orders.edi"));
    Connection copied;
    copied.open("sqlite:" + copy + "/shop.db");
    Connection kept;
    kept.open("sqlite:" + original + "/shop.db");
    const std::string exported = "SELECT COUNT(*) AS N FROM ORDERHEADER WHERE ORDERSTATUS = 1";
    EXPECT_GT(copied.query(exported).field("N").toInt64(), 0);
    EXPECT_EQ(kept.query(exported).field("N").toInt64(), 0);
}

TEST(OperationsTest, DryRunShowsTheCycleAndChangesNothing) {
    test::TempDir dir;
    const std::string home = sampleHome(dir);
    test::writeFile(home + "/edi/in/confirm-bc.txt", "W4002,SO0004002\r\n\r\n");
    const auto before = filesBelow(home);

    const test::ProcessResult result = inHome(home, "cycle --dry-run");
    EXPECT_EQ(result.code, 0) << result.err;
    for (const std::string& expected : std::vector<std::string>{
             "BIS 1: 8 orders to export to " + home + "/edi/out/orders.edi (8 of them without a BIS yet)",
             "BIS 3: 1 order to export to " + home + "/edi/out/orders-bc.edi",
             "BIS 3: confirmation file " + home + "/edi/in/confirm-bc.txt to import (1 line)",
             "BIS 4: no confirmation file to import", "payment: 3 allocated lines ready to be charged"}) {
        EXPECT_NE(result.out.find(expected), std::string::npos) << expected << "\n" << result.out;
    }
    EXPECT_EQ(filesBelow(home), before);
    EXPECT_FALSE(fs::exists(home + "/log/qelorder.log"));

    // The plan was right: the cycle exports those orders (and asks the sample's ERP).
    test::SimServers sims(home);
    sims.pointShopAt("sqlite:" + home + "/shop.db");
    ASSERT_EQ(inHome(home, "cycle").code, 0);
    EXPECT_NE(inHome(home, "cycle --dry-run").out.find("BIS 1: 0 orders to export"), std::string::npos);
}

}  // namespace
}  // namespace qel
