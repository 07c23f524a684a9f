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
    void SetUp() override {
        registerAllComponents();
        std::filesystem::create_directory(server_.root() + "/in");
        ::unsetenv("QEL_FTP_PASSWORD");
    }
    void TearDown() override { ::unsetenv("QEL_FTP_PASSWORD"); }

    // Runs `qelorder ftp ARGS... --server --port --user` and returns the exit code.
    int run(std::vector<std::string> args) {
        args.insert(args.end(),
                    {"--server", server_.host(), "--port", server_.port(), "--user", server_.user()});
        args.insert(args.begin(), "ftp");
        return test::runCommandLine(addFtpCommand, std::move(args));
    }
    int runPrinting(std::vector<std::string> args, std::string& out) {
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

    EXPECT_EQ(run({"put", file, "/in/orders.edi"}), 0);
    EXPECT_EQ(test::readFile(server_.root() + "/in/orders.edi"), "UNH+1'\n");
    EXPECT_EQ(run({"get", "/in/orders.edi", local_.path() + "/back.edi"}), 0);
    EXPECT_EQ(test::readFile(local_.path() + "/back.edi"), "UNH+1'\n");

    std::string out;
    EXPECT_EQ(runPrinting({"exists", "/in/orders.edi"}, out), 0);
    EXPECT_EQ(out, "true\n");
    EXPECT_EQ(run({"delete", "/in/orders.edi"}), 0);
    EXPECT_EQ(runPrinting({"exists", "/in/orders.edi"}, out), 1);
    EXPECT_EQ(out, "false\n");
    EXPECT_EQ(runPrinting({"check"}, out), 0);
    EXPECT_EQ(out, "true\n");
    EXPECT_EQ(runPrinting({"check-dir", "/nowhere/x"}, out), 1);
    EXPECT_EQ(out, "false\n");
}

TEST_F(FtpCommandTest, PasswordFromTheEnvironmentOnlyAndFailureText) {
    std::string out;
    ::setenv("QEL_FTP_PASSWORD", "not-the-password", 1);
    EXPECT_EQ(runPrinting({"check"}, out), 1);
    EXPECT_EQ(out, "false\n");
    ::setenv("QEL_FTP_PASSWORD", server_.password().c_str(), 1);
    // A password on the command line would stand in the process list: the option is refused.
    const test::ProcessResult withOption = test::runQelorder("ftp --password x check");
    EXPECT_EQ(withOption.code, 2) << withOption.err;

    testing::internal::CaptureStderr();
    EXPECT_EQ(run({"get", "/in/missing.txt", local_.path() + "/x"}), 1);
    const std::string error = testing::internal::GetCapturedStderr();
    EXPECT_NE(error.find("returned error code 12003 (550 "), std::string::npos) << error;
    EXPECT_EQ(error.find(server_.password()), std::string::npos) << error;
}

}  // namespace
}  // namespace qel::cli
