#include "payment/reauthorization.h"

#include "lib/guard.h"
#include "lib/host/catter.h"
#include "lib/order_status.h"
#include "orders/payment_transitions.h"
#include "payment/ics_client.h"
#include "payment/payment_logs.h"
#include "payment/payment_session.h"
#include "payment/payment_status_writes.h"
#include "payment/payment_values.h"
#include "payment/request_fields.h"
#include "platform/db/connection.h"

namespace qel {

bool reauthorizeLogged(PaymentSession& session, Recordset& authLog, IcsClient& ics, Connection& conn) {
    bool result = false;
    guardRaise("CCPayment.doAuthorize", [&] {
        Recordset& rs = authLog;
        ics.SetField("ics_applications", "ics_auth");
        setAuthorizationFields(rs, ics, true);
        session.useCurrency(rs.field("CURRENCY"), "CCPayment.doAuthorize");

        const OfferLines lines = setOfferLines(rs, ics, session.currencyDecimals());
        ics.SetField("tax_total", amountText(lines.tax + lines.freightTax));
        ics.SetField("shipping_total", amountText(lines.freight));
        ics.SetField("freighttax", amountText(lines.freightTax));
        ics.Send();
        insertAuthLog(offersForLog(ics.GetRequestItems()), conn, ics);

        result = replyAccepted(ics);
        if (!result) {
            rs.moveFirst();
            const std::string orderId = rs.field("ORDERID").toText();
            writeOrderStatus(session, orderId, toNumber(OrderStatus::ReauthorizationRefused),
                             true);
            LogError("ccPayment.doAuthorize", ics.GetReplyField("ics_rflag") + ": " + ics.GetReplyField("ics_rmsg") +
                                                  " ID:" + ics.GetReplyField("request_id"));
        }
        session.lastRequestId = ics.GetReplyField("request_id");
    });
    return result;
}

bool reauthorizeByRequestId(PaymentSession& session, const std::string& requestId) {
    bool result = false;
    guardRaise(
        "CCPayment.manualAuthorize",
        [&] {
            Catter sql;
            sql.Append("SELECT AUTHORIZATIONLOG.*, ORDERLINE.* ");
            sql.Append("FROM AUTHORIZATIONLOG, ORDERLINE ");
            sql.Append("WHERE AUTHORIZATIONLOG.MERCHANT_REF_NUMBER = ORDERLINE.ORDERID ");
            sql.Append("AND AUTHORIZATIONLOG.AUTH_REQUEST_ID = ? ORDER BY ORDERLINE.LINENR");
            result = requestOnLoggedRows(
                session, sql.Read(), requestId,
                {"CCPayment.ManualAuthorize", "CCPayment.manualAuthorize",
                 "There is no valid Currency for request: " + requestId},
                [&](Recordset& rows, IcsClient& ics, Connection& conn) {
                    return reauthorizeLogged(session, rows, ics, conn);
                });
        },
        [&]() -> Info { return "RequestID: " + requestId; });
    return result;
}

bool renewAfterCapture(PaymentSession& session, const std::string& orderId, IcsClient& ics, Connection& conn) {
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
        session.connectClient(ics, rs.field("CURRENCY"), conn);
        result = reauthorizeLogged(session, rs, ics, conn);
    });
    return result;
}

bool reauthorizeNewest(PaymentSession& session, const std::string& orderId, Connection& conn) {
    bool result = false;
    guardRaise("CCPayment.reauthorizeOrder", [&] {
        // An order without a successful authorisation, or without its currency, cannot be renewed.
        Recordset rs = newestAuthorizationLines(conn, orderId, false);
        if (rs.isEmpty() || rs.field("CURRENCY").isNull()) return;
        IcsClient ics;
        session.connectClient(ics, rs.field("CURRENCY"), conn);
        result = reauthorizeLogged(session, rs, ics, conn);
    });
    return result;
}

}  // namespace qel
