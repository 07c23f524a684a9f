/*
 * Authorises an order form's total with the payment gateway, at most one authorisation per basket.
 * authorizeOrderForm picks the merchant reference and fills an IcsClient from the form header. It
 * then takes the basket's payment lock and resolves any intents that earlier calls left open. If
 * one of those turned out to be an accepted authorisation of the same total, its logged reply
 * values (read through loggedAuthorizationValues) answer the call. Otherwise a new intent is
 * written, the request is sent and the reply is recorded. The lock comes before listing and
 * resolving open intents, so no other call can send for the same basket in between.
 */
#include "payment/first_authorization.h"

#include <cmath>
#include <cstdlib>

#include "lib/guard.h"
#include "lib/host/order.h"
#include "payment/authorization_recording.h"
#include "payment/ics_client.h"
#include "payment/intent_request.h"
#include "payment/intent_resolution.h"
#include "payment/payment_intent.h"
#include "payment/payment_lock.h"
#include "payment/payment_logs.h"
#include "payment/payment_session.h"
#include "payment/payment_values.h"
#include "platform/db/connection.h"

namespace qel {

namespace {

bool isBlank(const Variant& value) {
    return value.isNull() || value.isEmpty();
}

// True only when origin converts to exactly 1. A failed conversion is swallowed by the empty
// handler and leaves false. So "1" gives true, while "2" or a blank origin gives false.
bool originIsQuotation(const Variant& origin) {
    if (isBlank(origin)) return false;
    bool quotation = false;
    runGuarded([&] { quotation = origin.toDouble() == 1; }, [](const ErrorState&) {});
    return quotation;
}

// The request's fields from the form's header.
void setFormFields(Recordset& header, IcsClient& ics) {
    auto set = [&](const char* name, const char* column) { ics.SetField(name, header.field(column).toText()); };
    set("currency", "CURRENCYCODE");
    set("customer_firstname", "CCFIRSTNAME");
    set("customer_lastname", "CCLASTNAME");
    set("customer_email", "CCEMAIL");
    set("customer_phone", "CCPHONE");
    set("bill_address1", "CCSTREET");
    set("bill_city", "CCCITY");
    const Variant& state = header.field("CCSTATE");
    // The state goes out only when CCSTATE has text. Otherwise the request carries no bill_state
    // field at all, rather than an empty one.
    if (!isBlank(state) && !state.toText().empty()) set("bill_state", "CCSTATE");
    set("bill_zip", "CCZIP");
    set("bill_country", "CCCOUNTRY");
    set("customer_cc_number", "CCNUMBER");
    set("customer_cc_expmo", "CCEXPIRYMONTH");
    set("customer_cc_expyr", "CCEXPIRYYEAR");
    set("customer_cc_type", "CCTYPE");
    set("tax_total", "TAXTOTAL");
    set("shipping_total", "FREIGHTTOTAL");
    set("freighttax", "FREIGHTTAXTOTAL");
    set("LineOrderDiscount", "DISCOUNTTOTAL");
    // The whole order travels as a single offer line at index 0, with quantity 1 and the header's
    // TOTAL as its amount. Tax, freight and discount go as separate request fields.
    ics.SetOfferField(0, "quantity", "1");
    ics.SetOfferField(0, "amount", header.field("TOTAL").toText());
}

bool sameAmount(const std::string& a, const std::string& b) {
    // Compares the amounts as numbers within half a cent, so "100" and "100.00" match. Text that
    // strtod cannot read counts as 0.
    return std::abs(std::strtod(a.c_str(), nullptr) - std::strtod(b.c_str(), nullptr)) < 0.005;
}

// These names serve twice. They are the reply fields copied into orderForm.values, and
// (upper-cased, with request_id mapped to AUTH_REQUEST_ID) they are the AUTHORIZATIONLOG columns
// read back by loggedAuthorizationValues.
constexpr const char* kReplyValues[] = {"auth_rcode",       "auth_rmsg", "auth_rflag", "auth_auth_code",
                                        "auth_auth_time",   "ics_rcode", "ics_rflag",  "ics_rmsg",
                                        "auth_auth_amount", "request_id", "auth_auth_avs"};

// An authorisation of the basket that an earlier call got accepted but never answered (it was
// killed after the gateway accepted, and its intent was resolved now): the order form's total
// asked for again is that authorisation, not a second hold on the card.
bool reuseFoundAuthorisation(Connection& conn, const std::vector<std::string>& resolvedKeys, const std::string& total,
                             OrderForm& orderForm) {
    for (const std::string& key : resolvedKeys) {
        bool found = false;
        const PaymentIntent intent = findIntent(conn, key, found);
        // Only an intent that exists, is accepted and covers the same total counts. An accepted
        // intent for another total (the basket changed since) is passed over, and the caller then
        // sends a new authorisation.
        if (!found || intent.state != kIntentAccepted || !sameAmount(intent.amount, total)) continue;
        std::vector<std::pair<std::string, std::string>> values;
        // An accepted intent with no log row for its request id is also passed over, because the
        // form would get no reply values from it.
        if (!loggedAuthorizationValues(conn, intent.requestId, values)) continue;
        for (const auto& [name, value] : values) orderForm.values.set(name, Variant(value));
        LogWarning("CCPayment.doInitAuthorize", "Basket " + intent.orderId + ": the authorisation ID:" +
                                                    intent.requestId +
                                                    " of an earlier call, learnt from the gateway, answers this "
                                                    "call; nothing new is sent");
        // The first key that qualifies answers the call; keys after it are not looked at.
        return true;
    }
    return false;
}

}  // namespace

bool loggedAuthorizationValues(Connection& conn, const std::string& requestId,
                               std::vector<std::pair<std::string, std::string>>& values) {
    values.clear();
    Recordset row = conn.query("SELECT * FROM AUTHORIZATIONLOG WHERE AUTH_REQUEST_ID = ?", {requestId});
    if (row.isEmpty()) return false;
    for (const char* name : kReplyValues) {
        // For example, auth_rcode reads column AUTH_RCODE, and request_id reads AUTH_REQUEST_ID.
        const std::string column = std::string(name) == "request_id" ? "AUTH_REQUEST_ID" : toUpper(name);
        // A column the row lacks gives an empty value. On true, values therefore holds one entry
        // per kReplyValues name, in that order.
        values.emplace_back(name, row.hasField(column) ? textOrEmpty(row.field(column)) : "");
    }
    return true;
}

bool authorizeOrderForm(PaymentSession& session, OrderForm& orderForm) {
    bool result = false;
    // result stays false if anything inside raises before it is set.
    guardRaise("CCPayment.doInitAuthorize", [&] {
        Recordset& header = orderForm.header;
        // A form without "origin" passes a null Variant, which reads as no quotation, so the
        // basket id becomes the reference.
        const Variant origin = orderForm.values.exists("origin") ? orderForm.values.item("origin") : Variant();
        const std::string merchantRef = originIsQuotation(origin) ? header.field("QUOTATIONID").toText()
                                                                  : header.field("BASKETID").toText();
        IcsClient ics;
        Connection conn;
        conn.open(session.connectionString());
        ics.SetMerchantId(session.merchantId(header.field("CURRENCYCODE").toText(), conn));
        // A fresh client has no host, so the session's "CyberSource Serverhost" parameter supplies
        // it.
        if (ics.GetServerHost().empty()) ics.SetServerHost(session.parameter("CyberSource Serverhost").toText());
        ics.SetField("ics_applications", "ics_auth");
        ics.SetField("merchant_ref_number", merchantRef);
        setFormFields(header, ics);
        // One authorisation of a basket at a time, and what an earlier one left open is learnt
        // from the gateway before a new hold is asked for.
        const auto lock = waitForPaymentLock(session.connectionString(), merchantRef);
        // The lock is taken only after the request is filled, and before any intent is read. If
        // the lock cannot be had, the call raises InvalidCall and nothing is sent.
        if (!lock)
            raiseFailure(errnum::InvalidCall, "Basket " + merchantRef + " is busy: another authorisation of it runs");
        std::vector<std::string> pending;
        // The keys of the intents open before resolution are kept, so that after resolving them
        // reuseFoundAuthorisation can look at what each one became.
        for (const PaymentIntent& open : openIntents(conn, merchantRef)) pending.push_back(open.key);
        int captured = 0;
        if (!resolveOpenIntents(session, merchantRef, conn, captured))
            raiseFailure(errnum::InvalidCall, "Basket " + merchantRef +
                                                  " has an authorisation whose outcome is unknown; nothing is sent "
                                                  "until `qelorder payments reconcile` resolves it");
        // Reuse path: the form already holds the logged reply values. lastRequestId comes from
        // them, and no request goes to the gateway.
        if (reuseFoundAuthorisation(conn, pending, header.field("TOTAL").toText(), orderForm)) {
            session.lastRequestId = textOrEmpty(orderForm.values.item("request_id"));
            conn.close();
            result = true;
            return;
        }
        // The intent is written before sending. A call killed after the gateway accepts then
        // leaves an open intent, which the next call for this basket resolves.
        const PaymentIntent intent = openIntent(session.connectionString(), ics, kIntentAuthorise, merchantRef, "");
        sendIntentRequest(ics, intent, "CCPayment.doInitAuthorize");
        result = recordAuthorizationReply(session, intent, ics, conn);

        // The reply values are copied whether the gateway accepted or declined. A field the reply
        // lacks is copied as empty text.
        for (const char* name : kReplyValues) orderForm.values.set(name, Variant(ics.GetReplyField(name)));
        if (!result)
            LogError("ccPayment.doInitAuthorize", "Flag: " + ics.GetReplyField("ics_rflag") +
                                                      " Msg: " + ics.GetReplyField("ics_rmsg") +
                                                      " Request ID:" + ics.GetReplyField("request_id"));
        conn.close();
    });
    return result;
}

}  // namespace qel
