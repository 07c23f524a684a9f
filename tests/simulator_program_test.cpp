// The simulators are a program of their own: qelorder lists and runs none of them, and
// qelorder-sim answers its own usage errors.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/qelorder_process.h"

namespace qel {
namespace {

// qelorder's own help names no simulator, and each simulator command, given arguments it would
// accept under qelorder-sim, is refused by qelorder as an unknown command with exit code 2, the
// code these tests expect for a usage error.
TEST(SimulatorProgramTest, QelorderHoldsNoSimulatorCommand) {
    const test::ProcessResult help = test::runQelorder("--help");
    ASSERT_EQ(help.code, 0) << help.err;
    // The bare "-sim" catches any simulator-like name in the help, not only the three listed.
    for (const char* gone : {"backend-sim", "gateway-sim", "buyer-sim", "-sim"})
        EXPECT_EQ(help.out.find(gone), std::string::npos) << gone << " in\n" << help.out;
    for (const char* command : {"backend-sim --once", "gateway-sim --port 0", "buyer-sim --save x.xml"}) {
        const test::ProcessResult result = test::runQelorder(command);
        EXPECT_EQ(result.code, 2) << command;
        // rfind(prefix, 0) == 0 holds only when the first error line starts with the prefix, so
        // the quoted command name may follow in any form.
        EXPECT_EQ(result.firstErrorLine().rfind("qelorder: unknown command '", 0), 0u) << result.err;
    }
}

// qelorder-sim answers bad use itself: each case exits 2 and its stderr begins, from the program's
// name on, with the message given.
TEST(SimulatorProgramTest, QelorderSimListsItsSimulatorsAndRefusesBadUse) {
    const test::ProcessResult help = test::runQelorderSim("--help");
    ASSERT_EQ(help.code, 0) << help.err;
    for (const char* command : {"backend", "gateway", "buyer"})
        EXPECT_NE(help.out.find(command), std::string::npos) << command;
    struct Case {
        std::string arguments, firstErrLine;
    };
    // "bogus" checks only the program prefix, so any wording for an unknown command passes; the
    // other cases pin the full message start.
    const Case cases[] = {
        {"", "qelorder-sim: a command is required"},
        {"bogus", "qelorder-sim: "},
        {"backend --every 5x", "qelorder-sim: --every: must be a duration such as 90, 30s, 5m or 1h"},
        {"gateway --port -1", "qelorder-sim: --port: Value -1 not in range 0 to 65535"},
        {"gateway", "qelorder-sim: --port is required"},
    };
    for (const Case& c : cases) {
        const test::ProcessResult result = test::runQelorderSim(c.arguments);
        EXPECT_EQ(result.code, 2) << c.arguments;
        // Anything printed before the first "qelorder-sim:" is skipped; with no such text, find
        // gives npos and substr throws, which fails the test.
        const std::string err = result.err.substr(result.err.find("qelorder-sim:"));
        EXPECT_EQ(err.rfind(c.firstErrLine, 0), 0u) << c.arguments << ": " << result.err;
    }
}

// A home that does not exist is a runtime refusal, exit 1, not the usage code 2.
TEST(SimulatorProgramTest, TheBackendRefusesAHomeThatIsNoShop) {
    const test::ProcessResult result = test::runQelorderSim("--home /nonexistent/qel-home backend --once");
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.firstErrorLine().rfind("qelorder-sim backend: not a qelorder shop", 0), 0u) << result.err;
}

}  // namespace
}  // namespace qel
