// CCPayment (ProgID "QelOrderProcess.CCPayment"): the shop's credit-card payments through the
// gateway — first authorisation from the order form, re-authorisation, capture, authorise and
// capture in one request, refund — each logged in AUTHORIZATIONLOG, BILLINGLOG or REFUNDLOG.
//
// The class is the by-name face for the host: each operation forwards to the unit that does the
// work, on the object's PaymentSession (payment_session.h: the connection string, the shop
// lookups, the last request ids):
//   first_authorization.h   the first authorisation from the order form
//   reauthorization.h       re-authorisation (logged rows, by request id, after a capture, newest)
//   capture_preparation.h   the start of an order's capture
//   capture_recording.h     recording a capture's reply
//   order_capture.h         a capture's stages in a row
//   refund.h                refunds
//   intent_resolution.h     payments of unknown outcome
//   payment_logs.h          the three log tables' rows and the offers text
//   payment_status_writes.h the order and line status writers
// A run over many orders batches the captures of its orders (capture_batch.h) through the stages
// below, one CCPayment per order.
//
// Rules:
// - One object serves one caller at a time. It keeps only its session between calls and, when a
//   run over many orders shares one with it, that run's cache of parameters and merchant ids.
// - Every gateway reply is written to its log table before it is judged; a request succeeded
//   when the reply's "ics_rcode" is 1.
// - Status changes after authorisations (ORDERSTATUS 7) run on connections of their own and are
//   committed at once; those after a capture (LINESTATUS 2 and 4, ORDERSTATUS 8) go with its
//   log rows.
// - Run never raises; the other public operations log a failure and raise it again.
// - Card numbers are sealed before they reach AUTHORIZATIONLOG and opened only where a request
//   is built; nothing else shows more than their last four digits.
// - Every capture, authorise-and-capture and refund is first recorded as a payment intent
//   (payment_intent.h), committed before the request goes out; its outcome is recorded with the
//   log rows and line statuses in one transaction. A run first resolves the order's open
//   intents and sends nothing fresh while one stays unknown.
// - A capture the gateway accepted is never sent again: when recording it fails, the reply goes
//   to a journal under the home and the order is left alone until `qelorder payments reconcile`.
// - Run takes the order's payment lock first (the DatabaseLock paymentLockName(order)): a second
//   Run for the same order at the same time (in any process) sends nothing and returns False.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/order_process_classes.h"
#include "payment/order_capture.h"
#include "payment/payment_intent.h"
#include "payment/payment_session.h"
#include "platform/db/recordset.h"
#include "platform/variant.h"

namespace qel {

class Connection;
class IcsClient;
struct OrderForm;

class CCPayment : public CCPaymentOperations {
public:
    // Settles the payment of one order at ORDERSTATUS 4 whose lines at LINESTATUS 1 are ready to
    // be charged; True when the last payment request of the run succeeded.
    bool Run(const std::string& orderId) override;
    // Shares a run's cache of parameters and merchant ids with this object.
    void shareRunCache(std::shared_ptr<PaymentRunCache> cache) { session_.shareRunCache(std::move(cache)); }
    // Run for a caller that already holds the order's payment lock (a worker's claim of it).
    bool runClaimed(const std::string& orderId);
    // Runs `body` as a part of the order's payment run: a failure is logged as Run logs it.
    bool guardRun(const std::string& orderId, const std::function<void()>& body);

    // The stages of a capture, for a run that batches several orders' captures
    // (payment/capture_batch.h); each raises as Run's own steps do. See order_capture.h,
    // capture_preparation.h and capture_recording.h.
    CaptureStart startCapture(const std::string& orderId, Connection& conn, PreparedCapture& capture,
                              bool batched);
    void sendCapture(PreparedCapture& capture);
    bool recordPreparedCapture(PreparedCapture& capture, Connection& conn);
    void writeCaptureOutcome(const PaymentIntent& intent, IcsClient& ics, Connection& conn,
                             CaptureOutcome& outcome);
    CaptureOutcome captureOutcomeOf(const PaymentIntent& intent, IcsClient& ics);
    bool finishRecordedCapture(PreparedCapture& capture, Connection& conn);
    // The request id of the last capture this object recorded, "" when none.
    const std::string& captureRequestId() const { return session_.captureRequestId; }
    // Renews the order's newest successful authorisation (merchant, server host and request
    // built here); False when the order has none, its currency is missing or the gateway refuses.
    bool reauthorizeOrder(const std::string& orderId, Connection& conn);
    // Refunds amount of the capture logged under BILL_REQUEST_ID requestId.
    bool manualRefund(const std::string& requestId, double amount) override;
    // Re-authorises the order of the authorisation logged under AUTH_REQUEST_ID requestId.
    bool manualAuthorize(const std::string& requestId) override;
    // First authorisation from the order form: "header" is orderForm.header, "origin" is
    // orderForm.values["origin"]; the reply values are written into orderForm.values.
    bool doInitAuthorize(OrderForm& orderForm) override;
    // Re-authorises the order of authLog (one row per line, positioned on its first row) with
    // a client that already has its merchant id and server host, on an open connection.
    bool doAuthorize(Recordset& authLog, IcsClient& ics, Connection& conn) override;
    std::string getLastRequest() override { return session_.lastRequestId; }
    std::string ConnectionString() override { return session_.connectionString(); }

    // The class's own steps, reachable for tests and the command line.
    void getMerchantId(const std::string& currency, Connection& connection, std::string& merchantId);
    bool doAuthorizeAndBill(Recordset& rs, IcsClient& ics, Connection& conn);
    bool doBill(Recordset& rs, IcsClient& ics, Connection& conn);
    bool doRefund(double amount, Recordset& rs, IcsClient& ics, Connection& conn);
    bool renewAuthorization(const std::string& orderId, IcsClient& ics, Connection& conn);
    Variant getParameter(const std::string& name) { return session_.parameter(name); }
    std::string PrepareOfferForLog(const std::vector<std::string>& requestItems);
    void writeAuthLog(const std::string& offers, Connection& conn, IcsClient& ics);
    void writeBillLog(const std::string& offers, Connection& conn, IcsClient& ics,
                      const std::string& authRequestId);
    void writeRefundLog(const std::string& offers, Connection& conn, IcsClient& ics);
    bool UpdateOrderHeaderStatus(const std::string& orderId, int32_t status, bool raiseOnError);
    bool UpdateOrderLinesStatus(const std::string& orderId, const std::string& lineList, int32_t status,
                                bool raiseOnError);

    int16_t currencyDecimals() const { return session_.currencyDecimals(); }

    // Resolves the order's open payment intents (see intent_resolution.h) under the order's
    // payment lock. False when one stays unknown (the order is held) or the order is busy;
    // `resolvedAccepted` counts the captures recorded.
    bool resolveOrder(const std::string& orderId, int& resolvedAccepted);
    // Settles an open intent from the gateway's own records when the gateway cannot be asked.
    bool settleByHand(const std::string& intentKey, const std::string& chargedRequestId);
    // Sends again the reversals of replaced authorisations the gateway refused
    // (authorization_reversal.h); returns how many holds were released.
    int retryReversals(const std::string& orderId = "");

private:
    bool runLeased(const std::string& orderId);
    bool runHeld(const std::string& orderId);

    PaymentSession session_;
};

}  // namespace qel
