// What confirm, cycle and doctor tell an operator about confirmations that were not applied and
// about a confirmation folder that is not there: exit code 1 and one plain line each.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/qelorder_process.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

test::ProcessResult run(const test::TestShop& shop, const std::string& arguments) {
    return test::runQelorder("--home '" + shop.home() + "' " + arguments);
}

// Counts overlapping matches too, because the next search starts one character after the last
// match rather than after its end. For example, "aa" is found twice in "aaa".
size_t occurrences(const std::string& text, const std::string& piece) {
    size_t found = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++found;
    return found;
}

// Puts --home before the arguments so each run works on this shop's folder. The single quotes keep
// a path with spaces as one shell word.
TEST(ConfirmationCommandsTest, LinesNotAppliedMakeConfirmExitOneAndDoctorFail) {
    test::TestShop shop(test::DbKind::Sqlite, true);
    // The export moves the sample orders of BIS 1 to status 1. The query then takes the first of
    // them by ORDERID, so the test does not depend on which ids the sample holds.
    ASSERT_EQ(run(shop, "export --bisid 1").code, 0);
    Recordset exported =
        shop.db().query("SELECT ORDERID FROM ORDERHEADER WHERE ORDERSTATUS = 1 ORDER BY ORDERID");
    ASSERT_FALSE(exported.isEmpty());
    const std::string first = exported.field("ORDERID").toText();
    const std::string file = shop.home() + "/edi/in/confirm.txt";
    // This gives three lines: a good one, one naming an unknown order, and a second one for the
    // order the first line already confirmed. Only the first applies, which is where the expected
    // counts of 2 rejected and 1 confirmed come from.
    test::writeFile(file, first + ",S1\r\nNOPE,S2\r\n" + first + ",S3\r\n");

    const test::ProcessResult confirmed = run(shop, "confirm --bisid 1");
    EXPECT_EQ(confirmed.code, 1) << confirmed.err;
    EXPECT_NE(confirmed.err.find("qelorder confirm: 2 lines of the confirmation file '" + file +
                                 "' not applied, kept in '" + file + ".rejected'"),
              std::string::npos)
        << confirmed.err;
    EXPECT_NE(confirmed.out.find("confirm: 1 order of BIS 1 confirmed"), std::string::npos) << confirmed.out;
    // The rejected lines are kept byte for byte and in their original order, CRLF endings
    // included.
    EXPECT_EQ(test::readFile(file + ".rejected"), "NOPE,S2\r\n" + first + ",S3\r\n");

    const test::ProcessResult doctor = run(shop, "doctor");
    EXPECT_EQ(doctor.code, 1);
    // Doctor reads the .rejected file that the earlier confirm left behind. Its presence alone
    // makes doctor exit 1.
    EXPECT_NE(doctor.out.find("✗ BIS 1: 2 rejected confirmation line(s) in " + file + ".rejected"),
              std::string::npos)
        << doctor.out;
}

TEST(ConfirmationCommandsTest, ConfirmationFolderThatIsAFileFailsTheCycleInOneLine) {
    test::TestShop shop(test::DbKind::Sqlite, true);
    const std::string folder = shop.home() + "/edi/in";
    // The folder is swapped for a plain file at the same path, so the path exists but is not a
    // directory.
    std::filesystem::remove_all(folder);
    test::writeFile(folder, "not a folder");

    const test::ProcessResult cycle = run(shop, "cycle");
    EXPECT_EQ(cycle.code, 1);
    // The sample has several export-file definitions, but the shared cause must appear in exactly
    // one ERROR line.
    EXPECT_EQ(occurrences(cycle.err, "qelorder cycle: ERROR in "), 1u) << cycle.err;
    EXPECT_NE(cycle.err.find("the confirmation folder " + folder + " is not a folder"), std::string::npos)
        << cycle.err;
    // Each export-file definition of the sample reads from this folder: the same cause is one line.

    const test::ProcessResult confirm = run(shop, "confirm --bisid 1");
    EXPECT_EQ(confirm.code, 1);
    EXPECT_NE(confirm.err.find("qelorder confirm: confirmation file '" + folder +
                               "/confirm.txt' not imported: the confirmation folder " + folder +
                               " is not a folder"),
              std::string::npos)
        << confirm.err;

    // Removing the plain file leaves the path absent, which turns the message from "is not a
    // folder" into "does not exist".
    std::filesystem::remove(folder);
    const test::ProcessResult missing = run(shop, "cycle");
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("the confirmation folder " + folder + " does not exist"), std::string::npos)
        << missing.err;
}

// A waiting file that can never be imported as it is (an XML document that does not parse)
// stays in place: doctor says so instead of "waiting for the next cycle".
TEST(ConfirmationCommandsTest, DoctorFailsForAWaitingFileThatCannotBeImported) {
    test::TestShop shop(test::DbKind::Sqlite, true);
    // Type '1' switches BIS 1 to XML confirmations, so the file written next is read as an XML
    // document.
    shop.db().execute("UPDATE ORDEREXPORTFILE SET CONFIRMATIONMESSAGETYPE = '1' WHERE BISID = 1");
    const std::string file = shop.home() + "/edi/in/confirm.txt";
    // The elements are never closed, so the parser fails and the file cannot be imported as it is.
    test::writeFile(file, "<BizTalk><Body><QelOrderConfirmation><SalesOrder>");

    test::ProcessResult doctor = run(shop, "doctor");
    EXPECT_EQ(doctor.code, 1);
    EXPECT_NE(
        doctor.out.find("✗ BIS 1: confirmation file " + file + " cannot be imported: XMLDom parser failure"),
        std::string::npos)
        << doctor.out;

    // A well-formed document with no entries parses, so doctor reports it as waiting instead of
    // failing.
    test::writeFile(file, "<BizTalk><Body><QelOrderConfirmation/></Body></BizTalk>");
    doctor = run(shop, "doctor");
    EXPECT_NE(doctor.out.find("✓ BIS 1: confirmation file " + file + " waiting for the next cycle"),
              std::string::npos)
        << doctor.out;
}

}  // namespace
}  // namespace qel
