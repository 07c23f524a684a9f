// How a request's body is framed, judged from every header line as it arrived: the one place
// that refuses requests two parsers could read differently (request smuggling behind a proxy).
//
// Rules:
// - A body is framed by one Content-Length of plain digits, or by one Transfer-Encoding that is
//   exactly "chunked", never by both. Several Content-Lengths (even equal ones), a length that is
//   not plain digits, any other transfer coding (CHUNKED, gzip, "chunked, chunked") and two Host
//   lines are refused.
// - The caller answers a refusal 400 and closes the connection after the answer: the bytes that
//   follow may be a request hidden in the body and must never be read as the next one.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qel {

using HeaderLines = std::vector<std::pair<std::string, std::string>>;

// Why the request's framing is refused, or "" when it is unambiguous.
std::string framingProblem(const HeaderLines& headers);

// Whether the request declares a body (a length above 0 or any transfer coding).
bool declaresBody(const HeaderLines& headers);

}  // namespace qel
