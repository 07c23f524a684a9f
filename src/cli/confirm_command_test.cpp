/*
 * Checks that qelorder confirm --bisid imports the confirmation file of the matching
 * ORDEREXPORTFILE row into the order it names, and that a BISID without a definition makes the
 * command exit 1 with a message on stderr.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/commands.h"
#include "lib/order_status.h"
#include "tests/support/command_line.h"
#include "tests/support/test_shop.h"

namespace qel::cli {
namespace {

TEST(ConfirmCommandTest, RunsTheImportOfTheGivenDefinition) {
    test::TestShop shop;
    const std::string file = shop.home() + "/conf7.txt";
    test::writeFile(file, "C7;900007\n");
    shop.db().execute("INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS, WEBPAYMENTMETHOD) VALUES (?, 1, 2)",
                      {"C7"});
    // The confirmation file name is stored with spaces around it and the separator as " ; ", so
    // the import must still find the file and split "C7;900007" on the semicolon for the checks
    // below to hold.
    shop.db().execute(
        "INSERT INTO ORDEREXPORTFILE (FILENAME, EXPORTMESSAGETYPE, CONFIRMATIONFILENAME, "
        "CONFIRMATIONMESSAGETYPE, "
        "USEEDISEMAPHORE, EDIFIELDSEPARATOR, USEFTP, PASSWORD, BISID) VALUES (?, ?, ?, NULL, ?, ?, ?, NULL, "
        "?)",
        {shop.home() + "/out7.edi", "0", "  " + file + "  ", "false", " ; ", "false", 7});

    EXPECT_EQ(test::runCommandLine(addConfirmCommand, {"confirm", "--bisid", "7"}), 0);
    Recordset header =
        shop.db().query("SELECT ORDERSTATUS, SALESORDERNR FROM ORDERHEADER WHERE ORDERID = 'C7'");
    EXPECT_EQ(orderStatusOf(header.field("ORDERSTATUS")), OrderStatus::InFulfilment);
    EXPECT_EQ(header.field("SALESORDERNR"), Variant("900007"));
    // A confirmation file that was imported no longer stays at its place.
    EXPECT_FALSE(std::filesystem::exists(file));

    testing::internal::CaptureStderr();
    // No ORDEREXPORTFILE row has BISID 99, so the command finds no definition to run.
    EXPECT_EQ(test::runCommandLine(addConfirmCommand, {"confirm", "--bisid", "99"}), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no export-file definition for BIS 99"),
              std::string::npos);
}

}  // namespace
}  // namespace qel::cli
