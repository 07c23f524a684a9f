/*
 * Turns a capture reply into database rows. captureOutcomeOf reads the reply without writing,
 * writeCaptureOutcome writes it inside a caller's transaction, and followRecordedCapture handles
 * what comes after the commit. recordCaptureReply chains the three for a single capture, and when
 * its transaction fails for an accepted reply it journals the reply before raising.
 */
#include "payment/capture_recording.h"

#include "lib/guard.h"
#include "lib/order_status.h"
#include "orders/payment_transitions.h"
#include "payment/ics_client.h"
#include "payment/payment_journal.h"
#include "payment/payment_logs.h"
#include "payment/payment_session.h"
#include "payment/payment_values.h"
#include "payment/reauthorization.h"
#include "platform/db/connection.h"

namespace qel {

namespace {

// An accepted capture that cannot be recorded: its rows wait in the journal for reconcile.
void journalAccepted(const PaymentIntent& intent, IcsClient& ics, const CaptureOutcome& outcome,
                     const ErrorState& state) {
    JournalEntry entry;
    entry.orderId = intent.orderId;
    entry.intentKey = intent.key;
    entry.requestId = ics.GetReplyField("request_id");
    entry.reason = state.Description;
    entry.lineList = intent.lines;
    entry.lineStatus = toNumber(LineStatus::Captured);
    // The entry holds the same log rows the transaction would have written, marked with the
    // Captured line status.
    if (outcome.withAuthRow) entry.rows.push_back({"AUTHORIZATIONLOG", authLogRow(outcome.offers, ics, true)});
    entry.rows.push_back({"BILLINGLOG", billLogRow(outcome.offers, ics, outcome.authRequestId, true)});
    entry.reply = ics.replyFields();
    // A failure to write the journal is only logged here, so recordCaptureReply still raises the
    // original failure.
    guardLog("CCPayment.journal", [&] {
        const std::string path = writeJournalEntry(entry);
        LogError("CCPayment.journal", "The gateway accepted capture ID:" + entry.requestId + " of order " +
                                          entry.orderId + " but it could not be recorded; the reply waits in " +
                                          path + " until `qelorder payments reconcile`");
    });
}

}  // namespace

CaptureOutcome captureOutcomeOf(const PaymentIntent& intent, IcsClient& ics) {
    CaptureOutcome outcome;
    outcome.withAuthRow = intent.kind == kIntentAuthoriseAndCapture;
    outcome.offers = offersForLog(ics.GetRequestItems());
    // An authorise-and-capture's own request id is the authorisation its bill row refers to. A
    // plain capture refers to the auth_request_id it sent.
    outcome.authRequestId =
        outcome.withAuthRow ? ics.GetReplyField("request_id") : ics.GetRequestField("auth_request_id");
    // looksAccepted is known before anything is written, so the journal can be chosen when the
    // write fails. accepted is set only by writeCaptureOutcome.
    outcome.looksAccepted = replyLooksAccepted(ics);
    return outcome;
}

void writeCaptureOutcome(const PaymentIntent& intent, IcsClient& ics, Connection& conn, CaptureOutcome& outcome) {
    if (outcome.withAuthRow) insertAuthLog(outcome.offers, conn, ics);
    insertBillLog(outcome.offers, conn, ics, outcome.authRequestId);
    outcome.accepted = replyAccepted(ics);
    setLineStatuses(conn, intent.orderId, intent.lines,
                    toNumber(outcome.accepted ? LineStatus::Captured : LineStatus::CaptureRefused));
    // A refusal marks the order as well as its lines.
    if (!outcome.accepted) markCaptureRefused(conn, intent.orderId);
    closeIntent(conn, intent.key, outcome.accepted ? kIntentAccepted : kIntentRefused,
                ics.GetReplyField("request_id"));
}

bool recordCaptureReply(PaymentSession& session, const PaymentIntent& intent, IcsClient& ics, Connection& conn,
                        const std::string& method, bool renew) {
    CaptureOutcome outcome = captureOutcomeOf(intent, ics);
    runGuarded(
        [&] {
            Transaction transaction(conn);
            writeCaptureOutcome(intent, ics, conn, outcome);
            transaction.commit();
        },
        [&](const ErrorState& state) {
            if (outcome.looksAccepted) journalAccepted(intent, ics, outcome, state);
            throw Failure(state);
        });
    return followRecordedCapture(session, ics, conn, method, renew, outcome);
}

bool followRecordedCapture(PaymentSession& session, IcsClient& ics, Connection& conn, const std::string& method,
                           bool renew, const CaptureOutcome& outcome) {
    // The reply's request id is kept on the session even when the capture was refused.
    session.captureRequestId = ics.GetReplyField("request_id");
    if (!outcome.accepted) {
        // Both formats quote rflag, rmsg and the request id; only an authorise-and-capture's entry
        // labels the first two.
        LogError(method, outcome.withAuthRow
                             ? "ics_rflag: " + ics.GetReplyField("ics_rflag") + ": ics_rmsg: " +
                                   ics.GetReplyField("ics_rmsg") + " ID:" + ics.GetReplyField("request_id")
                             : ics.GetReplyField("ics_rflag") + ": " + ics.GetReplyField("ics_rmsg") +
                                   " ID:" + ics.GetReplyField("request_id"));
        return false;
    }
    if (!renew) return true;
    // The order is named by the request's merchant_ref_number.
    return renewAfterCapture(session, ics.GetRequestField("merchant_ref_number"), ics, conn);
}

}  // namespace qel
