// A requisition's whole way through the qelorder command: a buying organisation (the buyer
// simulator) posts it to `qelorder serve`, the cycle exports it, the simulated backend confirms
// it, and the next cycle acknowledges it back to the buyer simulator. SQLite and PostgreSQL.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/db/connection.h"
#include "platform/net/http_client.h"
#include "tests/support/ftp_server.h"
#include "tests/support/postgres_db.h"
#include "tests/support/qelorder_process.h"
#include "tests/support/sim_servers.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

using test::DbKind;

// Exit code and joined stdout/stderr of one command run to its end; code starts at -1 until a run
// fills it.
struct Result {
    int code = -1;
    std::string output;
};

// A free loopback port, as the kernel hands one out.
int freePort() {
    // The helper hands the port back as text, so it is parsed here; text that is not a number
    // makes std::stoi throw, which fails the test.
    return std::stoi(test::closedLoopbackPort());
}

class RequisitionEndToEndTest : public ::testing::TestWithParam<DbKind> {
protected:
    void SetUp() override {
        // Only the PostgreSQL instance needs setup. It skips when no server is available;
        // otherwise it creates a fresh database and keeps its name in pgName_ for TearDown. The
        // SQLite instance leaves database_ empty, which every helper below reads as "the home's
        // shop.db".
        if (GetParam() == DbKind::Postgres) {
            QEL_SKIP_WITHOUT_POSTGRES();
            database_ = test::createFreshPgDatabase(&pgName_);
        }
    }
    void TearDown() override {
        // Background processes are stopped and waited for before the PostgreSQL database is
        // dropped, so none of them is still running against it.
        for (auto& process : background_) {
            process->signal(SIGTERM);
            process->wait();
        }
        if (!pgName_.empty()) test::dropPgDatabase(pgName_);
    }

    // Starts qelorder (or another program of the build) in the background, its output in
    // <home>/<name>.out.
    test::BackgroundProcess& start(const std::string& name, const std::vector<std::string>& arguments,
                                   const std::string& program = "qelorder") {
        // QEL_DATABASE is cleared from the inherited environment and set again only for
        // PostgreSQL, so a SQLite run never follows a database named by the caller's environment.
        test::StartOptions options = test::StartOptions().unset("QEL_DATABASE").output(home_.path() + "/" + name + ".out");
        if (!database_.empty()) options.set("QEL_DATABASE=" + database_);
        background_.push_back(std::make_unique<test::BackgroundProcess>(
            test::qelorderCommand(home_.path(), arguments, program), options));
        // A failed start is recorded as a failure but does not stop the test; the reference is
        // returned either way.
        EXPECT_TRUE(background_.back()->started());
        return *background_.back();
    }

    // Waits until something answers HTTP on the port.
    static bool listening(int port) {
        // Up to 100 tries 100 ms apart, so about ten seconds at most. Any HTTP answer counts,
        // whatever its status, since the path "/" need not exist.
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (HttpClient().get("http://127.0.0.1:" + std::to_string(port) + "/", 1).answered()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // Runs qelorder to its end with this test's home. For PostgreSQL, the database goes in as a
    // QEL_DATABASE prefix on the command.
    Result run(const std::string& arguments) {
        const test::ProcessResult ran =
            test::runQelorder("--home '" + home_.path() + "' " + arguments,
                              database_.empty() ? "" : "QEL_DATABASE='" + database_ + "' ");
        return {ran.code, ran.out + ran.err};
    }
    // Works like run, but for the simulator command qelorder-sim.
    Result sim(const std::string& arguments) {
        const test::ProcessResult ran =
            test::runQelorderSim("--home '" + home_.path() + "' " + arguments,
                                 database_.empty() ? "" : "QEL_DATABASE='" + database_ + "' ");
        return {ran.code, ran.out + ran.err};
    }

    // Opens on first use, against the same store the commands use. Opening lazily matters because
    // shop.db exists only after init has run.
    Connection& db() {
        if (!connection_.isOpen())
            connection_.open(database_.empty() ? "sqlite:" + home_.path() + "/shop.db" : database_);
        return connection_;
    }
    // The test expects 0 right after the post, 1 after the exporting cycle and 3 after the
    // acknowledging cycle.
    int status(const std::string& orderId) {
        return db()
            .query("SELECT ORDERSTATUS FROM ORDERHEADER WHERE ORDERID = ?", {orderId})
            .field("ORDERSTATUS")
            .toInt32();
    }

    test::TempDir home_;
    std::string database_;
    std::string pgName_;
    std::vector<std::unique_ptr<test::BackgroundProcess>> background_;
    Connection connection_;
};

TEST_P(RequisitionEndToEndTest, ARequisitionBecomesAnOrderAndIsAcknowledgedToTheBuyer) {
    // The sample's ERP and card gateway, which the cycle asks (allocation).
    test::SimServers sims(home_.path(), test::onDatabase(database_));
    ASSERT_EQ(run("init --sample " + sims.sampleAddresses()).code, 0);
    // Both ports are picked before anything starts, because the token, the buyer, serve and the
    // acknowledgement URL all name them.
    const int servePort = freePort();
    const int buyerPort = freePort();
    const Result allowed =
        run("token allow --partner 3 http://127.0.0.1:" + std::to_string(buyerPort) + "/cobalt/");
    ASSERT_EQ(allowed.code, 0) << allowed.output;
    test::BackgroundProcess& buyer =
        start("buyer", {"buyer", "--port", std::to_string(buyerPort), "--count", "1"}, "qelorder-sim");
    start("serve", {"serve", "--port", std::to_string(servePort)});
    // Both servers must answer before the requisition is posted, or the post or the
    // acknowledgement could meet a closed port.
    ASSERT_TRUE(listening(servePort));
    ASSERT_TRUE(listening(buyerPort));
    // The sample's own requisition order is acknowledged to the same buyer.
    db().execute("UPDATE ORDERHEADER SET ACKNOWLEDGEMENTURL = ? WHERE ORDERID = 'W1004'",
                 {"http://127.0.0.1:" + std::to_string(buyerPort) + "/cobalt/acknowledge"});

    // The buyer simulator posts REQ-E2E to serve and names its own port for the acknowledgement.
    Result result = sim("buyer --post http://127.0.0.1:" + std::to_string(servePort) +
                        "/requisitions --requisition-id REQ-E2E --ack-port " + std::to_string(buyerPort));
    ASSERT_EQ(result.code, 0) << result.output;
    // The id follows the text `"order": "`, which is 10 characters long. For example, `"order":
    // "X1"` yields X1, read up to the next quote.
    const size_t at = result.output.find("\"order\": \"");
    ASSERT_NE(at, std::string::npos) << result.output;
    const std::string orderId = result.output.substr(at + 10, result.output.find('"', at + 10) - at - 10);
    EXPECT_EQ(status(orderId), 0);

    // The first cycle exports the new order, moving its status from 0 to 1.
    const Result first = run("cycle");
    ASSERT_EQ(first.code, 0) << first.output;
    EXPECT_EQ(status(orderId), 1);
    // The backend simulator confirms the exported orders once, and its output must name this
    // order.
    result = sim("backend --once");
    ASSERT_EQ(result.code, 0) << result.output;
    EXPECT_NE(result.output.find(orderId), std::string::npos) << result.output;
    // The second cycle reads the confirmation and sends the acknowledgement list to the buyer.
    const Result second = run("cycle");
    ASSERT_EQ(second.code, 0) << second.output;

    EXPECT_EQ(buyer.waitFor(30), 0);  // it stops after the one acknowledgement list
    // Both orders reach 3. The single kept list holds both requisition ids, REQ-E2E and the one of
    // the sample's W1004, so the two were acknowledged together.
    EXPECT_EQ(status(orderId), 3);
    EXPECT_EQ(status("W1004"), 3);
    const std::string kept = test::readFile(home_.path() + "/buyer-sim/0001-acknowledgement.xml");
    EXPECT_NE(kept.find("<Id>REQ-E2E</Id>"), std::string::npos) << kept;
    EXPECT_NE(kept.find("<Id>REQ-7001</Id>"), std::string::npos) << kept;
}

// Each test runs once per database kind, and the test name's suffix comes from dbKindName.
INSTANTIATE_TEST_SUITE_P(Db, RequisitionEndToEndTest, ::testing::Values(DbKind::Sqlite, DbKind::Postgres),
                         [](const auto& param) { return test::dbKindName(param.param); });

}  // namespace
}  // namespace qel
