/*
 * Tests FTP against a local test FTP server whose root is a folder on disk, so each operation's
 * effect is checked by reading files directly. Each failure is checked by its number, source and
 * description. One server serves the whole suite; each test starts with in/Conf.txt and Top.txt on
 * it, and the root is emptied afterwards. Failures are caught through runGuarded and compared text
 * for text, which pins down the order of the detail lines and "Called from" lines. Separate suites
 * cover a trickling server, the port and proxy rules and creation by prog id.
 */
#include "ftp/ftp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "ftp/register.h"
#include "platform/failure.h"
#include "platform/registry.h"
#include "tests/support/ftp_server.h"
#include "tests/support/test_shop.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// Runs the call and returns the failure it raised. A call that finishes is reported as a test
// failure, and an empty ErrorState is returned then.
ErrorState failureOf(const std::function<void()>& call) {
    ErrorState caught;
    const bool finished = runGuarded(call, [&](const ErrorState& failure) { caught = failure; });
    EXPECT_FALSE(finished) << "the call did not fail";
    return caught;
}

class FtpTest : public ::testing::Test {
protected:
    // One server is created for the suite and deleted in TearDownTestSuite. Because the tests
    // share it, SetUp and TearDown reset its contents.
    static void SetUpTestSuite() { server_ = new test::FtpServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        // Every test starts from the same remote tree: folder in with Conf.txt, and Top.txt in the
        // start folder.
        fs::create_directory(remote("in"));
        writeFile(remote("in/Conf.txt"), "confirmation\n");
        writeFile(remote("Top.txt"), "top\n");
    }
    void TearDown() override {
        // Removes everything under the server root so files one test uploaded are not seen by the
        // next.
        for (const auto& entry : fs::directory_iterator(server_->root())) fs::remove_all(entry.path());
    }

    // Maps a remote path to the file on the server's disk, so tests can check uploads without
    // going through FTP.
    static std::string remote(const std::string& relative) { return server_->root() + "/" + relative; }
    std::string local(const std::string& name) const { return localDir_.path() + "/" + name; }

    // The helpers connect directly, with an empty proxy server and port, using the server's own
    // login.
    void put(const std::string& source, const std::string& destination) {
        ftp_.PutFileViaFTP(source, destination, server_->host(), server_->port(), "", "", server_->user(),
                           server_->password());
    }
    void get(const std::string& source, const std::string& destination) {
        ftp_.GetFileViaFTP(source, destination, server_->host(), server_->port(), "", "", server_->user(),
                           server_->password());
    }
    void remove(const std::string& file) {
        ftp_.DeleteFileViaFTP(file, server_->host(), server_->port(), "", "", server_->user(),
                              server_->password());
    }
    bool present(const std::string& file) {
        return ftp_.FilePresentViaFTP(file, server_->host(), server_->port(), "", "", server_->user(),
                                      server_->password());
    }

    static test::FtpServer* server_;
    // Each test gets its own local folder for files to upload and download.
    test::TempDir localDir_;
    FTP ftp_;
};

test::FtpServer* FtpTest::server_ = nullptr;

TEST_F(FtpTest, PutsIntoFoldersAndGetsTheTextBack) {
    const std::string text = "UNH+1+ORDERS'\nBGM+220+4711'\n";
    writeFile(local("out.edi"), text);
    // Absolute and relative folders, either separator; the folder becomes the current directory.
    for (const std::string destination : {"/in/a.edi", "in/b.edi", "in\\c.edi", "  /in/d.edi  "}) {
        SCOPED_TRACE(destination);
        // The padded source path works because PutFileViaFTP trims it.
        put("  " + local("out.edi") + " ", destination);
    }
    for (const std::string name : {"a.edi", "b.edi", "c.edi", "d.edi"}) {
        SCOPED_TRACE(name);
        // Each upload is checked on the server's disk, then fetched back over FTP and compared
        // again.
        EXPECT_EQ(readFile(remote("in/" + name)), text);
        get("/in/" + name, local("back-" + name));
        EXPECT_EQ(readFile(local("back-" + name)), text);
    }
}

// The upload takes its final name only when it is complete, replacing the file that was there;
// nothing of the temporary name stays behind.
TEST_F(FtpTest, PutReplacesTheFileUnderItsFinalNameOnlyWhenComplete) {
    // The folder in already exists from SetUp, so this call changes nothing.
    fs::create_directories(remote("in"));
    writeFile(remote("in/orders.edi"), "the older file the backend has not taken yet\n");
    writeFile(local("out.edi"), "UNH+2+ORDERS'\n");
    put(local("out.edi"), "/in/orders.edi");
    EXPECT_EQ(readFile(remote("in/orders.edi")), "UNH+2+ORDERS'\n");
    EXPECT_FALSE(fs::exists(remote("in/orders.edi.part")));
}

TEST_F(FtpTest, PathWithoutSeparatorUsesTheStartFolder) {
    writeFile(local("bare.txt"), "bare\n");
    put(local("bare.txt"), "bare.txt");
    EXPECT_EQ(readFile(remote("bare.txt")), "bare\n");
    // A bare name is looked up in the start folder.
    EXPECT_TRUE(present("Top.txt"));
    remove("bare.txt");
    EXPECT_FALSE(fs::exists(remote("bare.txt")));
}

TEST_F(FtpTest, GetOverwritesAnExistingLocalFile) {
    // The old local text is longer than the download, so any leftover of it would show in the
    // comparison.
    writeFile(local("conf.txt"), "an older and much longer content\nthat must go\n");
    get("/in/Conf.txt", local("conf.txt"));
    EXPECT_EQ(readFile(local("conf.txt")), "confirmation\n");
}

TEST_F(FtpTest, FailedGetRaisesAndLeavesTheLocalFileAlone) {
    writeFile(local("keep.txt"), "keep me\n");
    const std::string source = "/in/missing.txt";
    // The destination has a leading space. The operation label uses the trimmed path, but the
    // Destination detail line keeps the space, hence the two spaces after "Destination:" below.
    ErrorState failure = failureOf([&] { get(source, " " + local("keep.txt")); });
    EXPECT_EQ(failure.Number, kWinInetFailure);
    const std::string operation =
        "WinInet.FtpPutFile [getting file '" + source + "' to '" + local("keep.txt") + "']";
    EXPECT_EQ(failure.Source, operation + "\r\nCalled from: QelOrderProcess.FTP.GetFileViaFTP");
    // The connection succeeded, so only GetFileViaFTP's five detail lines follow the step text and
    // the server response.
    EXPECT_EQ(failure.Description, operation + " returned error code 12003 (550 No such file or directory.)" +
                                       "\r\nSource: " + source + "\r\nDestination:  " + local("keep.txt") +
                                       "\r\nProxy server: \r\nProxy port: \r\nUser: " + server_->user());
    EXPECT_EQ(readFile(local("keep.txt")), "keep me\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(localDir_.path()), fs::directory_iterator()), 1)
        << "no partial download may stay behind";
}

TEST_F(FtpTest, PutOfAMissingLocalFileRaisesFileNotFound) {
    // The local file does not exist, so the failure comes from the put step after a working
    // connection. The detail lines follow the code directly, with no response in parentheses.
    ErrorState failure = failureOf([&] { put(local("nothing.edi"), "/in/x.edi"); });
    EXPECT_EQ(failure.Source, "WinInet.FtpPutFile [putting file '" + local("nothing.edi") +
                                  "' to '/in/x.edi']\r\nCalled from: QelOrderProcess.FTP.PutFileViaFTP");
    EXPECT_NE(failure.Description.find("returned error code 2\r\nSource: "), std::string::npos)
        << failure.Description;
    // The failed upload leaves nothing on the server.
    EXPECT_FALSE(fs::exists(remote("in/x.edi")));
}

TEST_F(FtpTest, DeletesAndRaisesForAMissingFile) {
    remove("/in/Conf.txt");
    EXPECT_FALSE(fs::exists(remote("in/Conf.txt")));

    // The second delete of the same file fails at the delete step, after the connection has
    // succeeded.
    ErrorState failure = failureOf([&] { remove("/in/Conf.txt"); });
    EXPECT_EQ(failure.Number, kWinInetFailure);
    EXPECT_EQ(failure.Source,
              "WinInet.FtpDeleteFile [deleting file /in/Conf.txt]\r\nCalled from: "
              "QelOrderProcess.FTP.DeleteFileViaFTP");
    // rfind from position 0 checks only that the description starts with this text, with the File
    // detail line first.
    EXPECT_EQ(
        failure.Description.rfind("WinInet.FtpDeleteFile [deleting file /in/Conf.txt] returned error code "
                                  "12003 (550 No such file or directory.)\r\nFile: /in/Conf.txt\r\n",
                                  0),
        0u)
        << failure.Description;
}

// The two steps a delivery that records its progress takes: up under exactly the name given,
// then renamed in the file's folder.
TEST_F(FtpTest, PutsUnderTheGivenNameAndRenames) {
    // Field order: an empty first field, then host, port, proxy server, proxy port, login and
    // password.
    const FtpSettings server{"", server_->host(), server_->port(), "", "", server_->user(), server_->password()};
    writeFile(local("orders.edi"), "ENV,1\r\n");
    ftp_.putFileAs(local("orders.edi"), "/in/orders.edi.part", server);
    EXPECT_EQ(readFile(remote("in/orders.edi.part")), "ENV,1\r\n");
    EXPECT_FALSE(fs::exists(remote("in/orders.edi")));
    // The new name is bare and applies within /in, the folder of the old name.
    ftp_.renameFile("/in/orders.edi.part", "orders.edi", server);
    EXPECT_EQ(readFile(remote("in/orders.edi")), "ENV,1\r\n");
    EXPECT_FALSE(fs::exists(remote("in/orders.edi.part")));
    // Renaming a file that is not there raises with the usual failure number.
    const ErrorState failure = failureOf([&] { ftp_.renameFile("/in/gone.part", "gone", server); });
    EXPECT_EQ(failure.Number, kWinInetFailure);
}

// A server whose listing trickles: asking for a file fails within the configured time with a
// reason that says so, instead of holding the caller (and the cycle's lease) for ever.
TEST(FtpHostileServerTest, ATricklingListingFailsWithinItsTime) {
    // This server sends its listing slowly. The environment variable sets the listing limit to 2
    // seconds for this call only and is removed right after it.
    test::FtpServer server(0, test::FtpServer::Listing::Trickle);
    ::setenv("QEL_FTP_LISTING_SECONDS", "2", 1);
    FTP ftp;
    const ErrorState failure = failureOf([&] {
        ftp.FilePresentViaFTP("orders.edi", server.host(), server.port(), "", "", server.user(), server.password());
    });
    ::unsetenv("QEL_FTP_LISTING_SECONDS");
    EXPECT_EQ(failure.Number, kWinInetFailure);
    // The client's reason for stopping is added to the description by RaiseWinInetError.
    EXPECT_NE(failure.Description.find("did not end within 2 s and was stopped"), std::string::npos)
        << failure.Description;
}

TEST_F(FtpTest, PresenceNeedsTheExactName) {
    struct Case {
        std::string file;
        bool expected;
    };
    // Padding and a path without a leading slash still find the file, while any change in letter
    // case or length does not.
    for (const auto& [file, expected] :
         {Case{"/in/Conf.txt", true}, Case{"in/Conf.txt", true}, Case{" /in/Conf.txt ", true},
          Case{"/in/conf.txt", false}, Case{"/in/CONF.TXT", false}, Case{"/in/Conf.tx", false},
          Case{"/in/missing.txt", false}, Case{"Top.txt", true}}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(present(file), expected);
    }
    fs::create_directory(remote("empty"));
    // An existing but empty folder reads as absent, not as a failure.
    EXPECT_FALSE(present("/empty/x.txt"));
}

TEST_F(FtpTest, MissingFolderFailsInTheConnectionWithBothCallers) {
    // The folder does not exist, so the failure arises in MakeFTPconnection and gains one "Called
    // from" line per layer.
    ErrorState failure = failureOf([&] { present("/nowhere/x.txt"); });
    EXPECT_EQ(failure.Source,
              "WinInet.FtpSetCurrentDirectory\r\nCalled from: QelOrderProcess.FTP.MakeFTPconnection"
              "\r\nCalled from: QelOrderProcess.FTP.FilePresentViaFTP");
    EXPECT_EQ(
        failure.Description.rfind(
            "WinInet.FtpSetCurrentDirectory returned error code 12003 (550 No such file or directory.)", 0),
        0u)
        << failure.Description;
}

TEST_F(FtpTest, RefusedLoginQuotesTheServerAndNeverThePassword) {
    const std::string password = "Wr0ng-Secret-77";
    writeFile(local("out.edi"), "x\n");
    ErrorState failure = failureOf([&] {
        // Proxy port "-1" with an empty proxy server still means a direct connection, and the
        // value still shows in the detail lines.
        ftp_.PutFileViaFTP(local("out.edi"), "/in/x.edi", server_->host(), server_->port(), "", "-1",
                           server_->user(), password);
    });
    EXPECT_EQ(failure.Number, kWinInetFailure);
    EXPECT_EQ(failure.HelpFile, "");
    EXPECT_EQ(failure.HelpContext, 0);
    EXPECT_EQ(failure.Source,
              "WinInet.InternetConnect\r\nCalled from: QelOrderProcess.FTP.MakeFTPconnection"
              "\r\nCalled from: QelOrderProcess.FTP.PutFileViaFTP");
    const std::string connection = "\r\nSystem: " + server_->host() + "\r\nSystemPort: " + server_->port();
    // Both layers' details appear in order: MakeFTPconnection's six (File, System, SystemPort,
    // ProxyServer, ProxyPort, User), then PutFileViaFTP's seven. System and port appear twice, and
    // the password appears in neither.
    EXPECT_EQ(failure.Description,
              "WinInet.InternetConnect returned error code 12003 (530 Authentication failed.)"
              "\r\nFile: /in/x.edi" +
                  connection + "\r\nProxyServer: \r\nProxyPort: -1\r\nUser: " + server_->user() +
                  "\r\nSource: " + local("out.edi") + "\r\nDestination: /in/x.edi" + connection +
                  "\r\nProxy server: \r\nProxy port: -1\r\nUser: " + server_->user());
    EXPECT_EQ(failure.Description.find(password), std::string::npos);
    EXPECT_EQ(failure.Source.find(password), std::string::npos);
}

TEST_F(FtpTest, NothingListeningRaisesCannotConnect) {
    ErrorState failure = failureOf([&] {
        // A closed loopback port makes the login step fail with no server response, and the
        // server's file stays in place.
        ftp_.DeleteFileViaFTP("/in/Conf.txt", "127.0.0.1", test::closedLoopbackPort(), "", "", "u", "p");
    });
    EXPECT_EQ(failure.Number, kWinInetFailure);
    EXPECT_EQ(failure.Description.rfind("WinInet.InternetConnect returned error code 12029\r\nFile: ", 0), 0u)
        << failure.Description;
    EXPECT_TRUE(fs::exists(remote("in/Conf.txt")));
}

TEST_F(FtpTest, ConnectionChecksAnswerInsteadOfRaising) {
    const std::string host = server_->host(), port = server_->port(), user = server_->user(),
                      password = server_->password();
    EXPECT_TRUE(ftp_.CheckFTPconnection(host, port, "", "", user, password));
    // A wrong password, a closed port and an unresolvable host all read as false rather than
    // raising.
    EXPECT_FALSE(ftp_.CheckFTPconnection(host, port, "", "", user, "wrong"));
    EXPECT_FALSE(ftp_.CheckFTPconnection(host, test::closedLoopbackPort(), "", "", user, password));
    EXPECT_FALSE(ftp_.CheckFTPconnection("no host name", port, "", "", user, password));
    // A proxy that cannot be reached makes the connection fail, whatever the server.
    EXPECT_FALSE(
        ftp_.CheckFTPconnection(host, port, "127.0.0.1", test::closedLoopbackPort(), user, password));

    EXPECT_TRUE(ftp_.CheckFTPconnectionToDirectory("/in/any.txt", host, port, "", "", user, password));
    // Without a folder the check succeeds once logged in.
    EXPECT_TRUE(ftp_.CheckFTPconnectionToDirectory("any.txt", host, port, "", "", user, password));
    EXPECT_FALSE(ftp_.CheckFTPconnectionToDirectory("/nowhere/any.txt", host, port, "", "", user, password));
    EXPECT_FALSE(ftp_.CheckFTPconnectionToDirectory("/in/any.txt", host, port, "", "", user, "wrong"));
    EXPECT_FALSE(ftp_.CheckFTPconnectionToDirectory("/in/any.txt", host, test::closedLoopbackPort(), "", "",
                                                    user, password));
}

TEST(FtpRulesTest, PortTextConvertsOrGivesTheDefault) {
    struct Case {
        std::string text;
        int32_t port;
    };
    // Text that is not a number, including the empty text, gives 0.
    for (const auto& [text, port] : {Case{"21", 21}, Case{"2121", 2121}, Case{"abc", 0}, Case{"", 0}}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(convertFtpPort(text), port);
    }
}

TEST(FtpRulesTest, ProxyNameFollowsTheProxyPort) {
    struct Case {
        std::string server, port, expected;
    };
    // A blank or empty proxy server gives no proxy whatever the port.
    for (const auto& [server, port, expected] :
         {Case{"", "8080", ""}, Case{"  ", "8080", ""}, Case{"proxy.local", "-1", "proxy.local"},
          Case{"proxy.local", "8080", "proxy.local:8080"}}) {
        SCOPED_TRACE(server + "|" + port);
        EXPECT_EQ(ftpProxyName(server, port), expected);
    }
}

TEST(FtpRegistrationTest, CreatedByProgIdInAnyCase) {
    registerFtpComponents();
    // The id is asked for in lower case and still yields an FtpOperations object.
    auto object = ComponentRegistry::instance().create("qelorderprocess.ftp");
    EXPECT_NE(std::dynamic_pointer_cast<FtpOperations>(object), nullptr);
}

}  // namespace
}  // namespace qel
