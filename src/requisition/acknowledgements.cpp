// Acknowledgements: the confirmed requisition orders (status 2) are listed to their buying
// organisations, one list per acknowledgement URL, and move to status 3 group by group.
#include <optional>

#include "lib/error_handling.h"
#include "lib/guard.h"
#include "lib/order_status.h"
#include "lib/sales.h"
#include "lib/sales_xml.h"
#include "platform/clock.h"
#include "requisition/purvex.h"

namespace qel {
namespace {

constexpr int32_t kAcknowledgementTimeOut = 10;  // seconds per post

}  // namespace

Variant Purvex::Run() {
    guardLog(
        "Purvex.Run", [&] { AcknowledgePurvexOrders(); },
        []() -> Info { return "Failed to acknowledge purvex-orders"; });
    return Variant();
}

int32_t Purvex::AcknowledgePurvexOrders() {
    int32_t count = 0;
    guardRaise("QelOrderProcess.Purvex.AcknowledgePurvexOrders", [&] {
        const std::string orderListPage = textOrEmpty(getParameter("SubmittedOrderListPage"));
        Connection connection;
        connection.open(ConnectionString());
        Recordset orders = connection.query(
            "SELECT ORDERID, ACKNOWLEDGEMENTURL FROM ORDERHEADER WHERE ORDERSTATUS = ? AND NOT "
            "(ACKNOWLEDGEMENTURL IS NULL) ORDER BY ACKNOWLEDGEMENTURL, ORDERID",
            {toNumber(OrderStatus::AwaitingAcknowledgement)});
        connection.close();
        if (orders.isEmpty()) return;

        std::vector<std::string> group;
        std::string currentUrl = orders.field("ACKNOWLEDGEMENTURL").toText();
        // One buying organisation's failing endpoint must not hold back the others: its group
        // stays at its status for the next run, the other groups go on, and the failure is
        // raised once every group had its turn.
        std::optional<ErrorState> firstFailure;
        int failedGroups = 0;
        const auto flush = [&] {
            runGuarded(
                [&] {
                    SendAcknowledgementList(group, currentUrl, orderListPage, kAcknowledgementTimeOut);
                    for (const std::string& orderId : group) {
                        if (UpdateOrderHeaderStatus(orderId, toNumber(OrderStatus::Acknowledged), false)) ++count;
                    }
                },
                [&](const ErrorState& failure) {
                    ++failedGroups;
                    if (!firstFailure) firstFailure = failure;
                });
        };
        for (; !orders.eof(); orders.moveNext()) {
            const std::string url = orders.field("ACKNOWLEDGEMENTURL").toText();
            if (url != currentUrl) {
                flush();
                group.clear();
                currentUrl = url;
            }
            group.push_back(orders.field("ORDERID").toText());
        }
        flush();
        if (firstFailure) {
            RaiseErrorNumber(firstFailure->Number,
                             std::to_string(failedGroups) +
                                 " acknowledgement post(s) failed; their orders stay for the next run (" +
                                 std::to_string(count) + " acknowledged). First: " + firstFailure->Description);
        }
    });
    return count;
}

void Purvex::SendAcknowledgementList(const std::vector<std::string>& orderIds, const std::string& url,
                                     const std::string& orderListPage, int32_t secondsTimeOut) {
    guardRaise("QelOrderProcess.Purvex.SendAcknowledgementList()", [&] {
        Connection connection;
        connection.open(ConnectionString());
        XmlDocument document;
        XmlNode list = XML_BizTalk081Message(document, "AcknowledgementList",
                                             "urn:schemas-biztalk-org:norda-com/Acknowledgement");
        Command orderLines = connection.prepare(
            "SELECT a.CUSTOMERPONR, b.QUANTITY FROM ORDERHEADER a, ORDERLINE b WHERE a.ORDERID = ? AND "
            "a.ORDERID = b.ORDERID ORDER BY b.LINENR");
        const std::string acknowledged = formatDate(now(), "mm/dd/yyyy");
        for (const std::string& orderId : orderIds) {
            const Recordset found = orderLines.query({orderId});
            if (found.isEmpty()) {
                runGuarded([&] { raiseFailure(purvexOrderNotFound, "Order not found"); },
                           [&](const ErrorState&) {
                               LogError("QelOrderProcess.Purvex.SendAcknowledgementList()",
                                        "Cannot find order: " + orderId);
                           });
                continue;
            }
            XmlNode acknowledgement = XML_NewNode(document, list, "Acknowledgement");
            XML_NewNode(document, acknowledgement, "Id", textOrEmpty(found.field("CUSTOMERPONR")));
            XML_NewNode(document, acknowledgement, "AcknowledgedQuantity", found.field("QUANTITY").toInt32());
            XML_NewNode(document, acknowledgement, "AcknowledgedDate", acknowledged);
            XML_NewNode(document, acknowledgement, "Url", orderListPage + "?order_id=" + orderId);
        }
        connection.close();
        int32_t timeOut = secondsTimeOut;
        InetHttpFormPost(document.xml(), "XMLINPUT", url, timeOut);
    });
}

bool Purvex::UpdateOrderHeaderStatus(const std::string& orderId, int32_t status, bool raiseOnFailure) {
    bool updated = false;
    const auto body = [&] {
        Connection connection;
        connection.open(ConnectionString());
        connection.execute("UPDATE ORDERHEADER SET ORDERSTATUS = ? WHERE ORDERID = ?", {status, orderId});
        connection.close();
        updated = true;
    };
    const std::string method = "QelOrderProcess.Purvex.UpdateOrderHeaderStatus()";
    const InfoFn info = [&]() -> Info { return "Failed to update orderstatus for orderid=" + orderId; };
    if (raiseOnFailure) {
        guardRaise(method, body, info);
    } else {
        guardLog(method, body, info);
    }
    return updated;
}

}  // namespace qel
