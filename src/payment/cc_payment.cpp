// The payment run of one order, and the by-name operations forwarding to their units.
#include "payment/cc_payment.h"

#include "lib/guard.h"
#include "payment/authorization_reversal.h"
#include "payment/capture_preparation.h"
#include "payment/capture_recording.h"
#include "payment/first_authorization.h"
#include "payment/intent_resolution.h"
#include "payment/payment_logs.h"
#include "payment/payment_status_writes.h"
#include "payment/reauthorization.h"
#include "payment/refund.h"
#include "platform/db/connection.h"
#include "platform/db/database_lock.h"

namespace qel {

bool CCPayment::Run(const std::string& orderId) {
    bool result = false;
    guardLog(
        "CCPayment.Run", [&] { result = runLeased(orderId); },
        [&]() -> Info { return "Orderid : " + orderId; });
    return result;
}

bool CCPayment::runClaimed(const std::string& orderId) {
    bool result = false;
    guardRun(orderId, [&] { result = runHeld(orderId); });
    return result;
}

bool CCPayment::guardRun(const std::string& orderId, const std::function<void()>& body) {
    return guardLog("CCPayment.Run", body, [&]() -> Info { return "Orderid : " + orderId; });
}

bool CCPayment::runLeased(const std::string& orderId) {
    // One run per order at a time: a second one would risk charging the card twice.
    const auto lease = DatabaseLock::tryTake(ConnectionString(), paymentLockName(orderId));
    if (!lease) {
        LogWarning("CCPayment.Run", "Order " + orderId + " is busy: another payment run holds it; nothing sent");
        return false;
    }
    return runHeld(orderId);
}

bool CCPayment::runHeld(const std::string& orderId) {
    Connection conn;
    conn.open(ConnectionString());
    PreparedCapture capture;
    const bool prepared = startCapture(orderId, conn, capture, false) == CaptureStart::Prepared;
    const bool result = prepared ? capturePrepared(session_, capture, conn) : capture.result;
    conn.close();
    return result;
}

CaptureStart CCPayment::startCapture(const std::string& orderId, Connection& conn, PreparedCapture& capture,
                                     bool batched) {
    return prepareOrderCapture(session_, orderId, conn, capture, batched);
}

void CCPayment::sendCapture(PreparedCapture& capture) {
    sendPreparedCapture(capture);
}

bool CCPayment::recordPreparedCapture(PreparedCapture& capture, Connection& conn) {
    return qel::recordPreparedCapture(session_, capture, conn);
}

void CCPayment::writeCaptureOutcome(const PaymentIntent& intent, IcsClient& ics, Connection& conn,
                                    CaptureOutcome& outcome) {
    qel::writeCaptureOutcome(intent, ics, conn, outcome);
}

CaptureOutcome CCPayment::captureOutcomeOf(const PaymentIntent& intent, IcsClient& ics) {
    return qel::captureOutcomeOf(intent, ics);
}

bool CCPayment::finishRecordedCapture(PreparedCapture& capture, Connection& conn) {
    return qel::finishRecordedCapture(session_, capture, conn);
}

bool CCPayment::reauthorizeOrder(const std::string& orderId, Connection& conn) {
    return reauthorizeNewest(session_, orderId, conn);
}

bool CCPayment::manualRefund(const std::string& requestId, double amount) {
    return refundByRequestId(session_, requestId, amount);
}

bool CCPayment::manualAuthorize(const std::string& requestId) {
    return reauthorizeByRequestId(session_, requestId);
}

bool CCPayment::doInitAuthorize(OrderForm& orderForm) {
    return authorizeOrderForm(session_, orderForm);
}

bool CCPayment::doAuthorize(Recordset& authLog, IcsClient& ics, Connection& conn) {
    return reauthorizeLogged(session_, authLog, ics, conn);
}

void CCPayment::getMerchantId(const std::string& currency, Connection& connection, std::string& merchantId) {
    merchantId = session_.merchantId(currency, connection);
}

bool CCPayment::doAuthorizeAndBill(Recordset& rs, IcsClient& ics, Connection& conn) {
    return captureLines(session_, rs, ics, conn, true);
}

bool CCPayment::doBill(Recordset& rs, IcsClient& ics, Connection& conn) {
    return captureLines(session_, rs, ics, conn, false);
}

bool CCPayment::doRefund(double amount, Recordset& rs, IcsClient& ics, Connection& conn) {
    return refundCapture(session_, amount, rs, ics, conn);
}

bool CCPayment::renewAuthorization(const std::string& orderId, IcsClient& ics, Connection& conn) {
    return renewAfterCapture(session_, orderId, ics, conn);
}

std::string CCPayment::PrepareOfferForLog(const std::vector<std::string>& requestItems) {
    return offersForLog(requestItems);
}

void CCPayment::writeAuthLog(const std::string& offers, Connection& conn, IcsClient& ics) {
    insertAuthLog(offers, conn, ics);
}

void CCPayment::writeBillLog(const std::string& offers, Connection& conn, IcsClient& ics,
                             const std::string& authRequestId) {
    insertBillLog(offers, conn, ics, authRequestId);
}

void CCPayment::writeRefundLog(const std::string& offers, Connection& conn, IcsClient& ics) {
    insertRefundLog(offers, conn, ics);
}

bool CCPayment::UpdateOrderHeaderStatus(const std::string& orderId, int32_t status, bool raiseOnError) {
    return writeOrderStatus(session_, orderId, status, raiseOnError);
}

bool CCPayment::UpdateOrderLinesStatus(const std::string& orderId, const std::string& lineList, int32_t status,
                                       bool raiseOnError) {
    return writeLineStatuses(session_, orderId, lineList, status, raiseOnError);
}

bool CCPayment::resolveOrder(const std::string& orderId, int& resolvedAccepted) {
    return resolveOrderIntents(session_, orderId, resolvedAccepted);
}

int CCPayment::retryReversals(const std::string& orderId) {
    int released = 0;
    guardLog("CCPayment.retryReversals", [&] {
        Connection conn;
        conn.open(session_.connectionString());
        released = qel::retryReversals(session_, conn, orderId);
        conn.close();
    });
    return released;
}

bool CCPayment::settleByHand(const std::string& intentKey, const std::string& chargedRequestId) {
    return settleIntentByHand(session_, intentKey, chargedRequestId);
}

}  // namespace qel
