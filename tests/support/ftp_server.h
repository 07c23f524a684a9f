// A real FTP server on loopback for tests: pyftpdlib run by /usr/bin/python3 in a process of
// its own, with one user, a password and a home folder on disk.
//
// Rules:
// - Construct it in a test (or once per suite in SetUpTestSuite); it is ready to accept logins
//   when the constructor returns, and it stops (its process is ended) when the object goes.
// - The server picks a free port itself; pass host() and port() to the FTP operations as the
//   server and port texts, and user() and password() as the login.
// - root() is the user's home folder on disk: the server's start folder. Arrange and inspect
//   remote files there directly. The server accepts active mode (the FTP class uses it).
// - A server that cannot be started throws std::runtime_error, which fails the test.
// - uploadBytesPerSecond > 0 slows uploads down to that rate, so that a test can cut one short:
//   kill() ends the server at once (SIGKILL, connections dropped mid-transfer) and restart()
//   starts it again on the same port and root.
// - Listing::Endless or Listing::Trickle makes the server hostile: a name listing (NLST) that
//   never ends, or one that sends a byte every 0.9 s.
// - killOnNextRename(pid): the next rename the server does ends that process (SIGKILL) right
//   after the file has its new name and before the client hears of it; once.
#pragma once

#include <sys/types.h>

#include <string>

namespace qel::test {

class FtpServer {
public:
    enum class Listing { Normal, Endless, Trickle };
    explicit FtpServer(int uploadBytesPerSecond = 0, Listing listing = Listing::Normal);
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    std::string host() const { return "127.0.0.1"; }
    std::string port() const { return std::to_string(port_); }
    std::string user() const { return "qeltest"; }
    std::string password() const { return "S3cret-ftp-pw"; }
    std::string root() const { return root_; }

    void kill();
    void restart();
    void killOnNextRename(pid_t pid);
    // True while a kill asked by killOnNextRename has not happened yet.
    bool killPending() const;

private:
    void start(int port);
    void stop();
    std::string killFile() const;

    std::string workDir_;  // holds the script, the port file, the server's log and root_
    std::string root_;
    int port_ = 0;
    int uploadBytesPerSecond_ = 0;
    Listing listing_ = Listing::Normal;
    pid_t pid_ = -1;
};

// A loopback port nothing listens on (bound once by the system, then released), as text.
std::string closedLoopbackPort();

}  // namespace qel::test
