// Acknowledgements: the confirmed requisition orders (status 2) are listed to their buying
// organisations, one list per acknowledgement URL, and move to status 3 group by group. Several
// workers share the lists (each claims a list's orders before posting it), and one worker posts
// up to `jobs` lists at a time.
#include "requisition/acknowledgements.h"

#include <mutex>
#include <optional>

#include "lib/error_handling.h"
#include "lib/guard.h"
#include "lib/order_status.h"
#include "lib/sales.h"
#include "lib/sales_xml.h"
#include "orders/acknowledgement_transitions.h"
#include "orders/order_claims.h"
#include "platform/process/clock.h"
#include "platform/process/parallel_jobs.h"
#include "requisition/purvex_errors.h"

namespace qel {
namespace {

constexpr int32_t kAcknowledgementTimeOut = 10;  // seconds per post

}  // namespace

int32_t Acknowledgements::AcknowledgePurvexOrders() {
    std::optional<ErrorState> firstFailure;
    const StepReport report = acknowledge(kDefaultJobs, firstFailure);
    if (firstFailure) RaiseErrorNumber(firstFailure->Number, report.errors.front());
    return static_cast<int32_t>(report.moved);
}

StepReport Acknowledgements::acknowledge(int jobs) {
    std::optional<ErrorState> firstFailure;
    StepReport report = acknowledge(jobs, firstFailure);
    if (firstFailure)
        LogError("QelOrderProcess.Purvex.AcknowledgePurvexOrders", report.errors.front());
    return report;
}

StepReport Acknowledgements::acknowledge(int jobs, std::optional<ErrorState>& firstFailure) {
    StepReport report;
    report.step = "acknowledge";
    const std::string orderListPage = textOrEmpty(shop_.getParameter("SubmittedOrderListPage"));
    const std::string connectionString = shop_.ConnectionString();
    // Several workers share the orders: each claims the orders of a list before posting it.
    OrderClaims claims(connectionString, kAcknowledgementClaim);
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    {
        Connection connection;
        connection.open(connectionString);
        groups = ordersAwaitingAcknowledgement(connection);
    }
    // One buying organisation's failing endpoint must not hold back the others: its group stays
    // at its status for the next run, the other groups go on, and the failure is reported once
    // every group had its turn. The lists are posted up to `jobs` at a time.
    std::mutex reportMutex;
    int failedGroups = 0;
    runJobs(groups.size(), jobs, [&](size_t index, int) {
        // Named, not a structured binding: a lambda below uses the URL.
        const std::string& url = groups[index].first;
        std::vector<std::string> acknowledged;
        runGuarded(
            [&] {
                // The list's moves are committed in its own transaction before its claims go back.
                workClaimed(claims, groups[index].second, [&](const ClaimedOrders& claimed) {
                    Connection connection;
                    connection.open(connectionString);
                    // Claimed after another worker may have acknowledged some: only what still waits.
                    const std::vector<std::string> waiting =
                        stillAwaitingAcknowledgement(connection, claimed);
                    if (waiting.empty()) return;
                    // A unit of its own per list: its post client serves one post at a time.
                    Acknowledgements().SendAcknowledgementList(waiting, url, orderListPage,
                                                               kAcknowledgementTimeOut);
                    Transaction transaction(connection);
                    for (const std::string& orderId : waiting)
                        if (markAcknowledged(connection, orderId)) acknowledged.push_back(orderId);
                    transaction.commit();
                });
            },
            [&](const ErrorState& failure) {
                std::lock_guard guard(reportMutex);
                ++failedGroups;
                if (!firstFailure) firstFailure = failure;
            });
        std::lock_guard guard(reportMutex);
        report.moved += static_cast<int64_t>(acknowledged.size());
        report.movedIds.insert(report.movedIds.end(), acknowledged.begin(), acknowledged.end());
    });
    if (firstFailure)
        report.errors.push_back(std::to_string(failedGroups) +
                                " acknowledgement post(s) failed; their orders stay for the next run (" +
                                std::to_string(report.moved) + " acknowledged). First: " + firstFailure->Description);
    return report;
}

void Acknowledgements::SendAcknowledgementList(const std::vector<std::string>& orderIds,
                                               const std::string& url, const std::string& orderListPage,
                                               int32_t secondsTimeOut) {
    guardRaise("QelOrderProcess.Purvex.SendAcknowledgementList()", [&] {
        Connection connection;
        connection.open(shop_.ConnectionString());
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
        poster_.InetHttpFormPost(document.xml(), "XMLINPUT", url, timeOut);
    });
}

bool Acknowledgements::UpdateOrderHeaderStatus(const std::string& orderId, int32_t status,
                                               bool raiseOnFailure) {
    bool updated = false;
    const auto body = [&] {
        Connection connection;
        connection.open(shop_.ConnectionString());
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
