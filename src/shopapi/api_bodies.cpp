/*
 * Reads each shop API call's JSON body into the values its handler needs, or into a BodyFault of
 * 400 with a reason that names the field. Every reader first parses through readJsonObject, then
 * refuses unknown top-level fields with onlyFields, then checks each field's type and range.
 * readCheckoutForm upper-cases the header's column names, checks amounts and the basket id, keeps
 * columns and values as two parallel vectors in body order, and appends the optional columns left
 * out. A Wiped guard wipes the parsed form's strings on every return.
 */
#include "shopapi/api_bodies.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <set>

namespace qel {
namespace {

using Json = nlohmann::json;

// The same text answers both a body that is not an object and one without a "header" object.
constexpr const char* kNotAForm = "the form must be a JSON object with a \"header\" object";

std::string upper(std::string text) {
    // The cast to unsigned char comes first because std::toupper is undefined for negative char
    // values.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A name from the body, safe to put in an answer: printable ASCII, at most 64 characters.
std::string shown(const std::string& name) {
    // The cut counts bytes, so a multi-byte UTF-8 character may be split, but every byte outside
    // printable ASCII becomes '?' anyway; a 70-character name gives its first 64 characters and an
    // ellipsis.
    std::string text = name.substr(0, 64);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
    return name.size() > 64 ? text + "…" : text;
}

BodyFault fault(std::string text) {
    return BodyFault{400, std::move(text)};
}

// The fields a small body takes; any other is refused with its name.
std::optional<BodyFault> onlyFields(const Json& body, std::initializer_list<const char*> taken) {
    for (const auto& item : body.items()) {
        const std::string& name = item.key();
        // Top-level names are compared exactly and case-sensitively, unlike header columns, and
        // the fault names only the first unknown field met.
        if (std::none_of(taken.begin(), taken.end(), [&](const char* t) { return name == t; })) {
            std::string list;
            for (const char* t : taken) list += std::string(list.empty() ? "" : ", ") + "\"" + t + "\"";
            return fault("unknown field \"" + shown(name) + "\" (the body takes " + list + ")");
        }
    }
    return std::nullopt;
}

// A number as written, or text that reads as one: whether it is a finite amount >= 0.
bool amountValue(const Json& value, double& amount) {
    if (value.is_number()) {
        amount = value.get<double>();
    } else if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        // chars_format::fixed refuses exponents, so "1e3" fails, and end must reach the end of the
        // text, so "12.5 " and "12,5" fail; "12.50" reads as 12.5.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), amount, std::chars_format::fixed);
        if (ec != std::errc() || end != text.data() + text.size()) return false;
    } else {
        return false;
    }
    // Negative values and values that read as infinite or NaN are refused here, whether they came
    // as numbers or as text.
    return std::isfinite(amount) && amount >= 0;
}

Variant variantOf(const Json& value) {
    // Integers stay integers (long long) and other numbers become double; callers pass only
    // strings or numbers, which readCheckoutForm checks before calling.
    if (value.is_number_integer()) return Variant(static_cast<long long>(value.get<int64_t>()));
    if (value.is_number()) return Variant(value.get<double>());
    return Variant(value.get<std::string>());
}

// The strings the parsed form holds (a card number among them) are wiped before they are freed.
void wipeStrings(Json& value) {
    if (value.is_string()) {
        std::string& text = value.get_ref<std::string&>();
        sodium_memzero(text.data(), text.size());
    } else if (value.is_object() || value.is_array()) {
        for (Json& item : value) wipeStrings(item);  // at most kMaxJsonDepth deep
    }
}

// Declared after the Json it refers to, so it is destroyed first and wipes the strings on every
// way out of readCheckoutForm, faults included.
struct Wiped {
    Json& json;
    ~Wiped() { wipeStrings(json); }
};

// These columns are checked by amountValue and, when left out, are filled with 0 rather than empty
// text.
bool isAmountColumn(const std::string& column) {
    return column == "TOTAL" || column == "TAXTOTAL" || column == "FREIGHTTOTAL" || column == "FREIGHTTAXTOTAL" ||
           column == "DISCOUNTTOTAL";
}

}  // namespace

const std::vector<std::string>& requiredFormColumns() {
    static const std::vector<std::string> columns = {
        "BASKETID",  "CURRENCYCODE", "CCFIRSTNAME", "CCLASTNAME",    "CCEMAIL",      "CCSTREET", "CCCITY",
        "CCZIP",     "CCCOUNTRY",    "CCNUMBER",    "CCEXPIRYMONTH", "CCEXPIRYYEAR", "CCTYPE",   "TOTAL"};
    return columns;
}

const std::vector<std::string>& optionalFormColumns() {
    static const std::vector<std::string> columns = {"QUOTATIONID", "CCPHONE",         "CCSTATE",      "TAXTOTAL",
                                                     "FREIGHTTOTAL", "FREIGHTTAXTOTAL", "DISCOUNTTOTAL"};
    return columns;
}

std::optional<BodyFault> readCheckoutForm(std::string_view body, const std::string& basketId, CheckoutForm& form) {
    Json json;
    if (auto refused = readJsonObject(body, json, false, kNotAForm)) return refused;
    const Wiped wiped{json};
    if (!json.contains("header") || !json["header"].is_object()) return fault(kNotAForm);
    if (auto refused = onlyFields(json, {"header", "origin"})) return refused;
    // Resets the output so that a reused form keeps nothing from an earlier call.
    form = CheckoutForm{};
    bool quotation = false;
    if (json.contains("origin") && !json["origin"].is_null()) {
        const Json& origin = json["origin"];
        // Both "1" and 1 are accepted, since dumping the number 1 gives "1"; 1.0 dumps as "1.0"
        // and true gives "", so both are refused.
        const std::string text = origin.is_string() ? origin.get<std::string>() : origin.is_number() ? origin.dump() : "";
        if (text != "0" && text != "1") return fault("origin must be 0 (a basket) or 1 (a quotation)");
        quotation = text == "1";
        // Left as nullopt when origin is absent or null.
        form.origin = Variant(static_cast<long long>(quotation ? 1 : 0));
    }
    std::set<std::string> present;
    std::vector<std::string> missing;
    for (const auto& [name, value] : json["header"].items()) {
        // Duplicates are found after upper-casing, so "total" and "TOTAL" in one header collide;
        // form.columns keeps the spelling the body used.
        const std::string column = upper(name);
        if (!present.insert(column).second) return fault("the form names " + shown(column) + " twice");
        if (value.is_null()) {
            // Dropping a null from present makes a required column given as null count as missing,
            // and an optional one get filled in later.
            present.erase(column);  // as if left out
            continue;
        }
        if (!value.is_string() && !value.is_number())
            return fault("the form's " + shown(name) + " must be text or a number");
        if (value.is_string() && value.get_ref<const std::string&>().size() > kMaxFormValueLength)
            return fault("the form's " + shown(name) + " is longer than " + std::to_string(kMaxFormValueLength) +
                         " characters");
        double amount = 0;
        // TOTAL "0" reads as 0 and is refused as not positive, while TAXTOTAL "0" passes.
        if (isAmountColumn(column) && (!amountValue(value, amount) || (column == "TOTAL" && amount <= 0)))
            return fault("the form's " + column + " must be " + (column == "TOTAL" ? "a positive" : "a") +
                         " number with \".\" decimals");
        // The value is compared through its text form, so a BASKETID sent as a number is checked
        // too.
        if (column == "BASKETID" && !basketId.empty() && variantOf(value).toText() != basketId)
            return fault("the form's BASKETID is not " + shown(basketId));
        form.columns.push_back(name);
        form.values.push_back(variantOf(value));
    }
    if (form.columns.size() > 200) return fault("the form has more than 200 columns");
    for (const std::string& column : requiredFormColumns())
        if (!present.count(column) && !(column == "BASKETID" && !basketId.empty())) missing.push_back(column);
    // A quotation (origin 1) also requires QUOTATIONID, which is otherwise optional.
    if (quotation && !present.count("QUOTATIONID")) missing.push_back("QUOTATIONID");
    if (!missing.empty()) {
        std::string list;
        for (const std::string& column : missing) list += (list.empty() ? "" : ", ") + column;
        return fault("the form lacks " + list);
    }
    // Reached only with a non-empty basketId, because a missing BASKETID without one was refused
    // above.
    if (!present.count("BASKETID")) {
        form.columns.push_back("BASKETID");
        form.values.emplace_back(basketId);
    }
    for (const std::string& column : optionalFormColumns()) {
        if (present.count(column)) continue;
        form.columns.push_back(column);
        // A header without CCSTATE and TAXTOTAL gets CCSTATE "" and TAXTOTAL 0 appended after the
        // columns it gave.
        form.values.push_back(isAmountColumn(column) ? Variant(0) : Variant(std::string()));
    }
    return std::nullopt;
}

std::optional<BodyFault> readReauthorizeBody(std::string_view body, std::string& requestId) {
    Json json;
    if (auto refused = readJsonObject(body, json, true)) return refused;
    if (auto refused = onlyFields(json, {"request_id"})) return refused;
    requestId.clear();
    // requestId was cleared first, so an absent or null request_id leaves it empty.
    if (!json.contains("request_id") || json["request_id"].is_null()) return std::nullopt;
    if (!json["request_id"].is_string()) return fault("request_id must be text");
    requestId = json["request_id"].get<std::string>();
    // The length is checked after the assignment, so on this fault requestId already holds the
    // long text.
    if (requestId.size() > 64) return fault("request_id is longer than 64 characters");
    return std::nullopt;
}

std::optional<BodyFault> readRefundBody(std::string_view body, std::string& amountText) {
    Json json;
    if (auto refused = readJsonObject(body, json, true)) return refused;
    if (auto refused = onlyFields(json, {"amount"})) return refused;
    if (!json.contains("amount") || json["amount"].is_null())
        return fault("the body must give the amount to refund: {\"amount\": 12.5}");
    const Json& amount = json["amount"];
    if (!amount.is_number() && !amount.is_string()) return fault("amount must be a number or text");
    // Text is cut to 64 characters and is not checked as a number here; a JSON number is kept as
    // dumped, so 12.5 gives "12.5".
    amountText = amount.is_string() ? amount.get<std::string>().substr(0, 64) : amount.dump();
    return std::nullopt;
}

std::optional<BodyFault> readOrderRequestBody(std::string_view body, int32_t& timeoutSeconds) {
    Json json;
    if (auto refused = readJsonObject(body, json, true)) return refused;
    if (auto refused = onlyFields(json, {"timeout"})) return refused;
    // Defaults to the maximum, 30 seconds, when timeout is absent; a null timeout is present and
    // so is refused below.
    timeoutSeconds = kMaxOrderRequestTimeoutSeconds;
    if (!json.contains("timeout")) return std::nullopt;
    const Json& timeout = json["timeout"];
    // 10 passes, while 10.0 is not an integer and is refused, as are -1 and 31.
    if (!timeout.is_number_integer() || timeout.get<int64_t>() < 0 ||
        timeout.get<int64_t>() > kMaxOrderRequestTimeoutSeconds)
        return fault("timeout must be whole seconds from 0 to " + std::to_string(kMaxOrderRequestTimeoutSeconds));
    timeoutSeconds = static_cast<int32_t>(timeout.get<int64_t>());
    return std::nullopt;
}

}  // namespace qel
