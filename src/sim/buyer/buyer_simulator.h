// A buying organisation, simulated: it receives the shop's form posts (acknowledgement lists,
// order requests), decodes them and keeps each document under its folder for inspection, and
// it posts requisition documents to the shop's requisition endpoint.
//
// Rules:
// - It listens on a loopback address (or the host given); every POST path is accepted.
// - Each received document is written as "<folder>/<NNNN>-<kind>.xml" (kind:
//   "acknowledgement", "orderrequest" or "document"), NNNN counting on from the files there.
// - It answers with the configured status, or not at all (the connection is held open until
//   the simulator stops), so that the shop's time-outs and refusals can be seen.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net/http_client.h"

namespace qel::sim {

struct BuyerReceived {
    std::string path;
    std::string kind;
    std::string file;                         // where the document was kept
    std::string document;                     // the decoded XMLINPUT field
    std::vector<std::string> requisitionIds;  // of an acknowledgement list
};

struct BuyerOptions {
    std::string host = "127.0.0.1";
    int port = 18080;  // 0: any free port
    std::string folder;
    int answerStatus = 200;
    bool silent = false;  // never answer
    int latencyMs = 0;    // wait this long before each answer, as a partner across a network would
};

class BuyerSimulator {
public:
    explicit BuyerSimulator(BuyerOptions options);
    ~BuyerSimulator();
    BuyerSimulator(const BuyerSimulator&) = delete;
    BuyerSimulator& operator=(const BuyerSimulator&) = delete;

    // Binds and serves in the background; raises when the address cannot be bound.
    void start();
    int port() const;
    void stop();
    // Called for every document received (on a server thread).
    void onReceived(std::function<void(const BuyerReceived&)> callback);
    // Waits until at least `count` documents arrived or `seconds` passed; true when they did.
    bool waitFor(size_t count, double seconds);
    std::vector<BuyerReceived> received() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Posts a requisition document as the form field XMLINPUT, with the bearer token when given.
HttpResponse postRequisitionDocument(const std::string& url, const std::string& document,
                                     const std::string& token, double deadlineSeconds);

// The sample requisition of Cobalt Retail (business partner 3): one widget order, to be
// acknowledged at acknowledgementUrl.
std::string sampleRequisitionDocument(const std::string& requisitionId,
                                      const std::string& acknowledgementUrl);

}  // namespace qel::sim
