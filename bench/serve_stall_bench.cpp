// Measures whether a slow gateway stalls `qelorder serve`: the built command and the gateway
// simulator run as their own processes (the gateway answers after 5 s), 50 checkout
// authorisations are put in flight at once, and while they wait, GET /health and a requisition
// post are timed one after another. Prints the figures: their answer times (target < 100 ms),
// whether every one came before the first checkout finished, and how the checkouts ended (the
// authorize route's bound answers the rest 503 at once).
//
//   serve_stall_bench QELORDER QELORDER_SIM [checkouts (default 50)] [gateway latency ms (default 5000)]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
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
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/connection.h"
#include "requisition/requisition_document.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Works like a plain loopback connect, but with a 60 s receive timeout, so checkouts held by a
// gateway that answers after seconds still end with a status.
int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One request on a connection of its own; the answer's status, 0 when none came.
int exchange(int port, const std::string& request) {
    const int fd = connectTo(port);
    if (fd < 0) return 0;
    // Sends the whole request. A failed send closes the connection and returns 0.
    for (size_t done = 0; done < request.size();) {
        const ssize_t sent = ::send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
        if (sent <= 0) {
            ::close(fd);
            return 0;
        }
        done += static_cast<size_t>(sent);
    }
    std::string answer;
    char buffer[4096];
    // Reads only until the end of the status line. The rest of the answer is ignored when the
    // connection is closed.
    while (answer.find("\r\n") == std::string::npos) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        answer.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    // More than 12 bytes means "HTTP/1.1 " plus three digits are present. The status is then
    // parsed from offset 9; otherwise it is 0.
    return answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0;
}

// Connection: close makes each request end its own connection, which suits exchange's one-request
// use.
std::string post(const std::string& path, const std::string& type, const std::string& body, const std::string& token) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: " + type +
           "\r\nAuthorization: Bearer " + token + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

// The vectors are taken by value, so the data() pointers into their strings stay valid through
// posix_spawn. Both stdout and stderr go to /dev/null, and an empty environment list yields only
// the null terminator.
pid_t spawn(std::vector<std::string> arguments, std::vector<std::string> environment) {
    std::vector<char*> args, env;
    for (auto& argument : arguments) args.push_back(argument.data());
    args.push_back(nullptr);
    for (auto& variable : environment) env.push_back(variable.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Tries up to 200 times, 50 ms apart (about 10 s). Returns false if the port never accepts a
// connection.
bool waitForPort(int port) {
    for (int i = 0; i < 200; ++i) {
        const int fd = connectTo(port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// p 1.0 clamps to the last index and so gives the maximum, which is how the max times are
// computed.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: serve_stall_bench QELORDER QELORDER_SIM [checkouts] [gateway latency ms]\n");
        return 2;
    }
    const std::string qelorder = argv[1], sim = argv[2];
    const int checkouts = argc > 3 ? std::atoi(argv[3]) : 50;
    const int latencyMs = argc > 4 ? std::atoi(argv[4]) : 5000;
    const std::string home = (fs::temp_directory_path() / ("serve-stall-bench-" + std::to_string(getpid()))).string();
    const std::string q = "'" + qelorder + "' --home '" + home + "' ";
    if (std::system((q + "init --sample >/dev/null && " + q +
                     "token allow --partner 3 http://127.0.0.1:18080/cobalt/ >/dev/null")
                        .c_str()) != 0)
        return 1;
    // The port is derived from the process id (20000 to 39999), and the gateway simulator takes
    // the next one.
    const int port = 20000 + getpid() % 20000, gatewayPort = port + 1;
    const std::string token = "bench-token-0123456789";
    {
        // Points the stored gateway host setting at the simulator before serve is spawned. The
        // connection closes at the end of this block.
        qel::Connection db;
        db.open("sqlite:" + home + "/shop.db");
        db.execute("UPDATE SALESPARAMETER SET VALUE = ? WHERE NAME = 'CyberSource Serverhost'",
                   {"http://127.0.0.1:" + std::to_string(gatewayPort) + "/ics"});
    }
    const pid_t gateway = spawn({sim, "gateway", "--port", std::to_string(gatewayPort), "--latency",
                                 std::to_string(latencyMs)}, {});
    const pid_t server = spawn({qelorder, "--home", home, "serve", "--port", std::to_string(port)},
                               {"QEL_SERVE_TOKEN=" + token});
    // If either port never opens, both children are killed and the bench exits with 1.
    if (!waitForPort(gatewayPort) || !waitForPort(port)) {
        std::fprintf(stderr, "serve or the gateway simulator did not start\n");
        kill(server, SIGKILL);
        kill(gateway, SIGKILL);
        return 1;
    }

    // The same JSON form is the body of every authorisation. Only the order id in the path
    // differs.
    const std::string form = R"({"header": {"CURRENCYCODE": "EUR", "CCFIRSTNAME": "Jan", "CCLASTNAME": "Jansen",
        "CCEMAIL": "jan@example.com", "CCSTREET": "Gracht 1", "CCCITY": "Amsterdam", "CCZIP": "1015",
        "CCCOUNTRY": "NL", "CCNUMBER": "4111111111111111", "CCEXPIRYMONTH": "12", "CCEXPIRYYEAR": "2099",
        "CCTYPE": "Visa", "TOTAL": 127.05}})";
    std::mutex mutex;
    std::map<int, int> ended;  // status -> checkouts
    // Counted outside the lock so the main thread can read it while checkouts are still running.
    std::atomic<int> finishedOk{0};
    const auto started = Clock::now();
    std::vector<std::thread> waiting;
    for (int i = 0; i < checkouts; ++i)
        waiting.emplace_back([&, i] {
            const int status = exchange(port, post("/api/v1/orders/S-" + std::to_string(i) + "/authorize",
                                                   "application/json", form, token));
            if (status == 200) ++finishedOk;
            std::lock_guard lock(mutex);
            ++ended[status];
        });
    // The checkouts reach the gateway; then, while they wait on it, health and requisitions.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(1000, latencyMs / 4)));
    std::vector<double> health, requisitions;
    int healthFailed = 0, requisitionFailed = 0;
    // Runs 20 rounds of a health GET followed by a requisition post. They run one after another,
    // so each request is timed alone.
    for (int i = 0; i < 20; ++i) {
        auto sent = Clock::now();
        if (exchange(port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n") != 200)
            ++healthFailed;
        health.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        qel::RequisitionEntry entry;
        entry.id = "STALL-" + std::to_string(i);
        sent = Clock::now();
        if (exchange(port, post("/requisitions", "application/xml", qel::requisitionDocument({entry}), token)) != 200)
            ++requisitionFailed;
        requisitions.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    }
    // The number of checkouts answered 200 so far. 0 means every timed request finished before the
    // first successful checkout.
    const int doneBeforeMeasured = finishedOk.load();
    const double measuredAt = std::chrono::duration<double>(Clock::now() - started).count();
    // Waits for every checkout to end, whether answered or timed out.
    for (auto& thread : waiting) thread.join();
    const double allDone = std::chrono::duration<double>(Clock::now() - started).count();

    std::printf("gateway latency %d ms, %d checkouts in flight at once\n", latencyMs, checkouts);
    std::printf("GET /health while they wait: p50 %.1f ms, max %.1f ms over %zu (failed %d) (target < 100 ms)\n",
                percentile(health, 0.5), percentile(health, 1.0), health.size(), healthFailed);
    std::printf("POST /requisitions while they wait: p50 %.1f ms, max %.1f ms over %zu (failed %d) (target < 100 ms)\n",
                percentile(requisitions, 0.5), percentile(requisitions, 1.0), requisitions.size(), requisitionFailed);
    std::printf("measured by %.2f s, with %d checkouts finished by then; all checkouts ended after %.2f s\n", measuredAt,
                doneBeforeMeasured, allDone);
    std::printf("checkouts ended:");
    // Prints count then status; for example, "3 x 200" means three checkouts were answered 200,
    // and status 0 means no answer came.
    for (const auto& [status, count] : ended) std::printf(" %d x %d", count, status);
    std::printf("\n");

    // Stops both children and waits for them to exit before removing the home.
    kill(server, SIGTERM);
    kill(gateway, SIGTERM);
    waitpid(server, nullptr, 0);
    waitpid(gateway, nullptr, 0);
    fs::remove_all(home);
    // Exits with 0 only when nothing failed and both maximum times are below 100 ms. For example,
    // a health maximum of 120 ms gives 1.
    return healthFailed + requisitionFailed == 0 && percentile(health, 1.0) < 100 && percentile(requisitions, 1.0) < 100
               ? 0
               : 1;
}
