/*
 * Drives the ftp command against a test FTP server, mostly in-process and, where usage errors and
 * unreachable ports are checked, as a separate qelorder process. The fixture appends the server's
 * host, port and user to each argument list. The password comes only from QEL_FTP_PASSWORD, which
 * SetUp and TearDown clear so that no test inherits another's. The tests check exit codes 0, 1 and
 * 2 and the exact sentences printed on stdout or stderr.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/register_all.h"
#include "cli/commands.h"
#include "ftp/register.h"
#include "tests/support/command_line.h"
#include "tests/support/ftp_server.h"
#include "tests/support/qelorder_process.h"
#include "tests/support/test_shop.h"

namespace qel::cli {
namespace {

class FtpCommandTest : public ::testing::Test {
protected:
    // put and get under /in need that folder to exist below the server root. The password variable
    // is cleared so that each test sets it itself.
    void SetUp() override {
        registerAllComponents();
        std::filesystem::create_directory(server_.root() + "/in");
        ::unsetenv("QEL_FTP_PASSWORD");
    }
    void TearDown() override { ::unsetenv("QEL_FTP_PASSWORD"); }

    // Runs `qelorder ftp ARGS... --server --port --user` and returns the exit code.
    int run(std::vector<std::string> args) {
        // Server options go after the action and its paths. For example, {"exists", "/in/x"}
        // becomes ftp exists /in/x --server HOST --port PORT --user USER.
        args.insert(args.end(),
                    {"--server", server_.host(), "--port", server_.port(), "--user", server_.user()});
        args.insert(args.begin(), "ftp");
        return test::runCommandLine(addFtpCommand, std::move(args));
    }
    int runPrinting(std::vector<std::string> args, std::string& out) {
        // Capture must begin before run and end after it. out is overwritten on every call, so it
        // holds only the latest command's sentence.
        testing::internal::CaptureStdout();
        const int code = run(std::move(args));
        out = testing::internal::GetCapturedStdout();
        return code;
    }

    test::FtpServer server_;
    test::TempDir local_;
};

TEST_F(FtpCommandTest, MovesFilesAndAnswersQuestionsWithExitCodes) {
    ::setenv("QEL_FTP_PASSWORD", server_.password().c_str(), 1);
    const std::string file = local_.path() + "/orders.edi";
    test::writeFile(file, "UNH+1'\n");

    // The round trip puts a file and gets it back under another name, comparing the bytes on both
    // sides.
    EXPECT_EQ(run({"put", file, "/in/orders.edi"}), 0);
    EXPECT_EQ(test::readFile(server_.root() + "/in/orders.edi"), "UNH+1'\n");
    EXPECT_EQ(run({"get", "/in/orders.edi", local_.path() + "/back.edi"}), 0);
    EXPECT_EQ(test::readFile(local_.path() + "/back.edi"), "UNH+1'\n");

    // Each answer is a sentence naming the server.
    const std::string at = server_.host() + ":" + server_.port();
    std::string out;
    EXPECT_EQ(runPrinting({"exists", "/in/orders.edi"}, out), 0);
    EXPECT_EQ(out, "'/in/orders.edi' exists on " + at + "\n");
    EXPECT_EQ(run({"delete", "/in/orders.edi"}), 0);
    // After delete, exists answers with exit code 1 rather than failing, and it still prints its
    // sentence.
    EXPECT_EQ(runPrinting({"exists", "/in/orders.edi"}, out), 1);
    EXPECT_EQ(out, "'/in/orders.edi' does not exist on " + at + "\n");
    EXPECT_EQ(runPrinting({"check"}, out), 0);
    EXPECT_EQ(out, "login to " + at + " as " + server_.user() + " succeeded\n");
    // A path whose folder cannot be entered makes check-dir exit 1.
    EXPECT_EQ(runPrinting({"check-dir", "/nowhere/x"}, out), 1);
    EXPECT_EQ(out, "the folder of '/nowhere/x' cannot be entered on " + at + "\n");
}

TEST_F(FtpCommandTest, PasswordFromTheEnvironmentOnlyAndFailureText) {
    std::string out;
    ::setenv("QEL_FTP_PASSWORD", "not-the-password", 1);
    // A wrong password makes check exit 1. Only the start of the sentence is fixed; the rest may
    // carry the server's reply.
    EXPECT_EQ(runPrinting({"check"}, out), 1);
    EXPECT_EQ(
        out.rfind("login to " + server_.host() + ":" + server_.port() + " as " + server_.user() + " failed",
                  0),
        0u)
        << out;
    ::setenv("QEL_FTP_PASSWORD", server_.password().c_str(), 1);
    // A password on the command line would stand in the process list: the option is refused.
    const test::ProcessResult withOption = test::runQelorder("ftp --password x check");
    // Exit code 2 is the usage error for the refused --password option; this command runs as its
    // own process.
    EXPECT_EQ(withOption.code, 2) << withOption.err;

    testing::internal::CaptureStderr();
    EXPECT_EQ(run({"get", "/in/missing.txt", local_.path() + "/x"}), 1);
    const std::string error = testing::internal::GetCapturedStderr();
    // The stderr line names host and port, carries the FTP error code with the server's 550 reply,
    // and must not contain the password itself.
    EXPECT_NE(error.find("qelorder ftp: " + server_.host() + ":" + server_.port() + ": "), std::string::npos)
        << error;
    EXPECT_NE(error.find("returned error code 12003 (550 "), std::string::npos) << error;
    EXPECT_EQ(error.find(server_.password()), std::string::npos) << error;
}

// A server that does not answer is named with its port; a port that is no number is refused.
TEST(FtpCommandLineTest, CausesNameTheServerAndPortsAreChecked) {
    // closedLoopbackPort gives a port with nothing listening, so both the transfer and the login
    // fail to connect.
    const std::string closed = test::closedLoopbackPort();
    const test::ProcessResult down =
        test::runQelorder("ftp get /in/x /tmp/never --server 127.0.0.1 --port " + closed + " --user edi",
                          "QEL_FTP_PASSWORD=x ");
    EXPECT_EQ(down.code, 1);
    EXPECT_EQ(down.firstErrorLine().rfind("qelorder ftp: 127.0.0.1:" + closed + ": ", 0), 0u) << down.err;
    const test::ProcessResult check = test::runQelorder(
        "ftp check --server 127.0.0.1 --port " + closed + " --user edi", "QEL_FTP_PASSWORD=x ");
    EXPECT_EQ(check.code, 1);
    EXPECT_EQ(check.out.rfind("login to 127.0.0.1:" + closed + " as edi failed", 0), 0u) << check.out;
    // A non-numeric value, zero, a value above 65535 and trailing characters each give usage exit
    // 2 with the range message.
    for (const std::string port : {"abc", "0", "70000", "21x"}) {
        const test::ProcessResult bad = test::runQelorder("ftp check --server 127.0.0.1 --port " + port);
        EXPECT_EQ(bad.code, 2) << port;
        EXPECT_EQ(bad.firstErrorLine().rfind("qelorder: --port: must be a port number from 1 to 65535", 0),
                  0u)
            << bad.err;
    }
}

}  // namespace
}  // namespace qel::cli
