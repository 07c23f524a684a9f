/*
 * Implements the gateway client. Request fields and offer lines are kept in insertion order with
 * case-insensitive names, form-encoded into a body, and posted by Send. Send goes either to an
 * in-process gateway registered for the host or over HTTP(S) through HttpClient, and reads the
 * reply's name=value lines into reply_. A mutex-guarded, process-wide map holds the in-process
 * gateways and is shared by every client. The card number is masked in log items and sealed in the
 * stored body, and request values are wiped on Reset and on destruction. Form and offer-line
 * encoding helpers are defined here too.
 */
#include "payment/ics_client.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>

#include "payment/card_vault.h"
#include "payment/payment_intent.h"
#include "platform/failure.h"
#include "platform/net/http_client.h"
#include "platform/net/loopback.h"
#include "platform/secret_scrubber.h"
#include "platform/secret_text.h"
#include "platform/variant.h"

namespace qel {

namespace {

// A function-local static is built on first use, so registration works whatever the order of
// static initialisation.
std::mutex& gatewaysMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, InProcessGateway>& gateways() {
    static std::map<std::string, InProcessGateway> map;
    return map;
}

// The key is trimmed and lower-cased exactly as at registration. A copy of the function is
// returned, so the gateway runs outside the lock. When nothing is registered, an empty function
// comes back.
InProcessGateway findInProcessGateway(const std::string& host) {
    std::lock_guard lock(gatewaysMutex());
    auto it = gateways().find(toLower(trim(host)));
    return it == gateways().end() ? InProcessGateway{} : it->second;
}

// ASCII case folding byte by byte. The unsigned char cast keeps std::tolower defined for bytes
// above 127.
bool equalNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The first case-insensitive match wins. The pointer stays valid only while fields is left
// unchanged.
const std::string* findIn(const std::vector<std::pair<std::string, std::string>>& fields,
                          const std::string& name) {
    for (const auto& [key, value] : fields)
        if (equalNoCase(key, name)) return &value;
    return nullptr;
}

// The host part of "scheme://host[:port]/..." or "host[:port]".
std::string hostOf(const std::string& target) {
    std::string rest = target;
    if (auto scheme = rest.find("://"); scheme != std::string::npos) rest = rest.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
    if (!rest.empty() && rest[0] == '[') return rest.substr(0, rest.find(']') + 1);
    return rest.substr(0, rest.find(':'));
}

// A gateway reply is a few hundred bytes of "name=value" lines; one far larger is refused.
constexpr size_t kGatewayReplyCap = 1024 * 1024;

// Only "1", or "true" in any case, turns a flag on. An unset variable or any other text leaves it
// off.
bool envFlag(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && (std::string(value) == "1" || toLower(value) == "true");
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// '+' becomes a space and %XX becomes its byte. A truncated or non-hex escape such as "%4" or
// "%G1" fails the whole text.
bool formDecode(std::string_view text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%') {
            if (i + 2 >= text.size()) return false;
            const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) return false;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return true;
}

}  // namespace

// An empty function removes the host's entry instead of storing it.
void registerInProcessGateway(const std::string& host, InProcessGateway gateway) {
    std::lock_guard lock(gatewaysMutex());
    if (gateway)
        gateways()[toLower(trim(host))] = std::move(gateway);
    else
        gateways().erase(toLower(trim(host)));
}

bool hasInProcessGateway(const std::string& host) {
    return static_cast<bool>(findInProcessGateway(host));
}

// Unreserved characters pass unchanged, a space becomes '+', and every other byte becomes
// uppercase %XX. For example, "1 & 2=3" becomes "1+%26+2%3D3".
std::string formEncode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Pairs are split on '&', and empty ones such as the middle of "a=1&&b=2" are skipped. A pair
// without '=' gets an empty value. The loop runs while start <= size so the last pair is read, and
// it stops once start reaches size + 1.
bool parseForm(const std::string& body, std::vector<std::pair<std::string, std::string>>& fields) {
    fields.clear();
    size_t start = 0;
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        const std::string_view pair(body.data() + start, end - start);
        if (!pair.empty()) {
            const size_t equals = pair.find('=');
            std::string name, value;
            if (!formDecode(pair.substr(0, equals), name)) return false;
            if (equals != std::string_view::npos && !formDecode(pair.substr(equals + 1), value)) return false;
            fields.emplace_back(std::move(name), std::move(value));
        }
        start = end + 1;
    }
    return true;
}

// Lines split on LF with a trailing CR dropped, and whitespace-only lines are skipped. The first
// '=' splits name from value, so a value may hold '='. A line that starts with '=' is refused. An
// empty text returns true with no fields, which Send treats as unreadable.
bool parseIcsReply(const std::string& text, std::vector<std::pair<std::string, std::string>>& fields) {
    fields.clear();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        start = end + 1;
        if (trim(line).empty()) continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos || equals == 0) return false;
        fields.emplace_back(line.substr(0, equals), line.substr(equals + 1));
    }
    return true;
}

// QEL_GATEWAY_TIMEOUT counts only when all of it is a number, so "5s" is ignored. The value must
// then pass SetNumericSetting's range.
IcsClient::IcsClient() {
    // Room for every field of a request up front: a growing vector would leave copies of short
    // values (a card number among them) behind in the memory it gives back.
    request_.reserve(64);
    if (const char* timeout = std::getenv("QEL_GATEWAY_TIMEOUT")) {
        char* end = nullptr;
        const double seconds = std::strtod(timeout, &end);
        if (end != timeout && *end == '\0') SetNumericSetting(seconds);
    }
    allowPlainHttp_ = envFlag("QEL_GATEWAY_ALLOW_HTTP");
}

void IcsClient::SetNumericSetting(double seconds) {
    // Only values strictly between 0 and one day (86400 s) replace the time-out. Anything else
    // keeps the current one, 30 s by default.
    if (seconds > 0 && seconds < 86400) timeoutSeconds_ = seconds;
}

// A name already present, in any case, keeps its place and takes the new value. A new name is
// appended.
void IcsClient::setIn(Fields& fields, const std::string& name, const std::string& value) {
    for (auto& [key, existing] : fields) {
        if (equalNoCase(key, name)) {
            existing = value;
            return;
        }
    }
    fields.emplace_back(name, value);
}

void IcsClient::SetField(const std::string& name, const std::string& value) {
    if (trim(name).empty()) raiseFailure(errnum::InvalidCall, "A request field needs a name", "IcsClient");
    setIn(request_, name, value);
}

// offers_ grows to index + 1. Setting offer 2 first leaves offers 0 and 1 empty, and they still go
// out as empty "offer0=" and "offer1=" fields.
void IcsClient::SetOfferField(int16_t offerIndex, const std::string& name, const std::string& value) {
    if (offerIndex < 0 || offerIndex > 999)
        raiseFailure(errnum::InvalidCall, "Offer index out of range: " + std::to_string(offerIndex),
                     "IcsClient");
    if (trim(name).empty()) raiseFailure(errnum::InvalidCall, "An offer field needs a name", "IcsClient");
    if (offers_.size() <= static_cast<size_t>(offerIndex)) offers_.resize(offerIndex + 1);
    setIn(offers_[offerIndex], name, value);
}

std::string IcsClient::GetRequestField(const std::string& name) const {
    // These two names are answered from the client itself, so a request field of the same name is
    // never returned.
    if (equalNoCase(name, "client_lib_version")) return kIcsClientLibVersion;
    if (equalNoCase(name, "merchant_id")) return merchantId_;
    const std::string* value = findIn(request_, name);
    return value ? *value : std::string();
}

std::string IcsClient::GetReplyField(const std::string& name) const {
    const std::string* value = findIn(reply_, name);
    return value ? *value : std::string();
}

std::vector<std::string> IcsClient::GetRequestItems() const {
    std::vector<std::string> items;
    items.push_back("merchant_id=" + merchantId_);
    // The items are for the payment logs: a card number shows masked.
    for (const auto& [name, value] : request_)
        items.push_back(name + "=" + (equalNoCase(name, "customer_cc_number") ? maskedCardNumber(value) : value));
    items.push_back(std::string("client_lib_version=") + kIcsClientLibVersion);
    for (size_t i = 0; i < offers_.size(); ++i) items.push_back("offer" + std::to_string(i) + ":" + offerLine(offers_[i]));
    return items;
}

std::string IcsClient::requestBody() const {
    return formBody(false);
}

std::string IcsClient::storedRequestBody() const {
    return formBody(true);
}

// Each byte can grow to three through %XX, plus separators, and 256 bytes cover the fixed parts. A
// 16-digit card number, for instance, reserves 48 bytes.
std::string IcsClient::formBody(bool sealCard) const {
    // Built in one buffer that never moves (a card number is among the values): no copy of it is
    // left behind by a reallocation or a temporary.
    size_t room = 256 + 3 * merchantId_.size();
    for (const auto& [name, value] : request_) room += 2 + 3 * (name.size() + value.size());
    for (const auto& offer : offers_)
        for (const auto& [name, value] : offer) room += 16 + 3 * (name.size() + value.size());
    std::string body;
    body.reserve(room);
    body += "merchant_id=" + formEncode(merchantId_);
    for (const auto& [name, value] : request_) {
        body += "&" + formEncode(name) + "=";
        // Only a card number with text counts. A blank one is sent as it is, even in the stored
        // body.
        const bool card = equalNoCase(name, "customer_cc_number") && !trim(value).empty();
        // The card number is sealed only in the stored body. requestBody, which Send posts,
        // carries it as given.
        SecretText encoded(formEncode(card && sealCard ? sealCardNumber(value) : value));
        body += encoded.text();
    }
    body += "&client_lib_version=" + formEncode(kIcsClientLibVersion);
    // Offer lines travel as "offerN" fields holding "name:value^name:value".
    for (size_t i = 0; i < offers_.size(); ++i) {
        body += "&offer" + std::to_string(i) + "=" + formEncode(offerLine(offers_[i]));
    }
    return body;
}

void IcsClient::Send() {
    // The reply is cleared first, so any failure below leaves it empty rather than holding a
    // previous answer.
    reply_.clear();
    const std::string host = trim(serverHost_);
    if (host.empty()) raiseFailure(errnum::InvalidCall, "No gateway server host is set", "IcsClient.Send");
    std::string answer;
    // A registered host gets the same body the network would, with no scheme or plain-http checks.
    if (InProcessGateway gateway = findInProcessGateway(host)) {
        answer = gateway(SecretText(requestBody()).text());
    } else {
        std::string url = host;
        // A bare "host[:port]" is taken as https.
        if (url.find("://") == std::string::npos) url = "https://" + url;
        const bool plain = toLower(url).rfind("http://", 0) == 0;
        if (!plain && toLower(url).rfind("https://", 0) != 0)
            raiseFailure(errnum::InvalidCall, "The gateway address must be https:// or host[:port]: " + host,
                         "IcsClient.Send");
        // The loopback test uses hostOf, the actual host. A name that only begins with a loopback
        // address, such as "127.0.0.1.other.example", therefore still needs
        // QEL_GATEWAY_ALLOW_HTTP.
        if (plain && !isLoopbackHost(hostOf(url)) && !allowPlainHttp_)
            raiseFailure(errnum::InvalidCall,
                         "Refusing plain http to " + hostAndPortOf(url) +
                             ": use https, or set QEL_GATEWAY_ALLOW_HTTP=1",
                         "IcsClient.Send");
        HttpClient http;
        const SecretText body(requestBody());
        // A request under an idempotency key travels on a kept connection: should libcurl send it
        // again after losing that connection before any answer, the gateway answers the repeat
        // with its first answer and moves no money twice.
        const bool keyed = findIn(request_, kIdempotencyKeyField) != nullptr;
        const HttpResponse response = http.postForm(url, body.text(), timeoutSeconds_, kGatewayReplyCap, keyed);
        if (!response.isSuccess())
            raiseFailure(response.failure == HttpFailure::Timeout ? kGatewayTimedOut : kGatewayFailed,
                         "Gateway " + hostAndPortOf(url) + ": " + response.problem(), "IcsClient.Send");
        answer = response.body;
    }
    Fields parsed;
    // An empty reply is refused too, so a Send that returns always leaves at least one reply
    // field.
    if (!parseIcsReply(answer, parsed) || parsed.empty())
        raiseFailure(kGatewayFailed, "The gateway's reply could not be read", "IcsClient.Send");
    reply_ = std::move(parsed);
}

IcsClient::~IcsClient() {
    for (auto& field : request_) wipeText(field.second);
}

void IcsClient::Reset() {
    // Values are wiped before clear, while the vector still holds them.
    for (auto& field : request_) wipeText(field.second);
    request_.clear();
    offers_.clear();
    reply_.clear();
}

// For example, {quantity,1},{amount,10} becomes "quantity:1^amount:10". No fields give an empty
// line.
std::string offerLine(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string line;
    for (const auto& [name, value] : fields) {
        if (!line.empty()) line += "^";
        line += name + ":" + value;
    }
    return line;
}

// Parts split on '^', and the first ':' splits name from value. "a:1^^b" gives (a,"1") and (b,""),
// with the empty part skipped.
std::vector<std::pair<std::string, std::string>> offerLineFields(const std::string& line) {
    std::vector<std::pair<std::string, std::string>> fields;
    size_t start = 0;
    while (start <= line.size()) {
        size_t end = line.find('^', start);
        if (end == std::string::npos) end = line.size();
        const std::string part = line.substr(start, end - start);
        const size_t colon = part.find(':');
        if (!part.empty())
            fields.emplace_back(part.substr(0, colon), colon == std::string::npos ? "" : part.substr(colon + 1));
        start = end + 1;
    }
    return fields;
}

}  // namespace qel
