// CCPayment (ProgID "QelOrderProcess.CCPayment"): the shop's credit-card payments through the
// gateway — first authorisation from the order form, re-authorisation, capture, authorise and
// capture in one request, refund — each logged in AUTHORIZATIONLOG, BILLINGLOG or REFUNDLOG.
//
// Rules:
// - One object serves one caller at a time. It keeps only the cached connection string, the last
//   request id and the currency decimals of the cached currency between calls, and, when a run
//   over many orders shares one with it, that run's cache of parameters and merchant ids.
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
//
// The implementation is split by job: cc_payment.cpp (Run, the start of a capture and the class's
// small services), cc_authorization.cpp (authorisation requests), cc_billing.cpp (the stages of
// a capture, and refund), payment_logs.cpp (the three log rows and the offers text). A run over
// many orders batches their captures (capture_batch.h) through the same stages.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/order_process_classes.h"
#include "payment/payment_intent.h"
#include "platform/db/recordset.h"
#include "platform/variant.h"

namespace qel {

class Connection;
class IcsClient;
struct ErrorState;
struct OrderForm;

// What a payment run over many orders asks once and shares between its orders (and threads):
// the sales parameters, the merchant id and the decimals of each currency, which cannot change
// during a run.
class PaymentRunCache {
public:
    Variant parameter(const std::string& name, const std::function<Variant()>& fetch);
    std::string merchantId(const std::string& currency, const std::function<std::string()>& fetch);
    int16_t currencyDecimals(const std::string& currency, const std::function<int16_t()>& fetch);

private:
    std::mutex mutex_;
    std::map<std::string, Variant> parameters_;
    std::map<std::string, std::string> merchants_;
    std::map<std::string, int16_t> decimals_;
};

// What recording a capture's reply writes and decides.
struct CaptureOutcome {
    bool withAuthRow = false;     // authorise-and-capture: an AUTHORIZATIONLOG row beside the BILLINGLOG one
    std::string offers;           // the offer lines as logged
    std::string authRequestId;    // the authorisation the capture draws on
    bool looksAccepted = false;   // the reply says accepted, whether or not it can be recorded
    bool accepted = false;        // as recorded
};

// One order's capture between its stages: the request built and its intent made (start), the
// intent stored, the request sent, the reply recorded.
struct PreparedCapture {
    std::string orderId;
    std::shared_ptr<IcsClient> ics;
    PaymentIntent intent;
    std::string method;        // the guard of the request: "CCPayment.doBill" or "CCPayment.doAuthorizeAndBill"
    std::string recordMethod;  // the source of a refusal: "ccPayment.doBill" or "ccPayment.doAuthorizeAndBill"
    CaptureOutcome outcome;
    bool result = false;       // the order's result when its run ended before a request
    bool nothingWaits = false; // a batched start found nothing to resolve and no line to charge
};

// How an order's payment run begins: ended before any capture (nothing to charge, held, a
// refused re-authorisation …), a capture prepared, or — in a batched run — the order must run
// alone (payments of unknown outcome to resolve, or an authorisation to renew first).
enum class CaptureStart { Ended, Prepared, Alone };

// The name of the lock one payment run of an order holds.
inline std::string paymentLockName(const std::string& orderId) {
    return "payment:" + orderId;
}

class CCPayment : public CCPaymentOperations {
public:
    // Settles the payment of one order at ORDERSTATUS 4 whose lines at LINESTATUS 1 are ready to
    // be charged; True when the last payment request of the run succeeded.
    bool Run(const std::string& orderId) override;
    // Shares a run's cache of parameters and merchant ids with this object.
    void shareRunCache(std::shared_ptr<PaymentRunCache> cache) { runCache_ = std::move(cache); }
    // Run for a caller that already holds the order's payment lock (a worker's claim of it).
    bool runClaimed(const std::string& orderId);
    // Runs `body` as a part of the order's payment run: a failure is logged as Run logs it.
    bool guardRun(const std::string& orderId, const std::function<void()>& body);

    // The stages of a capture, for a run that batches several orders' captures
    // (payment/capture_batch.h); each raises as Run's own steps do.
    // Everything before the intent is stored: the order's checks, its lines, currency, merchant
    // and the request. `batched`: an order that must run alone says so instead of going on.
    CaptureStart startCapture(const std::string& orderId, Connection& conn, PreparedCapture& capture,
                              bool batched);
    void sendCapture(PreparedCapture& capture);
    // Records the reply in a transaction of its own, then what follows (refusal, renewal).
    bool recordPreparedCapture(PreparedCapture& capture, Connection& conn);
    // What recording a reply writes, inside the caller's transaction; nothing is logged.
    void writeCaptureOutcome(const PaymentIntent& intent, IcsClient& ics, Connection& conn,
                             CaptureOutcome& outcome);
    CaptureOutcome captureOutcomeOf(const PaymentIntent& intent, IcsClient& ics);
    // What follows a capture recorded by the caller: a refusal logged, or the open lines renewed.
    bool finishRecordedCapture(PreparedCapture& capture, Connection& conn);
    // The request id of the last capture this object recorded, "" when none.
    const std::string& captureRequestId() const { return captureRequestId_; }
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
    std::string getLastRequest() override { return lastRequestId_; }
    std::string ConnectionString() override;

    // The class's own steps, reachable for tests and the command line.
    void getMerchantId(const std::string& currency, Connection& connection, std::string& merchantId);
    bool doAuthorizeAndBill(Recordset& rs, IcsClient& ics, Connection& conn);
    bool doBill(Recordset& rs, IcsClient& ics, Connection& conn);
    bool doRefund(double amount, Recordset& rs, IcsClient& ics, Connection& conn);
    bool renewAuthorization(const std::string& orderId, IcsClient& ics, Connection& conn);
    Variant getParameter(const std::string& name);
    std::string PrepareOfferForLog(const std::vector<std::string>& requestItems);
    void writeAuthLog(const std::string& offers, Connection& conn, IcsClient& ics);
    void writeBillLog(const std::string& offers, Connection& conn, IcsClient& ics,
                      const std::string& authRequestId);
    void writeRefundLog(const std::string& offers, Connection& conn, IcsClient& ics);
    bool UpdateOrderHeaderStatus(const std::string& orderId, int32_t status, bool raiseOnError);
    bool UpdateOrderLinesStatus(const std::string& orderId, const std::string& lineList, int32_t status,
                                bool raiseOnError);

    int16_t currencyDecimals() const { return currencyDecimals_; }

    // Resolves the order's open payment intents (see payment_intent.h) under the order's payment
    // lock: records what the gateway says became of each. False when one stays unknown (the
    // order is held) or the order is busy; `resolvedAccepted` counts the captures recorded.
    bool resolveOrder(const std::string& orderId, int& resolvedAccepted);
    // Settles an open intent from the gateway's own records when the gateway cannot be asked:
    // with `chargedRequestId` the capture or refund is recorded as accepted under that id; without
    // it the intent is closed as not charged. Raises when the intent is not open or its order busy.
    bool settleByHand(const std::string& intentKey, const std::string& chargedRequestId);

private:
    struct LineWalk {
        double tax = 0, freight = 0, freightTax = 0;
        std::string lineList;  // "1,2,5"
    };
    LineWalk walkLines(Recordset& rs, IcsClient& ics);
    // walkLines for a capture, with the order's tax, shipping and freight-tax totals.
    LineWalk walkCaptureLines(Recordset& rs, IcsClient& ics);
    // The merchant id for `currency` and the configured server host, for a request built from a
    // logged row.
    void connectClient(IcsClient& ics, const Variant& currency, Connection& conn);
    // A manual request found no row for its request id, or the row has no currency: logged and
    // raised with the texts of the operation (`method` for the first, `currencyMethod` and
    // `currencyText` for the second).
    static void requireManualRows(const Recordset& rs, const std::string& method,
                                  const std::string& currencyMethod, const std::string& currencyText);
    void setAuthorizationFields(Recordset& rs, IcsClient& ics, bool withCardType);
    void loadCurrencyDecimals(const Variant& currency, const std::string& method);
    bool runLeased(const std::string& orderId);
    bool runHeld(const std::string& orderId);
    bool resolveOpenIntents(const std::string& orderId, Connection& conn, int& resolvedAccepted);
    // Sends the request of an open intent; a failure leaves the intent open (outcome unknown),
    // says so in the log and is raised again.
    void sendIntent(IcsClient& ics, const PaymentIntent& intent, const std::string& method);
    // Records a capture's reply: log rows, line statuses (and order 8 when refused) and the
    // intent's close in one transaction; then, when accepted and `renew`, renews the open lines.
    bool recordCapture(const PaymentIntent& intent, IcsClient& ics, Connection& conn, const std::string& method,
                       bool renew);
    bool afterCapture(IcsClient& ics, Connection& conn, const std::string& method, bool renew,
                      const CaptureOutcome& outcome);
    void prepareBill(Recordset& rs, PreparedCapture& capture);
    // Stores the intent (committed on a connection of its own), sends and records.
    bool billPrepared(PreparedCapture& capture, Connection& conn);
    void prepareAuthorizeAndBill(Recordset& rs, PreparedCapture& capture);
    bool recordRefund(const PaymentIntent& intent, IcsClient& ics, Connection& conn);
    void journalAccepted(const PaymentIntent& intent, IcsClient& ics, bool withAuthRow, const std::string& offers,
                         const std::string& authRequestId, const ErrorState& state);

    std::string connectionString_;
    std::string lastRequestId_;
    std::string captureRequestId_;
    int16_t currencyDecimals_ = 0;
    std::string cachedCurrency_;
    std::shared_ptr<PaymentRunCache> runCache_;
};

}  // namespace qel
