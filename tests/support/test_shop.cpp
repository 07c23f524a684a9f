#include "tests/support/test_shop.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "app/register_all.h"
#include "host/home.h"
#include "host/shop_setup.h"
#include "sim/gateway/register.h"
#include "tests/support/postgres_db.h"

namespace qel::test {
namespace {

namespace fs = std::filesystem;

}  // namespace

std::string dbKindName(DbKind kind) {
    return kind == DbKind::Postgres ? "Postgres" : "Sqlite";
}

bool postgresAvailable() {
    const std::string missing = postgresMissing();
    if (missing.empty()) return true;
    if (postgresRequired()) ADD_FAILURE() << missing << ", but QEL_REQUIRE_PG=1";
    return false;
}


TestShop::TestShop(DbKind kind, bool sampleData) : kind_(kind), home_(makeScratchFolder()) {
    // A database named in the developer's environment must not take the place of the test's.
    ::unsetenv("QEL_DATABASE");
    connectionString_ =
        kind == DbKind::Postgres ? createFreshPgDatabase(&pgDatabase_) : defaultConnectionString(home_);
    createShopHome(home_, connectionString_);
    connection_.open(connectionString_);
    initSchema(connection_);
    if (sampleData) loadSampleData(connection_, home_);
    setHomeFolder(home_);
    registerAllComponents();
    // The in-process gateway of the host "simulator", for the tests of the library that run in this
    // process and name it (qelorder holds none: the tests of the command use SimServers).
    registerGatewaySimulator();
}

TestShop::~TestShop() {
    simulators_.reset();
    connection_.close();
    setHomeFolder("");
    if (!pgDatabase_.empty()) dropPgDatabase(pgDatabase_);
    std::error_code ignored;
    fs::remove_all(home_, ignored);
}

SimServers& TestShop::startSimulators() {
    if (!simulators_) {
        simulators_ = std::make_unique<SimServers>(home_);
        simulators_->pointShopAt(db());
    }
    return *simulators_;
}

Connection& TestShop::db() {
    if (!connection_.isOpen()) connection_.open(connectionString_);
    return connection_;
}

std::vector<nlohmann::json> TestShop::logEntries() const {
    std::vector<nlohmann::json> entries;
    std::ifstream in(home_ + "/log/qelorder.log", std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) entries.push_back(nlohmann::json::parse(line));
    }
    return entries;
}

void TestShop::clearLog() const {
    std::error_code ignored;
    fs::remove(home_ + "/log/qelorder.log", ignored);
    fs::remove_all(home_ + "/log/orders", ignored);  // the log's order index goes with it
}

void ShopTest::SetUp() {
    if (GetParam() == DbKind::Postgres) {
        QEL_SKIP_WITHOUT_POSTGRES();
    }
    shop_ = std::make_unique<TestShop>(GetParam(), wantsSampleData());
}

void ShopTest::TearDown() {
    shop_.reset();
}

}  // namespace qel::test
