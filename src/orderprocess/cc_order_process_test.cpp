/*
 * Tests CCOrderProcess against a test shop for each database kind: the semaphore path rule, the
 * file handshake that gates EDI export (locally and over FTP), billing fulfilment with its
 * single-transaction pass and one-by-one fallback, and the whole cycle. The cycle tests swap the
 * export, confirmation and later step components for recording fakes through ScopedComponent. A
 * shared Journal then captures the order and arguments of each call without running the real
 * steps. The shop's log entries are the main observable output: severity 0 marks errors, and most
 * tests assert exactly what was or was not logged.
 */
#include "orderprocess/cc_order_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "lib/order_status.h"
#include "lib/sales.h"
#include "orders/order_steps.h"
#include "platform/process/stop_request.h"
#include "tests/support/ftp_server.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using test::DbKind;
using test::TestShop;

// FTP settings with useFtp "false" and every connection field empty, so the handshake works on the
// local file system.
const FtpSettings kLocal{"false", "", "", "", "", "", ""};

// Each case follows the rule of going up from the export file's folder and adding "command" and
// the name: "/data/edi/out/orders.edi" has folder "/data/edi/out", one more up is "/data/edi",
// giving "/data/edi/command/comm.yes". Blanks around the path are trimmed and backslashes work as
// separators. A bare name with no separator gives a plain concatenation, and with mixed separators
// the cut follows the separators actually present.
TEST(SemaphorePath, SemaphoreFileSitsInCommandFolderTwoLevelsUp) {
    struct Case {
        const char* exportFile;
        const char* name;
        const char* expected;
    } cases[] = {
        {"/data/edi/out/orders.edi", "comm.yes", "/data/edi/command/comm.yes"},
        {"D:\\edi\\out\\orders.edi", "command.fil", "D:\\edi\\command\\command.fil"},
        {"  /data/edi/out/orders.edi  ", "command.end", "/data/edi/command/command.end"},
        {"orders.edi", "comm.yes", "orders.edicommandcomm.yes"},
        {"C:\\edi\\out/x/orders.edi", "comm.yes", "C:\\edi\\out/command/comm.yes"},
    };
    // The streamed export file names the failing case in the test output.
    for (const auto& c : cases) {
        EXPECT_EQ(CCOrderProcess::commandFileForEDIExportFile(c.exportFile, c.name), c.expected)
            << c.exportFile;
    }
}

// Each test gets a fresh shop with edi/out and edi/command under its home, so the semaphore files
// of exportFile_ resolve into command_.
class HandshakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        exportFile_ = shop_.home() + "/edi/out/orders.edi";
        command_ = shop_.home() + "/edi/command";
        fs::create_directories(shop_.home() + "/edi/out");
        fs::create_directories(command_);
    }
    // An empty file is enough, since the handshake only tests whether a file is present.
    void touch(const std::string& name) { test::writeFile(command_ + "/" + name, ""); }
    bool has(const std::string& name) { return fs::exists(command_ + "/" + name); }
    // Collects the text of every log entry, whatever its severity.
    std::vector<std::string> infoTexts() {
        std::vector<std::string> texts;
        for (const auto& entry : shop_.logEntries()) texts.push_back(entry.value("text", ""));
        return texts;
    }

    TestShop shop_;
    std::string exportFile_;
    std::string command_;
};

// All of these values count as off, including " true" with a leading blank, while "TRUE", "true"
// and "True" below count as on. Off means allowed, with no comm.yes placed, command.fil left in
// place by the sign, and nothing logged.
TEST_F(HandshakeTest, SemaphoreOffAllowsWithoutTouchingFiles) {
    for (const char* off : {"false", "", "yes", "1", " true"}) {
        EXPECT_TRUE(CCOrderProcess::AllowedToHandleEDI(exportFile_, off, kLocal)) << off;
    }
    EXPECT_FALSE(has("comm.yes"));
    touch("command.fil");
    CCOrderProcess::SetSignForNordaEDIHandling(exportFile_, "false", kLocal);
    EXPECT_TRUE(has("command.fil"));
    EXPECT_TRUE(shop_.logEntries().empty());
}

// Walks the three states of the command folder in turn, each built on the files left by the
// previous one: no command.fil, then command.fil with command.end, then command.fil alone.
TEST_F(HandshakeTest, DecisionTable) {
    // command.fil absent: busy notice, comm.yes placed.
    EXPECT_FALSE(CCOrderProcess::AllowedToHandleEDI(exportFile_, "TRUE", kLocal));
    EXPECT_TRUE(has("comm.yes"));
    auto texts = infoTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("commmand.fil file is not present on Norda system, so EDI order export file " +
                            exportFile_ +
                            " is not written nor is the order confirmation file read.Probaly Norda system is busy "
                            "with EDI transactions."),
              std::string::npos);
    // The busy notice is logged with severity 2, so errors(), which keeps severity 0, does not
    // count it.
    EXPECT_EQ(shop_.logEntries()[0].value("severity", -1), 2);

    // command.fil and command.end: stopped notice.
    shop_.clearLog();
    // command.end outweighs command.fil: with both present the answer is still false.
    touch("command.fil");
    touch("command.end");
    EXPECT_FALSE(CCOrderProcess::AllowedToHandleEDI(exportFile_, "true", kLocal));
    texts = infoTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("comm.end file is present on Norda system, so EDI order export file " + exportFile_ +
                            " is not written nor is the order confirmation file read.Probaly EDI transactions are "
                            "stopped by Norda EDI."),
              std::string::npos);

    // command.fil alone: allowed, nothing logged; the sign removes command.fil, never comm.yes.
    shop_.clearLog();
    fs::remove(command_ + "/command.end");
    EXPECT_TRUE(CCOrderProcess::AllowedToHandleEDI(exportFile_, "True", kLocal));
    EXPECT_TRUE(shop_.logEntries().empty());
    // After an allowed handshake the sign deletes command.fil and keeps the comm.yes from the
    // first step, so the next handshake answers false again until command.fil reappears.
    CCOrderProcess::SetSignForNordaEDIHandling(exportFile_, "true", kLocal);
    EXPECT_FALSE(has("command.fil"));
    EXPECT_TRUE(has("comm.yes"));
}

// PlaceCommYesFile never overwrites: an existing comm.yes keeps its content "kept".
TEST_F(HandshakeTest, CommYesAlreadyPresentIsLeftAlone) {
    test::writeFile(command_ + "/comm.yes", "kept");
    CCOrderProcess::PlaceCommYesFile(exportFile_, kLocal);
    EXPECT_EQ(test::readFile(command_ + "/comm.yes"), "kept");
}

// With the command folder gone, placing comm.yes fails. The handshake still just answers false,
// and the failure becomes a severity 0 entry under PlaceCommYesFile instead of an exception.
TEST_F(HandshakeTest, MissingCommandFolderIsLoggedNotRaised) {
    fs::remove_all(command_);
    EXPECT_FALSE(CCOrderProcess::AllowedToHandleEDI(exportFile_, "true", kLocal));
    bool placeFailureLogged = false;
    for (const auto& entry : shop_.logEntries()) {
        const std::string text = entry.value("text", "");
        if (entry.value("severity", -1) == 0 && text.find("CCOrderProcess.PlaceCommYesFile(i_sEDIExportFile = ") !=
                                                   std::string::npos) {
            placeFailureLogged = true;
            // The logged call parameters show the password masked with asterisks.
            EXPECT_NE(text.find("i_sPassword  = ********)"), std::string::npos);
        }
    }
    EXPECT_TRUE(placeFailureLogged);
}

// Over FTP the export path is read relative to the server root. comm.yes is made once in a local
// folder under the shop home and uploaded from that copy.
TEST(FtpHandshake, CommYesIsMadeOnceLocallyAndUploadedWhenMissingOnTheServer) {
    TestShop shop;
    test::FtpServer server;
    // Field order as the journal in RecordingExport also shows: useFtp, system, systemPort,
    // proxyServer, proxyPort, login, password; the proxy fields stay empty here.
    const FtpSettings ftp{"True", server.host(), server.port(), "", "", server.user(), server.password()};
    fs::create_directories(server.root() + "/edi/out");
    fs::create_directories(server.root() + "/edi/command");
    const std::string exportFile = "/edi/out/orders.edi";
    const std::string local = shop.home() + "/Ondrel/TempEdiFtp/comm.yes";

    // First pass: the server has no command.fil, so the answer is false, comm.yes is uploaded and
    // the local copy made.
    EXPECT_FALSE(CCOrderProcess::AllowedToHandleEDI(exportFile, "true", ftp));  // no command.fil yet
    EXPECT_TRUE(fs::exists(server.root() + "/edi/command/comm.yes"));
    ASSERT_TRUE(fs::exists(local));
    // The write time is kept to prove later uploads reuse the local copy instead of rewriting it.
    const auto madeAt = fs::last_write_time(local);

    // The backend took comm.yes and is ready: it is uploaded again from the same local copy.
    fs::remove(server.root() + "/edi/command/comm.yes");
    // The server now has command.fil but no comm.yes: the handshake allows, uploads comm.yes
    // again, and the local copy keeps its write time.
    test::writeFile(server.root() + "/edi/command/command.fil", "");
    EXPECT_TRUE(CCOrderProcess::AllowedToHandleEDI(exportFile, "true", ftp));
    EXPECT_TRUE(fs::exists(server.root() + "/edi/command/comm.yes"));
    EXPECT_EQ(fs::last_write_time(local), madeAt);

    CCOrderProcess::SetSignForNordaEDIHandling(exportFile, "true", ftp);
    EXPECT_FALSE(fs::exists(server.root() + "/edi/command/command.fil"));
    EXPECT_TRUE(fs::exists(server.root() + "/edi/command/comm.yes"));
    // No field of any log entry may carry the FTP password.
    for (const auto& entry : shop.logEntries()) {
        EXPECT_EQ(entry.dump().find(server.password()), std::string::npos);
    }
}

// Instantiated once per database kind by INSTANTIATE_SHOP_TEST below.
class FulfillBillingTest : public test::ShopTest {};

// Orders at 4 move to 5 when no line is open. Here line statuses 3 and 4 count as not open and 2
// as open (BILLED moves, OPEN stays). NOLINES moves with no lines at all, and O'HARA shows an id
// with a quote still moves. EXPORTED at 1 is not selected.
TEST_P(FulfillBillingTest, OrdersWithoutOpenLinesMoveToFive) {
    auto& db = shop().db();
    const auto addOrder = [&](const std::string& id, int status) {
        db.execute("INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS) VALUES (?, ?)", {id, status});
    };
    const auto addLine = [&](const std::string& id, int lineNr, int lineStatus) {
        db.execute("INSERT INTO ORDERLINE (ORDERID, LINENR, LINESTATUS) VALUES (?, ?, ?)", {id, lineNr, lineStatus});
    };
    addOrder("NOLINES", 4);
    addOrder("BILLED", 4);
    addLine("BILLED", 1, 3);
    addLine("BILLED", 2, 4);
    addOrder("OPEN", 4);
    addLine("OPEN", 1, 3);
    addLine("OPEN", 2, 2);
    addOrder("O'HARA", 4);
    addOrder("EXPORTED", 1);

    CCOrderProcess::FulfillBilling();

    const auto status = [&](const std::string& id) {
        return db.query("SELECT ORDERSTATUS FROM ORDERHEADER WHERE ORDERID = ?", {id}).field("ORDERSTATUS").toInt32();
    };
    EXPECT_EQ(status("NOLINES"), 5);
    EXPECT_EQ(status("BILLED"), 5);
    EXPECT_EQ(status("OPEN"), 4);
    EXPECT_EQ(status("O'HARA"), 5);
    EXPECT_EQ(status("EXPORTED"), 1);
    // The single-transaction pass went through, so nothing is logged.
    EXPECT_TRUE(shop().logEntries().empty());
}

// A trigger refuses the update of REFUSED alone. The transaction pass fails and is rolled back,
// including any order updated before REFUSED. The one-by-one pass then moves A1 and Z9 and logs
// REFUSED's failure.
TEST_P(FulfillBillingTest, AFailingUpdateKeepsOnlyThatOrderAtFour) {
    auto& db = shop().db();
    for (const char* id : {"A1", "REFUSED", "Z9"}) {
        db.execute("INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS) VALUES (?, 4)", {std::string(id)});
    }
    // SQLite raises from the trigger body with RAISE(ABORT); PostgreSQL needs a plpgsql trigger
    // function, hence the two setups.
    if (GetParam() == DbKind::Sqlite) {
        db.execute(
            "CREATE TRIGGER REFUSE BEFORE UPDATE ON ORDERHEADER WHEN NEW.ORDERID = 'REFUSED' "
            "BEGIN SELECT RAISE(ABORT, 'order refused'); END");
    } else {
        db.execute(
            "CREATE FUNCTION REFUSE() RETURNS trigger AS $$ BEGIN IF NEW.ORDERID = 'REFUSED' THEN RAISE "
            "EXCEPTION 'order refused'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql");
        db.execute("CREATE TRIGGER REFUSE BEFORE UPDATE ON ORDERHEADER FOR EACH ROW EXECUTE FUNCTION REFUSE()");
    }

    CCOrderProcess::FulfillBilling();

    Recordset rows = db.query("SELECT ORDERID, ORDERSTATUS FROM ORDERHEADER ORDER BY ORDERID");
    std::map<std::string, int> status;
    for (; !rows.eof(); rows.moveNext()) status[rows.field("ORDERID").toText()] = rows.field("ORDERSTATUS").toInt32();
    EXPECT_EQ(status["A1"], 5);
    EXPECT_EQ(status["REFUSED"], 4);
    EXPECT_EQ(status["Z9"], 5);
    const auto entries = shop().logEntries();
    // Exactly one entry, because the failed transaction pass swallows its error and only the
    // one-by-one pass logs.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries[0].value("text", "").find(" METHOD: CCOrderProcess.UpdateOrderStatus"), std::string::npos);
    EXPECT_NE(entries[0].value("text", "").find("order refused"), std::string::npos);
}

INSTANTIATE_SHOP_TEST(FulfillBillingTest);

// Cycle tests share a helper that inserts export-file definitions and a filter for error entries.
class CycleTest : public test::ShopTest {
protected:
    // Definitions with the semaphore off, confirmation message type '0', separators ',' and a
    // single quote ('''' in SQL), file names derived from bisid under the shop home, and the given
    // USEFTP value.
    void addInstance(int bisid, const std::string& messageType, const Variant& useFtp) {
        shop().db().execute(
            "INSERT INTO ORDEREXPORTFILE (BISID, FILENAME, EXPORTMESSAGETYPE, CONFIRMATIONFILENAME, "
            "CONFIRMATIONMESSAGETYPE, USEEDISEMAPHORE, EDIFIELDSEPARATOR, EDIESCAPESEPARATOR, USEFTP) "
            "VALUES (?, ?, ?, ?, '0', 'false', ',', '''', ?)",
            {bisid, shop().home() + "/edi/out/orders" + std::to_string(bisid) + ".edi", messageType,
             shop().home() + "/edi/in/confirm" + std::to_string(bisid) + ".txt", useFtp});
    }
    // Only severity 0 entries, the errors, are kept.
    std::vector<nlohmann::json> errors() {
        std::vector<nlohmann::json> found;
        for (const auto& entry : shop().logEntries())
            if (entry.value("severity", -1) == 0) found.push_back(entry);
        return found;
    }
};

// USEFTP values that do not convert to a flag (empty, null, "yes") end the cycle: Run still
// returns an empty Variant, and exactly one error is logged under the cycle's method, with source
// QelOrderProcess.
TEST_P(CycleTest, UnconvertibleUseFtpEndsTheCycleWithOneEntry) {
    for (const Variant& useFtp : {Variant(""), Variant::null(), Variant("yes")}) {
        shop().db().execute("DELETE FROM ORDEREXPORTFILE");
        shop().clearLog();
        addInstance(1, "0", useFtp);
        // The cycle is fetched by its prog id through its operations face, as a scheduled caller
        // would.
        auto cycle = Sls_GetComponent<CCOrderProcessOperations>(kCCOrderProcessProgId);
        EXPECT_TRUE(cycle->Run().isEmpty());
        const auto found = errors();
        ASSERT_EQ(found.size(), 1u) << useFtp.toText();
        // The entry as operators know it: the conversion failure, with its description as info.
        EXPECT_EQ(found[0].value("text", ""),
                  "\r\nERROR 0xD\r\n METHOD: QelOrderProcess.CCOrderProcess.Run\r\n DESC: Type "
                  "mismatch.\r\n INFO: Type mismatch.\r\n");
        EXPECT_EQ(found[0].value("source", ""), "QelOrderProcess");
    }
}

TEST_P(CycleTest, WithoutInstancesTheBrokerRunsAndTheLaterStepsFollow) {
    // The acknowledgement broker has nothing to do; the cycle goes on to allocation, status
    // update and billing, and an order without open lines is fulfilled.
    shop().db().execute("INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS) VALUES ('DONE', 4)");
    for (const char* name : {"Reallocation", "Authorization Hard Expiration"})
        shop().db().execute("INSERT INTO SALESPARAMETER (NAME, VALUE) VALUES (?, '24')", {name});
    Sls_GetComponent<CCOrderProcessOperations>(kCCOrderProcessProgId)->Run();
    const auto found = errors();
    // Each error entry fails the test with its source and text, so the report shows which step
    // complained.
    for (const auto& entry : found) ADD_FAILURE() << entry.value("source", "") << ": " << entry.value("text", "");
    EXPECT_EQ(orderStatusOf(shop().db().query("SELECT ORDERSTATUS FROM ORDERHEADER").field("ORDERSTATUS")),
              OrderStatus::Fulfilled);
}

// Message type " 2 " counts as 2, because the blanks are gone before the comparison. "02" does not
// count as 2 and goes through the export.
TEST_P(CycleTest, MessageTypeTwoAsksTheBackendAndOtherTypesGoThroughTheHandshake) {
    addInstance(1, " 2 ", "false");
    addInstance(2, "02", "1");  // "1" converts to true here; the FTP columns are read but unused
    // BIS 3: semaphore on without command.fil: skipped with the busy notice.
    addInstance(3, "0", "false");
    // The semaphore is switched on for BIS 3 alone.
    shop().db().execute("UPDATE ORDEREXPORTFILE SET USEEDISEMAPHORE = 'TRUE' WHERE BISID = 3");
    std::filesystem::create_directories(shop().home() + "/edi/out");
    std::filesystem::create_directories(shop().home() + "/edi/command");
    // W1 belongs to BIS 2, giving its export an order to write.
    shop().db().execute("INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS, BISID, BUSINESSPARTNERID) VALUES ('W1', 0, 2, 1)");

    Sls_GetComponent<CCOrderProcessOperations>(kCCOrderProcessProgId)->Run();

    // Only BIS 1 asked the backend to create a sales order.
    Recordset requests = shop().db().query("SELECT BISID FROM BACKENDSOREQUEST");
    ASSERT_EQ(requests.recordCount(), 1u);
    EXPECT_EQ(requests.field("BISID").toInt32(), 1);
    // BIS 2 went through the export: its file exists (the order itself may fail for lack of data).
    EXPECT_TRUE(std::filesystem::exists(shop().home() + "/edi/out/orders2.edi"));
    // comm.yes comes from BIS 3's refused handshake, which places it.
    EXPECT_TRUE(std::filesystem::exists(shop().home() + "/edi/command/comm.yes"));
    EXPECT_FALSE(std::filesystem::exists(shop().home() + "/edi/out/orders3.edi"));
    bool busy = false;
    for (const auto& entry : shop().logEntries())
        busy |= entry.value("text", "").find("commmand.fil file is not present") != std::string::npos;
    EXPECT_TRUE(busy);
}

// Records the calls of the classes the cycle drives, in one journal, to check their order and
// arguments without running them.
using Journal = std::vector<std::string>;

// Joins with "|" between values; an empty value leaves adjacent bars, as in "||" in the expected
// journal.
std::string joined(const std::vector<std::string>& values) {
    std::string text;
    for (size_t i = 0; i < values.size(); ++i) text += (i == 0 ? "" : "|") + values[i];
    return text;
}

// The export and the import as the cycle calls them (their typed entry points), with the
// definition's values in the order of the by-name faces.
struct RecordingExport : WebOrderExportOperations, ExportStep {
    // The by-name Run fails the test if called. exportOrders journals the definition and reports 3
    // moved, so two definitions add up to 6.
    explicit RecordingExport(Journal& j) : journal(j) {}
    Variant Run(const std::string&, const std::string&, const std::string&, const std::string&,
                const std::string&, const std::string&, const std::string&, const std::string&,
                const std::string&, const std::string&, const std::string&, const std::string&) override {
        ADD_FAILURE() << "the cycle calls the typed entry point";
        return {};
    }
    StepReport exportOrders(const ExportFileDefinition& d) override {
        const FtpSettings& f = d.ftp;
        journal.push_back("export " + joined({d.bisid.toText(), d.fileName, d.exportMessageType, d.ediFieldSeparator,
                                              d.ediEscapeSeparator, f.useFtp.text(), f.system, f.systemPort,
                                              f.proxyServer, f.proxyPort, f.login, f.password}));
        StepReport report;
        report.moved = 3;
        return report;
    }
    Journal& journal;
};

// Same pattern for the import: it reports 2 moved per definition, 4 over two.
struct RecordingConfirmation : WebOrderConfirmationOperations, ConfirmationStep {
    explicit RecordingConfirmation(Journal& j) : journal(j) {}
    Variant Run(const std::string&, const std::string&, const std::string&, const std::string&,
                const std::string&, const std::string&, const std::string&, const std::string&,
                const std::string&, const std::string&, const std::string&) override {
        ADD_FAILURE() << "the cycle calls the typed entry point";
        return {};
    }
    StepReport importConfirmations(const ExportFileDefinition& d) override {
        const FtpSettings& f = d.ftp;
        journal.push_back("confirm " + joined({d.bisid.toText(), d.confirmationFileName, d.confirmationMessageType,
                                               d.ediFieldSeparator, f.useFtp.text(), f.system, f.systemPort,
                                               f.proxyServer, f.proxyPort, f.login, f.password}));
        StepReport report;
        report.moved = 2;
        return report;
    }
    Journal& journal;
};

// Fake for any step face with a parameterless Run. It journals its name, plus the state callback's
// text when one is given, and returns a default Result. state() runs before the journal entry, so
// a callback that raises leaves no entry.
template <class Face, class Result>
struct RecordingStep : Face {
    RecordingStep(Journal& j, std::string n, std::function<std::string()> s = {})
        : journal(j), name(std::move(n)), state(std::move(s)) {}
    Result Run() override {
        journal.push_back(state ? name + " " + state() : name);
        return Result{};
    }
    Journal& journal;
    std::string name;
    std::function<std::string()> state;
};

// Besides the order of calls, the expected journal shows how the definitions are read. Blanks
// around FILENAME, USEFTP and SYSTEM are trimmed, and NULL columns become empty. Definition 8,
// with USEFTP 'False', reaches the steps with empty FTP fields even though its columns hold
// 'unused'.
TEST_P(CycleTest, FixedOrderAndArgumentsWithTheOtherClassesRecorded) {
    Journal journal;
    auto& db = shop().db();
    // Read as text and handed to the orderstatus fake, so the journal records DONE's status at the
    // moment the status step runs.
    const auto doneStatus = [&] {
        return db.query("SELECT ORDERSTATUS FROM ORDERHEADER WHERE ORDERID = 'DONE'").field("ORDERSTATUS").toText();
    };
    ScopedComponent exporter(kWebOrderExportProgId, [&] { return std::make_shared<RecordingExport>(journal); });
    ScopedComponent confirmation(kWebOrderConfirmationProgId,
                                 [&] { return std::make_shared<RecordingConfirmation>(journal); });
    ScopedComponent purvex(kPurvexProgId,
                           [&] { return std::make_shared<RecordingStep<PurvexOperations, Variant>>(journal, "purvex"); });
    ScopedComponent allocation(kCCAllocationProgId, [&] {
        return std::make_shared<RecordingStep<CCAllocationOperations, Variant>>(journal, "allocation");
    });
    // Billing fulfilment comes last: the order is still at 4 while the status update runs.
    ScopedComponent orderStatus(kCCOrderStatusProgId, [&] {
        return std::make_shared<RecordingStep<CCOrderStatusOperations, bool>>(journal, "orderstatus", doneStatus);
    });
    db.execute(
        "INSERT INTO ORDEREXPORTFILE (BISID, FILENAME, EXPORTMESSAGETYPE, CONFIRMATIONFILENAME, "
        "CONFIRMATIONMESSAGETYPE, USEEDISEMAPHORE, EDIFIELDSEPARATOR, EDIESCAPESEPARATOR, USEFTP, SYSTEM, "
        "SYSTEMPORT, PROXYSERVER, PROXYPORT, LOGIN, PASSWORD) VALUES (7, ' /x/out/o.edi ', '0', '/x/in/c.txt', "
        "'1', 'false', ';', NULL, ' 1 ', ' ftp.example ', '21', NULL, '-1', 'edi', 'pw')");
    db.execute(
        "INSERT INTO ORDEREXPORTFILE (BISID, FILENAME, EXPORTMESSAGETYPE, CONFIRMATIONFILENAME, "
        "CONFIRMATIONMESSAGETYPE, USEEDISEMAPHORE, EDIFIELDSEPARATOR, EDIESCAPESEPARATOR, USEFTP, SYSTEM, LOGIN, "
        "PASSWORD) VALUES (8, '/y/out/o.edi', '0', '/y/in/c.txt', '0', 'false', ',', '''', 'False', 'unused', "
        "'unused', 'unused')");
    db.execute("INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS) VALUES ('DONE', 4)");

    // runCycle is called directly to get the report that Run discards.
    const CycleReport report = Sls_GetComponent<CCOrderProcess>(kCCOrderProcessProgId)->runCycle();

    // Export then confirm for each definition, in definition order, then the three steps;
    // "orderstatus 4" shows fulfilment had not yet run.
    const Journal expected = {
        "export 7|/x/out/o.edi|0|;||1|ftp.example|21||-1|edi|pw",
        "confirm 7|/x/in/c.txt|1|;|1|ftp.example|21||-1|edi|pw",
        "export 8|/y/out/o.edi|0|,|'|False||||||",
        "confirm 8|/y/in/c.txt|0|,|False||||||",
        "purvex",
        "allocation",
        "orderstatus 4",
    };
    EXPECT_EQ(journal, expected);
    EXPECT_EQ(doneStatus(), "5");
    EXPECT_TRUE(errors().empty());
    // The steps' own reports, added up over the definitions.
    EXPECT_EQ(report.exported.moved, 6);
    EXPECT_EQ(report.confirmed.moved, 4);
    EXPECT_EQ(report.fulfilled.moved, 1);
    EXPECT_EQ(report.fulfilled.movedIds, std::vector<std::string>{"DONE"});
    EXPECT_TRUE(report.errors.empty());
}

// A step that fails ends the cycle; its error is in the cycle's report as the log received it.
TEST_P(CycleTest, AFailingStepIsInTheReportAsLogged) {
    // Allocation raises from its state callback, so it never journals; the failure ends the cycle
    // before the status step and fulfilment.
    Journal journal;
    ScopedComponent purvex(kPurvexProgId,
                           [&] { return std::make_shared<RecordingStep<PurvexOperations, Variant>>(journal, "purvex"); });
    ScopedComponent allocation(kCCAllocationProgId, [&] {
        return std::make_shared<RecordingStep<CCAllocationOperations, Variant>>(journal, "allocation", []() -> std::string {
            raiseFailure(errnum::PathNotFound, "the backend is not there");
        });
    });
    ScopedComponent orderStatus(kCCOrderStatusProgId, [&] {
        return std::make_shared<RecordingStep<CCOrderStatusOperations, bool>>(journal, "orderstatus");
    });

    const CycleReport report = Sls_GetComponent<CCOrderProcess>(kCCOrderProcessProgId)->runCycle();

    EXPECT_EQ(journal, Journal{"purvex"});
    const auto logged = errors();
    ASSERT_EQ(logged.size(), 1u);
    // The report carries the logged entry with the same text, and its errors hold the failure's
    // description.
    ASSERT_EQ(report.loggedErrors.size(), 1u);
    EXPECT_EQ(report.loggedErrors[0].text, logged[0].value("text", ""));
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_NE(report.errors[0].find("the backend is not there"), std::string::npos) << report.errors[0];
}

// A stop requested while a step runs (qelorder cycle on SIGTERM) lets that step finish and ends
// the cycle before the next one.
TEST_P(CycleTest, AStopRequestedDuringAStepEndsTheCycleAfterThatStep) {
    Journal journal;
    // The stop flag is process-wide, so it is cleared before and after to keep it from reaching
    // other tests.
    resetStopRequest();
    ScopedComponent purvex(kPurvexProgId, [&] {
        // The stop is requested while purvex runs, and purvex still journals. The cycle then
        // checks stopRequested before allocation and skips everything after it.
        return std::make_shared<RecordingStep<PurvexOperations, Variant>>(journal, "purvex", [] {
            requestStop(SIGTERM);
            return "asked to stop";
        });
    });
    ScopedComponent allocation(kCCAllocationProgId, [&] {
        return std::make_shared<RecordingStep<CCAllocationOperations, Variant>>(journal, "allocation");
    });
    ScopedComponent orderStatus(kCCOrderStatusProgId, [&] {
        return std::make_shared<RecordingStep<CCOrderStatusOperations, bool>>(journal, "orderstatus");
    });
    shop().db().execute("INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS) VALUES ('DONE', 4)");

    Sls_GetComponent<CCOrderProcessOperations>(kCCOrderProcessProgId)->Run();
    resetStopRequest();

    EXPECT_EQ(journal, Journal{"purvex asked to stop"});
    const Recordset done = shop().db().query("SELECT ORDERSTATUS FROM ORDERHEADER WHERE ORDERID = 'DONE'");
    EXPECT_EQ(done.field("ORDERSTATUS").toInt32(), 4);  // billing fulfilment did not run
    EXPECT_TRUE(errors().empty());
}

// Runs every CycleTest once per database kind.
INSTANTIATE_SHOP_TEST(CycleTest);

}  // namespace
}  // namespace qel
