// qelorder ftp: the FTP operations from the command line, for operators who want to see what the
// backend's FTP server holds or check the connection values of an export file.
//
//   qelorder ftp [--server S] [--port P] [--proxy X] [--proxy-port N] [--user U]
//                put LOCAL REMOTE | get REMOTE LOCAL | delete REMOTE | exists REMOTE | check |
//                check-dir REMOTE
//
// The password comes from the environment variable QEL_FTP_PASSWORD or, on a terminal, from a
// prompt; never from the command line, where the process list shows it to every user of the
// machine. exists, check and check-dir answer with a sentence naming the server ("login to
// 127.0.0.1:21 as edi succeeded") and exit with 0 or 1; a failure prints its cause after the
// server's host:port and exits with 1.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>

#include "cli/cli_support.h"
#include "cli/commands.h"
#include "lib/ftp_operations.h"
#include "lib/guard.h"
#include "lib/sales.h"
#include "platform/secret_scrubber.h"

namespace qel::cli {

namespace {

struct FtpArguments {
    FtpSettings server{"true", "", "", "", "-1", "", ""};
    std::string first, second;  // the paths of the subcommand that was given
};

// Asks for the password on the terminal, without echo; "" when there is no terminal.
std::string promptedPassword(const std::string& user) {
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0 || !::isatty(STDIN_FILENO)) {
        if (tty >= 0) ::close(tty);
        return "";
    }
    const std::string prompt = "FTP password for " + user + ": ";
    [[maybe_unused]] ssize_t shown = ::write(tty, prompt.data(), prompt.size());
    termios saved{};
    const bool quiet = ::tcgetattr(tty, &saved) == 0;
    if (quiet) {
        termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(tty, TCSAFLUSH, &silent);
    }
    std::string password;
    for (char c; ::read(tty, &c, 1) == 1 && c != '\n';) password += c;
    if (quiet) ::tcsetattr(tty, TCSAFLUSH, &saved);
    [[maybe_unused]] ssize_t newline = ::write(tty, "\n", 1);
    ::close(tty);
    return password;
}

// The connection values with the password from the environment, else from a prompt.
FtpSettings serverOf(const FtpArguments& args) {
    FtpSettings server = args.server;
    const char* fromEnvironment = std::getenv("QEL_FTP_PASSWORD");
    if (fromEnvironment != nullptr) {
        server.password = fromEnvironment;
    } else if (!server.login.empty()) {
        server.password = promptedPassword(server.login);
    }
    registerSecret(server.password);
    return server;
}

// "host:port" of the server, the object every answer and cause names.
std::string endpointOf(const FtpSettings& server) {
    return (server.system.empty() ? std::string("(no --server)") : server.system) + ":" +
           (server.systemPort.empty() ? "21" : server.systemPort);
}

// Runs one FTP operation; its failure is printed after the server's host:port and gives exit
// code 1. The FTP class keeps the password out of its failures, so the text can be shown.
int runFtp(const FtpSettings& server, const std::function<int(FtpOperations&)>& body) {
    int code = 0;
    runGuarded(
        [&] {
            auto ftp = Sls_GetComponent<FtpOperations>(kFtpProgId);
            code = body(*ftp);
        },
        [&](const ErrorState& failure) {
            std::cerr << "qelorder ftp: " << causeLine(endpointOf(server), oneLineCause(failure.Description))
                      << "\n";
            code = 1;
        });
    return code;
}

int printAnswer(bool answer, const std::string& yes, const std::string& no) {
    std::cout << (answer ? yes : no) << "\n";
    return answer ? 0 : 1;
}

// A port number: 1 to 65535 (or, where `defaultAllowed`, -1 for the proxy's own).
CLI::Validator portCheck(bool defaultAllowed) {
    return CLI::Validator(
        [defaultAllowed](std::string& value) -> std::string {
            char* end = nullptr;
            const long port = std::strtol(value.c_str(), &end, 10);
            const bool number = !value.empty() && end == value.c_str() + value.size();
            if (number && ((port >= 1 && port <= 65535) || (defaultAllowed && port == -1))) return "";
            return "must be a port number from 1 to 65535" + std::string(defaultAllowed ? " (or -1)" : "") +
                   ", not '" + value + "'";
        },
        "PORT");
}

}  // namespace

void addFtpCommand(CLI::App& app, CommandList& commands) {
    auto args = std::make_shared<FtpArguments>();
    CLI::App* ftp = app.add_subcommand("ftp", "move and probe files on the backend's FTP server");
    ftp->require_subcommand(1);
    FtpSettings& server = args->server;
    ftp->add_option("--server", server.system, "FTP server name or address");
    ftp->add_option("--port", server.systemPort, "FTP port (default 21)")->check(portCheck(false));
    ftp->add_option("--proxy", server.proxyServer, "proxy server (default: none)");
    ftp->add_option("--proxy-port", server.proxyPort, "proxy port (-1: the proxy's own default)")
        ->check(portCheck(true));
    ftp->add_option("--user", server.login, "login name");

    CLI::App* put = ftp->add_subcommand("put", "upload LOCAL as REMOTE");
    put->add_option("LOCAL", args->first)->required();
    put->add_option("REMOTE", args->second)->required();
    CLI::App* get = ftp->add_subcommand("get", "download REMOTE to LOCAL (replacing it)");
    get->add_option("REMOTE", args->first)->required();
    get->add_option("LOCAL", args->second)->required();
    CLI::App* del = ftp->add_subcommand("delete", "delete REMOTE");
    del->add_option("REMOTE", args->first)->required();
    CLI::App* exists = ftp->add_subcommand("exists", "print whether REMOTE exists (exact name)");
    exists->add_option("REMOTE", args->first)->required();
    CLI::App* check = ftp->add_subcommand("check", "print whether a login succeeds");
    CLI::App* checkDir =
        ftp->add_subcommand("check-dir", "print whether the folder of REMOTE can be entered");
    checkDir->add_option("REMOTE", args->first)->required();
    // The connection options may also follow the subcommand.
    for (CLI::App* sub : {put, get, del, exists, check, checkDir}) sub->fallthrough();

    commands.emplace_back(ftp, [=]() -> int {
        const FtpArguments& a = *args;
        const FtpSettings s = serverOf(a);
        const std::string at = endpointOf(s);
        return runFtp(s, [&](FtpOperations& f) {
            if (put->parsed()) {
                f.putFile(a.first, a.second, s);
            } else if (get->parsed()) {
                f.getFile(a.first, a.second, s);
            } else if (del->parsed()) {
                f.deleteFile(a.first, s);
            } else if (exists->parsed()) {
                return printAnswer(f.filePresent(a.first, s), "'" + a.first + "' exists on " + at,
                                   "'" + a.first + "' does not exist on " + at);
            } else if (check->parsed()) {
                const std::string who = s.login.empty() ? "" : " as " + s.login;
                return printAnswer(
                    f.checkConnection(s), "login to " + at + who + " succeeded",
                    "login to " + at + who + " failed (server down, or wrong user or password)");
            } else if (checkDir->parsed()) {
                return printAnswer(f.checkConnectionToDirectory(a.first, s),
                                   "the folder of '" + a.first + "' can be entered on " + at,
                                   "the folder of '" + a.first + "' cannot be entered on " + at);
            }
            return 0;
        });
    }, kWithoutShop);
}

}  // namespace qel::cli
