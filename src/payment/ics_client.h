// IcsClient: the payment gateway client. A request is a set of named fields plus numbered offer
// lines; Send() posts it to the gateway and keeps the reply's fields for reading.
//
// Rules:
// - Field names (request, offer and reply) match without regard to letter case; a field set
//   twice keeps its first position and its last value.
// - The client adds "client_lib_version" to every request itself; "merchant_id" is the value of
//   SetMerchantId.
// - GetRequestItems() gives one text per entry: "name=value" for a request field, and
//   "offer" + index + ":" + the offer's fields ("quantity:1^amount:10") for an offer line.
// - The server host is "host[:port]" (https is assumed) or a full URL. Plain http:// is used only
//   when the host is on loopback or QEL_GATEWAY_ALLOW_HTTP=1 is set. A host registered as an
//   in-process gateway (the sample shop's "simulator") is answered without any network.
// - Send() fails (raises a Failure) on a transport failure, a time-out (30 s, or the numeric
//   setting, or QEL_GATEWAY_TIMEOUT seconds), an answer outside 2xx or an unreadable reply; the
//   reply is then empty. Nothing is guessed.
// - Failure texts never hold a field value: card numbers stay out of them.
// - One request at a time: Reset() clears the request fields, offers and the reply, keeping the
//   server host, merchant id and settings.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qel {

// The failure numbers of Send() when the gateway could not be asked: it did not answer in time,
// or it could not be reached, answered outside 2xx or sent a reply no one can read.
inline constexpr int32_t kGatewayTimedOut = static_cast<int32_t>(0x80045001);
inline constexpr int32_t kGatewayFailed = static_cast<int32_t>(0x80045002);

// The version the client reports in its own "client_lib_version" request field.
inline constexpr const char* kIcsClientLibVersion = "qel-ics-1.0";

// An in-process gateway answers a request body (the same form Send would post) with the reply
// text (name=value lines), as the HTTP gateway would.
using InProcessGateway = std::function<std::string(const std::string& formBody)>;

// Registers (or replaces, or with an empty function removes) the in-process gateway of a host
// name, matched without regard to case.
void registerInProcessGateway(const std::string& host, InProcessGateway gateway);
bool hasInProcessGateway(const std::string& host);

class IcsClient {
public:
    IcsClient();
    ~IcsClient();  // wipes the request's values (a card number among them) from memory

    std::string GetServerHost() const { return serverHost_; }
    void SetServerHost(const std::string& host) { serverHost_ = host; }
    void SetMerchantId(const std::string& merchantId) { merchantId_ = merchantId; }
    // Kept for callers that set them; this client has no use for the switch or the folder.
    void SetBooleanSetting(bool value) { booleanSetting_ = value; }
    void SetDirectorySetting(const std::string& folder) { directorySetting_ = folder; }
    // The time-out of Send in seconds (a positive number; others are ignored).
    void SetNumericSetting(double seconds);

    std::vector<std::string> GetRequestItems() const;
    void SetField(const std::string& name, const std::string& value);
    void SetOfferField(int16_t offerIndex, const std::string& name, const std::string& value);
    void Send();
    std::string GetRequestField(const std::string& name) const;
    std::string GetReplyField(const std::string& name) const;
    void Reset();

    // The form body Send posts (fields, then "offer0"... as above, then merchant_id).
    std::string requestBody() const;
    // The same body as the shop keeps it (a payment intent's request): the card number sealed.
    std::string storedRequestBody() const;
    const std::string& merchantId() const { return merchantId_; }
    double timeoutSeconds() const { return timeoutSeconds_; }
    // All reply fields in the order the gateway gave them.
    const std::vector<std::pair<std::string, std::string>>& replyFields() const { return reply_; }
    // Takes a reply learnt afterwards (the gateway's answer to a query for this request) as if
    // Send had received it.
    void setReplyFields(std::vector<std::pair<std::string, std::string>> fields) { reply_ = std::move(fields); }

private:
    using Fields = std::vector<std::pair<std::string, std::string>>;
    static void setIn(Fields& fields, const std::string& name, const std::string& value);
    // The form body; with sealCard the card number as the shop keeps it.
    std::string formBody(bool sealCard) const;

    std::string serverHost_;
    std::string merchantId_;
    bool booleanSetting_ = false;
    std::string directorySetting_;
    double timeoutSeconds_ = 30;
    bool allowPlainHttp_ = false;
    Fields request_;
    std::vector<Fields> offers_;
    Fields reply_;
};

// Reads a reply text of name=value lines (CR LF or LF); blank lines are skipped, a line
// without "=" makes the reply unreadable (nullopt-like: returns false).
bool parseIcsReply(const std::string& text, std::vector<std::pair<std::string, std::string>>& fields);
// Form encoding of one name or value (application/x-www-form-urlencoded).
std::string formEncode(const std::string& text);
// Reads a form body into its fields in order; false on a malformed escape.
bool parseForm(const std::string& body, std::vector<std::pair<std::string, std::string>>& fields);

// An offer line as it travels, "name:value^name:value", and back: its fields in order (an empty
// part is skipped, a part without ':' has an empty value).
std::string offerLine(const std::vector<std::pair<std::string, std::string>>& fields);
std::vector<std::pair<std::string, std::string>> offerLineFields(const std::string& line);

}  // namespace qel
