// The payment run of one order and the class's small services: connection string, merchant
// id, sales parameters and the two status writers.
#include "payment/cc_payment.h"

#include "lib/guard.h"
#include "lib/host/currency.h"
#include "lib/host/sales_parameter.h"
#include "lib/order_status.h"
#include "orders/payment_transitions.h"
#include "lib/sales.h"
#include "payment/ics_client.h"
#include "payment/payment_intent.h"
#include "payment/payment_journal.h"
#include "platform/process/clock.h"
#include "platform/db/connection.h"
#include "platform/db/database_lock.h"

namespace qel {

namespace {

// Failures of the system's own: a missing merchant id or currency.
constexpr int32_t kMissingSetupNumber = 8888;

}  // namespace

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
        LogWarning("CCPayment.Run",
                   "Order " + orderId + " is busy: another payment run holds it; nothing sent");
        return false;
    }
    return runHeld(orderId);
}

bool CCPayment::runHeld(const std::string& orderId) {
    Connection conn;
    conn.open(ConnectionString());
    PreparedCapture capture;
    const bool prepared = startCapture(orderId, conn, capture, false) == CaptureStart::Prepared;
    const bool result = prepared ? billPrepared(capture, conn) : capture.result;
    conn.close();
    return result;
}

CaptureStart CCPayment::startCapture(const std::string& orderId, Connection& conn, PreparedCapture& capture,
                                     bool batched) {
    capture.orderId = orderId;
    capture.result = false;
    Recordset rs;
    // Payments whose outcome is unknown come first: nothing fresh is sent while one stays so. A
    // batched run leaves them (and an order without lines to charge) before anything else.
    if (batched) {
        if (!openIntents(conn, orderId).empty()) return CaptureStart::Alone;
        rs = linesToCharge(conn, orderId);
        if (rs.isEmpty()) {
            capture.nothingWaits = true;
            return CaptureStart::Ended;
        }
    }
    // Never while an accepted capture of the order waits in the journal: it would be charged twice.
    const auto waiting = journalEntryFilesFor(orderId);
    if (!waiting.empty()) {
        LogWarning("CCPayment.Run", "Order " + orderId + " has an accepted capture waiting in " +
                                        waiting.front() +
                                        "; nothing sent until `qelorder payments reconcile` records it");
        return CaptureStart::Ended;
    }
    if (!batched) {
        int resolvedAccepted = 0;
        if (!resolveOpenIntents(orderId, conn, resolvedAccepted)) return CaptureStart::Ended;
        rs = linesToCharge(conn, orderId);
        if (rs.isEmpty()) {
            capture.result = resolvedAccepted > 0;
            return CaptureStart::Ended;
        }
    }

    const Variant currency = rs.field("CURRENCY");
    if (currency.isNull()) {
        LogError("CCPayment.Run", "There is no valid currency for order: " + orderId);
        return CaptureStart::Ended;
    }
    const auto fetchDecimals = [&]() -> int16_t {
        auto currencies = Sls_GetComponent<ICurrency>(kCurrencyProgId);
        if (!currencies->GetCurrency(currency.toText())) {
            const std::string text = "Currency " + currency.toText() + " used in order " + orderId + " not found";
            LogError("CCPayment.Run", text);
            raiseFailure(kMissingSetupNumber, text, "CCPayment.Run");
        }
        return Variant(currencies->Decimals()).toInt16();
    };
    currencyDecimals_ = runCache_ ? runCache_->currencyDecimals(currency.toText(), fetchDecimals) : fetchDecimals();

    capture.ics = std::make_shared<IcsClient>();
    IcsClient& ics = *capture.ics;
    std::string merchantId;
    getMerchantId(trim(currency.toText()), conn, merchantId);
    ics.SetMerchantId(merchantId);
    const Variant host = getParameter("CyberSource Serverhost");
    if (host.isNull()) {
        const std::string text = "Cybersource server host not filled in Direct Payment parameters";
        LogError("CCPayment.Run", text);
        raiseFailure(errnum::InvalidCall, text, "CCPayment.Run");
    }
    ics.SetServerHost(host.toText());

    const int64_t age = hoursBetween(rs.field("REQUEST_DATETIME").toDate(), now());
    if (age >= getParameter("Authorization Hard Expiration").toInt16()) {
        if (batched) return CaptureStart::Alone;
        if (!doAuthorize(rs, ics, conn)) {
            UpdateOrderHeaderStatus(orderId, toNumber(OrderStatus::ReauthorizationRefused), true);
            return CaptureStart::Ended;
        }
        prepareBill(rs, capture);
    } else if (hoursBetween(rs.field("REQUEST_DATETIME").toDate(), now()) >=
               getParameter("Authorization Soft Expiration").toInt16()) {
        prepareAuthorizeAndBill(rs, capture);
    } else {
        prepareBill(rs, capture);
    }
    return CaptureStart::Prepared;
}

bool CCPayment::resolveOrder(const std::string& orderId, int& resolvedAccepted) {
    bool resolved = false;
    guardLog(
        "CCPayment.resolveOrder",
        [&] {
            const auto lease = DatabaseLock::tryTake(ConnectionString(), paymentLockName(orderId));
            if (!lease) {
                LogWarning("CCPayment.resolveOrder",
                           "Order " + orderId + " is busy: another payment run holds it");
                return;
            }
            if (!journalEntryFilesFor(orderId).empty()) return;
            Connection conn;
            conn.open(ConnectionString());
            resolved = resolveOpenIntents(orderId, conn, resolvedAccepted);
            conn.close();
        },
        [&]() -> Info { return "Orderid : " + orderId; });
    return resolved;
}

std::string CCPayment::ConnectionString() {
    guardRaise("CCPayment.ConnectionString", [&] {
        if (connectionString_.empty()) connectionString_ = Sls_ConnectionString();
    });
    return connectionString_;
}

void CCPayment::getMerchantId(const std::string& currency, Connection& connection, std::string& merchantId) {
    guardRaise(
        "CCPayment.getMerchantId",
        [&] {
            const auto fetch = [&] {
                Recordset rs = connection.query(
                    "SELECT MERCHANTID FROM MERCHANTIDBYCURRENCY WHERE CURRENCYCODE = ?", {currency});
                if (rs.isEmpty()) {
                    const std::string text = "There is no valid MerchantId for Currency: " + currency;
                    LogError("CCPayment.getMerchantId", text);
                    raiseFailure(kMissingSetupNumber, text, "CCPayment.getMerchantId");
                }
                return rs.field("MERCHANTID").toText();
            };
            merchantId = runCache_ ? runCache_->merchantId(currency, fetch) : fetch();
        },
        [&]() -> Info { return "Currency: " + currency; });
}

Variant CCPayment::getParameter(const std::string& name) {
    Variant value;
    guardRaise("CCPayment.getParameter", [&] {
        const auto fetch = [&] {
            return Sls_GetComponent<ISalesParameter>(kSalesParameterProgId)->GetParameterValue(name);
        };
        value = runCache_ ? runCache_->parameter(name, fetch) : fetch();
    });
    return value;
}

Variant PaymentRunCache::parameter(const std::string& name, const std::function<Variant()>& fetch) {
    {
        std::lock_guard guard(mutex_);
        if (const auto found = parameters_.find(name); found != parameters_.end()) return found->second;
    }
    Variant value = fetch();  // a failure is raised and nothing is kept
    std::lock_guard guard(mutex_);
    return parameters_.emplace(name, value).first->second;
}

int16_t PaymentRunCache::currencyDecimals(const std::string& currency, const std::function<int16_t()>& fetch) {
    {
        std::lock_guard guard(mutex_);
        if (const auto found = decimals_.find(currency); found != decimals_.end()) return found->second;
    }
    const int16_t decimals = fetch();
    std::lock_guard guard(mutex_);
    return decimals_.emplace(currency, decimals).first->second;
}

std::string PaymentRunCache::merchantId(const std::string& currency, const std::function<std::string()>& fetch) {
    {
        std::lock_guard guard(mutex_);
        if (const auto found = merchants_.find(currency); found != merchants_.end()) return found->second;
    }
    std::string id = fetch();
    std::lock_guard guard(mutex_);
    return merchants_.emplace(currency, id).first->second;
}

bool CCPayment::UpdateOrderHeaderStatus(const std::string& orderId, int32_t status, bool raiseOnError) {
    bool updated = false;
    auto body = [&] {
        Connection conn;
        conn.open(ConnectionString());
        std::vector<Variant> params;
        params.emplace_back(status);
        params.emplace_back(orderId);
        conn.execute("UPDATE ORDERHEADER SET ORDERSTATUS = ? WHERE ORDERID = ?", params);
        conn.close();
        updated = true;
    };
    auto info = [&]() -> Info { return "Failed to update orderstatus for orderid=" + orderId; };
    if (raiseOnError)
        guardRaise("CCPayment.UpdateOrderHeaderStatus()", body, info);
    else
        guardLog("CCPayment.UpdateOrderHeaderStatus()", body, info);
    return updated;
}

bool CCPayment::UpdateOrderLinesStatus(const std::string& orderId, const std::string& lineList,
                                       int32_t status, bool raiseOnError) {
    bool updated = false;
    auto body = [&] {
        Connection conn;
        conn.open(ConnectionString());
        setLineStatuses(conn, orderId, lineList, status);
        conn.close();
        updated = true;
    };
    auto info = [&]() -> Info { return "Failed to update orderline status for orderid=" + orderId; };
    if (raiseOnError)
        guardRaise("CCPayment.UpdateOrderLinesStatus()", body, info);
    else
        guardLog("CCPayment.UpdateOrderLinesStatus()", body, info);
    return updated;
}

}  // namespace qel
