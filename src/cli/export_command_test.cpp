#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "cli/commands.h"
#include "tests/support/command_line.h"
#include "tests/support/ftp_server.h"
#include "tests/support/test_shop.h"

namespace qel::cli {
namespace {

// A kx4 backend for BIS `bisid` that the selector picks for the orders of partner `partner`.
void addKx4Backend(Connection& db, int bisid, int partner) {
    db.execute("INSERT INTO BISINSTANCE (BISID, BACKENDTYPE) VALUES (?, 'kx4')", {Variant(bisid)});
    db.execute(
        "INSERT INTO SELECTORRULE (RULENAME, KEYNAME, KEYVALUE, BISID) VALUES ('BusinessPartner', 'BPID', ?, "
        "?)",
        {Variant(std::to_string(partner)), Variant(bisid)});
    db.execute(
        "INSERT INTO BUSINESSPARTNER (BUSINESSPARTNERID, SHIPPINGADDRESSID, POSTALADDRESSID) VALUES (?, 1, "
        "1)",
        {Variant(partner)});
}

TEST(ExportCommandTest, ExportsWithTheSettingsOfTheGivenDefinition) {
    test::TestShop shop;
    Connection& db = shop.db();
    addKx4Backend(db, 3, 1);
    db.execute(
        "INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS, BUSINESSPARTNERID, ORDERTYPE, SHIPPINGADDRESSID) "
        "VALUES ('E1', 0, 1, 'SO', 1)");
    db.execute("INSERT INTO ORDERADDRESS (ORDERID, ADDRESSID, COUNTRYCODE) VALUES ('E1', 1, 'NL')");
    const std::string file = shop.home() + "/out3.edi";
    db.execute(
        "INSERT INTO ORDEREXPORTFILE (FILENAME, EXPORTMESSAGETYPE, EDIFIELDSEPARATOR, EDIESCAPESEPARATOR, "
        "USEFTP, PASSWORD, BISID) VALUES (?, '0', ' ; ', NULL, 'false', NULL, 3)",
        {"  " + file + "  "});

    testing::internal::CaptureStdout();
    EXPECT_EQ(test::runCommandLine(addExportCommand, {"export", "--bisid", "3"}), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("1 order of BIS 3 exported"), std::string::npos);
    EXPECT_EQ(test::readFile(file), "ENV;E1;RAZezud;WWW;ORDER;SO;\r\nHDR;E1;;;;;;;;;NL;;\r\n");
    EXPECT_EQ(db.query("SELECT ORDERSTATUS FROM ORDERHEADER WHERE ORDERID = 'E1'").field("ORDERSTATUS"),
              Variant(1));

    // Over FTP to a server that is not there: the command says the backend has not got the
    // orders, and fails.
    addKx4Backend(db, 4, 2);
    db.execute(
        "INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS, BUSINESSPARTNERID, ORDERTYPE, SHIPPINGADDRESSID) "
        "VALUES ('E2', 0, 2, 'SO', 1)");
    db.execute("INSERT INTO ORDERADDRESS (ORDERID, ADDRESSID, COUNTRYCODE) VALUES ('E2', 1, 'NL')");
    db.execute(
        "INSERT INTO ORDEREXPORTFILE (FILENAME, EXPORTMESSAGETYPE, EDIFIELDSEPARATOR, EDIESCAPESEPARATOR, "
        "USEFTP, SYSTEM, SYSTEMPORT, LOGIN, PASSWORD, BISID) VALUES ('/out/orders4.edi', '0', ';', NULL, "
        "'true', "
        "'127.0.0.1', ?, 'edi', 'S3cret-pw', 4)",
        {test::closedLoopbackPort()});
    testing::internal::CaptureStderr();
    EXPECT_EQ(test::runCommandLine(addExportCommand, {"export", "--bisid", "4"}), 1);
    const std::string undelivered = testing::internal::GetCapturedStderr();
    EXPECT_EQ(
        undelivered.rfind("qelorder export: 1 order exported, staged in '" + shop.home() +
                              "/Ondrel/TempEdiFtp/4.edi', not delivered (the next run uploads it): "
                              "WinInet.InternetConnect: WinInet.InternetConnect returned error code 12029 "
                              "(cannot connect to the FTP server)",
                          0),
        0u)
        << undelivered;
    EXPECT_EQ(undelivered.find("S3cret-pw"), std::string::npos) << undelivered;

    testing::internal::CaptureStderr();
    EXPECT_EQ(test::runCommandLine(addExportCommand, {"export", "--bisid", "99"}), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no export-file definition for BIS 99"),
              std::string::npos);
}

// The database refuses the batch and the log cannot take a single line (its file is a folder
// here; a full disk does the same): the export still exits 1 with one plain line, the file holds
// no message of an order left new, and the order waits for the next run.
TEST(ExportCommandTest, AStoppedExportExitsOneEvenWhenTheLogCannotBeWritten) {
    test::TestShop shop;
    Connection& db = shop.db();
    addKx4Backend(db, 3, 1);
    db.execute(
        "INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS, BUSINESSPARTNERID, ORDERTYPE, SHIPPINGADDRESSID) "
        "VALUES ('E1', 0, 1, 'SO', 1)");
    db.execute("INSERT INTO ORDERADDRESS (ORDERID, ADDRESSID, COUNTRYCODE) VALUES ('E1', 1, 'NL')");
    const std::string file = shop.home() + "/out3.edi";
    db.execute(
        "INSERT INTO ORDEREXPORTFILE (FILENAME, EXPORTMESSAGETYPE, EDIFIELDSEPARATOR, USEFTP, BISID) "
        "VALUES (?, '0', ';', 'false', 3)",
        {file});
    db.executeScript(
        "CREATE TRIGGER REFUSE_ALL BEFORE UPDATE ON ORDERHEADER BEGIN SELECT RAISE(ABORT, 'database or disk "
        "is full'); END;");
    const std::string log = shop.home() + "/log/qelorder.log";
    std::filesystem::remove(log);
    std::filesystem::create_directories(log);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(test::runCommandLine(addExportCommand, {"export", "--bisid", "3"}), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    const size_t last = err.rfind("qelorder export: ");
    ASSERT_NE(last, std::string::npos) << err;
    EXPECT_EQ(err.substr(last),
              "qelorder export: 0 orders of BIS 3 exported, then the export stopped: the orders of a batch "
              "could not be marked exported: database or disk is full; 1 order stays new for the next run\n")
        << err;
    EXPECT_EQ(test::readFile(file), "");
    EXPECT_EQ(db.query("SELECT ORDERSTATUS FROM ORDERHEADER WHERE ORDERID = 'E1'").field("ORDERSTATUS"),
              Variant(0));
}

// The FTP server goes down in the middle of an upload: the export fails saying the backend has
// not got the orders, nothing is under the final name, and the next run delivers the staged file.
TEST(ExportCommandTest, AnUploadCutShortNeverHasTheFinalNameAndGoesUpWithTheNextRun) {
    namespace fs = std::filesystem;
    test::TestShop shop;
    Connection& db = shop.db();
    addKx4Backend(db, 3, 1);
    constexpr int kOrders = 60;
    for (int n = 0; n < kOrders; ++n) {
        const std::string id = "E" + std::to_string(n);
        db.execute(
            "INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS, BUSINESSPARTNERID, ORDERTYPE, SHIPPINGADDRESSID, "
            "HEADERTEXT) VALUES (?, 0, 1, 'SO', 1, ?)",
            {id, std::string(300, 'x')});
        db.execute("INSERT INTO ORDERADDRESS (ORDERID, ADDRESSID, COUNTRYCODE) VALUES (?, 1, 'NL')", {id});
    }
    // Bytes a second: the file (about 24 KB) takes 1.5 s to go up, and the server's first
    // 8 KB reach its disk long before the end.
    test::FtpServer ftp(16384);
    db.execute(
        "INSERT INTO ORDEREXPORTFILE (FILENAME, EXPORTMESSAGETYPE, EDIFIELDSEPARATOR, USEFTP, SYSTEM, "
        "SYSTEMPORT, LOGIN, PASSWORD, BISID) VALUES ('orders.edi', '0', ',', 'true', ?, ?, ?, ?, 3)",
        {ftp.host(), ftp.port(), ftp.user(), ftp.password()});
    const std::string finalFile = ftp.root() + "/orders.edi";
    const std::string staged = shop.home() + "/Ondrel/TempEdiFtp/3.edi";

    // Once the first bytes are on the server under the temporary name, the server dies.
    std::thread cutter([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            std::error_code missing;
            const auto size = fs::file_size(finalFile + ".part", missing);
            if (!missing && size > 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ftp.kill();
    });
    testing::internal::CaptureStderr();
    EXPECT_EQ(test::runCommandLine(addExportCommand, {"export", "--bisid", "3"}), 1);
    const std::string cut = testing::internal::GetCapturedStderr();
    cutter.join();
    EXPECT_NE(cut.find(" exported, staged in '"), std::string::npos) << cut;
    EXPECT_NE(cut.find("', not delivered (the next run uploads it): "), std::string::npos) << cut;
    EXPECT_FALSE(fs::exists(finalFile));
    ASSERT_TRUE(fs::exists(ftp.root() + "/orders.edi.part")) << "the cut left no partial upload";
    EXPECT_LT(fs::file_size(ftp.root() + "/orders.edi.part"), fs::file_size(staged));
    const std::string stagedContent = test::readFile(staged);
    EXPECT_EQ(db.query("SELECT COUNT(*) AS N FROM ORDERHEADER WHERE ORDERSTATUS = 1").field("N").toInt32(),
              kOrders);

    ftp.restart();
    testing::internal::CaptureStdout();
    EXPECT_EQ(test::runCommandLine(addExportCommand, {"export", "--bisid", "3"}), 0);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(fs::exists(finalFile));
    // The server may store ASCII uploads with its own line ends.
    EXPECT_TRUE(replaceAll(test::readFile(finalFile), "\r\n", "\n") ==
                replaceAll(stagedContent, "\r\n", "\n"));
    EXPECT_FALSE(fs::exists(staged));
}

}  // namespace
}  // namespace qel::cli
