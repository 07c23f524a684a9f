#include "payment/request_fields.h"

#include "lib/guard.h"
#include "payment/card_vault.h"
#include "payment/ics_client.h"
#include "payment/payment_values.h"
#include "platform/db/connection.h"
#include "platform/secret_text.h"

namespace qel {

namespace {

bool isBlank(const Variant& value) {
    return value.isNull() || value.isEmpty();
}

}  // namespace

OfferLines setOfferLines(Recordset& rs, IcsClient& ics, int16_t decimals) {
    OfferLines lines;
    int16_t offer = 0;
    for (; !rs.eof(); rs.moveNext()) {
        const Variant& tax = rs.field("LINETAX");
        const Variant& freight = rs.field("LINEFREIGHT");
        const Variant& freightTax = rs.field("LINEFREIGHTTAX");
        const double amount =
            roundAmount(rs.field("AMOUNT").toDouble() - rs.field("ORDERDISCOUNT").toDouble(), decimals) +
            tax.toDouble() + freight.toDouble() + freightTax.toDouble();
        if (!isBlank(tax)) lines.tax += tax.toDouble();
        if (!isBlank(freight)) lines.freight += freight.toDouble();
        if (!isBlank(freightTax)) lines.freightTax += freightTax.toDouble();
        ics.SetOfferField(offer, "quantity", "1");
        ics.SetOfferField(offer, "amount", amountText(amount));
        ++offer;
        lines.lineList += rs.field("LineNr").toText() + ",";
    }
    if (!lines.lineList.empty()) lines.lineList.pop_back();
    return lines;
}

OfferLines setCaptureOfferLines(Recordset& rs, IcsClient& ics, int16_t decimals) {
    const OfferLines lines = setOfferLines(rs, ics, decimals);
    ics.SetField("tax_total", amountText(lines.tax));
    ics.SetField("shipping_total", amountText(lines.freight));
    ics.SetField("freighttax", amountText(lines.freightTax));
    return lines;
}

void setAuthorizationFields(Recordset& rs, IcsClient& ics, bool withCardType) {
    auto copy = [&](const char* name) { ics.SetField(name, rs.field(name).toText()); };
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

bool requestOnLoggedRows(PaymentSession& session, const std::string& sql, const std::string& requestId,
                         const LoggedRequestTexts& texts, const LoggedRequest& request) {
    Connection conn;
    conn.open(session.connectionString());
    Recordset rows = conn.query(sql, {requestId});
    if (rows.isEmpty()) {
        LogError(texts.method, "There were no valid lineitems");
        raiseFailure(errnum::InvalidCall, "There were no valid lineitems", texts.method);
    }
    if (rows.field("CURRENCY").isNull()) {
        LogError(texts.currencyMethod, texts.currencyText);
        raiseFailure(kMissingSetupNumber, texts.currencyText, texts.currencyMethod);
    }
    IcsClient ics;
    session.connectClient(ics, rows.field("CURRENCY"), conn);
    const bool result = request(rows, ics, conn);
    conn.close();
    return result;
}

}  // namespace qel
