/*
 * Screens a request body before any JSON value is built from it. contentTypeFault accepts only an
 * application/json type, or no type with a blank body. readJsonObject refuses an oversized body,
 * then runs a SAX pass through DepthCheck that builds nothing and stops deep nesting, and only
 * then parses the text into an object. DepthCheck also zeroes every string and key buffer the
 * parser hands it. Each check answers a BodyFault with status and message, or nothing when the
 * body passes.
 */
#include "shopapi/json_body.h"

#include <sodium.h>

#include <cctype>

namespace qel {
namespace {

using Json = nlohmann::json;

// Counts nesting as the parser reads and stops it at the first level too deep; builds nothing.
class DepthCheck : public Json::json_sax_t {
public:
    // Set only by enter, so readJsonObject can tell a depth refusal from a syntax error once
    // sax_parse has returned false.
    bool tooDeep = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    // The parser's own buffer: wiped, as a checkout form's text holds a card number.
    bool string(string_t& value) override { return wipe(value); }
    bool binary(binary_t&) override { return true; }
    bool key(string_t& value) override { return wipe(value); }
    bool start_object(std::size_t) override { return enter(); }
    bool start_array(std::size_t) override { return enter(); }
    bool end_object() override { return leave(); }
    bool end_array() override { return leave(); }
    // Returning false ends sax_parse with false, which readJsonObject reports as notAnObject
    // unless tooDeep was set.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    size_t depth_ = 0;
    static bool wipe(string_t& value) {
        sodium_memzero(value.data(), value.size());
        return true;
    }
    bool enter() {
        // Returning false stops the parser at once: with kMaxJsonDepth at 64, 64 nested arrays
        // pass and the 65th opening bracket ends the parse.
        if (++depth_ > kMaxJsonDepth) tooDeep = true;
        return !tooDeep;
    }
    bool leave() {
        --depth_;
        return true;
    }
};

bool blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

bool isJsonContentType(std::string_view contentType) {
    std::string type(contentType.substr(0, contentType.find(';')));
    const size_t first = type.find_first_not_of(" \t");
    if (first == std::string::npos) return false;
    // Trims blanks around the media type: " Application/JSON ; charset=utf-8" becomes
    // "Application/JSON", which matches after lower-casing.
    type = type.substr(first, type.find_last_not_of(" \t") - first + 1);
    for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return type == "application/json";
}

std::optional<BodyFault> contentTypeFault(std::string_view contentType, std::string_view body) {
    if (isJsonContentType(contentType)) return std::nullopt;
    // A missing content type is accepted only with an empty or whitespace body, so a bodyless POST
    // needs no header.
    if (contentType.find_first_not_of(" \t") == std::string_view::npos && blank(body)) return std::nullopt;
    // The echoed type is cut to 100 characters, and control characters, quotes and backslashes
    // become '?', so the message stays on one line inside a JSON string.
    std::string named(contentType.substr(0, 100));
    for (char& c : named)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '"' || c == '\\') c = '?';
    if (named.find_first_not_of(" \t") == std::string::npos)
        return BodyFault{415, "the body must be sent as application/json (the request names no Content-Type)"};
    return BodyFault{415, "the body must be sent as application/json, not " + named};
}

std::optional<BodyFault> readJsonObject(std::string_view body, Json& object, bool emptyIsObject,
                                        const std::string& notAnObject) {
    if (body.size() > kMaxJsonBodyBytes)
        return BodyFault{413, "the body is larger than " + std::to_string(kMaxJsonBodyBytes) + " bytes"};
    // Runs after the size check, so a huge run of spaces is still refused with 413.
    if (emptyIsObject && blank(body)) {
        object = Json::object();
        return std::nullopt;
    }
    DepthCheck check;
    // Depth is limited here, before any value exists; the full parse below only sees text that
    // passed.
    if (!Json::sax_parse(body, &check)) {
        if (check.tooDeep)
            return BodyFault{400, "the body nests deeper than " + std::to_string(kMaxJsonDepth) + " levels"};
        return BodyFault{400, notAnObject};
    }
    object = Json::parse(body, nullptr, false);
    // Parsing without exceptions marks bad text as discarded; valid JSON that is not an object,
    // such as [1] or "x", gets the same message.
    if (object.is_discarded() || !object.is_object()) return BodyFault{400, notAnObject};
    return std::nullopt;
}

}  // namespace qel
