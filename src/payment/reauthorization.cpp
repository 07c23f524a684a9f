/*
 * Renews an order's card hold with an "ics_auth" request built from the logged authorisation rows.
 * reauthorizeLogged does the work. It fills the request, opens a payment intent, sends it and
 * records the reply. The other three entry points differ in how they find the rows: by request id,
 * the lines still waiting after a capture, or the order's newest authorisation.
 * reauthorizeByRequestId and reauthorizeNewest go through renewResolved, which takes the order's
 * payment lock and settles open intents before anything is sent. Each entry point runs inside
 * guardRaise under its own operation text.
 */
#include "payment/reauthorization.h"

#include <functional>
#include <vector>

#include "lib/guard.h"
#include "lib/host/catter.h"
#include "lib/order_status.h"
#include "orders/payment_transitions.h"
#include "payment/authorization_recording.h"
#include "payment/ics_client.h"
#include "payment/intent_request.h"
#include "payment/intent_resolution.h"
#include "payment/payment_intent.h"
#include "payment/payment_lock.h"
#include "payment/payment_logs.h"
#include "payment/payment_session.h"
#include "payment/payment_status_writes.h"
#include "payment/payment_values.h"
#include "payment/request_fields.h"
#include "platform/db/connection.h"

namespace qel {

bool reauthorizeLogged(PaymentSession& session, Recordset& authLog, IcsClient& ics, Connection& conn,
                       bool replaces) {
    bool result = false;
    guardRaise("CCPayment.doAuthorize", [&] {
        Recordset& rs = authLog;
        // ORDERID is optional. Without it, the intent is keyed by the request's
        // merchant_ref_number field once setAuthorizationFields has run.
        const std::string orderId = rs.hasField("ORDERID") ? rs.field("ORDERID").toText() : "";
        // The authorisation being replaced is known only when `replaces` is set and the column
        // exists. renewAfterCapture passes false, so for it the value is empty.
        const std::string replaced =
            replaces && rs.hasField("AUTH_REQUEST_ID") ? trim(textOrEmpty(rs.field("AUTH_REQUEST_ID"))) : "";
        ics.SetField("ics_applications", "ics_auth");
        setAuthorizationFields(rs, ics, true);
        // The currency is set before the offer lines because their amounts are rounded to
        // session.currencyDecimals(). The tests show it is looked up once per session for one
        // currency.
        session.useCurrency(rs.field("CURRENCY"), "CCPayment.doAuthorize");

        const OfferLines lines = setOfferLines(rs, ics, session.currencyDecimals());
        // The tax total is line tax plus freight tax. With all-zero lines each total is sent as
        // "0".
        ics.SetField("tax_total", amountText(lines.tax + lines.freightTax));
        ics.SetField("shipping_total", amountText(lines.freight));
        ics.SetField("freighttax", amountText(lines.freightTax));
        // The new hold is written ahead like a charge: a kill after the gateway accepted it leaves
        // the intent open, and the next run learns the authorisation by its key instead of
        // putting a second hold on the card.
        const PaymentIntent intent =
            openIntent(session.connectionString(), ics, kIntentReauthorise,
                       orderId.empty() ? ics.GetRequestField("merchant_ref_number") : orderId, replaced);
        // The reply is recorded after sending. A false result is a refusal; an unreadable code
        // raises instead.
        sendIntentRequest(ics, intent, "CCPayment.doAuthorize");
        result = recordAuthorizationReply(session, intent, ics, conn);
        // A refusal is logged with the gateway's flag, message and reply request id, and then
        // returned as false rather than raised.
        if (!result) {
            LogError("ccPayment.doAuthorize", ics.GetReplyField("ics_rflag") + ": " + ics.GetReplyField("ics_rmsg") +
                                                  " ID:" + ics.GetReplyField("request_id"));
        }
    });
    return result;
}

namespace {

// Renews the order's authorisation under its payment lock, after its open intents are resolved:
// when one of them was a re-authorisation the gateway had accepted (a run killed after sending
// it), the order holds that one now and nothing new is sent.
bool renewResolved(PaymentSession& session, const std::string& orderId, Connection& conn,
                   const std::function<bool()>& send) {
    // A null lock means another run holds the order, and that raises. The lock is held until this
    // function returns, across send().
    const auto lock = waitForPaymentLock(session.connectionString(), orderId);
    if (!lock)
        raiseFailure(errnum::InvalidCall, "Order " + orderId + " is busy: another payment run holds it");
    // The re-authorisation keys are collected before resolveOpenIntents. Their outcome is then
    // looked up by key through findIntent, once resolution has settled them.
    std::vector<std::string> pending;
    for (const PaymentIntent& intent : openIntents(conn, orderId))
        if (intent.kind == kIntentReauthorise) pending.push_back(intent.key);
    int captured = 0;
    if (!resolveOpenIntents(session, orderId, conn, captured))
        raiseFailure(errnum::InvalidCall, "Order " + orderId +
                                              " has a payment whose outcome is unknown; nothing is sent for it "
                                              "until `qelorder payments reconcile` resolves it");
    for (const std::string& key : pending) {
        bool found = false;
        const PaymentIntent intent = findIntent(conn, key, found);
        // The first pending key found accepted becomes the session's last request id, and the call
        // returns true without calling send.
        if (found && intent.state == kIntentAccepted) {
            session.lastRequestId = intent.requestId;
            LogWarning("CCPayment.doAuthorize", "Order " + orderId + ": the re-authorisation ID:" + intent.requestId +
                                                    " of an earlier run is the order's authorisation now; "
                                                    "nothing new is sent");
            return true;
        }
    }
    // A new request goes out only when every open intent resolved and none was an accepted
    // re-authorisation.
    return send();
}

}  // namespace

bool reauthorizeByRequestId(PaymentSession& session, const std::string& requestId) {
    bool result = false;
    guardRaise(
        "CCPayment.manualAuthorize",
        [&] {
            // Authorisation rows are joined to order lines on MERCHANT_REF_NUMBER = ORDERID. This
            // gives one row per line, ordered by line number, whatever the line's status.
            Catter sql;
            sql.Append("SELECT AUTHORIZATIONLOG.*, ORDERLINE.* ");
            sql.Append("FROM AUTHORIZATIONLOG, ORDERLINE ");
            sql.Append("WHERE AUTHORIZATIONLOG.MERCHANT_REF_NUMBER = ORDERLINE.ORDERID ");
            sql.Append("AND AUTHORIZATIONLOG.AUTH_REQUEST_ID = ? ORDER BY ORDERLINE.LINENR");
            result = requestOnLoggedRows(
                session, sql.Read(), requestId,
                {"CCPayment.ManualAuthorize", "CCPayment.manualAuthorize",
                 "There is no valid Currency for request: " + requestId},
                [&](Recordset& rows, IcsClient& ics, Connection& conn) {
                    // The order id is read from the current row before reauthorizeLogged moves
                    // through the rows.
                    return renewResolved(session, rows.field("ORDERID").toText(), conn,
                                         [&] { return reauthorizeLogged(session, rows, ics, conn); });
                });
        },
        [&]() -> Info { return "RequestID: " + requestId; });
    return result;
}

bool renewAfterCapture(PaymentSession& session, const std::string& orderId, IcsClient& ics, Connection& conn) {
    bool result = false;
    guardRaise("CCPayment.renewAuthorization", [&] {
        // The capture's client is reused, so it is reset before the authorisation request is built
        // on it.
        ics.Reset();
        Recordset rs = newestAuthorizationLines(conn, orderId, true);
        // No rows means no line is still waiting, which counts as success.
        if (rs.isEmpty()) {
            result = true;
            return;
        }
        // Here a missing currency raises kMissingSetupNumber. reauthorizeNewest returns false for
        // the same case.
        if (rs.field("CURRENCY").isNull())
            RaiseErrorFull(kMissingSetupNumber, "CCPayment.renewAuthorization",
                           "There is no valid Currency for order: " + orderId, "", 0);
        session.connectClient(ics, rs.field("CURRENCY"), conn);
        // replaces is false, so the capture's own authorisation is not named as replaced.
        result = reauthorizeLogged(session, rs, ics, conn, false);
    });
    return result;
}

bool reauthorizeNewest(PaymentSession& session, const std::string& orderId, Connection& conn) {
    bool result = false;
    guardRaise("CCPayment.reauthorizeOrder", [&] {
        // An order without a successful authorisation, or without its currency, cannot be renewed.
        result = renewResolved(session, orderId, conn, [&] {
            // The rows are read inside the callback, that is, under the lock and after open
            // intents were resolved.
            Recordset rs = newestAuthorizationLines(conn, orderId, false);
            if (rs.isEmpty() || rs.field("CURRENCY").isNull()) return false;
            IcsClient ics;
            session.connectClient(ics, rs.field("CURRENCY"), conn);
            return reauthorizeLogged(session, rs, ics, conn);
        });
    });
    return result;
}

}  // namespace qel
