/*
 * Tests copyShopDatabase from a SQLite test shop into a fresh PostgreSQL database that each test
 * creates and that TearDown drops. One test checks that copied tables land complete and that a
 * serial column continues after the copied ids. The other checks that an occupied target is
 * refused and that a copy failing partway leaves earlier tables empty.
 */
#include "host/shop_copy.h"

#include <gtest/gtest.h>

#include "host/shop_setup.h"
#include "tests/support/failure_of.h"
#include "tests/support/postgres_db.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

class ShopCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        QEL_SKIP_WITHOUT_POSTGRES();
        shop_ = std::make_unique<test::TestShop>(test::DbKind::Sqlite, true);
        // The database name is recorded so that TearDown can drop it.
        targetUri_ = test::createFreshPgDatabase(&targetName_);
        target_.open(targetUri_);
    }
    void TearDown() override {
        target_.close();
        // An empty name means no database was created, so there is nothing to drop.
        if (!targetName_.empty()) test::dropPgDatabase(targetName_);
    }
    int64_t count(Connection& db, const std::string& table) {
        return db.query("SELECT COUNT(*) AS N FROM " + table).field("N").toInt64();
    }

    std::unique_ptr<test::TestShop> shop_;
    std::string targetUri_, targetName_;
    Connection target_;
};

TEST_F(ShopCopyTest, SequencesOfThePostgresTargetGoOnAfterTheCopiedIds) {
    // A table whose ids the target numbers itself (a later schema might have one).
    shop_->db().execute("CREATE TABLE NUMBERED (ID INTEGER PRIMARY KEY, NAME TEXT)");
    for (int id : {1, 2, 40}) shop_->db().execute("INSERT INTO NUMBERED (ID, NAME) VALUES (?, 'n')", {id});
    target_.execute("CREATE TABLE NUMBERED (ID SERIAL PRIMARY KEY, NAME TEXT)");

    const std::vector<TableCopy> copies = copyShopDatabase(shop_->db(), target_);
    for (const TableCopy& copy : copies) EXPECT_EQ(copy.targetRows, copy.sourceRows) << copy.table;
    EXPECT_EQ(count(target_, "ORDERHEADER"), count(shop_->db(), "ORDERHEADER"));
    // The source ids are 1, 2 and 40, so continueSequences sets the sequence to 40 and the next
    // generated id is 41.
    EXPECT_EQ(target_.query("INSERT INTO NUMBERED (NAME) VALUES ('next') RETURNING ID").field("ID").toInt64(),
              41);
}

TEST_F(ShopCopyTest, ATargetWithRowsIsRefusedAndAFailedCopyLeavesNoRow) {
    // The schema comes first so that SALESPARAMETER exists; copyShopDatabase's own initSchema then
    // finds the target already current.
    initSchema(target_);
    target_.execute("INSERT INTO SALESPARAMETER (NAME, VALUE) VALUES ('Other', 'shop')");
    EXPECT_NE(test::failureOf([&] {
                  copyShopDatabase(shop_->db(), target_);
              }).Description.find("the target already holds rows (SALESPARAMETER 1)"),
              std::string::npos);
    // With the target emptied again, the second attempt passes the occupancy check and fails in
    // the copy itself.
    target_.execute("DELETE FROM SALESPARAMETER");

    // A value the target cannot take, in a table copied late: every table stays empty.
    shop_->db().execute("UPDATE SELECTORRULE SET BISID = 'not a number'");
    EXPECT_NE(test::failureOf([&] { copyShopDatabase(shop_->db(), target_); }).Number, 0);
    // ORDERHEADER and ADDRESS sort before SELECTORRULE and are copied before the failure, so their
    // emptiness shows that the target transaction never committed.
    EXPECT_EQ(count(target_, "ORDERHEADER"), 0);
    EXPECT_EQ(count(target_, "ADDRESS"), 0);
}

}  // namespace
}  // namespace qel
