#include "sim/gateway/gateway_http_server.h"
#include "platform/files/errno_text.h"

#include <httplib.h>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>

namespace qel::sim {

namespace {
constexpr size_t kServerThreads = 128;
constexpr int kListenBacklog = 1024;
// A payment run keeps its connections for all its requests; the library's default closes one
// after 5 requests.
constexpr size_t kRequestsPerConnection = 1000000;
}  // namespace

GatewayHttpServer::GatewayHttpServer() : server_(std::make_unique<httplib::Server>()) {
    // A gateway serves many shops' requests at once: with --latency, each waiting request holds
    // a thread, so that several workers with many jobs each are not held back by the simulator.
    server_->new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    // A reply's header and body go out in two writes: without TCP_NODELAY the body waits for the
    // client's delayed ACK (40 ms a request), which no real gateway adds; --latency says how slow.
    server_->set_tcp_nodelay(true);
    server_->set_keep_alive_max_count(kRequestsPerConnection);
    // The library listens with a backlog of 5: a client opening a connection per request with
    // many requests at a time would find its SYN dropped and wait a second to retry. The listening
    // socket is noted here and given a backlog a gateway has once it is bound (widenBacklog).
    server_->set_socket_options([this](int socket) {
        const int on = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        listenSocket_ = socket;
    });
    install();
}

GatewayHttpServer::~GatewayHttpServer() {
    stop();
}

void GatewayHttpServer::install() {
    server_->Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
        ++requests_;
        GatewaySimulator::Outcome outcome;
        std::string text = simulator_.answer(request.body, &outcome);
        GatewayFaults faults;
        bool act = false;
        {
            std::lock_guard lock(faultsMutex_);
            faults = faults_;
            if (!faults.mode.empty() && outcome.movesMoney && outcome.accepted && !outcome.replayed)
                act = ++acceptedSinceFault_ % static_cast<size_t>(std::max(1, faults.every)) == 0;
        }
        if (faults.latencyMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(faults.latencyMs));
        if (act) {
            ++faultsApplied_;
            if (faults.mode == "garbage") {
                text = "<html><body>502 Bad Gateway</body></html>\n";
            } else if (faults.mode == "hold") {
                if (std::FILE* marker = std::fopen(faults.marker.c_str(), "a")) {
                    std::fprintf(marker, "%s\n", outcome.key.c_str());
                    std::fclose(marker);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(faults.lateMs));
            } else if (faults.mode == "late") {
                std::this_thread::sleep_for(std::chrono::milliseconds(faults.lateMs));
            }
        }
        response.set_content(text, "text/plain");
    });
    server_->Get(".*", [](const httplib::Request&, httplib::Response& response) {
        response.status = 405;
        response.set_content("POST a gateway request form\n", "text/plain");
    });
}

bool GatewayHttpServer::start(const std::string& address, int port, std::string& error) {
    address_ = address;
    port_ =
        port == 0 ? server_->bind_to_any_port(address) : (server_->bind_to_port(address, port) ? port : -1);
    if (port_ <= 0) {
        error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + errnoText(errno);
        port_ = 0;
        return false;
    }
    widenBacklog();
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // The socket listens from the bind on; wait until stop() can reach the loop.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

bool GatewayHttpServer::run(const std::string& address, int port, std::string& error) {
    address_ = address;
    port_ =
        port == 0 ? server_->bind_to_any_port(address) : (server_->bind_to_port(address, port) ? port : -1);
    if (port_ <= 0) {
        error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + errnoText(errno);
        port_ = 0;
        return false;
    }
    widenBacklog();
    return server_->listen_after_bind();
}

void GatewayHttpServer::widenBacklog() {
    // The library listened when it bound; listen() again on the listening socket changes only
    // its backlog.
    if (listenSocket_ >= 0) ::listen(listenSocket_, kListenBacklog);
}

void GatewayHttpServer::stop() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string GatewayHttpServer::url() const {
    return "http://" + (address_.empty() ? std::string("127.0.0.1") : address_) + ":" + std::to_string(port_);
}

void GatewayHttpServer::setFaults(const GatewayFaults& faults) {
    std::lock_guard lock(faultsMutex_);
    faults_ = faults;
    acceptedSinceFault_ = 0;
}

size_t GatewayHttpServer::requestCount() const {
    return requests_;
}

}  // namespace qel::sim
