// The three transaction logs and the offers text.
#include "payment/payment_logs.h"

#include "lib/guard.h"
#include "payment/card_vault.h"
#include "payment/ics_client.h"
#include "payment/payment_journal.h"
#include "payment/payment_values.h"
#include "platform/process/clock.h"
#include "platform/db/connection.h"
#include "platform/secret_text.h"

namespace qel {

// Reads the id as a number inside runGuarded: a conversion that raises leaves numeric false, and a
// value of 0 sets zero. A non-number is returned untouched when lenient and raises TypeMismatch
// otherwise. "0" becomes the current time in ISO form. Any other number, such as " 42", is
// returned as given, untrimmed.
std::string logRequestId(const IcsClient& ics, bool lenient) {
    const std::string id = ics.GetReplyField("request_id");
    bool zero = false;
    const bool numeric =
        runGuarded([&] { zero = Variant(trim(id)).toDouble() == 0; }, [](const ErrorState&) {});
    if (!numeric) {
        if (lenient) return id;
        raiseFailure(errnum::TypeMismatch, "Type mismatch");
    }
    return zero ? now().iso() : id;
}

// The values are bound by position, so their order must match the AUTHORIZATIONLOG statement of
// logInsertSql; q reads the request and r the reply. The card number is sealed before it enters
// the row, so the table and the journal only ever hold it sealed.
std::vector<Variant> authLogRow(const std::string& offers, const IcsClient& ics, bool lenient) {
    auto q = [&](const char* name) { return Variant(ics.GetRequestField(name)); };
    auto r = [&](const char* name) { return Variant(ics.GetReplyField(name)); };
    return {q("Merchant_ref_number"),
            Variant(sealCardNumber(SecretText(ics.GetRequestField("customer_cc_number")).text())),
            q("customer_cc_expmo"),
            q("customer_cc_expyr"),
            r("auth_auth_avs"),
            r("ics_rmsg"),
            r("ics_rflag"),
            r("auth_auth_amount"),
            codeValue(ics.GetReplyField("auth_rcode"), lenient),
            r("auth_rmsg"),
            r("auth_auth_code"),
            r("auth_auth_time"),
            codeValue(ics.GetReplyField("ics_rcode"), lenient),
            r("auth_rflag"),
            Variant(logRequestId(ics, lenient)),
            q("bill_city"),
            q("bill_state"),
            q("bill_zip"),
            q("bill_country"),
            q("customer_firstname"),
            q("customer_lastname"),
            q("customer_email"),
            q("customer_phone"),
            q("bill_address1"),
            q("currency"),
            Variant(offers),
            q("ics_applications"),
            q("client_lib_version"),
            Variant(logTimestamp()),
            q("LineOrderDiscount"),
            q("tax_total"),
            q("shipping_total"),
            q("freighttax"),
            q("customer_cc_type")};
}

// The values are bound by position against the BILLINGLOG statement. authRequestId comes from the
// caller and ties the capture to its authorisation. In lenient mode codeValue turns a non-numeric
// code into Null instead of raising.
std::vector<Variant> billLogRow(const std::string& offers, const IcsClient& ics,
                                const std::string& authRequestId, bool lenient) {
    auto q = [&](const char* name) { return Variant(ics.GetRequestField(name)); };
    auto r = [&](const char* name) { return Variant(ics.GetReplyField(name)); };
    return {r("ics_rmsg"),
            r("bill_bill_amount"),
            r("ics_rflag"),
            r("bill_rflag"),
            r("bill_rmsg"),
            codeValue(ics.GetReplyField("ics_rcode"), lenient),
            codeValue(ics.GetReplyField("bill_rcode"), lenient),
            r("bill_bill_request_time"),
            Variant(logRequestId(ics, lenient)),
            q("merchant_ref_number"),
            q("currency"),
            Variant(offers),
            Variant(authRequestId),
            q("ics_applications"),
            q("client_lib_version"),
            Variant(logTimestamp())};
}

// There is no lenient mode here, so a non-numeric code raises. An empty reply request id is
// replaced by the current time, but unlike logRequestId a "0" id is kept.
std::vector<Variant> refundLogRow(const std::string& offers, const IcsClient& ics) {
    auto q = [&](const char* name) { return Variant(ics.GetRequestField(name)); };
    auto r = [&](const char* name) { return Variant(ics.GetReplyField(name)); };
    const std::string requestId = ics.GetReplyField("request_id");
    return {r("ics_rmsg"),
            r("credit_credit_amount"),
            r("ics_rflag"),
            r("credit_rflag"),
            r("credit_rmsg"),
            codeValue(ics.GetReplyField("ics_rcode")),
            codeValue(ics.GetReplyField("credit_rcode")),
            r("credit_credit_request_time"),
            r("bill_request_id"),
            q("merchant_ref_number"),
            q("currency"),
            Variant(offers),
            Variant(requestId.empty() ? now().iso() : requestId),
            q("ics_applications"),
            q("client_lib_version"),
            r("ics_version"),
            Variant(logTimestamp())};
}

// Keeps only the items whose first five letters read OFFER in any case, and strips those letters.
// For example "offer0:a", "currency:x" and "Offer1:b" give "0:a|1:b". With no such item, the raise
// inside guardRaise comes out under "CCPayment.PrepareOfferForLog".
std::string offersForLog(const std::vector<std::string>& requestItems) {
    std::string offers;
    guardRaise("CCPayment.PrepareOfferForLog", [&] {
        std::string text;
        for (const auto& item : requestItems)
            if (toUpper(item.substr(0, 5)) == "OFFER") text += item.substr(5) + "|";
        if (text.empty()) raiseFailure(errnum::InvalidCall, "Invalid procedure call or argument");
        // Drops the separator added after the last item.
        text.pop_back();
        offers = text;
    });
    return offers;
}

void insertAuthLog(const std::string& offers, Connection& conn, const IcsClient& ics) {
    // The row is built inside the guard. A strict codeValue or logRequestId failure is therefore
    // reported under the same operation text as a failed insert.
    guardRaise("CCPayment.writeAuthLog",
               [&] { conn.execute(logInsertSql("AUTHORIZATIONLOG"), authLogRow(offers, ics)); });
}

void insertBillLog(const std::string& offers, Connection& conn, const IcsClient& ics,
                   const std::string& authRequestId) {
    guardRaise("CCPayment.writeBillLog",
               [&] { conn.execute(logInsertSql("BILLINGLOG"), billLogRow(offers, ics, authRequestId)); });
}

void insertRefundLog(const std::string& offers, Connection& conn, const IcsClient& ics) {
    guardRaise("CCPayment.writeRefundLog",
               [&] { conn.execute(logInsertSql("REFUNDLOG"), refundLogRow(offers, ics)); });
}

}  // namespace qel
