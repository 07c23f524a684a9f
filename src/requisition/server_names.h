// The names under which `qelorder serve` is reached, and the check that a request was meant for
// it: a web page in the operator's browser can make the browser call a server on loopback
// (a form post, or a name of its own re-pointed at 127.0.0.1), and must not be able to.
//
// Rules:
// - The names are the listen address, "localhost", 127.0.0.1 and ::1 when listening on loopback,
//   and every name given with --server-name. Names are compared without regard to case and
//   without an ending dot; the port part of Host is ignored.
// - A request whose Host is not one of the names is refused (403); a request without Host (only
//   HTTP/1.0 may omit it, and browsers never do) passes.
// - A request with an Origin header is refused unless it is the server's own origin:
//   http:// or https:// followed by the request's own Host. "Origin: null" is refused.
// - Sec-Fetch-Site "cross-site" or "same-site" (a browser telling that another site made the
//   call) is refused.
// - No CORS header is ever sent, so a browser never lets another site read an answer.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qel {

class ServerNames {
public:
    ServerNames(const std::string& listenHost, const std::vector<std::string>& extraNames);

    // Why the request is refused, or "" when it may pass. Each header is nothing when absent.
    std::string refusal(const std::optional<std::string>& host, const std::optional<std::string>& origin,
                        const std::optional<std::string>& fetchSite) const;
    const std::vector<std::string>& names() const { return names_; }

    // The host part of a Host header or an authority ("[::1]:8088" → "::1"), in lower case
    // without an ending dot.
    static std::string hostPart(const std::string& authority);

private:
    bool known(const std::string& host) const;
    std::vector<std::string> names_;
};

}  // namespace qel
