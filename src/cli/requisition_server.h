// The requisition endpoint of `qelorder serve`: buying organisations POST their requisition
// documents to /requisitions, as the form field XMLINPUT or as a raw XML body.
//
// Rules:
// - Answers: 200 with JSON {"orders": [{"requisition", "order"}], "refused": [{"requisition",
//   "reason", "duplicate"}]}; 400 when the document as a whole is refused (not XML, no
//   requisitions, no XMLINPUT field); 401 without the bearer token; 413 above the size limit;
//   500 when the shop itself fails (database down); 404 for other paths.
// - With a token, every request must carry "Authorization: Bearer <token>". Without one the
//   server only starts on a loopback address.
// - Requests are served on a pool of threads; each runs the intake on its own.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/loopback.h"

namespace qel::cli {

struct RequisitionServerOptions {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: any free port (port() tells which)
    std::string token;
    size_t maxBytes = 1024 * 1024;
};

class RequisitionServer {
public:
    explicit RequisitionServer(RequisitionServerOptions options);
    ~RequisitionServer();
    RequisitionServer(const RequisitionServer&) = delete;
    RequisitionServer& operator=(const RequisitionServer&) = delete;

    // Binds and serves in the background. Raises when the options are unsafe (no token on a
    // non-loopback address) or the address cannot be bound.
    void start();
    int port() const;
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qel::cli
