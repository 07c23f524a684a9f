/*
 * Runs an HTTP server that accepts any POST and takes the XMLINPUT form field, or the raw body
 * when that field is absent. It names the document's kind from its path, saves it as a numbered
 * file in the configured folder and records it for waiting code. Impl owns the server, its
 * listening thread and the received list. One mutex guards the list, the callback and the stopping
 * flag. The `arrived` condition variable wakes waitFor on each document and releases silent
 * handlers once stop sets stopping. The destructor calls stop, which joins the listening thread.
 * Two free helpers build a sample requisition and post a document as a url-encoded form.
 */
#include "sim/buyer/buyer_simulator.h"

#include <httplib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/files/errno_text.h"
#include "platform/failure.h"
#include "platform/files/xml_document.h"
#include "requisition/requisition_document.h"

namespace qel::sim {
namespace {

namespace fs = std::filesystem;

// The acknowledgement path is checked first; a document matching neither path is kept as
// "document".
std::string kindOf(const XmlDocument& document) {
    if (!document.selectSingleNode("BizTalk/Body/AcknowledgementList").isNull()) return "acknowledgement";
    if (!document.selectSingleNode("BizTalk/Body/OrderRequest").isNull()) return "orderrequest";
    return "document";
}

// The next free number of the folder's files.
int nextNumber(const std::string& folder) {
    int highest = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // Only names with four digits and a dash count, so "0007-acknowledgement.xml" gives 7.
        // Other files are ignored.
        if (name.size() > 5 && name[4] == '-' && name.find_first_not_of("0123456789") == 4)
            highest = std::max(highest, std::stoi(name.substr(0, 4)));
    }
    // An empty folder gives 1. Gaps are never refilled: with 0001 and 0005 present the next number
    // is 6.
    return highest + 1;
}

}  // namespace

struct BuyerSimulator::Impl {
    BuyerOptions options;
    httplib::Server server;
    std::thread thread;
    int port = 0;
    mutable std::mutex mutex;
    std::condition_variable arrived;
    std::vector<BuyerReceived> received;
    std::function<void(const BuyerReceived&)> callback;
    bool stopping = false;

    void handle(const httplib::Request& request, httplib::Response& response) {
        BuyerReceived entry;
        entry.path = request.path;
        entry.document = request.has_param("XMLINPUT") ? request.get_param_value("XMLINPUT") : request.body;
        XmlDocument document;
        // A body that does not parse as XML is still kept, as kind "document" with no requisition
        // ids.
        if (document.loadXml(entry.document)) {
            entry.kind = kindOf(document);
            for (const XmlNode& id :
                 document.selectNodes("BizTalk/Body/AcknowledgementList/Acknowledgement/Id"))
                entry.requisitionIds.push_back(id.text());
        } else {
            entry.kind = "document";
        }
        {
            // Choosing the number and writing the file under the lock stops two concurrent posts
            // from taking the same number. The callback also runs under this non-recursive mutex,
            // so it must not call received, waitFor or onReceived.
            std::lock_guard lock(mutex);
            char number[16];  // room for any int, so that the text is never cut
            std::snprintf(number, sizeof number, "%04d", nextNumber(options.folder));
            entry.file = options.folder + "/" + number + "-" + entry.kind + ".xml";
            std::ofstream(entry.file, std::ios::binary) << entry.document;
            received.push_back(entry);
            if (callback) callback(entry);
        }
        // Waiters are woken only after the entry is in the list, so waitFor sees it.
        arrived.notify_all();
        // A silent handler keeps its pool thread and sends nothing until stop sets stopping and
        // notifies.
        if (options.silent) {
            std::unique_lock lock(mutex);
            arrived.wait(lock, [&] { return stopping; });
            return;
        }
        if (options.latencyMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options.latencyMs));
        response.status = options.answerStatus;
        // Any 2xx status answers "received"; every other status answers "refused".
        response.set_content(options.answerStatus / 100 == 2 ? "received\n" : "refused\n", "text/plain");
    }
};

BuyerSimulator::BuyerSimulator(BuyerOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

BuyerSimulator::~BuyerSimulator() {
    stop();
}

void BuyerSimulator::start() {
    Impl& impl = *impl_;
    fs::create_directories(impl.options.folder);
    // With --latency each waiting answer holds a thread: enough of them for many posts at once.
    impl.server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    impl.server.Post(".*", [&impl](const httplib::Request& request, httplib::Response& response) {
        impl.handle(request, response);
    });
    // With port 0 the server reports the port it picked. Otherwise the configured port is kept on
    // success, and -1 marks a failed bind.
    impl.port =
        impl.options.port == 0
            ? impl.server.bind_to_any_port(impl.options.host)
            : (impl.server.bind_to_port(impl.options.host, impl.options.port) ? impl.options.port : -1);
    if (impl.port <= 0)
        raiseFailure(errnum::PermissionDenied, "cannot listen on " + impl.options.host + ":" +
                                                   std::to_string(impl.options.port) + ": " +
                                                   errnoText(errno));
    // The lambda holds Impl by reference, which stays valid because the destructor stops and joins
    // this thread before impl_ is freed.
    impl.thread = std::thread([&impl] { impl.server.listen_after_bind(); });
}

int BuyerSimulator::port() const {
    return impl_->port;
}

void BuyerSimulator::stop() {
    // Calling stop before start, or a second time, returns here because no thread is joinable.
    if (!impl_->thread.joinable()) return;
    {
        std::lock_guard lock(impl_->mutex);
        // Silent handlers are released before the server stops, so that join does not wait on
        // them.
        impl_->stopping = true;
    }
    impl_->arrived.notify_all();
    impl_->server.stop();
    impl_->thread.join();
}

void BuyerSimulator::onReceived(std::function<void(const BuyerReceived&)> callback) {
    std::lock_guard lock(impl_->mutex);
    impl_->callback = std::move(callback);
}

bool BuyerSimulator::waitFor(size_t count, double seconds) {
    std::unique_lock lock(impl_->mutex);
    // Counts every document since start, not only those after the call. If count is already
    // reached, it returns true at once.
    return impl_->arrived.wait_for(lock, std::chrono::duration<double>(seconds),
                                   [&] { return impl_->received.size() >= count; });
}

std::vector<BuyerReceived> BuyerSimulator::received() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->received;
}

HttpResponse postRequisitionDocument(const std::string& url, const std::string& document,
                                     const std::string& token, double deadlineSeconds) {
    HttpRequest request;
    request.url = url;
    request.method = "POST";
    // The document is percent-encoded into the single form field.
    request.body = "XMLINPUT=" + httplib::detail::encode_query_param(document);
    request.headers["Content-Type"] = "application/x-www-form-urlencoded";
    // An empty token sends no Authorization header.
    if (!token.empty()) request.headers["Authorization"] = "Bearer " + token;
    request.deadlineSeconds = deadlineSeconds;
    return HttpClient().send(request);
}

std::string sampleRequisitionDocument(const std::string& requisitionId,
                                      const std::string& acknowledgementUrl) {
    RequisitionEntry entry;
    entry.id = requisitionId;
    entry.commonName = "Carol Wright";
    entry.shopperId = "cwright";
    entry.businessPartnerId = "3";
    entry.partNumber = "WID-100";
    entry.deliverTo = {true, "Cobalt Retail Ltd", "", "", ""};
    entry.quantity = "4";
    entry.unitCost = "12.5";
    entry.dateRequired = "06/30/2025";
    entry.acknowledgementUrl = acknowledgementUrl;
    return requisitionDocument({entry});
}

}  // namespace qel::sim
