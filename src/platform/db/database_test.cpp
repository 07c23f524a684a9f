// The database layer on a real SQLite file and a real PostgreSQL database (skipped without
// QEL_TEST_PG): value types, placeholders, prepared commands, transactions, error recording,
// the session pool.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/db/connection.h"
#include "platform/db/db_pool.h"
#include "platform/failure.h"
#include "platform/db/postgres_session.h"
#include "tests/support/postgres_db.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

using test::DbKind;

class DatabaseTest : public ::testing::TestWithParam<DbKind> {
protected:
    void SetUp() override {
        if (GetParam() == DbKind::Postgres) {
            QEL_SKIP_WITHOUT_POSTGRES();
            uri_ = test::createFreshPgDatabase(&pgName_);
        } else {
            uri_ = "sqlite:" + scratch_.path() + "/shop.db";
        }
        db_.open(uri_);
        db_.executeScript(
            "CREATE TABLE item (id INTEGER PRIMARY KEY, big BIGINT, name VARCHAR(100),"
            " amount DOUBLE PRECISION, created TIMESTAMP)");
    }

    void TearDown() override {
        db_.close();
        if (!pgName_.empty()) test::dropPgDatabase(pgName_);
    }

    int64_t countItems(Connection& connection) {
        return connection.query("SELECT COUNT(*) AS n FROM item").field("n").toInt64();
    }

    // Marks the session of `connection`: temporary tables live as long as their session.
    static void markSession(Connection& connection) {
        connection.executeScript("CREATE TEMP TABLE session_marker (x INTEGER)");
    }
    static bool isMarkedSession(Connection& connection) {
        return runGuarded([&] { connection.query("SELECT x FROM session_marker"); },
                          [](const ErrorState&) {});
    }

    std::string uri_;
    std::string pgName_;
    test::TempDir scratch_;
    Connection db_;
};

TEST_P(DatabaseTest, ValuesRoundTripWithTheirTypes) {
    const DateTime late{2024, 1, 1, 10, 0, 0};
    db_.execute("INSERT INTO item (id, big, name, amount, created) VALUES (?, ?, ?, ?, ?)",
                {1, 1LL << 40, "O'Neill's \"Café\" ☕ ?", 0.1 + 0.2, late});
    db_.execute("INSERT INTO item (id, big, name, amount, created) VALUES (?, ?, ?, ?, ?)",
                {2, true, Variant::null(), Variant(), DateTime{2023, 12, 31, 23, 59, 59}});

    Recordset rows = db_.query("SELECT id, big, name, amount, created FROM item ORDER BY id");
    ASSERT_EQ(rows.recordCount(), 2u);
    EXPECT_EQ(rows.field("ID"), Variant(1));
    EXPECT_EQ(rows.field("big"), Variant(1LL << 40));
    EXPECT_EQ(rows.field("name"), Variant("O'Neill's \"Café\" ☕ ?"));
    EXPECT_EQ(rows.field("amount"), Variant(0.1 + 0.2));  // every digit survives the trip
    EXPECT_EQ(rows.field("created"), Variant(late));
    rows.moveNext();
    EXPECT_EQ(rows.field("big"), Variant(1));  // Boolean true is stored as 1
    EXPECT_TRUE(rows.field("name").isNull());
    EXPECT_TRUE(rows.field("amount").isNull());  // Empty is stored as NULL

    // Date-times are stored so that MAX() picks the latest in time, and come back as dates.
    EXPECT_EQ(db_.query("SELECT MAX(created) AS latest FROM item").field("latest"), Variant(late));
    EXPECT_EQ(db_.query("SELECT name FROM item WHERE name = ?", {"O'Neill's \"Café\" ☕ ?"}).recordCount(),
              1u);
}

TEST_P(DatabaseTest, QuestionMarksInsideLiteralsAreNotParameters) {
    db_.execute("INSERT INTO item (id, name) VALUES (?, 'why? it''s ?')", {7});
    Recordset rows =
        db_.query("SELECT id, 'what?' AS q FROM item WHERE name = 'why? it''s ?' AND id = ?", {7});
    ASSERT_EQ(rows.recordCount(), 1u);
    EXPECT_EQ(rows.field("q"), Variant("what?"));
}

TEST_P(DatabaseTest, TextWithoutParametersMayCreateATableAndFillIt) {
    db_.execute("CREATE TABLE note (x INTEGER); INSERT INTO note VALUES (1); INSERT INTO note VALUES (2);");
    EXPECT_EQ(db_.query("SELECT SUM(x) AS total FROM note").field("total").toInt64(), 3);
}

TEST_P(DatabaseTest, PreparedCommandRunsAgainWithNewValues) {
    Command insert = db_.prepare("INSERT INTO item (id, name) VALUES (?, ?)");
    for (int id = 1; id <= 3; ++id) EXPECT_EQ(insert.execute({id, "n" + std::to_string(id)}), 1);
    Command select = db_.prepare("SELECT name FROM item WHERE id = ?");
    EXPECT_EQ(select.query({2}).field("name"), Variant("n2"));
    EXPECT_EQ(select.query({3}).field("name"), Variant("n3"));
    EXPECT_TRUE(select.query({9}).isEmpty());
    EXPECT_EQ(db_.execute("UPDATE item SET name = ? WHERE id > ?", {"x", 1}), 2);

    // Wrong number of values, and a command whose connection has closed, fail cleanly.
    EXPECT_THROW(select.query({}), DatabaseError);
    db_.close();
    EXPECT_THROW(select.query({1}), DatabaseError);
}

// Statement texts are kept compiled per session: one whose table gained a column since must
// still return every column.
TEST_P(DatabaseTest, KeptStatementsFollowAChangedTable) {
    db_.execute("INSERT INTO item (id, name) VALUES (?, ?)", {1, "first"});
    const char* select = "SELECT * FROM item WHERE id = ?";
    EXPECT_FALSE(db_.query(select, {1}).hasField("colour"));
    db_.executeScript("ALTER TABLE item ADD COLUMN colour VARCHAR(10)");
    db_.execute("UPDATE item SET colour = ? WHERE id = ?", {"red", 1});
    Recordset row = db_.query(select, {1});
    ASSERT_TRUE(row.hasField("colour"));
    EXPECT_EQ(row.field("colour").toText(), "red");
    EXPECT_EQ(row.field("name").toText(), "first");
}

// Many different texts (more than the cache keeps) all still run right, and the same text run
// again on the same session is prepared once.
TEST_P(DatabaseTest, ManyStatementTextsRunAndTheSameTextIsPreparedOnce) {
    for (int i = 0; i < 300; ++i) {
        db_.execute("INSERT INTO item (id, big) VALUES (?, ?" + std::string(i % 2 ? "+0" : "") + ")" +
                        std::string(static_cast<size_t>(i), ' '),
                    {i, i});
    }
    EXPECT_EQ(countItems(db_), 300);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(db_.query("SELECT big FROM item WHERE id = ?", {7}).field("big").toInt64(), 7);
    if (GetParam() != DbKind::Postgres) return;
    EXPECT_EQ(db_.query("SELECT COUNT(*) AS n FROM pg_prepared_statements WHERE statement = ?",
                        {"SELECT big FROM item WHERE id = $1"})
                  .field("n")
                  .toInt64(),
              1);
    EXPECT_LE(db_.query("SELECT COUNT(*) AS n FROM pg_prepared_statements", {}).field("n").toInt64(), 260);
}

TEST_P(DatabaseTest, TransactionsCommitOrRollBack) {
    {
        Transaction transaction(db_);
        db_.execute("INSERT INTO item (id) VALUES (?)", {1});
        transaction.commit();
    }
    {
        Transaction transaction(db_);
        db_.execute("INSERT INTO item (id) VALUES (?)", {2});
    }
    EXPECT_FALSE(db_.inTransaction());
    EXPECT_EQ(countItems(db_), 1);

    // Closing with a transaction open rolls it back; the pooled session is clean again.
    db_.beginTrans();
    db_.execute("INSERT INTO item (id) VALUES (?)", {3});
    db_.close();
    db_.open(uri_);
    EXPECT_EQ(countItems(db_), 1);
    db_.beginTrans();
    EXPECT_THROW(db_.beginTrans(), DatabaseError);
    db_.rollbackTrans();
    EXPECT_THROW(db_.commitTrans(), DatabaseError);
}

TEST_P(DatabaseTest, GenericPlansLastOnlyForTheirTransaction) {
    EXPECT_THROW(db_.preferGenericPlans(), DatabaseError);
    const auto planMode = [&] { return db_.query("SHOW plan_cache_mode").field("plan_cache_mode").toText(); };
    for (int i = 1; i <= 300; ++i) db_.execute("INSERT INTO item (id) VALUES (?)", {i});
    {
        Transaction transaction(db_);
        db_.preferGenericPlans();
        if (GetParam() == DbKind::Postgres) {
            EXPECT_EQ(planMode(), "force_generic_plan");
        }
        // A list of ids reads the same rows on either plan.
        std::vector<Variant> ids;
        for (int i = 1; i <= 200; ++i) ids.emplace_back(i);
        std::string marks = "?";
        for (size_t i = 1; i < ids.size(); ++i) marks += ", ?";
        EXPECT_EQ(db_.query("SELECT COUNT(*) AS n FROM item WHERE id IN (" + marks + ")", ids).field("n").toInt64(),
                  200);
        transaction.commit();
    }
    // The pooled session goes back to its own planning.
    if (GetParam() == DbKind::Postgres) {
        EXPECT_EQ(planMode(), "auto");
    }
}

TEST_P(DatabaseTest, ErrorsAreRecordedAndTranslatedIntoFailures) {
    ErrorState caught;
    const bool finished = runGuarded([&] { db_.execute("INSERT INTO nosuch (id) VALUES (?)", {1}); },
                                     [&](const ErrorState& state) { caught = state; });
    EXPECT_FALSE(finished);
    EXPECT_EQ(caught.Number, errnum::DbStatementError);
    EXPECT_NE(caught.Description.find("nosuch"), std::string::npos) << caught.Description;
    ASSERT_EQ(db_.errors().size(), 1u);
    EXPECT_EQ(db_.errors()[0].description, caught.Description);
    EXPECT_NE(db_.errors()[0].nativeError, 0);

    EXPECT_THROW(db_.query("SELEC 1"), DatabaseError);
    EXPECT_EQ(db_.errors().size(), 2u);
    EXPECT_EQ(countItems(db_), 0);  // the connection goes on working
}

TEST_P(DatabaseTest, CommitOfATransactionWithAFailedStatementIsNoSuccess) {
    // PostgreSQL spoils the whole transaction on the first failed statement and answers the
    // COMMIT with a rollback; SQLite keeps the statements that worked.
    db_.beginTrans();
    db_.execute("INSERT INTO item (id) VALUES (?)", {1});
    EXPECT_THROW(db_.execute("INSERT INTO item (id) VALUES (?)", {1}), DatabaseError);
    if (GetParam() == DbKind::Postgres) {
        EXPECT_THROW(db_.commitTrans(), DatabaseError);
        EXPECT_EQ(countItems(db_), 0);
    } else {
        db_.commitTrans();
        EXPECT_EQ(countItems(db_), 1);
    }
    EXPECT_FALSE(db_.inTransaction());
}

TEST_P(DatabaseTest, PoolGivesTheSameSessionBackAndDropsUnusableOnes) {
    markSession(db_);
    db_.close();
    db_.open(uri_);
    EXPECT_TRUE(isMarkedSession(db_));

    // Two connections at once get two sessions.
    Connection second;
    second.open(uri_);
    EXPECT_FALSE(isMarkedSession(second));
    second.close();

    // A session handed back in the middle of a transaction is not pooled.
    auto session = DbPool::instance().borrow(uri_);
    session->begin();
    session->executeScript("CREATE TEMP TABLE open_marker (x INTEGER)");
    DbPool::instance().giveBack(uri_, std::move(session));
    Connection third;
    third.open(uri_);
    EXPECT_FALSE(runGuarded([&] { third.query("SELECT x FROM open_marker"); }, [](const ErrorState&) {}));
}

TEST_P(DatabaseTest, PoolDropsASessionTheServerEnded) {
    if (GetParam() != DbKind::Postgres) GTEST_SKIP() << "only a server ends sessions";
    Connection killer;
    killer.open(uri_);
    markSession(db_);
    const int64_t pid = db_.query("SELECT pg_backend_pid() AS pid").field("pid").toInt64();
    db_.close();
    killer.query("SELECT pg_terminate_backend(?::int)", {pid});
    // Wait until the server process is gone, so that its farewell has reached the socket.
    while (killer.query("SELECT COUNT(*) AS n FROM pg_stat_activity WHERE pid = ?::int", {pid})
               .field("n")
               .toInt64() > 0) {
    }
    db_.open(uri_);
    EXPECT_FALSE(isMarkedSession(db_));
    EXPECT_EQ(countItems(db_), 0);
}

INSTANTIATE_TEST_SUITE_P(Db, DatabaseTest, ::testing::Values(DbKind::Sqlite, DbKind::Postgres),
                         [](const auto& p) { return p.param == DbKind::Sqlite ? "Sqlite" : "Postgres"; });

TEST(OpenSession, UnknownConnectionStringsFailWithoutShowingPasswords) {
    const std::string cases[] = {"mysql://shop:s3cr3t@db.example/shop",
                                 "Provider=SQLOLEDB;User ID=sa;Password=s3cr3t;",
                                 "odbc:DSN=shop;PWD = s3cr3t", ""};
    for (const std::string& text : cases) {
        ErrorState caught;
        runGuarded([&] { openSession(text); }, [&](const ErrorState& state) { caught = state; });
        EXPECT_EQ(caught.Number, errnum::Unspecified) << text;
        EXPECT_EQ(caught.Description.rfind("Unknown connection string: ", 0), 0u) << caught.Description;
        EXPECT_EQ(caught.Description.find("s3cr3t"), std::string::npos) << caught.Description;
    }
}

TEST(OpenSession, SqliteFilesThatCannotServeFailAsAnOpen) {
    const test::TempDir scratch;
    const std::string& dir = scratch.path();
    const std::string notADatabase = dir + "/notes.txt";
    std::FILE* file = std::fopen(notADatabase.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("this is not a database file, but long enough to have a header of some sort\n", file);
    std::fclose(file);
    for (const std::string& path : {notADatabase, dir + "/missing/shop.db", std::string()}) {
        ErrorState caught;
        runGuarded([&] { openSession("sqlite:" + path); }, [&](const ErrorState& state) { caught = state; });
        EXPECT_EQ(caught.Number, errnum::Unspecified) << path;
        EXPECT_NE(caught.Description.find("SQLite"), std::string::npos) << caught.Description;
    }
}

TEST(OpenSession, RefusedPostgresConnectionKeepsThePasswordOut) {
    // Port 1 on loopback refuses at once.
    ErrorState caught;
    runGuarded([&] { openSession("postgresql://shop:s3cr3t@127.0.0.1:1/shop?password=s3cr3t"); },
               [&](const ErrorState& state) { caught = state; });
    EXPECT_EQ(caught.Number, errnum::Unspecified);
    EXPECT_FALSE(caught.Description.empty());
    EXPECT_EQ(caught.Description.find("s3cr3t"), std::string::npos) << caught.Description;
}

TEST(PostgresPlaceholders, OnlyBareQuestionMarksBecomeNumbered) {
    struct Case {
        const char* sql;
        const char* expected;
        int count;
    };
    const Case cases[] = {
        {"SELECT ? , ?", "SELECT $1 , $2", 2},
        {"WHERE a = 'it''s?' AND b = ?", "WHERE a = 'it''s?' AND b = $1", 1},
        {"SELECT \"odd?name\" FROM t WHERE x = ?", "SELECT \"odd?name\" FROM t WHERE x = $1", 1},
        {"SELECT ? -- why?\n, ? /* and? */", "SELECT $1 -- why?\n, $2 /* and? */", 2},
        {"SELECT 'unclosed ?", "SELECT 'unclosed ?", 0},
    };
    for (const Case& c : cases) {
        const PostgresStatementText text = toPostgresPlaceholders(c.sql);
        EXPECT_EQ(text.sql, c.expected);
        EXPECT_EQ(text.parameterCount, c.count) << c.sql;
    }
}

}  // namespace
}  // namespace qel
