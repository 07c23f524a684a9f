// An http(s) URL in its one normal form, so that two spellings of one address compare equal and a
// path is compared by its segments, never by its text.
//
// Rules (normalisation as RFC 3986 describes it, plus the refusals a shop that posts needs):
// - The scheme and the host go to lower case; a host name may end in one dot, which is dropped.
//   IPv4 addresses must be dotted quads ("127.1", "2130706433", "0x7f.0.0.1" are refused: a
//   resolver reads them as addresses that do not look like one). IPv6 addresses (in brackets)
//   take their canonical text ("[::1]", "[2001:db8::1]"); zone ids are refused.
// - The port is always known: the URL's own, or 80/443; normalText() leaves the default out.
// - Percent-encoded unreserved characters (letters, digits, "-", ".", "_", "~") are decoded, other
//   percent-encodings are written in upper case; a "%" without two hex digits is refused.
// - Dot segments ("." and "..") are removed. Encoded dots that would form a dot segment after
//   decoding ("%2e%2e"), a dot segment with parameters ("..;x", which some servers read as ".."),
//   and encoded slashes or backslashes ("%2f", "%5c") are refused: the server at the other end
//   might read them as a step up or down the path where the comparison here did not.
// - Refused outright: other schemes, user information ("user@host"), fragments ("#x"), blanks,
//   control characters, bytes outside ASCII, a backslash, an empty host, port 0 or beyond 65535.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qel {

struct NormalUrl {
    std::string scheme;           // "http" or "https"
    std::string host;             // lower case; an IPv6 address without its brackets
    bool hostIsAddress = false;   // an IPv4 or IPv6 literal, not a name
    int port = 0;                 // the URL's port, or the scheme's default
    std::vector<std::string> segments;  // the path's segments: "/a/b/" → {"a", "b", ""}
    bool hasQuery = false;
    std::string query;            // without the "?"

    std::string path() const;             // "/a/b/"; "/" for an empty path
    std::string hostForUrl() const;       // the host as a URL writes it ("[::1]" for IPv6)
    std::string hostAndPort() const;      // "buyer.example:443", "[::1]:8080"
    std::string normalText() const;       // the whole URL, default port left out
};

// "" with `normal` filled when `url` is an absolute http(s) URL as the rules allow; else the
// reason, in words a person reads (the URL itself is not repeated in it).
std::string normaliseUrl(std::string_view url, NormalUrl& normal);

// Whether `url` lies at or below `base` by whole path segments, on the same scheme, host and
// port: a base path "/cobalt" (or "/cobalt/") admits "/cobalt" and "/cobalt/x", never "/cobaltx".
bool urlWithin(const NormalUrl& url, const NormalUrl& base);

}  // namespace qel
