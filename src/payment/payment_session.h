// What one payment object keeps between its calls and asks the shop for: the connection string,
// the sales parameters, the merchant id of a currency, the decimals of the currency in use, and
// the request ids of its last requests. Every unit of the payments (authorisations, captures,
// refunds, the resolution of open intents) works on the session of the CCPayment that calls it.
//
// Rules:
// - One session serves one caller at a time. A payment run over many orders shares one
//   PaymentRunCache between its sessions (and threads): the parameters, merchant ids and
//   currency decimals cannot change during a run, so each is asked once.
// - A lookup logs its failure and raises it again under the operation's own text
//   ("CCPayment.ConnectionString", "CCPayment.getMerchantId", "CCPayment.getParameter").
// - A missing merchant id or currency fails with kMissingSetupNumber.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/variant.h"

namespace qel {

// The types the units' signatures name beside the session.
class Connection;
class IcsClient;
class Recordset;
struct OrderForm;
struct PaymentIntent;

// Failures of the system's own: a missing merchant id or currency.
inline constexpr int32_t kMissingSetupNumber = 8888;

// The name of the lock one payment run of an order holds.
inline std::string paymentLockName(const std::string& orderId) {
    return "payment:" + orderId;
}

// What a payment run over many orders asks once and shares between its orders (and threads):
// the sales parameters, the merchant id and the decimals of each currency.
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

class PaymentSession {
public:
    void shareRunCache(std::shared_ptr<PaymentRunCache> cache) { runCache_ = std::move(cache); }

    // The shop's connection string, asked once.
    std::string connectionString();
    // A sales parameter, as the shop holds it (Null when not set).
    Variant parameter(const std::string& name);
    // The merchant id configured for `currency`.
    std::string merchantId(const std::string& currency, Connection& connection);
    // The merchant id for `currency` and the configured server host, for a request built from a
    // logged row.
    void connectClient(IcsClient& ics, const Variant& currency, Connection& connection);

    // The decimals of the currency of the request in hand (currencyDecimals()).
    // useCurrency looks them up unless this currency is the one loaded last (a currency that is
    // not found is logged and raised under `method`); useOrderCurrency looks them up for an
    // order's capture, through the run's cache.
    void useCurrency(const Variant& currency, const std::string& method);
    void useOrderCurrency(const Variant& currency, const std::string& orderId);
    int16_t currencyDecimals() const { return currencyDecimals_; }

    // The request id of the last authorisation or refund, and of the last capture recorded.
    std::string lastRequestId;
    std::string captureRequestId;

private:
    std::string connectionString_;
    int16_t currencyDecimals_ = 0;
    std::string loadedCurrency_;
    std::shared_ptr<PaymentRunCache> runCache_;
};

}  // namespace qel
