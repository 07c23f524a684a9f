/*
 * Checks an incoming request's header lines for framing that two parsers could read differently
 * and reports the first problem it meets; declaresBody separately tells whether any body is
 * announced. Header names match without regard to case, but values are compared exactly, so
 * "Chunked" is refused.
 */
#include "requisition/http_framing.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

namespace qel {
namespace {

bool named(const std::string& header, const char* name) {
    return ::strcasecmp(header.c_str(), name) == 0;
}

// At most 18 digits, so the value always fits a 64-bit integer; "", "+5", " 5" and a 19-digit
// length are all refused.
bool plainDigits(const std::string& value) {
    return !value.empty() && value.size() <= 18 &&
           std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

std::string framingProblem(const HeaderLines& headers) {
    int lengths = 0, encodings = 0, hosts = 0;
    for (const auto& [name, value] : headers) {
        if (named(name, "Content-Length")) {
            if (++lengths > 1) return "the request has several Content-Length headers";
            if (!plainDigits(value)) return "the request's Content-Length is not a plain number";
        } else if (named(name, "Transfer-Encoding")) {
            if (++encodings > 1) return "the request has several Transfer-Encoding headers";
            if (value != "chunked") return "the only transfer coding accepted is chunked";
        } else if (named(name, "Host")) {
            if (++hosts > 1) return "the request has several Host headers";
        }
    }
    if (lengths > 0 && encodings > 0) return "the request has both Content-Length and Transfer-Encoding";
    return "";
}

bool declaresBody(const HeaderLines& headers) {
    for (const auto& [name, value] : headers) {
        if (named(name, "Transfer-Encoding")) return true;
        // A length made only of zeros, such as "000", declares no body.
        if (named(name, "Content-Length") && value.find_first_not_of('0') != std::string::npos) return true;
    }
    return false;
}

}  // namespace qel
