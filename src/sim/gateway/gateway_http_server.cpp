/*
 * Serves the gateway simulator over HTTP. Every POST body goes to GatewaySimulator::answer, and
 * the Outcome it fills decides whether the configured fault acts on that reply. A GET on any path
 * answers 405. Handler threads share the fault settings and their counter under faultsMutex_,
 * while the request and applied-fault counts are atomics. A fault acts only after the simulator
 * has answered and written its ledger, so a delayed, held or garbled reply still stands for a
 * request the ledger already holds.
 */
#include "sim/gateway/gateway_http_server.h"

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstring>

namespace qel::sim {

namespace {
// Size of the handler thread pool: each request that sleeps for latency or a fault occupies one
// thread until its reply leaves.
constexpr size_t kServerThreads = 128;
}  // namespace

// A gateway serves many shops' requests at once: with --latency, each waiting request holds a
// thread (kServerThreads).
GatewayHttpServer::GatewayHttpServer() : http_(kServerThreads) {
    install();
}

GatewayHttpServer::~GatewayHttpServer() {
    stop();
}

void GatewayHttpServer::install() {
    http_.routes().Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
        // Counts every POST, including replays, queries and refused requests, before any latency
        // or fault.
        ++requests_;
        GatewaySimulator::Outcome outcome;
        std::string text = simulator_.answer(request.body, &outcome);
        GatewayFaults faults;
        bool act = false;
        {
            std::lock_guard lock(faultsMutex_);
            // Faults are copied under the lock so a concurrent setFaults cannot change them
            // mid-request. The counter only advances for accepted, money-moving requests that are
            // not replays. For example, with every=3 the 3rd, 6th and 9th such requests fault, and
            // every below 1 acts as 1.
            faults = faults_;
            if (!faults.mode.empty() && outcome.movesMoney && outcome.accepted && !outcome.replayed)
                act = ++acceptedSinceFault_ % static_cast<size_t>(std::max(1, faults.every)) == 0;
        }
        // Latency applies to every reply, whether or not a fault acts on it.
        if (faults.latencyMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(faults.latencyMs));
        if (act) {
            ++faultsApplied_;
            if (faults.mode == "garbage") {
                text = "<html><body>502 Bad Gateway</body></html>\n";
            } else if (faults.mode == "hold") {
                // The intent key is written before the sleep, so a test that sees it knows the
                // gateway accepted and the reply is still pending. If the marker cannot be opened,
                // the line is skipped but the wait still happens.
                if (std::FILE* marker = std::fopen(faults.marker.c_str(), "a")) {
                    std::fprintf(marker, "%s\n", outcome.key.c_str());
                    std::fclose(marker);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(faults.lateMs));
            } else if (faults.mode == "late") {
                std::this_thread::sleep_for(std::chrono::milliseconds(faults.lateMs));
            }
        }
        // Even a garbage reply goes out with the handler's default status, as text/plain.
        response.set_content(text, "text/plain");
    });
    http_.routes().Get(".*", [](const httplib::Request&, httplib::Response& response) {
        response.status = 405;
        response.set_content("POST a gateway request form\n", "text/plain");
    });
}

bool GatewayHttpServer::start(const std::string& address, int port, std::string& error) {
    return http_.start(address, port, error);
}

bool GatewayHttpServer::run(const std::string& address, int port, std::string& error) {
    return http_.run(address, port, error);
}

void GatewayHttpServer::stop() {
    http_.stop();
}

void GatewayHttpServer::setFaults(const GatewayFaults& faults) {
    std::lock_guard lock(faultsMutex_);
    faults_ = faults;
    // Resetting the counter makes "every N-th" count from this call onwards.
    acceptedSinceFault_ = 0;
}

size_t GatewayHttpServer::requestCount() const {
    return requests_;
}

}  // namespace qel::sim
