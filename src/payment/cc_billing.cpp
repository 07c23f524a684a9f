// Capture, authorise-and-capture and refund requests, each behind a payment intent committed
// before it is sent. A capture's reply is recorded with its log rows, line statuses and the
// intent's close in one transaction; when that fails for a capture the gateway accepted, the
// reply goes to the payment journal so that the capture is never sent again.
#include <cmath>

#include "lib/guard.h"
#include "lib/host/catter.h"
#include "lib/order_status.h"
#include "lib/sales.h"
#include "payment/cc_payment.h"
#include "payment/ics_client.h"
#include "payment/payment_intent.h"
#include "payment/payment_journal.h"
#include "payment/payment_logs.h"
#include "payment/payment_values.h"
#include "platform/db/connection.h"
#include "platform/db/database_lock.h"
#include "orders/payment_transitions.h"

namespace qel {

namespace {

// Same failure number as in the authorisation requests, kept here for missing setup.
constexpr int32_t kMissingSetupNumber = 8888;

// Rejects NaN, infinities, zero and negative amounts, for example 0 or -5, with InvalidCall,
// before anything is sent or opened.
void requireRefundAmount(double amount) {
    if (!std::isfinite(amount) || amount <= 0)
        raiseFailure(errnum::InvalidCall,
                     "The refund amount must be a positive number, not " + amountText(amount));
}

}  // namespace

// Runs when a capture the gateway looks to have accepted could not be recorded. It writes the
// reply, the log rows that would have been written (AUTHORIZATIONLOG only for
// authorise-and-capture), the line list and the Captured status to a journal file. A failure to
// write the journal is only logged, and the caller still rethrows the original failure.
void CCPayment::journalAccepted(const PaymentIntent& intent, IcsClient& ics, bool withAuthRow,
                                const std::string& offers, const std::string& authRequestId,
                                const ErrorState& state) {
    JournalEntry entry;
    entry.orderId = intent.orderId;
    entry.intentKey = intent.key;
    entry.requestId = ics.GetReplyField("request_id");
    entry.reason = state.Description;
    entry.lineList = intent.lines;
    entry.lineStatus = toNumber(LineStatus::Captured);
    if (withAuthRow) entry.rows.push_back({"AUTHORIZATIONLOG", authLogRow(offers, ics, true)});
    entry.rows.push_back({"BILLINGLOG", billLogRow(offers, ics, authRequestId, true)});
    entry.reply = ics.replyFields();
    guardLog("CCPayment.journal", [&] {
        const std::string path = writeJournalEntry(entry);
        LogError("CCPayment.journal", "The gateway accepted capture ID:" + entry.requestId + " of order " +
                                          entry.orderId + " but it could not be recorded; the reply waits in " +
                                          path + " until `qelorder payments reconcile`");
    });
}

// A send that fails is logged as an unknown outcome and rethrown. The intent was committed
// beforehand and stays open, so resolveOpenIntents or reconcile later asks the gateway what became
// of it.
void CCPayment::sendIntent(IcsClient& ics, const PaymentIntent& intent, const std::string& method) {
    runGuarded([&] { ics.Send(); },
               [&](const ErrorState& state) {
                   LogError(method, "Order " + intent.orderId + ": " + unknownOutcomeText(intent.kind) + " (" +
                                        state.Description + "); payment intent " + intent.key +
                                        " stays open and the order is held until the next run or "
                                        "`qelorder payments reconcile` learns the outcome from the gateway");
                   throw Failure(state);
               });
}

// Computed before the transaction so that the journal can still be filled if recording fails. For
// authorise-and-capture the authorisation happens in the same request, so its id is the reply's
// request_id. For a plain capture it is the auth_request_id the request was sent with.
CaptureOutcome CCPayment::captureOutcomeOf(const PaymentIntent& intent, IcsClient& ics) {
    CaptureOutcome outcome;
    outcome.withAuthRow = intent.kind == kIntentAuthoriseAndCapture;
    outcome.offers = PrepareOfferForLog(ics.GetRequestItems());
    outcome.authRequestId =
        outcome.withAuthRow ? ics.GetReplyField("request_id") : ics.GetRequestField("auth_request_id");
    outcome.looksAccepted = replyLooksAccepted(ics);
    return outcome;
}

// Writes every effect of a reply in order: the log rows, the line statuses (Captured or
// CaptureRefused), the order's refused mark and the intent's close. It writes on conn inside the
// caller's transaction and sets outcome.accepted for afterCapture.
void CCPayment::writeCaptureOutcome(const PaymentIntent& intent, IcsClient& ics, Connection& conn,
                                    CaptureOutcome& outcome) {
    if (outcome.withAuthRow) writeAuthLog(outcome.offers, conn, ics);
    writeBillLog(outcome.offers, conn, ics, outcome.authRequestId);
    outcome.accepted = replyAccepted(ics);
    setLineStatuses(conn, intent.orderId, intent.lines,
                    toNumber(outcome.accepted ? LineStatus::Captured : LineStatus::CaptureRefused));
    if (!outcome.accepted) markCaptureRefused(conn, intent.orderId);
    closeIntent(conn, intent.key, outcome.accepted ? kIntentAccepted : kIntentRefused,
                ics.GetReplyField("request_id"));
}

bool CCPayment::recordCapture(const PaymentIntent& intent, IcsClient& ics, Connection& conn,
                              const std::string& method, bool renew) {
    CaptureOutcome outcome = captureOutcomeOf(intent, ics);
    // The log rows, the line statuses and the intent's close are one transaction: either the
    // outcome is recorded whole, or the intent stays open and nothing of it is in the tables.
    runGuarded(
        [&] {
            Transaction transaction(conn);
            writeCaptureOutcome(intent, ics, conn, outcome);
            transaction.commit();
        },
        [&](const ErrorState& state) {
            // Only a reply that looks accepted is journaled; a refused one needs no record of
            // money taken, and the failure propagates either way.
            if (outcome.looksAccepted)
                journalAccepted(intent, ics, outcome.withAuthRow, outcome.offers, outcome.authRequestId, state);
            throw Failure(state);
        });
    return afterCapture(ics, conn, method, renew, outcome);
}

// Stores the capture's request id on both outcomes. A refusal is logged in one of two formats and
// returns false. An accepted capture with renew set starts a new authorisation for the order named
// by the request's merchant_ref_number, reusing the same client.
bool CCPayment::afterCapture(IcsClient& ics, Connection& conn, const std::string& method, bool renew,
                             const CaptureOutcome& outcome) {
    captureRequestId_ = ics.GetReplyField("request_id");
    if (!outcome.accepted) {
        LogError(method, outcome.withAuthRow
                             ? "ics_rflag: " + ics.GetReplyField("ics_rflag") + ": ics_rmsg: " +
                                   ics.GetReplyField("ics_rmsg") + " ID:" + ics.GetReplyField("request_id")
                             : ics.GetReplyField("ics_rflag") + ": " + ics.GetReplyField("ics_rmsg") +
                                   " ID:" + ics.GetReplyField("request_id"));
        return false;
    }
    if (!renew) return true;
    return renewAuthorization(ics.GetRequestField("merchant_ref_number"), ics, conn);
}

// The refund log row and the intent's close commit together. Unlike captures, a failure here
// writes no journal entry. The intent's state follows replyLooksAccepted, while the returned
// result follows replyAccepted.
bool CCPayment::recordRefund(const PaymentIntent& intent, IcsClient& ics, Connection& conn) {
    runGuarded(
        [&] {
            Transaction transaction(conn);
            writeRefundLog(PrepareOfferForLog(ics.GetRequestItems()), conn, ics);
            closeIntent(conn, intent.key, replyLooksAccepted(ics) ? kIntentAccepted : kIntentRefused,
                        ics.GetReplyField("request_id"));
            transaction.commit();
        },
        [&](const ErrorState& state) { throw Failure(state); });
    lastRequestId_ = ics.GetReplyField("request_id");
    return replyAccepted(ics);
}

// Builds a capture request from the order's authorisation rows. The auth request id, merchant
// reference and currency are read from the first row before walkCaptureLines moves to eof. The
// intent is made after all fields are set. method names the guard, recordMethod the log lines
// written when recording.
void CCPayment::prepareBill(Recordset& rs, PreparedCapture& capture) {
    capture.method = "CCPayment.doBill";
    capture.recordMethod = "ccPayment.doBill";
    guardRaise(capture.method, [&] {
        IcsClient& ics = *capture.ics;
        rs.moveFirst();
        const std::string orderId = rs.field("ORDERID").toText();
        ics.SetField("ics_applications", "ics_bill");
        for (const char* name : {"auth_request_id", "merchant_ref_number", "currency"})
            ics.SetField(name, rs.field(name).toText());
        const LineWalk walk = walkCaptureLines(rs, ics);
        capture.intent = newIntent(ics, kIntentCapture, orderId, walk.lineList);
    });
}

// setAuthorizationFields reads the current row, so it must run before the walk. The walk ends at
// eof, so moveFirst is needed before the order id is read.
void CCPayment::prepareAuthorizeAndBill(Recordset& rs, PreparedCapture& capture) {
    capture.method = "CCPayment.doAuthorizeAndBill";
    capture.recordMethod = "ccPayment.doAuthorizeAndBill";
    guardRaise(capture.method, [&] {
        IcsClient& ics = *capture.ics;
        ics.SetField("ics_applications", "ics_auth, ics_bill");
        setAuthorizationFields(rs, ics, false);
        const LineWalk walk = walkCaptureLines(rs, ics);
        rs.moveFirst();
        capture.intent = newIntent(ics, kIntentAuthoriseAndCapture, rs.field("ORDERID").toText(), walk.lineList);
    });
}

// Sending is a stage of its own, so a prepared capture can be stored, sent and recorded in
// separate steps.
void CCPayment::sendCapture(PreparedCapture& capture) {
    guardRaise(capture.method, [&] { sendIntent(*capture.ics, capture.intent, capture.method); });
}

// Records the reply with renew set, so an accepted capture is followed by a fresh authorisation.
bool CCPayment::recordPreparedCapture(PreparedCapture& capture, Connection& conn) {
    bool result = false;
    guardRaise(capture.method,
               [&] { result = recordCapture(capture.intent, *capture.ics, conn, capture.recordMethod, true); });
    return result;
}

// Runs only the step after recording, from the outcome held in the capture.
bool CCPayment::finishRecordedCapture(PreparedCapture& capture, Connection& conn) {
    bool result = false;
    guardRaise(capture.method,
               [&] { result = afterCapture(*capture.ics, conn, capture.recordMethod, true, capture.outcome); });
    return result;
}

namespace {

// The caller's client, lent to the stages of one capture.
std::shared_ptr<IcsClient> lent(IcsClient& ics) {
    // The no-op deleter makes this pointer non-owning; the caller's client must outlive the
    // capture that borrows it.
    return std::shared_ptr<IcsClient>(&ics, [](IcsClient*) {});
}

}  // namespace

// One capture's stages in a row: the intent committed on a connection of its own, then the
// request, then its reply recorded.
bool CCPayment::doBill(Recordset& rs, IcsClient& ics, Connection& conn) {
    // Wraps a single capture into the staged path: prepare, store the intent, send, record.
    PreparedCapture capture;
    capture.ics = lent(ics);
    prepareBill(rs, capture);
    return billPrepared(capture, conn);
}

bool CCPayment::doAuthorizeAndBill(Recordset& rs, IcsClient& ics, Connection& conn) {
    PreparedCapture capture;
    capture.ics = lent(ics);
    prepareAuthorizeAndBill(rs, capture);
    return billPrepared(capture, conn);
}

// The intent is stored and committed on a separate connection before the send. It therefore exists
// even if conn's transaction later rolls back, and a failure to store it raises before anything is
// sent.
bool CCPayment::billPrepared(PreparedCapture& capture, Connection& conn) {
    guardRaise(capture.method, [&] {
        Connection own;
        own.open(ConnectionString());
        storeIntent(own, capture.intent);
        own.close();
    });
    sendCapture(capture);
    return recordPreparedCapture(capture, conn);
}

// Sends a refund of amount against the billing row in rs, with the merchant reference used as the
// order id. The amount is checked first, then any open intent of the order blocks the refund. A
// refund intent is opened before the send and closed when the reply is recorded.
bool CCPayment::doRefund(double amount, Recordset& rs, IcsClient& ics, Connection& conn) {
    bool result = false;
    guardRaise("CCPayment.doRefund", [&] {
        requireRefundAmount(amount);
        ics.SetField("ics_applications", "ics_credit");
        ics.SetField("bill_request_id", rs.field("BILL_REQUEST_ID").toText());
        ics.SetField("merchant_ref_number", rs.field("merchant_ref_number").toText());
        ics.SetField("currency", rs.field("currency").toText());
        ics.SetOfferField(0, "amount", amountText(amount));
        const std::string orderId = rs.field("merchant_ref_number").toText();
        // A refund next to a payment whose outcome is unknown could pay back what was never
        // taken, or twice: the open intent is resolved first.
        if (const auto open = openIntents(ConnectionString(), orderId); !open.empty())
            raiseFailure(errnum::InvalidCall,
                         "Order " + orderId + " has a payment whose outcome is unknown (" +
                             unknownOutcomeText(open.front().kind) + ", payment intent " + open.front().key +
                             "); run `qelorder payments reconcile` first",
                         "CCPayment.doRefund");
        // Opened with no line list, since a refund names an amount rather than order lines.
        const PaymentIntent intent = openIntent(ConnectionString(), ics, kIntentRefund, orderId, "");
        sendIntent(ics, intent, "CCPayment.doRefund");
        result = recordRefund(intent, ics, conn);
    });
    return result;
}

// Settles each open intent of the order by asking the gateway under the intent's key. An
// unanswered query is logged and skipped, leaving the result false. A found reply is recorded as
// if just received, and an intent the gateway never saw is sent again. resolvedAccepted is only
// increased, and only for accepted captures.
bool CCPayment::resolveOpenIntents(const std::string& orderId, Connection& conn, int& resolvedAccepted) {
    bool allResolved = true;
    for (const PaymentIntent& intent : openIntents(conn, orderId)) {
        // Journal files for the order stop the loop before any query, leaving their replies to
        // reconcile. An order with no open intents returns true without this check.
        if (!journalEntryFilesFor(orderId).empty()) return false;
        IcsClient ics;
        restoreRequest(intent, ics);
        const Variant host = getParameter("CyberSource Serverhost");
        // The restored request's host is replaced only when the parameter is set.
        if (!host.isNull()) ics.SetServerHost(host.toText());
        std::vector<std::pair<std::string, std::string>> reply;
        std::string why;
        const QueryAnswer answer = queryTransaction(ics, intent.key, reply, why);
        if (answer == QueryAnswer::Unanswered) {
            LogError("CCPayment.Run", "Order " + orderId + ": " + unknownOutcomeText(intent.kind) +
                                          ": the gateway could not tell what became of payment intent " +
                                          intent.key + " (" + why +
                                          "); nothing is sent for the order until `qelorder payments "
                                          "reconcile` resolves it");
            allResolved = false;
            continue;
        }
        if (answer == QueryAnswer::Found) {
            ics.setReplyFields(std::move(reply));
            LogWarning("CCPayment.Run", "Order " + orderId + ": the gateway's reply to payment intent " +
                                            intent.key + " (ID:" + ics.GetReplyField("request_id") +
                                            ") was learnt afterwards and is recorded now");
        } else {
            // The gateway never acted on it: the same request goes again under the same key, so
            // that a first copy still on its way cannot be charged beside it.
            LogWarning("CCPayment.Run", "Order " + orderId + ": the gateway never received payment intent " +
                                            intent.key + "; it is sent again with the same key");
            sendIntent(ics, intent, "CCPayment.Run");
        }
        bool accepted = false;
        if (intent.kind == kIntentRefund)
            accepted = recordRefund(intent, ics, conn);
        else
            accepted = recordCapture(intent, ics, conn, intent.kind == kIntentCapture
                                                            ? "ccPayment.doBill"
                                                            : "ccPayment.doAuthorizeAndBill",
                                     true);
        // Refunds are recorded but never counted, so the count reports captures alone.
        if (accepted && intent.kind != kIntentRefund) ++resolvedAccepted;
    }
    return allResolved;
}

// Closes an open intent from the gateway's own records. An empty chargedRequestId closes it as not
// charged, which frees its lines to be charged again. Otherwise an accepted reply is built with
// that request id and the intent's amount, and recorded without renewing the authorisation. The
// intent must exist and be open, and the order's payment lock must be free.
bool CCPayment::settleByHand(const std::string& intentKey, const std::string& chargedRequestId) {
    bool result = false;
    guardRaise(
        "CCPayment.settleByHand",
        [&] {
            Connection conn;
            conn.open(ConnectionString());
            bool found = false;
            const PaymentIntent intent = findIntent(conn, intentKey, found);
            if (!found) raiseFailure(errnum::InvalidCall, "There is no payment intent " + intentKey);
            if (intent.state != kIntentOpen)
                raiseFailure(errnum::InvalidCall, "The payment intent " + intentKey + " is " + intent.state +
                                                      " already");
            // The lease is held until the lambda returns, so no payment run can work on the order
            // while it is settled.
            const auto lease = DatabaseLock::tryTake(ConnectionString(), paymentLockName(intent.orderId));
            if (!lease)
                raiseFailure(errnum::InvalidCall,
                             "Order " + intent.orderId + " is busy: another payment run holds it");
            if (chargedRequestId.empty()) {
                Transaction transaction(conn);
                closeIntent(conn, intentKey, kIntentNotCharged, "", "closed by hand: not charged");
                transaction.commit();
                LogWarning("CCPayment.settleByHand", "Order " + intent.orderId + ": payment intent " + intentKey +
                                                         " closed by hand as not charged; its lines can be "
                                                         "charged again");
                result = true;
                return;
            }
            IcsClient ics;
            restoreRequest(intent, ics);
            // Every accepted reply carries these four fields. Refunds add the credit fields and
            // the restored request's bill_request_id, and captures add the bill fields, plus the
            // auth fields for authorise-and-capture.
            std::vector<std::pair<std::string, std::string>> reply{
                {"request_id", chargedRequestId},
                {"ics_rcode", "1"},
                {"ics_rflag", "SOK"},
                {"ics_rmsg", "Recorded by hand from the gateway's records"}};
            if (intent.kind == kIntentRefund) {
                reply.insert(reply.end(), {{"credit_rcode", "1"},
                                           {"credit_rflag", "SOK"},
                                           {"credit_credit_amount", intent.amount},
                                           {"bill_request_id", ics.GetRequestField("bill_request_id")}});
            } else {
                if (intent.kind == kIntentAuthoriseAndCapture)
                    reply.insert(reply.end(),
                                 {{"auth_rcode", "1"}, {"auth_rflag", "SOK"}, {"auth_auth_amount", intent.amount}});
                reply.insert(reply.end(),
                             {{"bill_rcode", "1"}, {"bill_rflag", "SOK"}, {"bill_bill_amount", intent.amount}});
            }
            ics.setReplyFields(std::move(reply));
            result = intent.kind == kIntentRefund
                         ? recordRefund(intent, ics, conn)
                         : recordCapture(intent, ics, conn, "CCPayment.settleByHand", false);
            LogWarning("CCPayment.settleByHand", "Order " + intent.orderId + ": payment intent " + intentKey +
                                                     " recorded by hand as charged, ID:" + chargedRequestId);
            conn.close();
        },
        [&]() -> Info { return "Intent : " + intentKey; });
    return result;
}

// Refunds by a billing request id. The billing row is joined to its authorisation log row through
// AUTH_REQUEST_ID, and the amount is checked before a connection is opened.
bool CCPayment::manualRefund(const std::string& requestId, double amount) {
    bool result = false;
    guardRaise(
        "CCPayment.manualRefund",
        [&] {
            requireRefundAmount(amount);
            Connection conn;
            conn.open(ConnectionString());
            Catter sql;
            sql.Append("SELECT a.BILL_REQUEST_ID, a.MERCHANT_REF_NUMBER, a.CURRENCY, b.BILL_ZIP ");
            sql.Append("FROM BILLINGLOG AS a, AUTHORIZATIONLOG AS b ");
            sql.Append("WHERE a.AUTH_REQUEST_ID = b.AUTH_REQUEST_ID AND a.BILL_REQUEST_ID = ?");
            Recordset rs = conn.query(sql.Read(), {requestId});
            requireManualRows(rs, "CCPayment.ManualRefund", "CCPayment.ManualRefund",
                              "There is no valid Currency for Request: " + requestId);
            IcsClient ics;
            connectClient(ics, rs.field("CURRENCY"), conn);
            result = doRefund(amount, rs, ics, conn);
            conn.close();
        },
        [&]() -> Info { return "RequestID : " + requestId + " Amount : " + amountText(amount); });
    return result;
}

}  // namespace qel
