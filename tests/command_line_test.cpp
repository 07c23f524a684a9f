// The qelorder command line as an operator meets it: versions, unknown commands, options before
// or after the command, bad values; each with its exit code and the first line on stderr.
#include "cli/command_line.h"
#include "cli/help_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/db/run_lease.h"
#include "tests/support/qelorder_process.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

TEST(CommandLineTest, UsageErrorsExitTwoWithOnePlainLine) {
    test::TempDir home;
    struct Case {
        std::string arguments;
        int code;
        std::string out;           // start of stdout
        std::string firstErrLine;  // start of the first stderr line
    };
    const Case cases[] = {
        {"--version", 0, "qelorder ", ""},
        {"version", 0, "qelorder ", ""},
        {"expotr", 2, "", "qelorder: unknown command 'expotr'; did you mean 'export'?"},
        {"frobnicate", 2, "", "qelorder: unknown command 'frobnicate' (qelorder --help lists the commands)"},
        {"", 2, "", ""},
        {"log --tail -3", 2, "", "qelorder: --tail: must be a positive number"},
        {"log --tail abc", 2, "", "qelorder: "},
        {"cycle --wait -1", 2, "", "qelorder: --wait: must be zero or a positive number"},
        // Parse errors name the option and suggest the closest one.
        {"--bogus", 2, "", "qelorder: unknown option '--bogus' (qelorder --help lists the options)"},
        {"cycle --evry 5m", 2, "",
         "qelorder: unknown option '--evry' of 'cycle'; did you mean '--every'? (qelorder cycle --help "
         "lists"},
        {"log --tial 5", 2, "", "qelorder: unknown option '--tial' of 'log'; did you mean '--tail'?"},
        {"export --bisid abc", 2, "", "qelorder: --bisid: 'abc' is not a number"},
        {"ftp put --servr x a b", 2, "",
         "qelorder: unknown option '--servr' of 'ftp put'; did you mean '--server'?"},
        {"status extra", 2, "", "qelorder: unexpected argument 'extra' of 'status'"},
        // Commands without JSON refuse --json instead of printing text.
        {"--json init", 2, "", "qelorder init: --json is not offered by this command"},
        {"ftp check --json", 2, "", "qelorder ftp: --json is not offered by this command"},
        // Global options work after the command too.
        {"log --home '" + home.path() + "' -v --tail 5", 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const test::ProcessResult result = test::runQelorder(c.arguments);
        EXPECT_EQ(result.code, c.code) << result.err;
        EXPECT_EQ(result.out.rfind(c.out, 0), 0u) << result.out;
        EXPECT_EQ(result.firstErrorLine().rfind(c.firstErrLine, 0), 0u) << result.err;
    }
    // No command at all: the usage, then the reason on the last line.
    EXPECT_NE(test::runQelorder("").err.find("qelorder: a command is required"), std::string::npos);
}

// The commands that take the shop-wide lease wait for it, then give up with 75 and name the
// holder; those that claim their orders run beside the holder. The exit-code table of
// docs/operations.md names exactly these two lists.
TEST(CommandLineTest, LeaseTakersExit75AndClaimersRunBesideTheHolder) {
    test::TestShop shop;
    test::TempDir target;
    LeaseHolder heldBy;
    auto lease = RunLease::acquire(shop.connectionString(), 0, heldBy);
    ASSERT_TRUE(lease.has_value());
    const std::map<std::string, std::string> arguments = {
        {"export", " --bisid 1"}, {"confirm", " --bisid 1"}, {"migrate", " --to 'sqlite:" + target.path() + "/copy.db'"}};
    for (const std::string& command : cli::leaseTakingCommands()) {
        SCOPED_TRACE(command);
        const auto extra = arguments.find(command);
        const test::ProcessResult result = test::runQelorder(
            "--home '" + shop.home() + "' " + command + (extra == arguments.end() ? "" : extra->second) + " --wait 0.2");
        EXPECT_EQ(result.code, 75) << result.err;
        EXPECT_EQ(result.firstErrorLine().rfind("qelorder " + command + ": another run holds the shop since ", 0), 0u)
            << result.err;
        EXPECT_NE(result.err.find("(pid " + std::to_string(::getpid()) + " on "), std::string::npos) << result.err;
    }
    for (const std::string& command : cli::orderClaimingCommands()) {
        SCOPED_TRACE(command);
        const test::ProcessResult result = test::runQelorder("--home '" + shop.home() + "' " + command);
        EXPECT_NE(result.code, 75) << result.err;
        EXPECT_EQ(result.err.find("another run holds the shop"), std::string::npos) << result.err;
    }
    lease->release();
    EXPECT_NE(test::runQelorder("--home '" + shop.home() + "' cycle").code, 75);

    std::ifstream guide(std::string(QEL_SOURCE_DIR) + "/docs/operations.md");
    std::string row;
    for (std::string line; std::getline(guide, line);)
        if (line.rfind("| 75 |", 0) == 0) row = line;
    ASSERT_FALSE(row.empty()) << "docs/operations.md has no row for exit code 75";
    const size_t split = row.find("take the shop-wide lease");
    ASSERT_NE(split, std::string::npos) << row;
    auto quoted = [](const std::string& text) {
        std::vector<std::string> names;
        for (size_t open = text.find('`'); open != std::string::npos; open = text.find('`', open + 1)) {
            const size_t close = text.find('`', open + 1);
            if (close == std::string::npos) break;
            const std::string name = text.substr(open + 1, close - open - 1);
            if (name.rfind("--", 0) != 0) names.push_back(name);
            open = close;
        }
        return names;
    };
    EXPECT_EQ(quoted(row.substr(0, split)), cli::leaseTakingCommands()) << row;
    EXPECT_EQ(quoted(row.substr(split)), cli::orderClaimingCommands()) << row;
    EXPECT_NE(test::runQelorder("--help").out.find("Exit status 75: " + cli::leaseExitText()), std::string::npos);
}

TEST(CommandLineTest, ClosestNameFindsTyposAndPrefixes) {
    const std::vector<std::string> names = {"init", "cycle", "status", "export", "confirm", "backend-status"};
    EXPECT_EQ(cli::closestName("stauts", names), "status");
    EXPECT_EQ(cli::closestName("conf", names), "confirm");
    EXPECT_EQ(cli::closestName("backend", names), "backend-status");
    EXPECT_EQ(cli::closestName("zzzzzz", names), "");
}

}  // namespace
}  // namespace qel
