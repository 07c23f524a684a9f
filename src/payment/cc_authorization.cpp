// Authorisation requests: the first authorisation from the order form, the re-authorisation of
// an order from its last logged authorisation, by request id, and the renewal after a capture.
#include "lib/guard.h"
#include "lib/host/catter.h"
#include "lib/host/currency.h"
#include "lib/host/order.h"
#include "lib/order_status.h"
#include "orders/payment_transitions.h"
#include "lib/sales.h"
#include "payment/card_vault.h"
#include "payment/cc_payment.h"
#include "payment/ics_client.h"
#include "payment/payment_values.h"
#include "platform/db/connection.h"
#include "platform/secret_text.h"

namespace qel {

namespace {

// Failure number raised when a request's currency cannot be used: an unknown currency code in
// loadCurrencyDecimals, or a row whose CURRENCY is null in requireManualRows and
// renewAuthorization.
constexpr int32_t kMissingSetupNumber = 8888;

// Null and empty values count alike, so a column left NULL and one holding an empty value both
// mean "not given" for the origin, the line tax and freight columns and the billing state.
bool isBlank(const Variant& value) {
    return value.isNull() || value.isEmpty();
}

// True only when the origin converts to the number 1 ("1" or 1.0); a blank origin, another number,
// or a conversion that raises (the empty handler swallows it) leaves the result false, and the
// basket id is used.
bool originIsQuotation(const Variant& origin) {
    if (isBlank(origin)) return false;
    bool quotation = false;
    runGuarded([&] { quotation = origin.toDouble() == 1; }, [](const ErrorState&) {});
    return quotation;
}

}  // namespace

// Looks the currency up through the currency component; an unknown code is logged and raised as
// kMissingSetupNumber under the caller's method name. On success the decimals and the code are
// cached together, so doAuthorize reloads only when the next log row carries another currency.
void CCPayment::loadCurrencyDecimals(const Variant& currency, const std::string& method) {
    auto currencies = Sls_GetComponent<ICurrency>(kCurrencyProgId);
    if (!currencies->GetCurrency(currency.toText())) {
        const std::string text = "Currency " + currency.toText() + " not found";
        LogError(method, text);
        raiseFailure(kMissingSetupNumber, text, method);
    }
    currencyDecimals_ = Variant(currencies->Decimals()).toInt16();
    cachedCurrency_ = currency.toText();
}

// Turns each order line into one offer, numbered from 0 in recordset order, and totals what the
// request's header fields need. The line's net (AMOUNT minus ORDERDISCOUNT) is rounded to the
// currency's decimals before the tax and freight columns are added. Example: AMOUNT 20,
// ORDERDISCOUNT 2, LINETAX 3.6, LINEFREIGHT 5, LINEFREIGHTTAX 1 gives an offer amount of 27.6. The
// loop leaves the recordset at eof, so callers that read a header field afterwards call moveFirst.
CCPayment::LineWalk CCPayment::walkLines(Recordset& rs, IcsClient& ics) {
    LineWalk walk;
    int16_t offer = 0;
    for (; !rs.eof(); rs.moveNext()) {
        const Variant& tax = rs.field("LINETAX");
        const Variant& freight = rs.field("LINEFREIGHT");
        const Variant& freightTax = rs.field("LINEFREIGHTTAX");
        const double amount =
            roundAmount(rs.field("AMOUNT").toDouble() - rs.field("ORDERDISCOUNT").toDouble(),
                        currencyDecimals_) +
            tax.toDouble() + freight.toDouble() + freightTax.toDouble();
        // Blank columns are left out of the totals, so a line without tax adds nothing to
        // walk.tax.
        if (!isBlank(tax)) walk.tax += tax.toDouble();
        if (!isBlank(freight)) walk.freight += freight.toDouble();
        if (!isBlank(freightTax)) walk.freightTax += freightTax.toDouble();
        ics.SetOfferField(offer, "quantity", "1");
        ics.SetOfferField(offer, "amount", amountText(amount));
        ++offer;
        // Builds the comma-separated line numbers that the payment intent and the line status
        // updates name, for example "1,2,3".
        walk.lineList += rs.field("LineNr").toText() + ",";
    }
    // Drops the trailing comma; an empty recordset leaves the list empty rather than ",".
    if (!walk.lineList.empty()) walk.lineList.pop_back();
    return walk;
}

// Capture requests send tax, freight and freight tax as three separate totals; doAuthorize instead
// folds the freight tax into tax_total.
CCPayment::LineWalk CCPayment::walkCaptureLines(Recordset& rs, IcsClient& ics) {
    const LineWalk walk = walkLines(rs, ics);
    ics.SetField("tax_total", amountText(walk.tax));
    ics.SetField("shipping_total", amountText(walk.freight));
    ics.SetField("freighttax", amountText(walk.freightTax));
    return walk;
}

// The merchant id is chosen by the trimmed currency code, and the server host is always taken from
// the "CyberSource Serverhost" parameter, whatever the client held before.
void CCPayment::connectClient(IcsClient& ics, const Variant& currency, Connection& conn) {
    std::string merchantId;
    getMerchantId(trim(currency.toText()), conn, merchantId);
    ics.SetMerchantId(merchantId);
    ics.SetServerHost(getParameter("CyberSource Serverhost").toText());
}

// Checks only the current row: an empty result raises InvalidCall under method, a null CURRENCY
// raises kMissingSetupNumber under currencyMethod. Both are logged before they are raised.
void CCPayment::requireManualRows(const Recordset& rs, const std::string& method,
                                  const std::string& currencyMethod, const std::string& currencyText) {
    if (rs.isEmpty()) {
        LogError(method, "There were no valid lineitems");
        raiseFailure(errnum::InvalidCall, "There were no valid lineitems", method);
    }
    if (rs.field("CURRENCY").isNull()) {
        LogError(currencyMethod, currencyText);
        raiseFailure(kMissingSetupNumber, currencyText, currencyMethod);
    }
}

// Fills the authorisation fields of a request from a logged authorisation row. The amount sent is
// the amount authorised before (auth_auth_amount), not the current line total. The card type is
// sent only when withCardType is set, which doAuthorize does and prepareAuthorizeAndBill does not.
void CCPayment::setAuthorizationFields(Recordset& rs, IcsClient& ics, bool withCardType) {
    auto copy = [&](const char* name) { ics.SetField(name, rs.field(name).toText()); };
    // The stored number may be sealed or plain; openCardNumber returns a plain one unchanged and
    // raises for a sealed one whose key is missing. Because this comes first, a number that cannot
    // be opened stops the request before any other field is set.
    const SecretText cardNumber(openCardNumber(rs.field("customer_cc_number").toText()));
    ics.SetField("customer_cc_number", cardNumber.text());
    copy("customer_cc_expmo");
    copy("customer_cc_expyr");
    copy("merchant_ref_number");
    ics.SetField("total_amount", rs.field("auth_auth_amount").toText());
    for (const char* name :
         {"bill_city", "bill_state", "bill_zip", "bill_country", "customer_firstname", "customer_lastname",
          "customer_email", "customer_phone", "bill_address1", "currency"})
        copy(name);
    ics.SetField("LineOrderDiscount", rs.field("ORDERDISCOUNT").toText());
    if (withCardType) ics.SetField("customer_cc_type", rs.field("CUSTOMER_CC_TYPE").toText());
}

// Sends the first authorisation for an order form, on a connection of its own. The whole order
// goes as one offer carrying the header TOTAL. The request is logged, then the reply fields are
// copied into the form's values for the caller, and the result is whether the gateway accepted it.
bool CCPayment::doInitAuthorize(OrderForm& orderForm) {
    bool result = false;
    guardRaise("CCPayment.doInitAuthorize", [&] {
        Recordset& header = orderForm.header;
        const Variant origin =
            orderForm.values.exists("origin") ? orderForm.values.item("origin") : Variant();
        const std::string merchantRef = originIsQuotation(origin) ? header.field("QUOTATIONID").toText()
                                                                  : header.field("BASKETID").toText();
        IcsClient ics;
        Connection conn;
        conn.open(ConnectionString());
        std::string merchantId;
        getMerchantId(header.field("CURRENCYCODE").toText(), conn, merchantId);
        ics.SetMerchantId(merchantId);
        // Unlike connectClient, this keeps a server host the client already has and falls back to
        // the parameter only when it is empty.
        if (ics.GetServerHost().empty()) ics.SetServerHost(getParameter("CyberSource Serverhost").toText());

        auto set = [&](const char* name, const char* column) {
            ics.SetField(name, header.field(column).toText());
        };
        ics.SetField("ics_applications", "ics_auth");
        ics.SetField("merchant_ref_number", merchantRef);
        set("currency", "CURRENCYCODE");
        set("customer_firstname", "CCFIRSTNAME");
        set("customer_lastname", "CCLASTNAME");
        set("customer_email", "CCEMAIL");
        set("customer_phone", "CCPHONE");
        set("bill_address1", "CCSTREET");
        set("bill_city", "CCCITY");
        const Variant& state = header.field("CCSTATE");
        // bill_state is sent only when the header has a non-empty value, so a missing state leaves
        // the field off the request.
        if (!isBlank(state) && !state.toText().empty()) set("bill_state", "CCSTATE");
        set("bill_zip", "CCZIP");
        set("bill_country", "CCCOUNTRY");
        set("customer_cc_number", "CCNUMBER");
        set("customer_cc_expmo", "CCEXPIRYMONTH");
        set("customer_cc_expyr", "CCEXPIRYYEAR");
        set("customer_cc_type", "CCTYPE");
        set("tax_total", "TAXTOTAL");
        set("shipping_total", "FREIGHTTOTAL");
        set("freighttax", "FREIGHTTAXTOTAL");
        set("LineOrderDiscount", "DISCOUNTTOTAL");
        // A single offer at index 0 with quantity 1 carries the order's whole total.
        ics.SetOfferField(0, "quantity", "1");
        ics.SetOfferField(0, "amount", header.field("TOTAL").toText());
        ics.Send();
        // The log row is written before the outcome is checked, so refused authorisations are
        // logged as well.
        writeAuthLog(PrepareOfferForLog(ics.GetRequestItems()), conn, ics);

        // These reply fields are copied on both outcomes, so the caller can read the refusal codes
        // from the form's values.
        for (const char* name :
             {"auth_rcode", "auth_rmsg", "auth_rflag", "auth_auth_code", "auth_auth_time", "ics_rcode",
              "ics_rflag", "ics_rmsg", "auth_auth_amount", "request_id", "auth_auth_avs"})
            orderForm.values.set(name, Variant(ics.GetReplyField(name)));
        if (replyAccepted(ics)) {
            result = true;
        } else {
            LogError("ccPayment.doInitAuthorize", "Flag: " + ics.GetReplyField("ics_rflag") +
                                                      " Msg: " + ics.GetReplyField("ics_rmsg") +
                                                      " Request ID:" + ics.GetReplyField("request_id"));
            result = false;
        }
        // Kept on both outcomes, so a refused request's id is still available to the caller.
        lastRequestId_ = ics.GetReplyField("request_id");
        conn.close();
    });
    return result;
}

// Re-authorises from rows of AUTHORIZATIONLOG joined with the order lines, all in one request.
// tax_total includes the freight tax, which is also sent alone: tax 3 and freight tax 1 give
// tax_total 4 and freighttax 1. A refused reply sets the order header to ReauthorizationRefused.
bool CCPayment::doAuthorize(Recordset& authLog, IcsClient& ics, Connection& conn) {
    bool result = false;
    guardRaise("CCPayment.doAuthorize", [&] {
        Recordset& rs = authLog;
        ics.SetField("ics_applications", "ics_auth");
        setAuthorizationFields(rs, ics, true);
        const Variant currency = rs.field("CURRENCY");
        // A currency with zero decimals leaves currencyDecimals_ at 0, so its decimals are looked
        // up again on every call.
        if (currencyDecimals_ == 0 || currency.toText() != cachedCurrency_)
            loadCurrencyDecimals(currency, "CCPayment.doAuthorize");

        const LineWalk walk = walkLines(rs, ics);
        ics.SetField("tax_total", amountText(walk.tax + walk.freightTax));
        ics.SetField("shipping_total", amountText(walk.freight));
        ics.SetField("freighttax", amountText(walk.freightTax));
        ics.Send();
        writeAuthLog(PrepareOfferForLog(ics.GetRequestItems()), conn, ics);

        if (replyAccepted(ics)) {
            result = true;
        } else {
            // walkLines left the recordset at eof; the order id is read from the first row again.
            rs.moveFirst();
            const std::string orderId = rs.field("ORDERID").toText();
            UpdateOrderHeaderStatus(orderId, toNumber(OrderStatus::ReauthorizationRefused), true);
            LogError("ccPayment.doAuthorize", ics.GetReplyField("ics_rflag") + ": " +
                                                  ics.GetReplyField("ics_rmsg") +
                                                  " ID:" + ics.GetReplyField("request_id"));
            result = false;
        }
        lastRequestId_ = ics.GetReplyField("request_id");
    });
    return result;
}

// Re-authorises by the gateway request id of a logged authorisation. The log row is joined to the
// order lines through MERCHANT_REF_NUMBER = ORDERID, and ordered by LINENR so that the offers
// follow the line order.
bool CCPayment::manualAuthorize(const std::string& requestId) {
    bool result = false;
    guardRaise(
        "CCPayment.manualAuthorize",
        [&] {
            Connection conn;
            conn.open(ConnectionString());
            Catter sql;
            sql.Append("SELECT AUTHORIZATIONLOG.*, ORDERLINE.* ");
            sql.Append("FROM AUTHORIZATIONLOG, ORDERLINE ");
            sql.Append("WHERE AUTHORIZATIONLOG.MERCHANT_REF_NUMBER = ORDERLINE.ORDERID ");
            sql.Append("AND AUTHORIZATIONLOG.AUTH_REQUEST_ID = ? ORDER BY ORDERLINE.LINENR");
            Recordset rs = conn.query(sql.Read(), {requestId});
            requireManualRows(rs, "CCPayment.ManualAuthorize", "CCPayment.manualAuthorize",
                              "There is no valid Currency for request: " + requestId);
            IcsClient ics;
            connectClient(ics, rs.field("CURRENCY"), conn);
            result = doAuthorize(rs, ics, conn);
            conn.close();
        },
        [&]() -> Info { return "RequestID: " + requestId; });
    return result;
}

// Called after an accepted capture on the same client, so Reset clears the capture's fields first.
// Finding no authorisation lines for the order counts as success, since there is nothing left to
// authorise. A null currency raises kMissingSetupNumber.
bool CCPayment::renewAuthorization(const std::string& orderId, IcsClient& ics, Connection& conn) {
    bool result = false;
    guardRaise("CCPayment.renewAuthorization", [&] {
        ics.Reset();
        Recordset rs = newestAuthorizationLines(conn, orderId, true);
        if (rs.isEmpty()) {
            result = true;
            return;
        }
        if (rs.field("CURRENCY").isNull())
            RaiseErrorFull(kMissingSetupNumber, "CCPayment.renewAuthorization",
                           "There is no valid Currency for order: " + orderId, "", 0);
        connectClient(ics, rs.field("CURRENCY"), conn);
        result = doAuthorize(rs, ics, conn);
    });
    return result;
}

// Unlike renewAuthorization, an order with no rows or no currency returns false here without
// raising.
bool CCPayment::reauthorizeOrder(const std::string& orderId, Connection& conn) {
    bool result = false;
    guardRaise("CCPayment.reauthorizeOrder", [&] {
        // An order without a successful authorisation, or without its currency, cannot be renewed.
        Recordset rs = newestAuthorizationLines(conn, orderId, false);
        if (rs.isEmpty() || rs.field("CURRENCY").isNull()) return;
        IcsClient ics;
        connectClient(ics, rs.field("CURRENCY"), conn);
        result = doAuthorize(rs, ics, conn);
    });
    return result;
}

}  // namespace qel
