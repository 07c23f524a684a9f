// Capture, authorise-and-capture and refund requests. A capture the gateway accepted is recorded
// in the billing log and the line status; when either fails, the reply goes to the payment
// journal so that the capture is never sent again.
#include <cmath>

#include "lib/guard.h"
#include "lib/host/catter.h"
#include "lib/order_status.h"
#include "lib/sales.h"
#include "payment/cc_payment.h"
#include "payment/ics_client.h"
#include "payment/payment_journal.h"
#include "payment/payment_logs.h"
#include "payment/payment_values.h"
#include "platform/connection.h"

namespace qel {

namespace {

constexpr int32_t kMissingSetupNumber = 8888;

void requireRefundAmount(double amount) {
    if (!std::isfinite(amount) || amount <= 0)
        raiseFailure(errnum::InvalidCall,
                     "The refund amount must be a positive number, not " + amountText(amount));
}

}  // namespace

void CCPayment::recordAccepted(const std::function<void()>& record, const CaptureRecord& capture,
                               IcsClient& ics) {
    runGuarded(record, [&](const ErrorState& state) {
        if (capture.accepted) {
            JournalEntry entry;
            entry.orderId = capture.orderId;
            entry.requestId = ics.GetReplyField("request_id");
            entry.reason = state.Description;
            entry.lineList = capture.lineList;
            entry.lineStatus = toNumber(LineStatus::Captured);
            for (const auto& table : capture.pendingTables) {
                if (table == "AUTHORIZATIONLOG")
                    entry.rows.push_back({table, authLogRow(capture.offers, ics, true)});
                else
                    entry.rows.push_back(
                        {table, billLogRow(capture.offers, ics, capture.authRequestId, true)});
            }
            entry.reply = ics.replyFields();
            guardLog("CCPayment.journal", [&] {
                const std::string path = writeJournalEntry(entry);
                LogError("CCPayment.journal", "The gateway accepted capture ID:" + entry.requestId +
                                                  " of order " + entry.orderId +
                                                  " but it could not be recorded; the reply waits in " +
                                                  path + " until `qelorder payments reconcile`");
            });
        }
        throw Failure(state);
    });
}

bool CCPayment::finishCapture(Recordset& rs, IcsClient& ics, Connection& conn, CaptureRecord& capture,
                              const std::string& method, const std::string& refusal) {
    rs.moveFirst();
    const std::string orderId = rs.field("ORDERID").toText();
    if (replyAccepted(ics)) {
        capture.pendingTables.clear();
        bool updated = false;
        recordAccepted(
            [&] {
                updated =
                    UpdateOrderLinesStatus(orderId, capture.lineList, toNumber(LineStatus::Captured), true);
            },
            capture, ics);
        if (!updated) return false;
        return renewAuthorization(ics.GetRequestField("merchant_ref_number"), ics, conn);
    }
    UpdateOrderLinesStatus(orderId, capture.lineList, toNumber(LineStatus::CaptureRefused), true);
    UpdateOrderHeaderStatus(orderId, toNumber(OrderStatus::CaptureRefused), true);
    LogError(method, refusal);
    return false;
}

CCPayment::CaptureRecord CCPayment::captureOf(IcsClient& ics, const LineWalk& walk,
                                              const std::string& authRequestId,
                                              std::vector<std::string> pendingTables) {
    CaptureRecord capture;
    capture.authRequestId = authRequestId;
    capture.lineList = walk.lineList;
    capture.orderId = ics.GetRequestField("merchant_ref_number");
    capture.accepted = replyLooksAccepted(ics);
    capture.pendingTables = std::move(pendingTables);
    return capture;
}

bool CCPayment::doBill(Recordset& rs, IcsClient& ics, Connection& conn) {
    bool result = false;
    guardRaise("CCPayment.doBill", [&] {
        rs.moveFirst();
        ics.SetField("ics_applications", "ics_bill");
        for (const char* name : {"auth_request_id", "merchant_ref_number", "currency"})
            ics.SetField(name, rs.field(name).toText());
        const LineWalk walk = walkCaptureLines(rs, ics);
        ics.Send();

        CaptureRecord capture = captureOf(ics, walk, ics.GetRequestField("auth_request_id"), {"BILLINGLOG"});
        capture.offers = PrepareOfferForLog(ics.GetRequestItems());
        recordAccepted([&] { writeBillLog(capture.offers, conn, ics, capture.authRequestId); }, capture, ics);
        result = finishCapture(rs, ics, conn, capture, "ccPayment.doBill",
                               ics.GetReplyField("ics_rflag") + ": " + ics.GetReplyField("ics_rmsg") +
                                   " ID:" + ics.GetReplyField("request_id"));
    });
    return result;
}

bool CCPayment::doAuthorizeAndBill(Recordset& rs, IcsClient& ics, Connection& conn) {
    bool result = false;
    guardRaise("CCPayment.doAuthorizeAndBill", [&] {
        ics.SetField("ics_applications", "ics_auth, ics_bill");
        setAuthorizationFields(rs, ics, false);
        const LineWalk walk = walkCaptureLines(rs, ics);
        ics.Send();

        CaptureRecord capture =
            captureOf(ics, walk, ics.GetReplyField("request_id"), {"AUTHORIZATIONLOG", "BILLINGLOG"});
        capture.offers = PrepareOfferForLog(ics.GetRequestItems());
        recordAccepted([&] { writeAuthLog(capture.offers, conn, ics); }, capture, ics);
        capture.pendingTables = {"BILLINGLOG"};
        recordAccepted([&] { writeBillLog(capture.offers, conn, ics, capture.authRequestId); }, capture, ics);
        result = finishCapture(rs, ics, conn, capture, "ccPayment.doAuthorizeAndBill",
                               "ics_rflag: " + ics.GetReplyField("ics_rflag") + ": ics_rmsg: " +
                                   ics.GetReplyField("ics_rmsg") + " ID:" + ics.GetReplyField("request_id"));
    });
    return result;
}

bool CCPayment::doRefund(double amount, Recordset& rs, IcsClient& ics, Connection& conn) {
    bool result = false;
    guardRaise("CCPayment.doRefund", [&] {
        requireRefundAmount(amount);
        ics.SetField("ics_applications", "ics_credit");
        ics.SetField("bill_request_id", rs.field("BILL_REQUEST_ID").toText());
        ics.SetField("merchant_ref_number", rs.field("merchant_ref_number").toText());
        ics.SetField("currency", rs.field("currency").toText());
        ics.SetOfferField(0, "amount", amountText(amount));
        ics.Send();
        writeRefundLog(PrepareOfferForLog(ics.GetRequestItems()), conn, ics);
        result = replyAccepted(ics);
        lastRequestId_ = ics.GetReplyField("request_id");
    });
    return result;
}

bool CCPayment::manualRefund(const std::string& iRequestID, double iAmount) {
    bool result = false;
    guardRaise(
        "CCPayment.manualRefund",
        [&] {
            requireRefundAmount(iAmount);
            Connection conn;
            conn.open(ConnectionString());
            Catter sql;
            sql.Append("SELECT a.BILL_REQUEST_ID, a.MERCHANT_REF_NUMBER, a.CURRENCY, b.BILL_ZIP ");
            sql.Append("FROM BILLINGLOG AS a, AUTHORIZATIONLOG AS b ");
            sql.Append("WHERE a.AUTH_REQUEST_ID = b.AUTH_REQUEST_ID AND a.BILL_REQUEST_ID = ?");
            Recordset rs = conn.query(sql.Read(), {iRequestID});
            requireManualRows(rs, "CCPayment.ManualRefund", "CCPayment.ManualRefund",
                              "There is no valid Currency for Request: " + iRequestID);
            IcsClient ics;
            connectClient(ics, rs.field("CURRENCY"), conn);
            result = doRefund(iAmount, rs, ics, conn);
            conn.close();
        },
        [&]() -> Info { return "RequestID : " + iRequestID + " Amount : " + amountText(iAmount); });
    return result;
}

}  // namespace qel
