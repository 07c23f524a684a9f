#include "host/shop_setup.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "host/korvex_configuration.h"
#include "platform/db/connection_string.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

using test::ShopTest;

class ShopSetupTest : public ShopTest {};

TEST_P(ShopSetupTest, InitialisingAgainKeepsTheVersionAndTheRows) {
    Connection& db = shop().db();
    db.execute("INSERT INTO SALESPARAMETER (NAME, VALUE) VALUES (?, ?)", {"Kept", "yes"});
    const int versions = db.query("SELECT COUNT(*) AS N FROM SCHEMAVERSION").field("N").toInt32();
    const int latest = db.query("SELECT MAX(VERSION) AS V FROM SCHEMAVERSION").field("V").toInt32();
    EXPECT_GE(latest, 1);
    EXPECT_EQ(initSchema(db), latest);
    EXPECT_EQ(db.query("SELECT COUNT(*) AS N FROM SCHEMAVERSION").field("N").toInt32(), versions);
    EXPECT_EQ(db.query("SELECT VALUE FROM SALESPARAMETER WHERE NAME = ?", {"Kept"}).field("VALUE").toText(),
              "yes");
}

TEST_P(ShopSetupTest, SampleDataLoadsOnceWithItsFoldersAndExportDefinition) {
    Connection& db = shop().db();
    loadSampleData(db, shop().home());
    loadSampleData(db, shop().home());
    EXPECT_EQ(db.query("SELECT COUNT(*) AS N FROM ORDERHEADER").field("N").toInt32(), 12);
    EXPECT_EQ(db.query("SELECT COUNT(*) AS N FROM ORDEREXPORTFILE").field("N").toInt32(), 3);

    Recordset exportFile =
        db.query("SELECT FILENAME, CONFIRMATIONFILENAME, USEFTP, BISID FROM ORDEREXPORTFILE WHERE BISID = 1");
    // Stored relative to the home, so that a copied home uses its own folders.
    EXPECT_EQ(exportFile.field("FILENAME").toText(), "edi/out/orders.edi");
    EXPECT_EQ(exportFile.field("CONFIRMATIONFILENAME").toText(), "edi/in/confirm.txt");
    EXPECT_EQ(exportFile.field("BISID").toInt32(), 1);
    for (const char* folder : {"/edi/out", "/edi/in", "/edi/command", "/Ondrel/TempEdiFtp", "/log"}) {
        EXPECT_TRUE(std::filesystem::is_directory(shop().home() + folder)) << folder;
    }

    // Texts with line breaks survive as they are, on both databases.
    EXPECT_EQ(db.query("SELECT HEADERTEXT FROM ORDERHEADER WHERE ORDERID = ?", {"W1002"})
                  .field("HEADERTEXT")
                  .toText(),
              "Deliver before noon.\r\nUse the rear entrance, ramp B.");
    const std::string ediText =
        db.query("SELECT EDITEXT FROM PRODUCTCONFIGURATION WHERE CONFIGID = ?", {"CFG-0001"})
            .field("EDITEXT")
            .toText();
    EXPECT_NE(ediText.find("\r\nVOP,"), std::string::npos);

    // Every order has the addresses it names, as the order recorded them.
    EXPECT_EQ(
        db.query("SELECT COUNT(*) AS N FROM ORDERHEADER o WHERE NOT EXISTS (SELECT 1 FROM ORDERADDRESS a "
                 "WHERE a.ORDERID = o.ORDERID AND a.ADDRESSID = o.SHIPPINGADDRESSID)")
            .field("N")
            .toInt32(),
        0);
}

TEST_P(ShopSetupTest, ColumnTypesServeTheStatementsOfTheOrderProcess) {
    Connection& db = shop().db();
    loadSampleData(db, shop().home());
    // Dates come back as dates and whole numbers as numbers.
    Recordset order = db.query(
        "SELECT ORDERDATE, ORDERSTATUS, BISID, FREIGHTTOTAL FROM ORDERHEADER WHERE ORDERID = ?", {"W1001"});
    EXPECT_EQ(order.field("ORDERDATE").type(), Variant::Type::Date);
    EXPECT_EQ(order.field("ORDERDATE").toDate(), (DateTime{2024, 3, 15, 10, 30, 0}));
    EXPECT_EQ(order.field("ORDERSTATUS").type(), Variant::Type::Integer);
    EXPECT_TRUE(order.field("BISID").isNull());
    EXPECT_DOUBLE_EQ(order.field("FREIGHTTOTAL").toDouble(), 7.5);

    // Gateway replies arrive as texts; the newest successful authorisation is found by
    // comparing AUTH_RCODE with 1 and taking MAX(REQUEST_DATETIME), which must order in time.
    const char* insert =
        "INSERT INTO AUTHORIZATIONLOG (MERCHANT_REF_NUMBER, AUTH_RCODE, AUTH_REQUEST_ID, "
        "REQUEST_DATETIME) VALUES (?, ?, ?, ?)";
    db.execute(insert, {"W1001", "1", "A1", "2024-03-15 09:00:00"});
    db.execute(insert, {"W1001", "1", "A2", "2024-03-15 10:00:00"});
    db.execute(insert, {"W1001", "0", "A3", "2024-03-15 11:00:00"});
    Recordset newest = db.query(
        "SELECT AUTH_REQUEST_ID FROM AUTHORIZATIONLOG a WHERE REQUEST_DATETIME = (SELECT "
        "MAX(REQUEST_DATETIME) "
        "FROM AUTHORIZATIONLOG aa WHERE aa.MERCHANT_REF_NUMBER = a.MERCHANT_REF_NUMBER AND AUTH_RCODE = 1) "
        "AND "
        "a.MERCHANT_REF_NUMBER = 'W1001'");
    ASSERT_EQ(newest.recordCount(), 1u);
    EXPECT_EQ(newest.field("AUTH_REQUEST_ID").toText(), "A2");

    // The cycle's own statement shapes run unchanged.
    EXPECT_TRUE(
        db.query("SELECT ORDERID FROM ORDERHEADER as a WHERE ORDERSTATUS = 4 AND NOT EXISTS (SELECT ORDERID "
                 "FROM ORDERLINE as b WHERE a.ORDERID = b.ORDERID AND b.LINESTATUS < 3)")
            .isEmpty());
    EXPECT_EQ(
        db.query("SELECT ORDERID, BUSINESSPARTNERID FROM ORDERHEADER WHERE ORDERSTATUS = 0 And (BISID = 1 Or "
                 "BISID IS NULL)  ORDER BY BUSINESSPARTNERID")
            .recordCount(),
        static_cast<size_t>(db.query("SELECT COUNT(*) AS N FROM ORDERHEADER WHERE ORDERSTATUS = 0 AND (BISID "
                                     "= 1 OR BISID IS NULL)")
                                .field("N")
                                .toInt32()));
}

INSTANTIATE_SHOP_TEST(ShopSetupTest);

TEST(ShopHome, CreatesConfigurationFilesAndKeepsExistingOnes) {
    test::TempDir dir;
    const std::string home = dir.path() + "/shop";
    createShopHome(home, "sqlite:/x/a&b.db");
    const std::string written = test::readFile(home + "/config/OndrelConfiguration.xml");
    EXPECT_NE(written.find("sqlite:/x/a&amp;b.db"), std::string::npos);
    EXPECT_NE(test::readFile(home + "/config/SiteConfiguration.xml").find("MemScriptUser"),
              std::string::npos);

    test::writeFile(home + "/config/OndrelConfiguration.xml", "edited");
    createShopHome(home, "sqlite:/elsewhere.db");
    EXPECT_EQ(test::readFile(home + "/config/OndrelConfiguration.xml"), "edited");
    EXPECT_EQ(defaultConnectionString(home), "sqlite:" + home + "/shop.db");
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

TEST(DatabasePasswordTest, AUrlPasswordGoesToAFileOfItsOwnAndComesBackWithTheConnectionString) {
    test::TempDir home;
    createShopHome(home.path(), "postgresql://shop:p%40ss%20w0rd@127.0.0.1:5432/shopdb?sslmode=disable");
    const std::string xml = test::readFile(home.path() + "/config/OndrelConfiguration.xml");
    EXPECT_EQ(xml.find("p%40ss"), std::string::npos) << xml;
    EXPECT_NE(xml.find("postgresql://shop@127.0.0.1:5432/shopdb?sslmode=disable"), std::string::npos) << xml;

    const std::string file = home.path() + "/config/database-password";
    EXPECT_EQ(test::readFile(file), "p@ss w0rd");
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    KorvexConfiguration configuration;
    configuration.LoadConfiguration(home.path() + "/config/OndrelConfiguration.xml");
    EXPECT_EQ(configuration.GetConnectionString("Ondrel"),
              "postgresql://shop@127.0.0.1:5432/shopdb?sslmode=disable&password=p%40ss%20w0rd");
}

TEST(DatabasePasswordTest, ConnectionStringPasswordsAreFoundAndTakenOut) {
    struct Case {
        std::string given, password, without;
    };
    const Case cases[] = {
        {"postgresql://u:secret@h/db", "secret", "postgresql://u@h/db"},
        {"postgresql://u@h/db?password=se%26cret&sslmode=disable", "se&cret",
         "postgresql://u@h/db?sslmode=disable"},
        {"postgresql://u@h/db?sslmode=disable&password=x1", "x1", "postgresql://u@h/db?sslmode=disable"},
        {"postgresql://u@h/db", "", "postgresql://u@h/db"},
        {"sqlite:/srv/shop.db", "", "sqlite:/srv/shop.db"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(passwordOf(c.given), c.password);
        EXPECT_EQ(withoutPassword(c.given), c.without);
    }
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// How paths of a home are stored and found again: relative inside the home, as given outside.
TEST(ShopPathsTest, PathsInsideTheHomeAreStoredRelativeAndResolvedAgainstIt) {
    struct Case {
        std::string given, stored;
    };
    const Case cases[] = {
        {"sqlite:/srv/shop/shop.db", "sqlite:shop.db"},
        {"sqlite:/srv/shop/data/../db/main.db", "sqlite:db/main.db"},
        {"sqlite:/srv/other/shop.db", "sqlite:/srv/other/shop.db"},
        {"sqlite:/srv/shopping.db", "sqlite:/srv/shopping.db"},
        {"postgresql://shop:pw@db.example/shop", "postgresql://shop@db.example/shop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(storedConnectionString("/srv/shop", c.given), c.stored);
    }
    EXPECT_EQ(resolvedConnectionString("/home/b", "sqlite:shop.db"), "sqlite:/home/b/shop.db");
    EXPECT_EQ(resolvedConnectionString("/home/b", "sqlite:/abs.db"), "sqlite:/abs.db");
    EXPECT_EQ(resolvedConnectionString("/home/b", "postgresql://h/db"), "postgresql://h/db");
    EXPECT_EQ(resolvedHomePath("/home/b", "edi/out/orders.edi"), "/home/b/edi/out/orders.edi");
    for (const std::string absolute :
         {"/data/edi/x.edi", "D:\\edi\\out\\x.edi", "\\\\server\\edi\\x.edi", ""})
        EXPECT_EQ(resolvedHomePath("/home/b", absolute), absolute);
}

}  // namespace
}  // namespace qel
