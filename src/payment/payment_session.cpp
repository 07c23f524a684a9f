// The shop lookups of a payment session and the run's shared cache of them.
#include "payment/payment_session.h"

#include "lib/guard.h"
#include "lib/host/currency.h"
#include "lib/host/sales_parameter.h"
#include "lib/sales.h"
#include "payment/ics_client.h"
#include "platform/db/connection.h"

namespace qel {

namespace {

// The decimals of `currency` from the shop's currencies; `missingText` is logged and raised
// under `method` when the shop does not have it.
int16_t decimalsOf(const Variant& currency, const std::string& missingText, const std::string& method) {
    // A fresh currency component for each call; GetCurrency must find the currency before Decimals
    // is read from it.
    auto currencies = Sls_GetComponent<ICurrency>(kCurrencyProgId);
    if (!currencies->GetCurrency(currency.toText())) {
        LogError(method, missingText);
        raiseFailure(kMissingSetupNumber, missingText, method);
    }
    return Variant(currencies->Decimals()).toInt16();
}

// A value of the cache, fetched (outside the lock) when it is not there yet; a failure of the
// fetch is raised and nothing is kept.
template <class Value>
Value cached(std::mutex& mutex, std::map<std::string, Value>& values, const std::string& key,
             const std::function<Value()>& fetch) {
    {
        // One mutex guards all three maps of the cache; a hit returns a copy while the lock is
        // held.
        std::lock_guard guard(mutex);
        if (const auto found = values.find(key); found != values.end()) return found->second;
    }
    // The fetch runs outside the lock so a slow lookup does not hold up other threads; two threads
    // missing one key may both fetch, and emplace keeps the first stored value, which both then
    // return.
    Value value = fetch();
    std::lock_guard guard(mutex);
    return values.emplace(key, value).first->second;
}

}  // namespace

// Keyed by the parameter's name; Null results are kept like any other value.
Variant PaymentRunCache::parameter(const std::string& name, const std::function<Variant()>& fetch) {
    return cached(mutex_, parameters_, name, fetch);
}

std::string PaymentRunCache::merchantId(const std::string& currency, const std::function<std::string()>& fetch) {
    return cached(mutex_, merchants_, currency, fetch);
}

int16_t PaymentRunCache::currencyDecimals(const std::string& currency, const std::function<int16_t()>& fetch) {
    return cached(mutex_, decimals_, currency, fetch);
}

// An empty string stands for not asked yet, so an empty connection string is asked for again on
// every call.
std::string PaymentSession::connectionString() {
    guardRaise("CCPayment.ConnectionString", [&] {
        if (connectionString_.empty()) connectionString_ = Sls_ConnectionString();
    });
    return connectionString_;
}

Variant PaymentSession::parameter(const std::string& name) {
    Variant value;
    guardRaise("CCPayment.getParameter", [&] {
        const auto fetch = [&] {
            return Sls_GetComponent<ISalesParameter>(kSalesParameterProgId)->GetParameterValue(name);
        };
        // Without a run cache every call asks the sales parameter component afresh.
        value = runCache_ ? runCache_->parameter(name, fetch) : fetch();
    });
    return value;
}

std::string PaymentSession::merchantId(const std::string& currency, Connection& connection) {
    std::string merchantId;
    guardRaise(
        "CCPayment.getMerchantId",
        [&] {
            const auto fetch = [&] {
                Recordset rs = connection.query(
                    "SELECT MERCHANTID FROM MERCHANTIDBYCURRENCY WHERE CURRENCYCODE = ?", {currency});
                // No row for the currency: logged and raised, so the cache keeps nothing and the
                // next call queries again.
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
    return merchantId;
}

void PaymentSession::connectClient(IcsClient& ics, const Variant& currency, Connection& connection) {
    // The currency is trimmed first, so padded and unpadded codes share one merchant id lookup and
    // cache entry.
    ics.SetMerchantId(merchantId(trim(currency.toText()), connection));
    ics.SetServerHost(parameter("CyberSource Serverhost").toText());
}

void PaymentSession::useCurrency(const Variant& currency, const std::string& method) {
    // Zero decimals stands for nothing loaded, so a currency with 0 decimals is looked up on every
    // call; one with 2 decimals, asked twice in a row, is looked up once.
    if (currencyDecimals_ != 0 && currency.toText() == loadedCurrency_) return;
    currencyDecimals_ = decimalsOf(currency, "Currency " + currency.toText() + " not found", method);
    loadedCurrency_ = currency.toText();
}

void PaymentSession::useOrderCurrency(const Variant& currency, const std::string& orderId) {
    const auto fetch = [&] {
        return decimalsOf(currency, "Currency " + currency.toText() + " used in order " + orderId + " not found",
                          "CCPayment.Run");
    };
    // Unlike useCurrency this leaves loadedCurrency_ as it was, so a later useCurrency compares
    // against the currency it loaded itself.
    currencyDecimals_ = runCache_ ? runCache_->currencyDecimals(currency.toText(), fetch) : fetch();
}

}  // namespace qel
