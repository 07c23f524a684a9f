// A request body read as JSON without letting its shape hurt the server.
//
// Rules:
// - A body above kMaxJsonBodyBytes is refused (413) before it is parsed.
// - Nesting is counted while the text is read, before any value is built: a body whose objects or
//   arrays nest deeper than kMaxJsonDepth levels is refused (400, "the body nests deeper than 64
//   levels"). What is built is therefore shallow, and copying, printing or freeing it cannot run
//   out of stack.
// - JSON routes take only `application/json` (parameters such as `; charset=utf-8` allowed); an
//   empty body may come without a content type.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qel {

inline constexpr size_t kMaxJsonDepth = 64;
inline constexpr size_t kMaxJsonBodyBytes = 64 * 1024;

// Why a body was refused: the HTTP status (400, 413, 415) and the text a person reads.
struct BodyFault {
    int status = 400;
    std::string error;
};

// Whether the Content-Type names JSON ("application/json", any case, parameters allowed).
bool isJsonContentType(std::string_view contentType);
// The refusal of a body sent with another content type (415), or nothing.
std::optional<BodyFault> contentTypeFault(std::string_view contentType, std::string_view body);

// Reads the body as a JSON object into `object`. An empty (or blank) body is an empty object when
// `emptyIsObject`. `notAnObject` is the text for a body that is not JSON or not an object.
std::optional<BodyFault> readJsonObject(std::string_view body, nlohmann::json& object, bool emptyIsObject,
                                        const std::string& notAnObject = "the body must be a JSON object");

}  // namespace qel
