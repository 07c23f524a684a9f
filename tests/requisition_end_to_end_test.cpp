// A requisition's whole way through the qelorder command: a buying organisation (the buyer
// simulator) posts it to `qelorder serve`, the cycle exports it, the simulated backend confirms
// it, and the next cycle acknowledges it back to the buyer simulator. SQLite and PostgreSQL.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/db/connection.h"
#include "platform/net/http_client.h"
#include "tests/support/ftp_server.h"
#include "tests/support/postgres_db.h"
#include "tests/support/qelorder_process.h"
#include "tests/support/test_shop.h"

extern char** environ;

namespace qel {
namespace {

using test::DbKind;

struct Result {
    int code = -1;
    std::string output;
};

// A free loopback port, as the kernel hands one out.
int freePort() {
    return std::stoi(test::closedLoopbackPort());
}

class RequisitionEndToEndTest : public ::testing::TestWithParam<DbKind> {
protected:
    void SetUp() override {
        if (GetParam() == DbKind::Postgres) {
            QEL_SKIP_WITHOUT_POSTGRES();
            database_ = test::createFreshPgDatabase(&pgName_);
        }
    }
    void TearDown() override {
        for (const pid_t pid : background_) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (!pgName_.empty()) test::dropPgDatabase(pgName_);
    }

    std::vector<std::string> environment() {
        std::vector<std::string> variables;
        for (char** entry = environ; *entry; ++entry) {
            if (std::string(*entry).rfind("QEL_DATABASE=", 0) != 0) variables.emplace_back(*entry);
        }
        if (!database_.empty()) variables.push_back("QEL_DATABASE=" + database_);
        return variables;
    }

    // Starts qelorder (or another program of the build) in the background, its output in
    // <home>/<name>.out.
    pid_t start(const std::string& name, std::vector<std::string> arguments,
                const std::string& program = "qelorder") {
        arguments.insert(arguments.begin(), {test::qelorderProgram(program), "--home", home_.path()});
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> variables = environment();
        std::vector<char*> envp;
        for (auto& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string out = home_.path() + "/" + name + ".out";
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        background_.push_back(pid);
        return pid;
    }

    // Waits until something answers HTTP on the port.
    static bool listening(int port) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (HttpClient().get("http://127.0.0.1:" + std::to_string(port) + "/", 1).answered()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // The exit code of a background run once it ends by itself; -1 when it is still running.
    int waitForExit(pid_t pid, double seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                std::erase(background_, pid);
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return -1;
    }

    Result run(const std::string& arguments) {
        const test::ProcessResult ran =
            test::runQelorder("--home '" + home_.path() + "' " + arguments,
                              database_.empty() ? "" : "QEL_DATABASE='" + database_ + "' ");
        return {ran.code, ran.out + ran.err};
    }
    Result sim(const std::string& arguments) {
        const test::ProcessResult ran =
            test::runQelorderSim("--home '" + home_.path() + "' " + arguments,
                                 database_.empty() ? "" : "QEL_DATABASE='" + database_ + "' ");
        return {ran.code, ran.out + ran.err};
    }

    Connection& db() {
        if (!connection_.isOpen())
            connection_.open(database_.empty() ? "sqlite:" + home_.path() + "/shop.db" : database_);
        return connection_;
    }
    int status(const std::string& orderId) {
        return db()
            .query("SELECT ORDERSTATUS FROM ORDERHEADER WHERE ORDERID = ?", {orderId})
            .field("ORDERSTATUS")
            .toInt32();
    }

    test::TempDir home_;
    std::string database_;
    std::string pgName_;
    std::vector<pid_t> background_;
    Connection connection_;
};

TEST_P(RequisitionEndToEndTest, ARequisitionBecomesAnOrderAndIsAcknowledgedToTheBuyer) {
    ASSERT_EQ(run("init --sample").code, 0);
    const int servePort = freePort();
    const int buyerPort = freePort();
    const Result allowed =
        run("token allow --partner 3 http://127.0.0.1:" + std::to_string(buyerPort) + "/cobalt/");
    ASSERT_EQ(allowed.code, 0) << allowed.output;
    const pid_t buyer =
        start("buyer", {"buyer", "--port", std::to_string(buyerPort), "--count", "1"}, "qelorder-sim");
    start("serve", {"serve", "--port", std::to_string(servePort)});
    ASSERT_TRUE(listening(servePort));
    ASSERT_TRUE(listening(buyerPort));
    // The sample's own requisition order is acknowledged to the same buyer.
    db().execute("UPDATE ORDERHEADER SET ACKNOWLEDGEMENTURL = ? WHERE ORDERID = 'W1004'",
                 {"http://127.0.0.1:" + std::to_string(buyerPort) + "/cobalt/acknowledge"});

    Result result = sim("buyer --post http://127.0.0.1:" + std::to_string(servePort) +
                        "/requisitions --requisition-id REQ-E2E --ack-port " + std::to_string(buyerPort));
    ASSERT_EQ(result.code, 0) << result.output;
    const size_t at = result.output.find("\"order\": \"");
    ASSERT_NE(at, std::string::npos) << result.output;
    const std::string orderId = result.output.substr(at + 10, result.output.find('"', at + 10) - at - 10);
    EXPECT_EQ(status(orderId), 0);

    ASSERT_EQ(run("cycle").code, 0);
    EXPECT_EQ(status(orderId), 1);
    result = sim("backend --once");
    ASSERT_EQ(result.code, 0) << result.output;
    EXPECT_NE(result.output.find(orderId), std::string::npos) << result.output;
    ASSERT_EQ(run("cycle").code, 0);

    EXPECT_EQ(waitForExit(buyer, 30), 0);  // it stops after the one acknowledgement list
    EXPECT_EQ(status(orderId), 3);
    EXPECT_EQ(status("W1004"), 3);
    const std::string kept = test::readFile(home_.path() + "/buyer-sim/0001-acknowledgement.xml");
    EXPECT_NE(kept.find("<Id>REQ-E2E</Id>"), std::string::npos) << kept;
    EXPECT_NE(kept.find("<Id>REQ-7001</Id>"), std::string::npos) << kept;
}

INSTANTIATE_TEST_SUITE_P(Db, RequisitionEndToEndTest, ::testing::Values(DbKind::Sqlite, DbKind::Postgres),
                         [](const auto& param) { return test::dbKindName(param.param); });

}  // namespace
}  // namespace qel
