// Measures `qelorder serve` as operators run it (the built command, its own process, SQLite
// shop in a fresh home) from loopback clients, and prints the figures:
//   1. requisitions per second with 8 keep-alive clients, and the p50/p99 answer times;
//   2. with 200 slow callers holding connections open (half a header line each), the time a
//      normal post takes to be answered;
//   3. a 300 MB chunked body without a token: the answer and the growth of the server's RSS.
//
//   serve_bench QELORDER [posts per client (default 500)] [chunked MB (default 300)]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "requisition/requisition_document.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Opens a loopback TCP connection to the given port and sets a 30 s receive timeout, so a server
// that stops answering ends a blocking recv with a failure instead of hanging the bench. Returns
// -1 when the connect fails.
int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Keeps sending until every byte is out, because one send may take only part of the buffer.
// MSG_NOSIGNAL turns a write to a closed connection into a false return rather than a SIGPIPE that
// would end the bench.
bool sendAll(int fd, const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        done += static_cast<size_t>(sent);
    }
    return true;
}

// Reads one answer (headers and a Content-Length body); its status, 0 on failure.
int readAnswer(int fd, std::string& pending) {
    char buffer[8192];
    size_t end;
    // Headers are read up to the blank line. Any bytes received past it stay in pending, so on a
    // keep-alive connection the next call starts from what this one already took.
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return 0;
        pending.append(buffer, got);
    }
    // The status is parsed from offset 9, just after "HTTP/1.1 ", so "HTTP/1.1 200 OK" gives 200.
    const int status = std::atoi(pending.c_str() + 9);
    size_t length = 0;
    // Only an exact "Content-Length: " inside the header block counts. Without it the body is
    // taken as empty.
    const size_t at = pending.find("Content-Length: ");
    if (at != std::string::npos && at < end) length = std::strtoul(pending.c_str() + at + 16, nullptr, 10);
    while (pending.size() < end + 4 + length) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return 0;
        pending.append(buffer, got);
    }
    // Removes exactly this answer from pending. For example, with the blank line at 60 and a
    // length of 40, it erases 104 bytes and keeps any bytes of a following answer.
    pending.erase(0, end + 4 + length);
    return status;
}

// Builds a post with no Connection header, so the connection stays open for the next post,
// carrying the bearer token and a Content-Length that matches the body.
std::string postRequest(const std::string& body, const std::string& token) {
    return "POST /requisitions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/xml\r\nAuthorization: Bearer " +
           token + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Builds a requisition document with a single entry that has only its id set. The callers give
// every post its own id.
std::string requisition(const std::string& id) {
    qel::RequisitionEntry entry;
    entry.id = id;
    return qel::requisitionDocument({entry});
}

// Returns the number from the VmRSS line of /proc/<pid>/status, which is in kB. Returns -1 when
// the file or the line is absent, for example after the process has gone.
long rssKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// Takes the vector by value, so sorting leaves the caller's data alone. The index is p times the
// count, clamped to the last element: 1000 values at 0.99 pick index 990, and p 1.0 picks the
// largest.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: serve_bench QELORDER [posts per client] [chunked MB]\n");
        return 2;
    }
    const std::string qelorder = argv[1];
    const int perClient = argc > 2 ? std::atoi(argv[2]) : 500;
    const long chunkedMb = argc > 3 ? std::atol(argv[3]) : 300;
    // Names the home after this process's id, so two runs at once get separate shops. It is
    // removed at the end.
    const std::string home = (fs::temp_directory_path() / ("serve-bench-" + std::to_string(getpid()))).string();
    // The shell prefix, with both paths in single quotes, used for each setup command.
    const std::string q = "'" + qelorder + "' --home '" + home + "' ";
    // Creates the sample shop and the token entry before serve is started. If any step fails, the
    // bench exits with 1.
    if (std::system((q + "init --sample >/dev/null && " + q +
                     "token allow --partner 3 http://127.0.0.1:18080/cobalt/ >/dev/null")
                        .c_str()) != 0)
        return 1;
    // Derives the port from the process id, in the range 20000 to 39999; for example, pid 12345
    // gives 32345.
    const int port = 20000 + getpid() % 20000;
    const std::string token = "bench-token-0123456789";

    pid_t server = -1;
    {
        std::vector<std::string> arguments = {qelorder, "--home", home, "serve", "--port", std::to_string(port)};
        std::vector<char*> args;
        for (auto& argument : arguments) args.push_back(argument.data());
        args.push_back(nullptr);
        // This variable is serve's whole environment. Its stdout goes to /dev/null while its
        // stderr stays shared with the bench.
        std::string variable = "QEL_SERVE_TOKEN=" + token;
        std::vector<char*> env = {variable.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // posix_spawn uses args[0] as a path and does not search PATH, so QELORDER must name the
        // file itself.
        posix_spawn(&server, args[0], &actions, nullptr, args.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
    }
    // Polls up to 100 times, 100 ms apart (about 10 s), until serve accepts a connection, then
    // carries on.
    for (int i = 0; i < 100; ++i) {
        const int fd = connectTo(port);
        if (fd >= 0) {
            ::close(fd);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    // 1. Throughput with 8 keep-alive clients.
    constexpr int kClients = 8;
    // Each client has its own latency vector that only its thread writes, so no lock is needed.
    // failures is the only counter the threads share.
    std::vector<std::vector<double>> latencies(kClients);
    std::atomic<int> failures{0};
    const auto started = Clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        // Each client sends all its posts over one connection with its own pending buffer, so any
        // leftover bytes of an answer stay with the connection they came from.
        clients.emplace_back([&, c] {
            const int fd = connectTo(port);
            std::string pending;
            for (int i = 0; i < perClient; ++i) {
                const std::string request = postRequest(requisition("B-" + std::to_string(c) + "-" + std::to_string(i)), token);
                const auto sent = Clock::now();
                // Any status but 200 counts as a failure, including no answer at all (0). The time
                // is recorded either way.
                if (!sendAll(fd, request) || readAnswer(fd, pending) != 200) ++failures;
                latencies[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
            }
            ::close(fd);
        });
    }
    for (auto& client : clients) client.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::vector<double> all;
    for (const auto& some : latencies) all.insert(all.end(), some.begin(), some.end());
    // The rate counts every post, failed ones included, over the wall time from before the first
    // thread starts until the last one joins.
    std::printf("keep-alive clients: %d x %d posts in %.2f s: %.0f requisitions/s, p50 %.1f ms, p99 %.1f ms, "
                "failed %d\n",
                kClients, perClient, seconds, all.size() / seconds, percentile(all, 0.50), percentile(all, 0.99),
                failures.load());

    // 1b. The same clients on an answer that touches no database (405 to a GET, which ends its
    // connection): what the transport itself costs per request, connection included.
    {
        std::vector<std::vector<double>> times(kClients);
        std::atomic<int> refused{0};
        const auto begun = Clock::now();
        std::vector<std::thread> getters;
        for (int c = 0; c < kClients; ++c) {
            getters.emplace_back([&, c] {
                for (int i = 0; i < perClient; ++i) {
                    const auto sent = Clock::now();
                    // The connect is inside the timed span, so each time includes connection
                    // setup. A failed connect counts as refused.
                    const int fd = connectTo(port);
                    std::string pending;
                    if (fd < 0 || !sendAll(fd, "GET /requisitions HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") ||
                        readAnswer(fd, pending) != 405)
                        ++refused;
                    ::close(fd);
                    times[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
                }
            });
        }
        for (auto& getter : getters) getter.join();
        const double took = std::chrono::duration<double>(Clock::now() - begun).count();
        std::vector<double> every;
        for (const auto& some : times) every.insert(every.end(), some.begin(), some.end());
        std::printf("transport only (405 answers, no database, a connection each): %.0f requests/s, p50 %.3f ms, "
                    "p99 %.3f ms, failed %d\n",
                    every.size() / took, percentile(every, 0.50), percentile(every, 0.99), refused.load());
    }

    // 2. 200 slow callers, then one normal post.
    std::vector<int> slow;
    for (int i = 0; i < 200; ++i) {
        const int fd = connectTo(port);
        // Sends a Host line with no line end, so the server never receives a complete header. Only
        // connections that accepted these bytes are kept open.
        if (fd >= 0 && sendAll(fd, "POST /requisitions HTTP/1.1\r\nHost: 127.0.0")) slow.push_back(fd);
    }
    // Gives the server half a second to take these connections before the check post is timed.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    {
        const auto sent = Clock::now();
        const int fd = connectTo(port);
        std::string pending;
        // Sends the check post on a fresh connection. The status is 0 when the connect, the send
        // or the read fails.
        const int status = fd >= 0 && sendAll(fd, postRequest(requisition("SLOW-CHECK"), token))
                               ? readAnswer(fd, pending)
                               : 0;
        ::close(fd);
        std::printf("with %zu slow callers holding connections: a normal post answered %d in %.1f ms\n",
                    slow.size(), status, std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    }
    // Releases the held connections before part 3 starts.
    for (const int fd : slow) ::close(fd);

    // 3. A chunked body without a token.
    {
        const long before = rssKb(server);
        long peak = before;
        const int fd = connectTo(port);
        // This header has no Authorization line and announces a chunked body.
        sendAll(fd, "POST /requisitions HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n");
        // The size line is hex: 0x100000 is 1,048,576 bytes. Each chunk is therefore one MiB, and
        // sentMb counts MiB.
        const std::string chunk = "100000\r\n" + std::string(0x100000, 'x') + "\r\n";
        long sentMb = 0;
        std::string answer;
        for (; sentMb < chunkedMb; ++sentMb) {
            // Once the server closes and the buffers fill, send fails and the loop stops. sentMb
            // then holds the number of chunks sent in full.
            if (!sendAll(fd, chunk)) break;
            // Samples RSS at chunks 0, 16, 32 and so on, plus once before and once after the loop.
            // The reported peak is the largest of these samples.
            if (sentMb % 16 == 0) peak = std::max(peak, rssKb(server));
        }
        char buffer[4096];
        // A non-blocking read takes only what has already arrived. If nothing has arrived, the
        // answer stays empty.
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) answer.assign(buffer, got);
        ::close(fd);
        peak = std::max(peak, rssKb(server));
        // Prints only the answer's status line, cut at the first '\r'.
        std::printf("chunked body without a token: %ld of %ld MB taken before the server closed, answer \"%s\", "
                    "server RSS %ld -> peak %ld kB (growth %.1f MB)\n",
                    sentMb, chunkedMb, answer.substr(0, answer.find('\r')).c_str(), before, peak,
                    (peak - before) / 1024.0);
    }

    // Stops serve and waits for it to exit before removing the home it was given.
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    fs::remove_all(home);
    return 0;
}
