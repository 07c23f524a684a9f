// The qelorder command line as an operator meets it: versions, unknown commands, options before
// or after the command, bad values; each with its exit code and the first line on stderr.
#include "cli/command_line.h"

#include <gtest/gtest.h>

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

TEST(CommandLineTest, ClosestNameFindsTyposAndPrefixes) {
    const std::vector<std::string> names = {"init", "cycle", "status", "export", "confirm", "backend-sim"};
    EXPECT_EQ(cli::closestName("stauts", names), "status");
    EXPECT_EQ(cli::closestName("conf", names), "confirm");
    EXPECT_EQ(cli::closestName("backend", names), "backend-sim");
    EXPECT_EQ(cli::closestName("zzzzzz", names), "");
}

}  // namespace
}  // namespace qel
