#include "payment/first_authorization.h"

#include "lib/guard.h"
#include "lib/host/order.h"
#include "payment/ics_client.h"
#include "payment/payment_logs.h"
#include "payment/payment_session.h"
#include "payment/payment_values.h"
#include "platform/db/connection.h"

namespace qel {

namespace {

bool isBlank(const Variant& value) {
    return value.isNull() || value.isEmpty();
}

bool originIsQuotation(const Variant& origin) {
    if (isBlank(origin)) return false;
    bool quotation = false;
    runGuarded([&] { quotation = origin.toDouble() == 1; }, [](const ErrorState&) {});
    return quotation;
}

// The request's fields from the form's header.
void setFormFields(Recordset& header, IcsClient& ics) {
    auto set = [&](const char* name, const char* column) { ics.SetField(name, header.field(column).toText()); };
    set("currency", "CURRENCYCODE");
    set("customer_firstname", "CCFIRSTNAME");
    set("customer_lastname", "CCLASTNAME");
    set("customer_email", "CCEMAIL");
    set("customer_phone", "CCPHONE");
    set("bill_address1", "CCSTREET");
    set("bill_city", "CCCITY");
    const Variant& state = header.field("CCSTATE");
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
    ics.SetOfferField(0, "quantity", "1");
    ics.SetOfferField(0, "amount", header.field("TOTAL").toText());
}

}  // namespace

bool authorizeOrderForm(PaymentSession& session, OrderForm& orderForm) {
    bool result = false;
    guardRaise("CCPayment.doInitAuthorize", [&] {
        Recordset& header = orderForm.header;
        const Variant origin = orderForm.values.exists("origin") ? orderForm.values.item("origin") : Variant();
        const std::string merchantRef = originIsQuotation(origin) ? header.field("QUOTATIONID").toText()
                                                                  : header.field("BASKETID").toText();
        IcsClient ics;
        Connection conn;
        conn.open(session.connectionString());
        ics.SetMerchantId(session.merchantId(header.field("CURRENCYCODE").toText(), conn));
        if (ics.GetServerHost().empty()) ics.SetServerHost(session.parameter("CyberSource Serverhost").toText());
        ics.SetField("ics_applications", "ics_auth");
        ics.SetField("merchant_ref_number", merchantRef);
        setFormFields(header, ics);
        ics.Send();
        insertAuthLog(offersForLog(ics.GetRequestItems()), conn, ics);

        for (const char* name :
             {"auth_rcode", "auth_rmsg", "auth_rflag", "auth_auth_code", "auth_auth_time", "ics_rcode",
              "ics_rflag", "ics_rmsg", "auth_auth_amount", "request_id", "auth_auth_avs"})
            orderForm.values.set(name, Variant(ics.GetReplyField(name)));
        result = replyAccepted(ics);
        if (!result)
            LogError("ccPayment.doInitAuthorize", "Flag: " + ics.GetReplyField("ics_rflag") +
                                                      " Msg: " + ics.GetReplyField("ics_rmsg") +
                                                      " Request ID:" + ics.GetReplyField("request_id"));
        session.lastRequestId = ics.GetReplyField("request_id");
        conn.close();
    });
    return result;
}

}  // namespace qel
