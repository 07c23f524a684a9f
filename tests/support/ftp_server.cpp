/*
 * Starts a pyftpdlib server as a child process and hands its state back to the tests. The
 * constructor makes a scratch work folder holding the script, the user's root, a port file, the
 * server's log and the kill file. start() spawns python on that script and polls until the port
 * file appears and the port accepts a connection. kill() and restart() end the server and bring it
 * back up on the same port, with the folder kept. stop() ends the process and removes the work
 * folder; the destructor calls it.
 */
#include "tests/support/ftp_server.h"
#include "tests/support/scratch_folder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

// Declared by hand so that start() can build the child's environment from the test's own entries.
extern char** environ;

namespace qel::test {
namespace {

namespace fs = std::filesystem;

// The server binds port 0 and reports the port the system chose through a file, which avoids
// the race of picking a "free" port here and binding it there. prctl(PR_SET_PDEATHSIG) ends the
// server together with a test process that dies without stopping it.
constexpr const char* kServerScript = R"PY(import ctypes, logging, os, signal, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

user, password, root, port_file, parent, port, upload_rate, listing, kill_file = sys.argv[1:10]
ctypes.CDLL(None).prctl(1, signal.SIGTERM)
if os.getppid() != int(parent):
    sys.exit(0)
logging.basicConfig(level=logging.WARNING)
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")

class Handler(FTPHandler):
    authorizer = authorizer
    banner = "qel test FTP server ready."
    auth_failed_timeout = 0  # answer a refused login at once

if listing != "normal":
    # A hostile server: a name listing that never ends, or one that trickles a byte at a time.
    import time
    class Hostile:
        def more(self):
            if listing == "endless":
                return b"x" * 65000 + b"\r\n"
            time.sleep(0.9)
            return b"x"
    def ftp_NLST(self, path):
        self.push_dtp_data(Hostile(), isproducer=True, cmd="NLST")
    Handler.ftp_NLST = ftp_NLST

# A rename ends the process named in the kill file (once) right after the file has its new name,
# before the client hears that it has: the moment between the server's rename and the client's
# next step.
from pyftpdlib.filesystems import AbstractedFS
def rename(self, src, dst):
    os.rename(src, dst)
    try:
        with open(kill_file) as f:
            pid = int(f.read().strip())
        os.remove(kill_file)
        os.kill(pid, signal.SIGKILL)
    except (OSError, ValueError):
        pass
AbstractedFS.rename = rename

if int(upload_rate) > 0:
    # Small reads, each after the time its bytes take at the rate: a test server has one client
    # at a time, so a blocking pause is all the throttling it needs.
    import time
    from pyftpdlib.handlers import DTPHandler
    class SlowUploads(DTPHandler):
        ac_in_buffer_size = max(256, int(upload_rate) // 8)
        def recv(self, buffer_size):
            time.sleep(buffer_size / int(upload_rate))
            return DTPHandler.recv(self, buffer_size)
    Handler.dtp_handler = SlowUploads

server = FTPServer(("127.0.0.1", int(port)), Handler)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.socket.getsockname()[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever(handle_exit=True)
)PY";

// A fixed path, and posix_spawn is given it as is, so PATH is not searched for another python.
constexpr const char* kPython = "/usr/bin/python3";

// A file that cannot be opened yields empty text, which the start-up loop reads as "port not known
// yet".
std::string readAll(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A connect that succeeds shows the server has reached listen(); the socket is closed again at
// once.
bool portAccepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

// start(0) lets the system pick the port, and the server reports it through the port file.
FtpServer::FtpServer(int uploadBytesPerSecond, Listing listing)
    : uploadBytesPerSecond_(uploadBytesPerSecond), listing_(listing) {
    workDir_ = makeScratchFolder();
    root_ = workDir_ + "/root";
    fs::create_directory(root_);
    std::ofstream(workDir_ + "/ftp_server.py") << kServerScript;
    start(0);
}

void FtpServer::start(int port) {
    const std::string script = workDir_ + "/ftp_server.py";
    const std::string portFile = workDir_ + "/port";
    const std::string logFile = workDir_ + "/server.log";
    // Removed first so that a port file left by an earlier start (a restart) is not taken for
    // readiness.
    fs::remove(portFile);

    // The order must match the unpacking of sys.argv[1:10] in the script. The test's pid lets the
    // script quit when its parent is already gone by the time prctl takes effect.
    std::vector<std::string> args = {kPython,
                                     script,
                                     user(),
                                     password(),
                                     root_,
                                     portFile,
                                     std::to_string(::getpid()),
                                     std::to_string(port),
                                     std::to_string(uploadBytesPerSecond_),
                                     listing_ == Listing::Endless   ? "endless"
                                     : listing_ == Listing::Trickle ? "trickle"
                                                                    : "normal",
                                     killFile()};
    // The char pointers point into `args`, which must stay alive until posix_spawn has returned.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // stderr shares the log with stdout, so a failed start-up throws with the whole of the
    // server's output.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // The system python with its own packages: settings meant for another python stay out.
    std::vector<char*> env;
    // Leaves out every entry whose name begins with "PYTHON", for example PYTHONPATH and
    // PYTHONHOME.
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::string_view(*entry).substr(0, 6) != "PYTHON") env.push_back(*entry);
    env.push_back(nullptr);
    int spawned = posix_spawn(&pid_, kPython, &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // The constructor throws from here, so the destructor never runs; stop() is what removes the
    // work folder.
    if (spawned != 0) {
        pid_ = -1;
        stop();
        throw std::runtime_error("FtpServer: cannot start " + std::string(kPython));
    }

    // Checks every 20 ms for up to 20 s, which is about 1000 rounds, before it gives up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // The child has already exited: it is reaped here, and its log goes into the exception
        // text.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            std::string log = readAll(logFile);
            stop();
            throw std::runtime_error("FtpServer: the server ended at start-up:\n" + log);
        }
        // The script writes the number to a .tmp file and renames it, so a file that exists here
        // holds the whole number.
        if (fs::exists(portFile)) {
            // atoi gives 0 for empty or unreadable text, so the loop keeps waiting in that case.
            port_ = std::atoi(readAll(portFile).c_str());
            if (port_ > 0 && portAccepts(port_)) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string log = readAll(logFile);
    stop();
    throw std::runtime_error("FtpServer: the server did not start listening:\n" + log);
}

FtpServer::~FtpServer() {
    stop();
}

// Unlike stop(), this leaves the work folder alone, so restart() still finds the script and the
// root.
void FtpServer::kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

std::string FtpServer::killFile() const {
    return workDir_ + "/kill-on-rename";
}

// Written through a rename so that the server never reads a half-written pid. The script deletes
// the file once it has read it, which is what clears killPending().
void FtpServer::killOnNextRename(pid_t pid) {
    std::ofstream(killFile() + ".tmp") << pid;
    fs::rename(killFile() + ".tmp", killFile());
}

bool FtpServer::killPending() const {
    return fs::exists(killFile());
}

// The port file is read again, so port_ stays the same only when the old port can be bound again.
// A failed start() has already called stop().
void FtpServer::restart() {
    kill();
    // The port may still have connections in TIME_WAIT; the server binds with SO_REUSEADDR.
    start(port_);
}

// SIGTERM followed by a blocking wait. Setting pid_ to -1 and clearing workDir_ makes a second
// call do nothing.
void FtpServer::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (!workDir_.empty()) {
        std::error_code ignored;
        fs::remove_all(workDir_, ignored);
        workDir_.clear();
    }
}

// Binding port 0 makes the system choose a port. getsockname reads which one it was. close() frees
// it, and listen() is never called on it.
std::string closedLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return std::to_string(ntohs(address.sin_port));
}

}  // namespace qel::test
