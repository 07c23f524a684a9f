/*
 * Prepares an order's capture request and intent without sending anything. linesOfRun decides
 * whether the order goes on at all, and prepareOrderCapture then sets up currency, merchant and
 * host on a new client. The authorisation's age picks prepareBill, prepareAuthorizeAndBill, or a
 * re-authorisation followed by prepareBill.
 */
#include "payment/capture_preparation.h"

#include <optional>

#include "lib/guard.h"
#include "lib/order_status.h"
#include "orders/payment_transitions.h"
#include "payment/ics_client.h"
#include "payment/intent_resolution.h"
#include "payment/payment_journal.h"
#include "payment/payment_session.h"
#include "payment/payment_status_writes.h"
#include "payment/reauthorization.h"
#include "payment/request_fields.h"
#include "platform/db/connection.h"
#include "platform/process/clock.h"

namespace qel {

namespace {

// The ready lines of the order, its open intents resolved first when it runs alone; nullopt
// when its run ends here (capture.result and capture.nothingWaits say how) or, batched, must
// go on alone (`alone`).
std::optional<Recordset> linesOfRun(PaymentSession& session, const std::string& orderId, Connection& conn,
                                    PreparedCapture& capture, bool batched, bool& alone) {
    Recordset rs;
    // Payments whose outcome is unknown come first: nothing fresh is sent while one stays so. A
    // batched run leaves them (and an order without lines to charge) before anything else.
    if (batched) {
        // A batched order with an open intent is handed back to run alone, where
        // resolveOpenIntents below can settle it.
        if (!openIntents(conn, orderId).empty()) {
            alone = true;
            return std::nullopt;
        }
        rs = linesToCharge(conn, orderId);
        if (rs.isEmpty()) {
            capture.nothingWaits = true;
            return std::nullopt;
        }
    }
    // Never while an accepted capture of the order waits in the journal: it would be charged twice.
    const auto waiting = journalEntryFilesFor(orderId);
    // Checked in both modes, after the batched checks and before any resolving.
    if (!waiting.empty()) {
        LogWarning("CCPayment.Run", "Order " + orderId + " has an accepted capture waiting in " + waiting.front() +
                                        "; nothing sent until `qelorder payments reconcile` records it");
        return std::nullopt;
    }
    if (!batched) {
        int resolvedAccepted = 0;
        // A failure to resolve ends the run with capture.result still false.
        if (!resolveOpenIntents(session, orderId, conn, resolvedAccepted)) return std::nullopt;
        rs = linesToCharge(conn, orderId);
        if (rs.isEmpty()) {
            // With nothing left to charge, the run succeeded only if resolving found an accepted
            // payment. For example, one open capture learnt as accepted gives resolvedAccepted 1
            // and result true.
            capture.result = resolvedAccepted > 0;
            return std::nullopt;
        }
    }
    return rs;
}

}  // namespace

CaptureStart prepareOrderCapture(PaymentSession& session, const std::string& orderId, Connection& conn,
                                 PreparedCapture& capture, bool batched) {
    capture.orderId = orderId;
    // Reset, so every early return reports false unless linesOfRun sets it.
    capture.result = false;
    bool alone = false;
    std::optional<Recordset> lines = linesOfRun(session, orderId, conn, capture, batched, alone);
    if (!lines) return alone ? CaptureStart::Alone : CaptureStart::Ended;
    Recordset& rs = *lines;

    const Variant currency = rs.field("CURRENCY");
    if (currency.isNull()) {
        LogError("CCPayment.Run", "There is no valid currency for order: " + orderId);
        return CaptureStart::Ended;
    }
    session.useOrderCurrency(currency, orderId);

    capture.ics = std::make_shared<IcsClient>();
    IcsClient& ics = *capture.ics;
    // The merchant id is looked up by the trimmed currency text.
    ics.SetMerchantId(session.merchantId(trim(currency.toText()), conn));
    const Variant host = session.parameter("CyberSource Serverhost");
    if (host.isNull()) {
        const std::string text = "Cybersource server host not filled in Direct Payment parameters";
        LogError("CCPayment.Run", text);
        raiseFailure(errnum::InvalidCall, text, "CCPayment.Run");
    }
    ics.SetServerHost(host.toText());

    // Age in hours since the authorisation's REQUEST_DATETIME, compared with the two session
    // parameters. With a soft expiration of 24 and a hard one of 72, an age of 10 bills, 30
    // authorises and bills, and 80 re-authorises first.
    const int64_t age = hoursBetween(rs.field("REQUEST_DATETIME").toDate(), now());
    if (age >= session.parameter("Authorization Hard Expiration").toInt16()) {
        // A re-authorisation is only done when the order runs alone.
        if (batched) return CaptureStart::Alone;
        if (!reauthorizeLogged(session, rs, ics, conn)) {
            // The refusal is written on the order, and its run ends without a capture.
            writeOrderStatus(session, orderId, toNumber(OrderStatus::ReauthorizationRefused), true);
            return CaptureStart::Ended;
        }
        // The capture goes against the new authorisation: the one it replaced is being reversed.
        prepareBill(session, rs, capture, session.lastRequestId);
    } else if (hoursBetween(rs.field("REQUEST_DATETIME").toDate(), now()) >=
               session.parameter("Authorization Soft Expiration").toInt16()) {
        prepareAuthorizeAndBill(session, rs, capture);
    } else {
        prepareBill(session, rs, capture);
    }
    return CaptureStart::Prepared;
}

void prepareBill(PaymentSession& session, Recordset& rs, PreparedCapture& capture,
                 const std::string& authRequestId) {
    capture.method = "CCPayment.doBill";
    capture.recordMethod = "ccPayment.doBill";
    guardRaise(capture.method, [&] {
        IcsClient& ics = *capture.ics;
        // The cursor starts on the first row, whose columns share their names with the three
        // gateway fields copied.
        rs.moveFirst();
        const std::string orderId = rs.field("ORDERID").toText();
        ics.SetField("ics_applications", "ics_bill");
        for (const char* name : {"auth_request_id", "merchant_ref_number", "currency"})
            ics.SetField(name, rs.field(name).toText());
        // A just-renewed authorisation's id overrides the one read from rs.
        if (!authRequestId.empty()) ics.SetField("auth_request_id", authRequestId);
        const OfferLines lines = setCaptureOfferLines(rs, ics, session.currencyDecimals());
        // The intent's lines are the list setCaptureOfferLines put in the request, so the intent
        // names exactly the lines charged.
        capture.intent = newIntent(ics, kIntentCapture, orderId, lines.lineList);
    });
}

void prepareAuthorizeAndBill(PaymentSession& session, Recordset& rs, PreparedCapture& capture) {
    capture.method = "CCPayment.doAuthorizeAndBill";
    capture.recordMethod = "ccPayment.doAuthorizeAndBill";
    guardRaise(capture.method, [&] {
        IcsClient& ics = *capture.ics;
        ics.SetField("ics_applications", "ics_auth, ics_bill");
        setAuthorizationFields(rs, ics, false);
        const OfferLines lines = setCaptureOfferLines(rs, ics, session.currencyDecimals());
        // The cursor goes back to the first row after the offer lines are set, before ORDERID is
        // read.
        rs.moveFirst();
        capture.intent = newIntent(ics, kIntentAuthoriseAndCapture, rs.field("ORDERID").toText(), lines.lineList);
    });
}

}  // namespace qel
