/*
 * Exercises the simulated EDI process. Locally, it covers all four pairings of EDI and XML export
 * with EDI and XML confirmation, a second export appended to a confirmation file the shop has not
 * yet taken, a missing export, an export that does not parse, and the full semaphore handshake.
 * Further tests read an export-file definition row, locate semaphore paths, check the persisted
 * sales order counter and run a handshake exchange against a test FTP server. The LocalExchange
 * fixture builds exchanges inside a temporary folder, shares one SalesOrderNumbers across its
 * simulators and fixes the clock at kNow.
 */
#include "sim/backend/edi_process_simulator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <pugixml.hpp>

#include "app/register_all.h"
#include "platform/failure.h"
#include "tests/support/ftp_server.h"
#include "tests/support/test_shop.h"

namespace qel::sim {
namespace {

namespace fs = std::filesystem;
using qel::test::readFile;
using qel::test::writeFile;

// A fixed clock makes the archive names predictable; its stamp is the digits expected in the
// archive names further down.
const DateTime kNow{2026, 3, 14, 9, 5, 7};
// EDI export split by commas, relying on the exchange's default separator. It holds ENV records
// for W1 and W2; W1 also has HDR and LIN records, and W2 an HDR record.
const std::string kEdiExport =
    "ENV,W1,RAZezud,WWW,ORDER,STD,\r\nHDR,W1,C1,,,20260314,,Jo,UPS,EUR,NL,,0\r\nLIN,W1,1,P1,ZZ,1\r\n"
    "ENV,W2,RAZezud,WWW,ORDER,STD,\r\nHDR,W2,C1\r\n";
// XML export with two Order elements whose order_id values are W1 and W2, in that order.
const std::string kXmlExport =
    "<?xml version=\"1.0\"?>\n<BizTalk xmlns=\"urn:schemas-biztalk-org:BizTalk/biztalk-0.81.xml\"><Body>"
    "<QelSalesOrders xmlns=\"urn:schemas-biztalk-org:norda-com/QelSalesOrders\">"
    "<Order><OrderHeader><order_id>W1</order_id></OrderHeader></Order>"
    "<Order><OrderHeader><order_id>W2</order_id></OrderHeader></Order></QelSalesOrders></Body></BizTalk>\n";

// The pairs of a confirmation file, read back in either form.
std::vector<Confirmation> confirmationsIn(const std::string& content, bool xml) {
    // XML confirmations are read from the SalesOrder elements. Text confirmations are read as
    // CRLF-ended lines, each split at its first comma into web order id and sales order number.
    std::vector<Confirmation> pairs;
    if (xml) {
        pugi::xml_document document;
        EXPECT_TRUE(document.load_string(content.c_str()));
        for (auto& order : document.select_nodes("BizTalk/Body/QelOrderConfirmation/SalesOrder")) {
            pairs.push_back(
                {order.node().child_value("WebOrderId"), order.node().child_value("SalesOrderNr")});
        }
        return pairs;
    }
    for (size_t start = 0; start < content.size();) {
        size_t end = content.find("\r\n", start);
        std::string line = content.substr(start, end - start);
        size_t separator = line.find(',');
        pairs.push_back({line.substr(0, separator), line.substr(separator + 1)});
        // A final line without CRLF ends at npos and stops the loop; a trailing CRLF also stops it
        // without adding an empty pair, because start then equals the size.
        start = end == std::string::npos ? content.size() : end + 2;
    }
    return pairs;
}

class LocalExchange : public ::testing::Test {
protected:
    BackendExchange exchange(bool xmlExport, bool xmlConfirmation, bool semaphore) const {
        BackendExchange e;
        e.bisid = "1";
        // Export and confirmation files go into sibling folders out and in under edi. FTP is off
        // and the separator is left at its default.
        e.exportFile = dir_.path() + "/edi/out/orders" + (xmlExport ? ".xml" : ".edi");
        e.xmlExport = xmlExport;
        e.confirmationFile = dir_.path() + "/edi/in/confirm" + (xmlConfirmation ? ".xml" : ".txt");
        e.xmlConfirmation = xmlConfirmation;
        e.useSemaphore = semaphore;
        e.ftp.useFtp = "false";
        return e;
    }
    EdiProcessSimulator simulator(const BackendExchange& e) {
        // Each call builds a new simulator but shares numbers_, so sales order numbers keep
        // counting across the simulators of one test.
        return EdiProcessSimulator(e, numbers_, dir_.path() + "/work", [] { return kNow; });
    }
    // The command folder lies beside edi/out, as semaphorePath derives it.
    std::string command(const char* name) const { return dir_.path() + "/edi/command/" + name; }

    qel::test::TempDir dir_;
    SalesOrderNumbers numbers_;
};

TEST_F(LocalExchange, TakesTheExportConfirmsEveryOrderAndArchivesTheFile) {
    struct Case {
        bool xmlExport, xmlConfirmation;
    };
    // Every pairing of export form and confirmation form runs through the same fixture folder, one
    // after another.
    for (Case c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
        SCOPED_TRACE(testing::Message()
                     << "xml export " << c.xmlExport << ", xml confirmation " << c.xmlConfirmation);
        const BackendExchange e = exchange(c.xmlExport, c.xmlConfirmation, false);
        const std::string content = c.xmlExport ? kXmlExport : kEdiExport;
        writeFile(e.exportFile, content);

        BackendRunReport report = simulator(e).runOnce();

        EXPECT_EQ(report.outcome, BackendRunReport::Outcome::Done);
        EXPECT_EQ(report.takenFile, e.exportFile);
        ASSERT_EQ(report.confirmed.size(), 2u);
        EXPECT_EQ(report.confirmed[0].webOrderId, "W1");
        EXPECT_EQ(report.confirmed[1].webOrderId, "W2");
        EXPECT_NE(report.confirmed[0].salesOrderNr, report.confirmed[1].salesOrderNr);
        for (const Confirmation& confirmation : report.confirmed)
            EXPECT_LE(confirmation.salesOrderNr.size(), 9u);
        EXPECT_EQ(confirmationsIn(readFile(e.confirmationFile), c.xmlConfirmation), report.confirmed);

        EXPECT_FALSE(fs::exists(e.exportFile));
        // Locally the archive sits in edi/out/archive under the stem, clock stamp and original
        // extension.
        EXPECT_EQ(report.archivedAs,
                  dir_.path() + "/edi/out/archive/orders-20260314090507" + (c.xmlExport ? ".xml" : ".edi"));
        EXPECT_EQ(readFile(report.archivedAs), content);
        EXPECT_FALSE(fs::exists(command(kCommandFil))) << "no semaphore files without the handshake";
        // Removing edi between cases lets the next case start without a confirmation file or
        // archive; numbers_ keeps counting.
        fs::remove_all(dir_.path() + "/edi");
    }
}

TEST_F(LocalExchange, ASecondExportIsConfirmedIntoTheFileTheShopHasNotYetTaken) {
    for (bool xml : {false, true}) {
        SCOPED_TRACE(xml ? "xml" : "edi");
        const BackendExchange e = exchange(false, xml, false);
        // An ENV record alone is enough for a web order to be confirmed.
        writeFile(e.exportFile, "ENV,A1,x\r\n");
        BackendRunReport first = simulator(e).runOnce();
        writeFile(e.exportFile, "ENV,A2,x\r\n");
        BackendRunReport second = simulator(e).runOnce();

        // Both confirmations must be in the one file, in the order of the runs.
        EXPECT_EQ(confirmationsIn(readFile(e.confirmationFile), xml),
                  (std::vector<Confirmation>{first.confirmed.at(0), second.confirmed.at(0)}));
        // Same second on the clock: the archive keeps both files.
        EXPECT_NE(first.archivedAs, second.archivedAs);
        EXPECT_EQ(readFile(second.archivedAs), "ENV,A2,x\r\n");
        fs::remove_all(dir_.path() + "/edi");
    }
}

TEST_F(LocalExchange, WithoutAnExportFileNothingIsConfirmed) {
    const BackendExchange e = exchange(false, false, false);
    BackendRunReport report = simulator(e).runOnce();
    EXPECT_EQ(report.outcome, BackendRunReport::Outcome::Done);
    EXPECT_TRUE(report.takenFile.empty());
    EXPECT_FALSE(fs::exists(e.confirmationFile));
}

// The XML is cut short, so parsing raises before any write.
TEST_F(LocalExchange, AnExportThatDoesNotParseStaysWhereItIs) {
    const BackendExchange e = exchange(true, true, false);
    writeFile(e.exportFile, "<BizTalk><Body>");
    EXPECT_THROW(simulator(e).runOnce(), Failure);
    EXPECT_EQ(readFile(e.exportFile), "<BizTalk><Body>");
    EXPECT_FALSE(fs::exists(e.confirmationFile));
}

TEST_F(LocalExchange, HandshakeTakesTurnsWithTheShop) {
    const BackendExchange e = exchange(false, false, true);
    EdiProcessSimulator backend = simulator(e);

    // Nothing to take yet: the backend is ready and hands the turn to the shop.
    BackendRunReport ready = backend.runOnce();
    EXPECT_EQ(ready.outcome, BackendRunReport::Outcome::Done);
    EXPECT_FALSE(ready.shopAsked);
    EXPECT_TRUE(fs::exists(command(kCommandFil)));

    // The shop asks and writes its export; while command.fil is there it is the shop's turn.
    writeFile(command(kCommYes), "");
    writeFile(e.exportFile, kEdiExport);
    // The export is present, but command.fil makes the run return before taking it.
    BackendRunReport waiting = backend.runOnce();
    EXPECT_EQ(waiting.outcome, BackendRunReport::Outcome::ShopsTurn);
    EXPECT_TRUE(waiting.shopAsked);
    EXPECT_TRUE(fs::exists(e.exportFile));

    // The shop signs off by removing command.fil: the backend takes the file and is ready again.
    fs::remove(command(kCommandFil));
    BackendRunReport taken = backend.runOnce();
    EXPECT_EQ(taken.outcome, BackendRunReport::Outcome::Done);
    EXPECT_EQ(taken.confirmed.size(), 2u);
    EXPECT_TRUE(fs::exists(command(kCommandFil)));
    EXPECT_TRUE(fs::exists(command(kCommYes))) << "comm.yes belongs to the shop";

    // Stopped: nothing is taken until the backend resumes.
    backend.stop();
    EXPECT_TRUE(fs::exists(command(kCommandEnd)));
    fs::remove(command(kCommandFil));
    writeFile(e.exportFile, "ENV,W3,x\r\n");
    // command.end stops the run even though command.fil is absent and an export is waiting.
    EXPECT_EQ(backend.runOnce().outcome, BackendRunReport::Outcome::Stopped);
    EXPECT_TRUE(fs::exists(e.exportFile));
    backend.resume();
    EXPECT_FALSE(fs::exists(command(kCommandEnd)));
    // After resume, with command.fil still absent, the run takes the W3 export.
    EXPECT_EQ(backend.runOnce().confirmed.size(), 1u);

    // markReady places command.fil without taking anything.
    fs::remove(command(kCommandFil));
    writeFile(e.exportFile, "ENV,W4,x\r\n");
    // markReady only places command.fil; the W4 export stays for a later run.
    backend.markReady();
    EXPECT_TRUE(fs::exists(command(kCommandFil)));
    EXPECT_TRUE(fs::exists(e.exportFile));
}

TEST(BackendExchangeDefinition, ReadsAnExportFileRowAndLocatesTheSemaphoreFolder) {
    // The row mimics an export-file definition: padded text, a null separator, mixed-case booleans
    // and a numeric BISID.
    Recordset row({"FILENAME", "EXPORTMESSAGETYPE", "CONFIRMATIONFILENAME", "CONFIRMATIONMESSAGETYPE",
                   "USEEDISEMAPHORE", "EDIFIELDSEPARATOR", "EDIESCAPESEPARATOR", "USEFTP", "SYSTEM",
                   "SYSTEMPORT", "PROXYSERVER", "PROXYPORT", "LOGIN", "PASSWORD", "BISID"});
    row.addRow({" /x/edi/out/orders.xml ", "1", "/x/edi/in/c.txt", " 1", "TRUE", Variant::null(), "'", "True",
                "h", "21", Variant::null(), Variant::null(), "u", "p", 3});
    row.moveFirst();
    BackendExchange e = BackendExchange::fromDefinition(readExportFileDefinition(row));
    // The padded FILENAME is read trimmed.
    EXPECT_EQ(e.exportFile, "/x/edi/out/orders.xml");
    EXPECT_TRUE(e.xmlExport);
    EXPECT_TRUE(e.xmlConfirmation) << "text columns are read trimmed";
    EXPECT_TRUE(e.useSemaphore);
    // A null EDIFIELDSEPARATOR is read as a comma.
    EXPECT_EQ(e.fieldSeparator, ",");
    EXPECT_TRUE(e.ftpMode());
    EXPECT_EQ(e.ftp.system, "h");
    // The numeric BISID 3 becomes the text "3".
    EXPECT_EQ(e.bisid, "3");

    EXPECT_EQ(semaphorePath("/x/edi/out/orders.edi", kCommandFil), "/x/edi/command/command.fil");
    // A path with backslashes gives a semaphore path with backslashes.
    EXPECT_EQ(semaphorePath("D:\\edi\\out\\orders.edi", kCommandEnd), "D:\\edi\\command\\command.end");
}

TEST(SalesOrderNumberCounter, CountsOnAcrossRestartsWithinNineCharacters) {
    qel::test::TempDir dir;
    const std::string counter = dir.path() + "/counter";
    // The counter is kept in a file, so a fresh SalesOrderNumbers on the same file goes on from
    // S00000001 to S00000002.
    std::string first = SalesOrderNumbers(counter).next();
    SalesOrderNumbers again(counter);
    std::string second = again.next();
    EXPECT_EQ(first, "S00000001");
    EXPECT_EQ(second, "S00000002");
    // Even with 99'999'999 as the second argument, the next number is still nine characters long.
    EXPECT_EQ(SalesOrderNumbers({}, 99'999'999).next().size(), 9u);
}

// The same exchange on the FTP server, through the component's FTP class.
TEST(FtpExchange, TakesTheExportFromTheServerAndAnswersThere) {
    // The components are registered so that the exchange can create the component's FTP class.
    registerAllComponents();
    qel::test::FtpServer server;
    qel::test::TempDir work;
    for (const char* folder : {"/edi/out", "/edi/in", "/edi/command"})
        fs::create_directories(server.root() + folder);
    writeFile(server.root() + "/edi/out/orders.edi", kEdiExport);

    BackendExchange e;
    e.bisid = "2";
    e.exportFile = "/edi/out/orders.edi";
    e.confirmationFile = "/edi/in/confirm.xml";
    e.xmlConfirmation = true;
    e.useSemaphore = true;
    // The values follow the member order of FtpSettings; the two empty strings are left blank.
    e.ftp = FtpSettings{"TRUE", server.host(), server.port(), "", "", server.user(), server.password()};
    SalesOrderNumbers numbers;
    EdiProcessSimulator backend(e, numbers, work.path(), [] { return kNow; });

    // comm.yes is on the server and command.fil is not, so the first run takes the export.
    writeFile(server.root() + "/edi/command/comm.yes", "");
    BackendRunReport report = backend.runOnce();

    EXPECT_TRUE(report.shopAsked);
    ASSERT_EQ(report.confirmed.size(), 2u);
    EXPECT_EQ(confirmationsIn(readFile(server.root() + "/edi/in/confirm.xml"), true), report.confirmed);
    EXPECT_FALSE(fs::exists(server.root() + "/edi/out/orders.edi"));
    EXPECT_TRUE(fs::exists(server.root() + "/edi/command/command.fil"));
    // Over FTP the archive copy is in the work folder's archive, not on the server.
    EXPECT_EQ(report.archivedAs, work.path() + "/archive/orders-20260314090507.edi");
    // The archive is checked for the W2 record, not compared byte for byte.
    EXPECT_NE(readFile(report.archivedAs).find("ENV,W2,"), std::string::npos);

    // The shop's turn until it removes command.fil; stop and resume work on the server too.
    EXPECT_EQ(backend.runOnce().outcome, BackendRunReport::Outcome::ShopsTurn);
    backend.stop();
    EXPECT_TRUE(fs::exists(server.root() + "/edi/command/command.end"));
    backend.resume();
    EXPECT_FALSE(fs::exists(server.root() + "/edi/command/command.end"));
}

}  // namespace
}  // namespace qel::sim
