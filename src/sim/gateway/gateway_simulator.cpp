/*
 * Simulates a card payment gateway's answers to form-encoded requests. answer() handles
 * idempotency keys and queries: a known key replays the stored reply, and a new one goes to
 * answerFresh. answerFresh validates the request, refuses or accepts auth, bill, credit and
 * reversal, and updates per-authorisation accounts when keepLedger_ is set. With a ledger file
 * open, each money-moving answer is appended and fsynced before answer() returns, and
 * setLedgerFile reloads earlier replies by key so they replay after a restart. keyedMutex_
 * serialises keyed requests and queries, while mutex_ guards the accounts and the ledger write.
 */
#include "sim/gateway/gateway_simulator.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "payment/ics_client.h"
#include "platform/process/clock.h"
#include "platform/files/errno_text.h"
#include "platform/variant.h"

namespace qel::sim {

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Case-insensitive lookup that returns the first field with that name, or an empty string when
// there is none.
std::string field(const Fields& fields, const std::string& name) {
    for (const auto& [key, value] : fields)
        if (toLower(key) == toLower(name)) return value;
    return {};
}

// Reads a number the way the gateway does: "." decimals only; nullopt for anything else.
std::optional<double> amountOf(const std::string& text) {
    // For example, " 12.50 " gives 12.5, while "12,50", "12abc", "inf", "nan" and an all-blank
    // text give nullopt.
    const std::string t = trim(text);
    if (t.empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size() || !std::isfinite(value)) return std::nullopt;
    if (t.find(',') != std::string::npos) return std::nullopt;
    return value;
}

std::string money(double value) {
    char buffer[64];
    // Two decimals, rounded by printf; for example, 12.5 gives "12.50".
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    return buffer;
}

// "2024-03-15T103000Z", the gateway's time stamp form.
std::string gatewayTime() {
    const DateTime t = now();
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d%02d%02dZ", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return buffer;
}

// Sum of a request's offer lines; ok turns false when any amount or quantity is unreadable or when
// an offer has no amount.
struct Offers {
    bool ok = true;
    int count = 0;
    double total = 0;
};

// Every field whose name starts with "offer", in any case, is one offer line whose sub-fields come
// from offerLineFields, with quantity defaulting to 1. For example, offer0 amount=2.50 quantity=3
// plus offer1 amount=1.00 gives count 2 and total 8.50.
Offers offersOf(const Fields& fields) {
    Offers offers;
    for (const auto& [name, value] : fields) {
        const std::string lowered = toLower(name);
        if (lowered.rfind("offer", 0) != 0) continue;
        double quantity = 1, amount = 0;
        bool hasAmount = false;
        for (const auto& [offerName, text] : offerLineFields(value)) {
            const std::string key = toLower(offerName);
            if (key == "amount" || key == "quantity") {
                auto number = amountOf(text);
                // An unreadable number counts as 0 in the total but marks the offers as not ok,
                // which answerFresh then refuses.
                if (!number) offers.ok = false;
                if (key == "amount") {
                    amount = number.value_or(0);
                    hasAmount = true;
                } else {
                    quantity = number.value_or(0);
                }
            }
        }
        if (!hasAmount) offers.ok = false;
        offers.total += quantity * amount;
        ++offers.count;
    }
    // Rounds to cents, so a float sum such as 0.30000000000000004 becomes 0.3.
    offers.total = std::round(offers.total * 100) / 100;
    return offers;
}

// One "name=value" line per field, in the order the fields were added.
std::string reply(const Fields& fields) {
    std::string text;
    for (const auto& [name, value] : fields) text += name + "=" + value + "\n";
    return text;
}

// Adds the top-level ics_* fields plus one rcode, rflag and rmsg per service. A service rcode is
// -1 when code is negative and 0 otherwise; for example, code -1 with {"auth"} gives
// auth_rcode=-1.
void refuse(Fields& out, int code, const std::string& flag, const std::string& message,
            const std::vector<std::string>& services) {
    out.emplace_back("ics_rcode", std::to_string(code));
    out.emplace_back("ics_rflag", flag);
    out.emplace_back("ics_rmsg", message);
    for (const auto& service : services) {
        out.emplace_back(service + "_rcode", std::to_string(code < 0 ? -1 : 0));
        out.emplace_back(service + "_rflag", flag);
        out.emplace_back(service + "_rmsg", message);
    }
}

}  // namespace

// Request ids are the microseconds since the epoch as 16 digits, followed by the process id modulo
// 1000000 as 6 digits. The static mutex and lastSlot are shared by every simulator in the process.
std::string GatewaySimulator::nextRequestId() {
    static std::mutex mutex;
    static long long lastSlot = 0;
    std::lock_guard lock(mutex);
    const long long micros = std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    // When the clock has not moved or went back, the slot is one past the last, so two calls in
    // the same microsecond T give T and T+1.
    lastSlot = std::max(micros, lastSlot + 1);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%016lld%06ld", lastSlot, static_cast<long>(getpid() % 1000000));
    return buffer;
}

GatewaySimulator::~GatewaySimulator() {
    if (ledgerFd_ >= 0) ::close(ledgerFd_);
}

bool GatewaySimulator::setLedgerFile(const std::string& path, std::string& error) {
    {
        // Earlier ledger lines are read first, so a restarted gateway answers a known key with the
        // very same reply; the first line per key wins, and keys already held are kept.
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) {
            const auto json = nlohmann::json::parse(line, nullptr, false);
            if (json.is_discarded() || !json.is_object()) continue;  // a line cut by a kill
            const std::string key = json.value("key", "");
            if (!key.empty() && !replies_.count(key)) replies_[key] = json.value("reply", "");
        }
    }
    // Opened append-only so each write lands at the end of the file; 0644 only matters when the
    // file is created.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot open the ledger " + path + ": " + errnoText(errno);
        return false;
    }
    // A previously open ledger is closed only after the new one has opened.
    if (ledgerFd_ >= 0) ::close(ledgerFd_);
    ledgerFd_ = fd;
    return true;
}

void GatewaySimulator::writeLedger(const std::string& key, const std::string& formBody,
                                   const std::string& replyText, const Outcome& outcome) {
    // Both accepted and refused money-moving requests are written, and accepted tells which;
    // queries and requests with no money-moving service are not written.
    if (ledgerFd_ < 0 || !outcome.movesMoney) return;
    Fields in, out;
    parseForm(formBody, in);
    parseIcsReply(replyText, out);
    const Offers offers = offersOf(in);
    // One JSON object per line. reply holds the full reply text that setLedgerFile replays, and
    // amount is the request's offer total.
    nlohmann::json line{{"key", key},
                        {"request_id", field(out, "request_id")},
                        {"services", field(in, "ics_applications")},
                        {"order", field(in, "merchant_ref_number")},
                        {"amount", money(offers.total)},
                        {"accepted", outcome.accepted},
                        {"reply", replyText}};
    const std::string text = line.dump() + "\n";
    // Taken so lines from concurrent requests do not interleave. A failed write or fsync is only
    // reported on stderr, and the reply still goes out.
    std::lock_guard lock(mutex_);
    // The ledger is the truth of what was charged: it is on disk before the reply leaves.
    if (::write(ledgerFd_, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::fsync(ledgerFd_) != 0)
        std::fprintf(stderr, "gateway simulator: cannot write the ledger: %s\n", errnoText(errno).c_str());
}

// The outcome pointer may be null, in which case a local Outcome is filled and dropped. An
// unreadable form goes straight to answerFresh, which refuses it with no key and no ledger line.
std::string GatewaySimulator::answer(const std::string& formBody, Outcome* outcome) {
    Outcome local;
    Outcome& result = outcome ? *outcome : local;
    result = Outcome{};
    Fields in;
    if (!parseForm(formBody, in)) return answerFresh(formBody, result);
    const std::string key = trim(field(in, "idempotency_key"));
    const std::string applications = toLower(trim(field(in, "ics_applications")));
    // A query only looks up the reply stored for its key and never creates one; a found reply is
    // returned after query SOK fields.
    if (applications == "ics_query") {
        std::lock_guard keyed(keyedMutex_);
        auto found = key.empty() ? replies_.end() : replies_.find(key);
        if (found == replies_.end())
            return "query_rcode=0\nquery_rflag=DNOTFOUND\nquery_rmsg=No request was received under this "
                   "key.\nics_rcode=0\nics_rflag=DNOTFOUND\n";
        return "query_rcode=1\nquery_rflag=SOK\n" + found->second;
    }
    // Without a key nothing is remembered, so a repeat of the same request is answered as a new
    // one.
    if (key.empty()) {
        std::string text = answerFresh(formBody, result);
        writeLedger(key, formBody, text, result);
        return text;
    }
    // The lock is held across answerFresh and writeLedger, so two requests with the same key
    // cannot both be answered fresh; the second one waits and then replays.
    std::lock_guard keyed(keyedMutex_);
    result.key = key;
    if (auto found = replies_.find(key); found != replies_.end()) {
        // On a replay the outcome is rebuilt from the stored reply (accepted when ics_rcode is 1)
        // and from this request's applications, and the HTTP layer never applies a fault to it.
        result.replayed = true;
        Fields out;
        parseIcsReply(found->second, out);
        result.accepted = trim(field(out, "ics_rcode")) == "1";
        // This is a substring test, so ics_auth_reversal also counts as moving money here.
        result.movesMoney = applications.find("ics_auth") != std::string::npos ||
                            applications.find("ics_bill") != std::string::npos ||
                            applications.find("ics_credit") != std::string::npos;
        return found->second;
    }
    std::string text = answerFresh(formBody, result);
    result.key = key;
    writeLedger(key, formBody, text, result);
    // The reply is remembered only after its ledger line is written.
    replies_[key] = text;
    return text;
}

std::string GatewaySimulator::answerFresh(const std::string& formBody, Outcome& result) {
    Fields in;
    Fields out;
    const std::string requestId = nextRequestId();
    // An unreadable form is refused with rcode -1 and ESYSTEM, carrying no service fields.
    if (!parseForm(formBody, in)) {
        refuse(out, -1, "ESYSTEM", "The request could not be read.", {});
        out.emplace_back("request_id", requestId);
        return reply(out);
    }
    const std::string applications = toLower(field(in, "ics_applications"));
    std::vector<std::string> services;
    bool auth = false, bill = false, credit = false, reversal = false;
    size_t start = 0;
    // Empty applications count as unknown. The list is split on commas and each part trimmed, so
    // "ics_auth, ics_bill" sets both auth and bill.
    bool unknownService = applications.empty();
    while (start < applications.size()) {
        size_t end = applications.find(',', start);
        if (end == std::string::npos) end = applications.size();
        const std::string service = trim(applications.substr(start, end - start));
        if (service == "ics_auth")
            auth = true;
        else if (service == "ics_bill")
            bill = true;
        else if (service == "ics_credit")
            credit = true;
        else if (service == "ics_auth_reversal")
            reversal = true;
        else
            unknownService = true;
        start = end + 1;
    }
    // A reversal counts as moving money, so it is written to the ledger and can be faulted;
    // services lists only auth, bill and credit, which are used for the refusal fields.
    result.movesMoney = auth || bill || credit || reversal;
    if (auth) services.push_back("auth");
    if (bill) services.push_back("bill");
    if (credit) services.push_back("credit");

    const Offers offers = offersOf(in);
    const std::string card = trim(field(in, "customer_cc_number"));
    out.emplace_back("request_id", requestId);
    out.emplace_back("ics_version", "sim-1.0");
    out.emplace_back("merchant_ref_number", field(in, "merchant_ref_number"));

    auto finish = [&] { return reply(out); };
    // Checks run in this order: a reversal takes its own path, then the services are checked, then
    // merchant_id and at least one offer, then the offer numbers, then the card rules for auth,
    // then the limit, then the amount accounts.
    if (reversal) return answerReversal(in, auth || bill || credit || unknownService, out, result);
    // Credit cannot be combined with auth or bill in one request.
    if (unknownService || (credit && (auth || bill))) {
        refuse(out, 0, "DINVALIDDATA", "The services asked for are not known.", services);
        return finish();
    }
    if (trim(field(in, "merchant_id")).empty() || offers.count == 0) {
        refuse(out, 0, "DMISSINGFIELD", "A required field is missing.", services);
        return finish();
    }
    if (!offers.ok) {
        refuse(out, 0, "DINVALIDDATA", "An offer amount is not a number.", services);
        return finish();
    }
    if (auth) {
        // For an auth, this card number always ends in a system failure with rcode -1, and the
        // next one always in a decline; both are tested before the expiry.
        if (card == "4000000000000119") {
            refuse(out, -1, "ESYSTEM", "General system failure.", services);
            return finish();
        }
        if (card == "4000000000000002") {
            refuse(out, 0, "DCARDREFUSED", "The card was declined.", services);
            return finish();
        }
        const std::string month = trim(field(in, "customer_cc_expmo"));
        const std::string year = trim(field(in, "customer_cc_expyr"));
        const auto m = amountOf(month), y = amountOf(year);
        const DateTime today = now();
        // Two-digit years are read as 20xx, so "27" becomes 2027. Expiry is compared as
        // year*12+month, so a card that expires in the current month still passes.
        int expiryYear = y ? static_cast<int>(*y) : 0;
        if (expiryYear < 100) expiryYear += 2000;
        if (!m || !y || *m < 1 || *m > 12 ||
            expiryYear * 12 + static_cast<int>(*m) < today.year * 12 + today.month) {
            refuse(out, 0, "DINVALIDDATA", "The card has expired or its expiry is not valid.", services);
            return finish();
        }
    }
    // Totals of 10000 or more are declined; for example, 9999.99 passes and 10000.00 does not.
    if (offers.total >= 10000) {
        refuse(out, 0, "DCARDREFUSED", "The amount is over the card's limit.", services);
        return finish();
    }

    std::lock_guard lock(mutex_);
    // Applies only to a bill without auth, against the authorisation named by auth_request_id; an
    // unknown id is not checked. The 0.005 absorbs rounding, so capturing 50 on top of 50 already
    // captured from 100.00 passes.
    if (keepLedger_ && checksAmounts_ && bill && !auth) {
        const std::string authId = field(in, "auth_request_id");
        auto account = authorisations_.find(authId);
        if (account != authorisations_.end() &&
            account->second.captured + offers.total > account->second.authorised + 0.005) {
            refuse(out, 0, "DINVALIDDATA", "The capture is above the authorised amount.", services);
            return finish();
        }
    }
    // Checks the refund against the capture named by bill_request_id; for example, with 80
    // captured and 30 already refunded, a refund of 60 is refused.
    if (keepLedger_ && checksAmounts_ && credit) {
        const std::string billId = field(in, "bill_request_id");
        auto captured = capturedBy_.find(billId);
        if (captured != capturedBy_.end() &&
            refundedFrom_[billId] + offers.total > captured->second + 0.005) {
            refuse(out, 0, "DINVALIDDATA", "The refund is above the captured amount.", services);
            return finish();
        }
    }

    result.accepted = true;
    out.emplace_back("ics_rcode", "1");
    out.emplace_back("ics_rflag", "SOK");
    out.emplace_back("ics_rmsg", "Request was processed successfully.");
    const std::string time = gatewayTime();
    // Each accepted service adds its own block, and every amount in it is the offer total.
    if (auth) {
        out.emplace_back("auth_rcode", "1");
        out.emplace_back("auth_rflag", "SOK");
        out.emplace_back("auth_rmsg", "Request was processed successfully.");
        out.emplace_back("auth_auth_code", "123456");
        out.emplace_back("auth_auth_time", time);
        out.emplace_back("auth_auth_amount", money(offers.total));
        out.emplace_back("auth_auth_avs", "Y");
    }
    if (bill) {
        out.emplace_back("bill_rcode", "1");
        out.emplace_back("bill_rflag", "SOK");
        out.emplace_back("bill_rmsg", "Request was processed successfully.");
        out.emplace_back("bill_bill_amount", money(offers.total));
        out.emplace_back("bill_bill_request_time", time);
        out.emplace_back("bill_request_id", requestId);
    }
    if (credit) {
        out.emplace_back("credit_rcode", "1");
        out.emplace_back("credit_rflag", "SOK");
        out.emplace_back("credit_rmsg", "Request was processed successfully.");
        out.emplace_back("credit_credit_amount", money(offers.total));
        out.emplace_back("credit_credit_request_time", time);
        out.emplace_back("bill_request_id", field(in, "bill_request_id"));
    }
    // Accounts change only after acceptance. A new authorisation records its amount under this
    // request id. A capture adds to its authorisation (auth plus bill in one request captures
    // against itself) and is recorded under its own id. A credit adds to the refunds of its
    // capture.
    if (keepLedger_) {
        const std::string authId = auth ? requestId : field(in, "auth_request_id");
        if (auth) authorisations_[requestId].authorised = offers.total;
        if (bill) {
            if (auto account = authorisations_.find(authId); account != authorisations_.end())
                account->second.captured += offers.total;
            capturedBy_[requestId] = offers.total;
            captureOf_[requestId] = authId;
        }
        if (credit) refundedFrom_[field(in, "bill_request_id")] += offers.total;
    }
    return finish();
}

std::string GatewaySimulator::answerReversal(const std::vector<std::pair<std::string, std::string>>& in,
                                             bool otherServices, Fields& out, Outcome& result) {
    // Refusals and answers on this path use the auth_reversal service prefix.
    const std::vector<std::string> services{"auth_reversal"};
    if (otherServices) {
        refuse(out, 0, "DINVALIDDATA", "The services asked for are not known.", services);
        return reply(out);
    }
    const std::string authId = trim(field(in, "auth_request_id"));
    if (trim(field(in, "merchant_id")).empty() || authId.empty()) {
        refuse(out, 0, "DMISSINGFIELD", "A required field is missing.", services);
        return reply(out);
    }
    // When reversals are not allowed, the refusal comes before any account is looked up.
    if (!allowsReversals_) {
        refuse(out, 0, "DNOTALLOWED", "This merchant account does not allow reversals.", services);
        return reply(out);
    }
    double released = 0;
    {
        std::lock_guard lock(mutex_);
        // Without keepLedger_, every well-formed reversal is accepted and releases an amount of 0.
        if (keepLedger_) {
            auto account = authorisations_.find(authId);
            // Refusal reasons are checked in order: an unknown id, any capture at all, then a
            // reversal already done.
            const char* why = account == authorisations_.end() ? "No authorisation is known under this id."
                              : account->second.captured > 0   ? "The authorisation was captured."
                              : account->second.reversed       ? "The authorisation was reversed already."
                                                               : nullptr;
            if (why) {
                refuse(out, 0, "DINVALIDDATA", why, services);
                return reply(out);
            }
            // Marked reversed so that a second reversal of the same id is refused; the released
            // amount is the full authorised amount.
            account->second.reversed = true;
            released = account->second.authorised;
        }
    }
    result.accepted = true;
    out.emplace_back("ics_rcode", "1");
    out.emplace_back("ics_rflag", "SOK");
    out.emplace_back("ics_rmsg", "Request was processed successfully.");
    out.emplace_back("auth_reversal_rcode", "1");
    out.emplace_back("auth_reversal_rflag", "SOK");
    out.emplace_back("auth_reversal_rmsg", "Request was processed successfully.");
    out.emplace_back("auth_reversal_amount", money(released));
    out.emplace_back("auth_reversal_request_time", gatewayTime());
    out.emplace_back("auth_request_id", authId);
    return reply(out);
}

// Counts authorisations that are neither reversed nor captured, one per authorising request id.
size_t GatewaySimulator::heldAuthorisations() {
    std::lock_guard lock(mutex_);
    size_t held = 0;
    for (const auto& [id, account] : authorisations_)
        if (!account.reversed && account.captured <= 0) ++held;
    return held;
}

// Uses the same test as heldAuthorisations and lists the ids in the map's own order.
std::vector<std::string> GatewaySimulator::heldAuthorisationIds() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> held;
    for (const auto& [id, account] : authorisations_)
        if (!account.reversed && account.captured <= 0) held.push_back(id);
    return held;
}

}  // namespace qel::sim
