#include "export/web_order_export.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "lib/host/business_partner.h"
#include "lib/host/membership.h"
#include "lib/order_status.h"
#include "platform/registry.h"
#include "tests/support/ftp_server.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

// A small shop: BIS 1 is a kx4 backend with a left-aligned item mask, BIS 2 a kx5 backend
// without item alignment. Partners 101 and 102 go to BIS 1, partner 201 to BIS 2.
//
// W1 (partner 101, card order): default delivery address, invoice address known to the backend
//   as AB1230, a 130-character header text, lines 1, 2 and 5 and a freight charge of 7.5; line 2
//   has its own delivery address and a configuration with options, line 5 one without options.
// W2 (partner 201): no customer setting, a delivery address known as ABCDEFGHIJK, an invoice
//   address unknown to the backend; line 1 goes to an address known as LINECODE12, line 2 to
//   one the backend does not know.
// W3 (partner 102): its shipping address is missing from the order.
// W4 belongs to BIS 2 already; W5 was exported before.
void insertFixture(Connection& db) {
    auto run = [&](const std::string& sql, const std::vector<Variant>& params = {}) {
        db.execute(sql, params);
    };
    const Variant null = Variant::null();

    run("INSERT INTO BISINSTANCE (BISID, BACKENDTYPE, NAME) VALUES (1, 'KX4 Norda 4', 'Norda four')");
    run("INSERT INTO BISINSTANCE (BISID, BACKENDTYPE, NAME) VALUES (2, 'kx5 Norda 5', 'Norda five')");
    run("INSERT INTO BISPROPERTY (BISID, NAME, VALUE) VALUES (1, 'alignment', 'Left')");
    run("INSERT INTO BISPROPERTY (BISID, NAME, VALUE) VALUES (1, 'itemsegmentationmask', '*****')");
    for (const auto& [partner, bis] : {std::pair{101, 1}, {102, 1}, {201, 2}, {202, 2}}) {
        run("INSERT INTO SELECTORRULE (RULENAME, KEYNAME, KEYVALUE, BISID) VALUES ('BusinessPartner', "
            "'BPID', ?, ?)",
            {std::to_string(partner), bis});
    }
    for (const auto& [partner, defaultAddress] : {std::pair{101, 11}, {102, 14}, {201, 21}, {202, 21}}) {
        run("INSERT INTO BUSINESSPARTNER (BUSINESSPARTNERID, NAME, POSTALADDRESSID, SHIPPINGADDRESSID) "
            "VALUES (?, 'Partner', ?, ?)",
            {partner, defaultAddress, defaultAddress});
    }
    // Partner addresses with the backend's codes.
    const std::pair<int, Variant> codes[] = {{11, null},         {12, "AB1230"},      {13, "XY0000"},
                                             {21, null},         {22, "ABCDEFGHIJK"}, {23, null},
                                             {24, "LINECODE12"}, {25, null}};
    for (const auto& [address, code] : codes) {
        run("INSERT INTO ADDRESS (ADDRESSID, BUSINESSPARTNERID, NAME1, BISADDRESSCODE) VALUES (?, ?, 'x', ?)",
            {address, address < 20 ? 101 : 201, code});
    }

    run("INSERT INTO CUSTOMERSETTING (CUSTOMERNAME, ORDERTYPE, EDINETWORKADDRESS) VALUES ('C101', 'SO', ' "
        "NET-101 ')");
    run("INSERT INTO CUSTOMERSETTING (CUSTOMERNAME, ORDERTYPE, EDINETWORKADDRESS) VALUES ('C201', 'XX', "
        "'NET-X')");
    run("INSERT INTO MEMBERSHIPUSER (USERID, COMMONNAME) VALUES ('u1', 'Jane Doe')");
    run("INSERT INTO MEMBERSHIPUSER (USERID, COMMONNAME) VALUES ('u2', 'Bob Roe')");
    run("INSERT INTO SALESPARAMETER (NAME, VALUE) VALUES ('InvoiceText', 'Pay within 30 days')");
    run("INSERT INTO SALESPARAMETER (NAME, VALUE) VALUES ('Creditcard Ordertype for Backend', 'CC')");
    run("INSERT INTO SALESPARAMETER (NAME, VALUE) VALUES ('FreightPartNumber', 'FREIGHT')");
    run("INSERT INTO SALESPARAMETER (NAME, VALUE) VALUES ('Freight Unit-code', 'EA')");
    run("INSERT INTO PRODUCTCONFIGURATION (CONFIGID, EDITEXT) VALUES ('CFG1', ?)",
        {"HEAD,1\r\nVOP,COLOR,RED\r\nVOP,SIZE,L"});
    run("INSERT INTO PRODUCTCONFIGURATION (CONFIGID, EDITEXT) VALUES ('CFG2', 'HEAD,2')");

    const std::string headerText = std::string(60, 'a') + std::string(60, 'b') + std::string(10, 'c');
    const char* headerSql =
        "INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS, BISID, BUSINESSPARTNERID, USERID, ORDERDATE, "
        "ORDERTYPE, "
        "CUSTOMERCODE, ORDERLISTNAME, CUSTOMERPONR, CARRIERCODE, CURRENCYCODE, SHIPPINGADDRESSID, "
        "BILLINGADDRESSID, DISCOUNTPERC, HEADERTEXT, WEBPAYMENTMETHOD, FREIGHTTOTAL) "
        "VALUES (?, ?, ?, ?, ?, ?, 'SO', ?, ?, ?, ?, 'EUR', ?, ?, ?, ?, ?, ?)";
    run(headerSql, {"W1", 0, null, 101, "u1", DateTime{2024, 3, 5}, "C101", "A,B", "PO-1", "UPS", 11, 12,
                    null, headerText, 2, 7.5});
    run(headerSql, {"W2", 0, null, 201, "u2", DateTime{2024, 3, 6}, "C201", "List 2", null, "DHL", 22, 23,
                    5.0, null, 1, 0.0});
    run(headerSql, {"W3", 0, null, 102, "u1", DateTime{2024, 3, 7}, "C102", "L3", null, "UPS", 99, 99, null,
                    null, 1, 0.0});
    run(headerSql,
        {"W4", 0, 2, 202, "u1", DateTime{2024, 3, 7}, "C202", "L4", null, "UPS", 21, 21, null, null, 1, 0.0});
    run(headerSql,
        {"W5", 1, 1, 101, "u1", DateTime{2024, 3, 1}, "C101", "L5", null, "UPS", 11, 11, null, null, 1, 0.0});

    const char* lineSql =
        "INSERT INTO ORDERLINE (ORDERID, LINENR, PARTNUMBER, QUANTITY, UNITCODE, REQUESTDATE, PRICE, "
        "DISCOUNTPERC, "
        "DISCOUNTAMOUNT, ADDRESSID, LINETEXT, CONFIGID) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    run(lineSql, {"W1", 1, "AB", 2, "PCS", DateTime{2024, 3, 10}, 12.5, 10.0, 5.0, null, "a\r\nb", null});
    run(lineSql, {"W1", 2, "CD", 1, "PCS", null, 3.0, 0.0, 0.0, 13, "\r\nfirst", "CFG1"});
    run(lineSql, {"W1", 5, "EF", 3, "PCS", null, 4.0, 0.0, 1.5, 11, null, "CFG2"});
    run(lineSql, {"W2", 1, "GH", 1, "BOX", DateTime{2024, 4, 1}, 9.99, null, 0.0, 24, null, null});
    run(lineSql, {"W2", 2, "IJ", 4, "BOX", null, 2.0, 0.0, 0.0, 25, null, null});
    run(lineSql, {"W3", 1, "AB", 1, "PCS", null, 1.0, 0.0, 0.0, null, null, null});

    const char* addressSql =
        "INSERT INTO ORDERADDRESS (ORDERID, ADDRESSID, NAME1, NAME2, STREET1, STREET2, CITY1, CITY2, "
        "ZIPCODE, "
        "STATEPROVINCE, COUNTRYCODE, PHONE, FAX) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    run(addressSql,
        {"W1", 11, "Acme", null, "Main 1", null, "Utrecht", null, "1234 AB", null, "NL", null, null});
    run(addressSql,
        {"W1", 12, "Acme Finance", null, "Main 3", null, "Utrecht", null, "1234 AB", null, "NL", null, null});
    run(addressSql, {"W1", 13, "Depot North", "Gate 4", "Harbour 1", null, "Rotterdam", null, "3011 ab", "ZH",
                     "NL", "010-1", null});
    run(addressSql,
        {"W2", 22, "Beta", null, "Quay 1", null, "Antwerpen", null, "2000", null, "BE", null, null});
    run(addressSql,
        {"W2", 23, "Acme BV", null, "Main 2", "Box 7", "Gent", null, "9000", null, "BE", null, "09-2"});
    run(addressSql,
        {"W2", 25, "Site B", null, "Road 5", null, "Brugge", null, "8000", null, "BE", null, null});
    run(addressSql,
        {"W4", 21, "Beta", null, "Quay 1", null, "Antwerpen", null, "2000", null, "BE", null, null});
}

std::string golden(const std::string& name) {
    return test::readFile(std::string(QEL_SOURCE_DIR) + "/src/export/testdata/" + name);
}

struct OrderState {
    std::optional<OrderStatus> status;
    std::string bisid;
};

class WebOrderExportTest : public test::ShopTest {
protected:
    void SetUp() override {
        test::ShopTest::SetUp();
        if (shopMissing()) return;
        insertFixture(shop().db());
        exportFile_ = shop().home() + "/edi/orders.edi";
        fs::create_directories(shop().home() + "/edi");
    }

    OrderState state(const std::string& orderId) {
        Recordset row =
            shop().db().query("SELECT ORDERSTATUS, BISID FROM ORDERHEADER WHERE ORDERID = ?", {orderId});
        return {orderStatusOf(row.field("ORDERSTATUS")), textOrEmpty(row.field("BISID"))};
    }

    void runLocal(const std::string& bisid, const std::string& separator = " ",
                  const std::string& escape = "") {
        WebOrderExport exporter;
        exporter.Run(bisid, exportFile_, "EDI", separator, escape, "False", "", "", "", "", "", "");
        exported_ = exporter.lastExportedCount();
        stopped_ = exporter.lastRunFailure();
    }

    // A trigger that refuses the status update of the orders whose id matches `pattern` (LIKE).
    void refuseUpdates(const std::string& pattern) {
        if (GetParam() == test::DbKind::Sqlite) {
            shop().db().executeScript(
                "CREATE TRIGGER REFUSE_SOME BEFORE UPDATE ON ORDERHEADER WHEN OLD.ORDERID LIKE '" + pattern +
                "' BEGIN SELECT RAISE(ABORT, 'refused by the database'); END;");
        } else {
            shop().db().executeScript(
                "CREATE FUNCTION REFUSE_SOME() RETURNS trigger AS $$ BEGIN IF OLD.ORDERID LIKE '" + pattern +
                "' THEN RAISE EXCEPTION 'refused by the database'; END IF; RETURN NEW; END $$ LANGUAGE "
                "plpgsql; CREATE TRIGGER REFUSE_SOME BEFORE UPDATE ON ORDERHEADER FOR EACH ROW EXECUTE "
                "FUNCTION REFUSE_SOME();");
        }
    }

    bool logHas(int severity, const std::string& text) {
        for (const auto& entry : shop().logEntries()) {
            if (entry["severity"].get<int>() == severity &&
                entry["text"].get<std::string>().find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    std::string exportFile_;
    int32_t exported_ = -1;
    std::string stopped_;
};

TEST_P(WebOrderExportTest, WritesTheMessagesOfTheInstanceAndMarksOnlyWrittenOrders) {
    runLocal("1");

    EXPECT_EQ(test::readFile(exportFile_), golden("kx4_kx5_orders.edi"));
    EXPECT_EQ(exported_, 2);
    EXPECT_EQ(state("W1").status, OrderStatus::Exported);
    EXPECT_EQ(state("W1").bisid, "1");
    EXPECT_EQ(state("W2").status, OrderStatus::Exported);
    EXPECT_EQ(state("W2").bisid, "1");
    // The order without its shipping address is not written and waits for the next run.
    EXPECT_EQ(state("W3").status, OrderStatus::New);
    EXPECT_EQ(state("W3").bisid, "");
    EXPECT_EQ(state("W4").status, OrderStatus::New);
    EXPECT_EQ(state("W4").bisid, "2");
    EXPECT_TRUE(logHas(0, "MissingHeaderAddress"));
    EXPECT_TRUE(logHas(0, " METHOD: WebOrderExport.ProcessOrder"));
    EXPECT_TRUE(logHas(2, "WebOrderExport submitted 2 orders to export file for BISID 1"));
}

// The typed entry point reports what the run exported, what it selected, why it stopped and the
// errors it logged (the same the log received).
TEST_P(WebOrderExportTest, TheRunReportsWhatItExportedAndTheErrorsItLogged) {
    ExportFileDefinition definition;
    definition.bisid = Variant("1");
    definition.fileName = exportFile_;
    definition.exportMessageType = "EDI";
    definition.ediFieldSeparator = " ";
    definition.ftp.useFtp = "False";

    WebOrderExport exporter;
    const StepReport report = exporter.exportOrders(definition);

    EXPECT_EQ(report.moved, 2);
    EXPECT_EQ(report.selected, 3) << "W1, W2 and W3 (no BIS yet)";
    EXPECT_TRUE(report.stoppedBecause.empty());
    std::vector<std::string> logged;
    for (const auto& entry : shop().logEntries())
        if (entry["severity"].get<int>() == 0) logged.push_back(entry["text"].get<std::string>());
    ASSERT_EQ(report.loggedErrors.size(), logged.size());
    ASSERT_FALSE(logged.empty());
    for (size_t i = 0; i < logged.size(); ++i) EXPECT_EQ(report.loggedErrors[i].text, logged[i]);
    EXPECT_NE(report.errors[0].find("MissingHeaderAddress"), std::string::npos) << report.errors[0];

    definition.fileName = "/dev/full";
    shop().db().execute("UPDATE ORDERHEADER SET ORDERSTATUS = 0");
    const StepReport full = exporter.exportOrders(definition);
    EXPECT_EQ(full.moved, 0);
    EXPECT_NE(full.stoppedBecause.find("No space left on device"), std::string::npos) << full.stoppedBecause;
}

TEST_P(WebOrderExportTest, AppendsToTheFileAndSendsEachOrderOnce) {
    runLocal("1");
    shop().clearLog();
    runLocal("1");
    EXPECT_EQ(exported_, 0);
    EXPECT_EQ(test::readFile(exportFile_), golden("kx4_kx5_orders.edi"));
    EXPECT_FALSE(logHas(2, "WebOrderExport submitted"));

    // The run of BIS 2 takes its own order; the file grows.
    shop().db().execute("DELETE FROM ORDERHEADER WHERE ORDERID = 'W3'");
    runLocal("2");
    EXPECT_EQ(exported_, 1);
    EXPECT_EQ(state("W4").status, OrderStatus::Exported);
    const std::string content = test::readFile(exportFile_);
    EXPECT_EQ(content.rfind(golden("kx4_kx5_orders.edi"), 0), 0u);
    EXPECT_NE(content.find("\r\nENV,W4,RAZezud,WWW,ORDER,SO,\r\n"), std::string::npos);
}

// A run that ends after writing a batch and before marking it (killed, say) leaves the messages
// in the file and the orders at status 0: the next run marks them instead of writing them a
// second time, and a message cut short at the end of the file is taken out and written whole.
TEST_P(WebOrderExportTest, AfterAnInterruptedRunOrdersInTheFileAreMarkedNotWrittenAgain) {
    runLocal("1");
    const std::string full = test::readFile(exportFile_);
    ASSERT_EQ(full, golden("kx4_kx5_orders.edi"));
    const auto interrupted = [&] {
        shop().db().execute(
            "UPDATE ORDERHEADER SET ORDERSTATUS = 0, BISID = NULL WHERE ORDERID IN ('W1', 'W2')");
    };

    for (const size_t cut : {size_t{0}, size_t{25}}) {
        SCOPED_TRACE("bytes cut off the end: " + std::to_string(cut));
        interrupted();
        fs::resize_file(exportFile_, full.size() - cut);
        runLocal("1");
        EXPECT_EQ(exported_, 2);
        EXPECT_EQ(test::readFile(exportFile_), full);
        EXPECT_EQ(state("W1").status, OrderStatus::Exported);
        EXPECT_EQ(state("W1").bisid, "1");
        EXPECT_EQ(state("W2").status, OrderStatus::Exported);
        EXPECT_EQ(state("W2").bisid, "1");
        EXPECT_EQ(state("W3").status, OrderStatus::New);
    }
}

// A message that no longer matches its order (the order changed after the interrupted run wrote
// it) is taken out of the middle of the file and the order written anew; the rest stays.
TEST_P(WebOrderExportTest, AfterAnInterruptedRunAStaleMessageIsReplaced) {
    runLocal("1");
    shop().db().execute("UPDATE ORDERHEADER SET ORDERSTATUS = 0, BISID = NULL WHERE ORDERID IN ('W1', 'W2')");
    shop().db().execute("UPDATE ORDERHEADER SET CUSTOMERPONR = 'PO-9' WHERE ORDERID = 'W1'");
    runLocal("1");

    EXPECT_EQ(exported_, 2);
    const std::string content = test::readFile(exportFile_);
    const size_t w1 = content.find("ENV,W1,");
    const size_t w2 = content.find("ENV,W2,");
    ASSERT_NE(w1, std::string::npos);
    ASSERT_NE(w2, std::string::npos);
    EXPECT_EQ(content.find("ENV,W1,", w1 + 1), std::string::npos) << content;
    EXPECT_EQ(content.find("ENV,W2,", w2 + 1), std::string::npos) << content;
    EXPECT_LT(w2, w1) << "W2's message stays; W1's is written again after it";
    EXPECT_NE(content.find("PO-9"), std::string::npos);
    EXPECT_EQ(content.find("PO-1"), std::string::npos);
    EXPECT_EQ(state("W1").status, OrderStatus::Exported);
    EXPECT_EQ(state("W2").status, OrderStatus::Exported);
}

TEST_P(WebOrderExportTest, UsesTheRunsSeparators) {
    shop().db().execute("DELETE FROM ORDERHEADER WHERE ORDERID <> 'W2'");
    runLocal("1", " ; ", "#");
    const std::string content = test::readFile(exportFile_);
    EXPECT_NE(content.find("HDR;W2;C201;List 2;;20240306;;Bob Roe;DHL;EUR;BE;;5\r\n"), std::string::npos);
    EXPECT_NE(content.find("HDA;W2;;ABCDEFGHI;\r\n"), std::string::npos);
}

TEST_P(WebOrderExportTest, ALineNumberBeyondSixteenBitsFailsOnlyItsOrder) {
    shop().db().execute("UPDATE ORDERLINE SET LINENR = 40000 WHERE ORDERID = 'W2' AND LINENR = 2");
    runLocal("1");
    EXPECT_EQ(exported_, 1);
    EXPECT_EQ(state("W1").status, OrderStatus::Exported);
    EXPECT_EQ(state("W2").status, OrderStatus::New);
    EXPECT_EQ(test::readFile(exportFile_).find("W2"), std::string::npos);
}

TEST_P(WebOrderExportTest, AnOrderThatCannotBeMarkedIsTakenOutOfTheFileAgain) {
    if (GetParam() != test::DbKind::Sqlite) GTEST_SKIP() << "the refusing trigger is written for SQLite";
    shop().db().executeScript(
        "CREATE TRIGGER REFUSE_W2 BEFORE UPDATE ON ORDERHEADER WHEN OLD.ORDERID = 'W2' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    runLocal("1");
    EXPECT_EQ(exported_, 1);
    EXPECT_EQ(state("W2").status, OrderStatus::New);
    const std::string content = test::readFile(exportFile_);
    EXPECT_EQ(content, golden("kx4_kx5_orders.edi").substr(0, content.size()));
    EXPECT_EQ(content.find("W2"), std::string::npos);
    EXPECT_TRUE(logHas(0, " METHOD: WebOrderExport.UpdateOrderStatus"));
}

TEST_P(WebOrderExportTest, AnExportFileThatCannotBeCreatedExportsNothing) {
    exportFile_ = shop().home() + "/missing-folder/orders.edi";
    runLocal("1");
    EXPECT_EQ(exported_, 0);
    EXPECT_EQ(state("W1").status, OrderStatus::New);
    EXPECT_TRUE(logHas(0, "EDI export file '" + exportFile_ + "' cannot be created."));
}

TEST_P(WebOrderExportTest, MessageTypeOneWritesTheXmlDocumentAndOtherTypesEdi) {
    const std::string xmlFile = shop().home() + "/edi/orders.xml";
    WebOrderExport exporter;
    exporter.Run("1", xmlFile, "01", "", "", "false", "", "", "", "", "", "");
    EXPECT_EQ(test::readFile(xmlFile).rfind("ENV,W1,", 0), 0u);
    shop().db().execute("UPDATE ORDERHEADER SET ORDERSTATUS = 0, BISID = NULL WHERE ORDERID IN ('W1', 'W2')");

    exporter.Run("1", exportFile_, "1", "", "", "false", "", "", "", "", "", "");
    EXPECT_GT(exporter.lastExportedCount(), 0);
    EXPECT_NE(test::readFile(exportFile_).find("QelSalesOrders"), std::string::npos);
    EXPECT_EQ(state("W1").status, OrderStatus::Exported);
}

// The member directory of a run in which, once the first order's message is being built, W2 is
// exported by someone else (through a connection of its own): the run selected W2 but must not
// mark it, nor leave it in its file.
class MovingMembership : public IMembership {
public:
    explicit MovingMembership(Connection& other) : other_(other) {}
    void Initialize(const std::string&) override {}
    void SignIn(const std::string&, const std::string&) override {}
    Variant GetCommonName(const std::string& userId) override {
        if (userId == "u1")
            other_.execute("UPDATE ORDERHEADER SET ORDERSTATUS = ?, BISID = 2 WHERE ORDERID = 'W2'",
                           {toNumber(OrderStatus::Exported)});
        return Variant("Someone");
    }

private:
    Connection& other_;
};

TEST_P(WebOrderExportTest, AnOrderExportedElsewhereMeanwhileIsNeitherMarkedNorKeptInTheFile) {
    shop().db().execute("DELETE FROM ORDERHEADER WHERE ORDERID = 'W3'");
    for (const std::string messageType : {"EDI", "1"}) {
        SCOPED_TRACE("message type " + messageType);
        shop().db().execute(
            "UPDATE ORDERHEADER SET ORDERSTATUS = 0, BISID = NULL WHERE ORDERID IN ('W1', 'W2')");
        fs::remove(exportFile_);
        shop().clearLog();
        const ScopedComponent membership(kMembershipProgId,
                                         [&] { return std::make_shared<MovingMembership>(shop().db()); });
        WebOrderExport exporter;
        exporter.Run("1", exportFile_, messageType, "", "", "False", "", "", "", "", "", "");

        EXPECT_EQ(exporter.lastExportedCount(), 1);
        EXPECT_EQ(state("W1").status, OrderStatus::Exported);
        EXPECT_EQ(state("W2").status, OrderStatus::Exported);
        EXPECT_EQ(state("W2").bisid, "2");
        const std::string content = test::readFile(exportFile_);
        EXPECT_NE(content.find("W1"), std::string::npos);
        EXPECT_EQ(content.find("W2"), std::string::npos) << content;
        EXPECT_TRUE(logHas(1, "Order W2 is no longer waiting for export"));
    }
}

// A disk that takes no more bytes: the batch's partial bytes are taken out again, no order is
// marked, and the run stops saying why instead of going on with the next batch.
TEST_P(WebOrderExportTest, AFullDiskStopsTheRunAndMarksNothing) {
    exportFile_ = "/dev/full";
    runLocal("1");
    EXPECT_EQ(exported_, 0);
    EXPECT_NE(stopped_.find("No space left on device"), std::string::npos) << stopped_;
    EXPECT_EQ(state("W1").status, OrderStatus::New);
    EXPECT_EQ(state("W2").status, OrderStatus::New);
}

// Marking fails for the whole batch (here the database refuses every order; a full disk under
// the database does the same): the batch's messages leave the file before the run ends, the
// messages of earlier runs stay, and the run reports that it stopped.
TEST_P(WebOrderExportTest, ABatchThatCannotBeMarkedLeavesTheFileAndStopsTheRun) {
    test::writeFile(exportFile_, "ENV,W0,earlier\r\n");
    refuseUpdates("W%");
    runLocal("1");
    EXPECT_EQ(exported_, 0);
    EXPECT_EQ(test::readFile(exportFile_), "ENV,W0,earlier\r\n");
    EXPECT_NE(stopped_.find("refused by the database"), std::string::npos) << stopped_;
    EXPECT_EQ(state("W1").status, OrderStatus::New);
    EXPECT_EQ(state("W2").status, OrderStatus::New);
    EXPECT_TRUE(logHas(0, "order(s) cannot be marked exported; their messages are taken out"));
}

// One order refused, and its message in the middle of the batch cannot be cut out (the file
// cannot be rewritten beside itself, as on a full disk): nothing is committed, the whole batch
// leaves the file, and the run stops. Without the obstacle the refused order alone leaves.
TEST_P(WebOrderExportTest, AnOrderThatCannotBeCutOutTakesItsWholeBatchOutAgain) {
    test::writeFile(exportFile_, "ENV,W0,earlier\r\n");
    refuseUpdates("W1");
    fs::create_directories(exportFile_ + ".new");
    runLocal("1");
    EXPECT_EQ(exported_, 0);
    EXPECT_EQ(test::readFile(exportFile_), "ENV,W0,earlier\r\n");
    EXPECT_FALSE(stopped_.empty());
    EXPECT_EQ(state("W1").status, OrderStatus::New);
    EXPECT_EQ(state("W2").status, OrderStatus::New);

    fs::remove(exportFile_ + ".new");
    runLocal("1");
    EXPECT_EQ(exported_, 1);
    EXPECT_TRUE(stopped_.empty()) << stopped_;
    const std::string content = test::readFile(exportFile_);
    EXPECT_EQ(content.find("ENV,W1,"), std::string::npos) << content;
    EXPECT_NE(content.find("ENV,W2,"), std::string::npos) << content;
    EXPECT_EQ(state("W1").status, OrderStatus::New);
    EXPECT_EQ(state("W2").status, OrderStatus::Exported);
}

// A value cannot end a record or start one: line ends and other control characters in any
// field become spaces, while the text records still split at the text's own CR LF.
TEST_P(WebOrderExportTest, ControlCharactersInFieldsCannotSplitARecord) {
    shop().db().execute("DELETE FROM ORDERHEADER WHERE ORDERID <> 'W2'");
    const std::string forged = "X\nLIN,W2,9,EVIL,ZZ,1000";
    shop().db().execute(
        "UPDATE ORDERHEADER SET ORDERLISTNAME = ?, CUSTOMERPONR = ?, HEADERTEXT = ? WHERE ORDERID = 'W2'",
        {forged, std::string("PO\r\x01\x1b[2J"), "first\r\nsecond\nLIN,W2,8,EVIL"});
    shop().db().execute("UPDATE ORDERLINE SET LINETEXT = ?, UNITCODE = ? WHERE ORDERID = 'W2' AND LINENR = 1",
                        {std::string("note\x0b\nLIN,W2,7,EVIL\xc2\x85" "end"), std::string("BO\nX")});
    shop().db().execute("UPDATE ORDERADDRESS SET NAME1 = ? WHERE ORDERID = 'W2' AND ADDRESSID = 25",
                        {forged});
    runLocal("1");
    ASSERT_EQ(exported_, 1);

    const std::string content = test::readFile(exportFile_);
    size_t records = 0;
    for (size_t at = 0; at < content.size();) {
        const size_t end = content.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "the file ends with a record end";
        const std::string record = content.substr(at, end - at);
        ++records;
        EXPECT_TRUE(record.rfind("EVIL") == std::string::npos || record.find("LIN,W2,9,EVIL") != 0) << record;
        for (const unsigned char c : record) EXPECT_FALSE(c < 0x20 || c == 0x7f) << record;
        EXPECT_EQ(record.find("\xc2\x85"), std::string::npos) << record;
        at = end + 2;
    }
    // Exactly the order's own records: ENV, HDR, HDA, HPA, HTX twice (the text's CR LF), two LIN
    // records with their addresses, and LTX; no forged LIN among them.
    EXPECT_EQ(content.find("\r\nLIN,W2,9"), std::string::npos);
    EXPECT_EQ(content.find("\r\nLIN,W2,8"), std::string::npos);
    EXPECT_EQ(content.find("\r\nLIN,W2,7"), std::string::npos);
    EXPECT_NE(content.find("HDR,W2,C201,X LIN'W2'9'EVIL'ZZ'1000,PO   [2J,"), std::string::npos) << content;
    EXPECT_NE(content.find("\r\nHTX,W2,first\r\nHTX,W2,second LIN'W2'8'EVIL\r\n"), std::string::npos)
        << content;
    EXPECT_NE(content.find("\r\nLTX,W2,1,note  LIN'W2'7'EVIL end\r\n"), std::string::npos) << content;
    EXPECT_NE(content.find(",X LIN'W2'9'EVIL'ZZ'1000,"), std::string::npos) << "the address name";
    EXPECT_NE(content.find(",BO X,"), std::string::npos) << "the unit code";
    EXPECT_GT(records, 6u);
}

INSTANTIATE_SHOP_TEST(WebOrderExportTest);

// Over FTP the file is staged in the temporary EDI folder and uploaded; when the backend has not
// yet taken the previous file, the staged file stays and a later run uploads it.
class WebOrderExportFtpTest : public WebOrderExportTest {
protected:
    void runFtp(const std::string& remoteFile) {
        WebOrderExport exporter;
        exporter.Run("1", remoteFile, "", "", "", "TRUE", ftp_.host(), ftp_.port(), "", "", ftp_.user(),
                     ftp_.password());
        exported_ = exporter.lastExportedCount();
    }
    std::string staged() { return shop().home() + "/Ondrel/TempEdiFtp/1.edi"; }

    test::FtpServer ftp_;
};

// The server stores ASCII uploads with its own line ends.
std::string withLf(const std::string& text) {
    return replaceAll(text, "\r\n", "\n");
}

TEST_P(WebOrderExportFtpTest, UploadsTheStagedFile) {
    runFtp("orders.edi");
    EXPECT_EQ(exported_, 2);
    EXPECT_EQ(withLf(test::readFile(ftp_.root() + "/orders.edi")), withLf(golden("kx4_kx5_orders.edi")));
    EXPECT_FALSE(fs::exists(staged()));
    EXPECT_EQ(state("W1").status, OrderStatus::Exported);
}

TEST_P(WebOrderExportFtpTest, KeepsTheStagedFileWhileTheBackendHasNotTakenThePreviousOne) {
    test::writeFile(ftp_.root() + "/orders.edi", "previous\r\n");
    runFtp("orders.edi");
    EXPECT_EQ(exported_, 2);
    EXPECT_EQ(state("W1").status, OrderStatus::Exported);
    EXPECT_EQ(test::readFile(staged()), golden("kx4_kx5_orders.edi"));
    EXPECT_EQ(test::readFile(ftp_.root() + "/orders.edi"), "previous\r\n");
    EXPECT_TRUE(logHas(0,
                       "Order export file orders.edi is already present on system 127.0.0.1. Exported orders "
                       "stay saved in file " +
                           staged()));

    // Still there: nothing happens.
    runFtp("orders.edi");
    EXPECT_TRUE(fs::exists(staged()));

    // Taken by the backend: the next run, without new orders, uploads the staged file.
    fs::remove(ftp_.root() + "/orders.edi");
    runFtp("orders.edi");
    EXPECT_EQ(exported_, 0);
    EXPECT_EQ(withLf(test::readFile(ftp_.root() + "/orders.edi")), withLf(golden("kx4_kx5_orders.edi")));
    EXPECT_FALSE(fs::exists(staged()));

    for (const auto& entry : shop().logEntries()) {
        EXPECT_EQ(entry.dump().find(ftp_.password()), std::string::npos) << entry.dump();
    }
}

// A run that ended in the middle of a delivery left its record beside the staged file; the next
// run asks the server before it touches the staged file. Each state a kill can leave:
//   sent, temporary name gone (renamed; the backend may even have taken the file): delivered,
//     never sent again;
//   sent, temporary name still there: renamed now, the staged file goes;
//   sending (the upload may be cut short): nothing was renamed; the file goes up again.
TEST_P(WebOrderExportFtpTest, ADeliveryAnInterruptedRunBeganIsSettledNeverSentTwice) {
    const std::string delivered = golden("kx4_kx5_orders.edi");
    const auto leave = [&](const std::string& phase) {
        fs::create_directories(fs::path(staged()).parent_path());
        test::writeFile(staged(), delivered);
        test::writeFile(staged() + ".delivery", "phase=" + phase + "\nstaged=" + staged() +
                                                    "\nremote=orders.edi\ntemporary=orders.edi.part\nsize=" +
                                                    std::to_string(delivered.size()) + "\n");
    };
    shop().db().execute("UPDATE ORDERHEADER SET ORDERSTATUS = 1 WHERE ORDERID IN ('W1', 'W2')");

    // Renamed, and the backend has taken it since: nothing goes up.
    leave("sent");
    runFtp("orders.edi");
    EXPECT_FALSE(fs::exists(ftp_.root() + "/orders.edi"));
    EXPECT_FALSE(fs::exists(staged()));
    EXPECT_FALSE(fs::exists(staged() + ".delivery"));
    EXPECT_TRUE(logHas(2, "by an interrupted run; it is not sent again"));

    // Complete under the temporary name: renamed now.
    leave("sent");
    test::writeFile(ftp_.root() + "/orders.edi.part", delivered);
    runFtp("orders.edi");
    EXPECT_EQ(test::readFile(ftp_.root() + "/orders.edi"), delivered);
    EXPECT_FALSE(fs::exists(ftp_.root() + "/orders.edi.part"));
    EXPECT_FALSE(fs::exists(staged()));
    fs::remove(ftp_.root() + "/orders.edi");

    // Cut short while it went up: uploaded again, whole.
    leave("sending");
    test::writeFile(ftp_.root() + "/orders.edi.part", delivered.substr(0, 10));
    runFtp("orders.edi");
    EXPECT_EQ(withLf(test::readFile(ftp_.root() + "/orders.edi")), withLf(delivered));
    EXPECT_FALSE(fs::exists(ftp_.root() + "/orders.edi.part"));
    EXPECT_FALSE(fs::exists(staged()));
    EXPECT_FALSE(fs::exists(staged() + ".delivery"));
}

// While the server cannot be asked, the delivery stays open: the staged file stays as it is and
// no new order is exported (it would be added to a file the server may already hold whole).
TEST_P(WebOrderExportFtpTest, AnOpenDeliveryHoldsTheExportUntilTheServerAnswers) {
    fs::create_directories(fs::path(staged()).parent_path());
    test::writeFile(staged(), "ENV,W0,earlier\r\n");
    test::writeFile(staged() + ".delivery",
                    "phase=sent\nremote=orders.edi\ntemporary=orders.edi.part\nsize=16\n");
    ftp_.kill();
    WebOrderExport exporter;
    exporter.Run("1", "orders.edi", "", "", "", "TRUE", ftp_.host(), ftp_.port(), "", "", ftp_.user(),
                 ftp_.password());
    EXPECT_EQ(exporter.lastExportedCount(), 0);
    EXPECT_NE(exporter.lastRunFailure().find("is not settled"), std::string::npos) << exporter.lastRunFailure();
    EXPECT_EQ(test::readFile(staged()), "ENV,W0,earlier\r\n");
    EXPECT_TRUE(fs::exists(staged() + ".delivery"));
    EXPECT_EQ(state("W1").status, OrderStatus::New);

    ftp_.restart();
    test::writeFile(ftp_.root() + "/orders.edi.part", "ENV,W0,earlier\r\n");
    runFtp("orders.edi");
    // Settled (renamed), then the new orders wait: the backend has not taken the file yet.
    EXPECT_EQ(test::readFile(ftp_.root() + "/orders.edi"), "ENV,W0,earlier\r\n");
    EXPECT_EQ(exported_, 2);
    EXPECT_FALSE(fs::exists(staged() + ".delivery"));
    EXPECT_EQ(test::readFile(staged()), golden("kx4_kx5_orders.edi"));
}

INSTANTIATE_SHOP_TEST(WebOrderExportFtpTest);

}  // namespace
}  // namespace qel
