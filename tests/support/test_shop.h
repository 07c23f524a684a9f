// Test fixtures for a whole shop: a temporary home folder with its configuration files, a fresh
// database (SQLite file, or a new database on the test PostgreSQL server) with the schema and,
// when asked, the sample data, and every component registered.
//
// PostgreSQL: the server's URI comes from QEL_TEST_PG (scripts/start-test-postgres.sh prints
// it; .ci/run and scripts/test.sh export it). Without it, Postgres-parameterised tests skip
// (or fail, under QEL_REQUIRE_PG=1: see postgres_db.h).
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/db/connection.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/sim_servers.h"

namespace qel::test {

enum class DbKind { Sqlite, Postgres };
std::string dbKindName(DbKind kind);  // "Sqlite" / "Postgres", for test names
// QEL_TEST_PG names a server. When it does not and QEL_REQUIRE_PG=1, the calling test fails as
// well (QEL_SKIP_WITHOUT_POSTGRES in postgres_db.h is the way to skip a whole test).
bool postgresAvailable();

class TestShop {
public:
    explicit TestShop(DbKind kind = DbKind::Sqlite, bool sampleData = false);
    ~TestShop();
    TestShop(const TestShop&) = delete;
    TestShop& operator=(const TestShop&) = delete;

    const std::string& home() const { return home_; }
    const std::string& connectionString() const { return connectionString_; }
    // An open connection on the shop database, for arranging rows and checking results.
    Connection& db();

    // The shop's ERP and card gateway played by qelorder-sim (sim_servers.h), started on the
    // first call and stopped with the shop; the shop's sales parameters point at them.
    SimServers& startSimulators();

    // The host log, one parsed JSON object per entry (keys: time, severity, source, text).
    std::vector<nlohmann::json> logEntries() const;
    void clearLog() const;

private:
    DbKind kind_;
    std::string home_;
    std::string connectionString_;
    std::string pgDatabase_;
    Connection connection_;
    std::unique_ptr<SimServers> simulators_;
};

// Base for tests that run once on SQLite and once on PostgreSQL:
//   class MyTest : public qel::test::ShopTest {};
//   TEST_P(MyTest, ...) { shop().db().execute(...); }
//   INSTANTIATE_SHOP_TEST(MyTest);
class ShopTest : public ::testing::TestWithParam<DbKind> {
protected:
    void SetUp() override;
    void TearDown() override;
    TestShop& shop() { return *shop_; }
    // True when SetUp made no shop (the PostgreSQL case without a server): a derived SetUp
    // returns at once then.
    bool shopMissing() const { return shop_ == nullptr; }
    virtual bool wantsSampleData() const { return false; }

private:
    std::unique_ptr<TestShop> shop_;
};

#define INSTANTIATE_SHOP_TEST(Suite)                                                          \
    INSTANTIATE_TEST_SUITE_P(Db, Suite,                                                       \
                             ::testing::Values(::qel::test::DbKind::Sqlite,                  \
                                               ::qel::test::DbKind::Postgres),               \
                             [](const auto& shopParam) { return ::qel::test::dbKindName(shopParam.param); })

}  // namespace qel::test
