// The shared library on a whole test shop: the real configuration, log and database.
#include <gtest/gtest.h>

#include <filesystem>

#include "lib/file_handling.h"
#include "lib/guard.h"
#include "lib/sales.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

// Each test runs against a shop fixture. SetUp stops early when the shop is missing. Otherwise it
// clears the cached connection string, so each test reads it again from that shop's configuration.
class LibOnShopTest : public test::ShopTest {
protected:
    void SetUp() override {
        test::ShopTest::SetUp();
        if (shopMissing()) return;
        Sls_ResetConnectionStringCache();
    }
};

TEST_P(LibOnShopTest, ConnectionStringAndTempFolderComeFromTheHome) {
    EXPECT_EQ(Sls_ConnectionString(), shop().connectionString());
    // The folder is removed first, so the check below proves that getTempEDIPath() creates it
    // rather than only returning its path.
    std::filesystem::remove_all(shop().home() + "/Ondrel/TempEdiFtp");
    EXPECT_EQ(getTempEDIPath(), shop().home() + "/Ondrel/TempEdiFtp");
    EXPECT_TRUE(std::filesystem::is_directory(shop().home() + "/Ondrel/TempEdiFtp"));

    // The quote in "O'1" checks that the parameter reaches the database as a value and comes back
    // unchanged. The lowercase "orderid" checks that the field is found without regard to case.
    shop().db().execute("INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS) VALUES (?, ?)", {"O'1", 0});
    Recordset rows = Sls_GetDisconnectedRecordset("SELECT ORDERID FROM ORDERHEADER WHERE ORDERSTATUS = ?",
                                                  Sls_ConnectionString(), {0});
    ASSERT_EQ(rows.recordCount(), 1u);
    EXPECT_EQ(textOrEmpty(rows.field("orderid")), "O'1");
}

TEST_P(LibOnShopTest, EntriesReachTheHostLog) {
    shop().clearLog();
    LogInfo("CCOrderProcess.Run", "Start");
    // guardLog logs the failure instead of raising, so the test goes on. The entry's source is the
    // third argument of raiseFailure, and the guard's name goes into the text.
    guardLog("WebOrderExport.Run", [] { raiseFailure(8888, "no currency", "CCPayment.renewAuthorization"); });

    auto entries = shop().logEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["severity"], 2);
    EXPECT_EQ(entries[0]["source"], "CCOrderProcess.Run");
    // An information entry is formatted like an error text with the number 0.
    EXPECT_EQ(entries[0]["text"], FormatErrorText("Not an actual error", 0, "CCOrderProcess.Run", "Start"));
    EXPECT_EQ(entries[1]["severity"], 0);
    EXPECT_EQ(entries[1]["source"], "CCPayment.renewAuthorization");
    EXPECT_EQ(entries[1]["text"], FormatErrorText("no currency", 8888, "WebOrderExport.Run", "no currency"));
}

INSTANTIATE_SHOP_TEST(LibOnShopTest);

}  // namespace
}  // namespace qel
