// Acknowledgements: the confirmed requisition orders (status 2) are listed to their buying
// organisations, one list per acknowledgement URL, and move to status 3 group by group. Several
// workers share the lists (each claims a list's orders before posting it), and one worker posts
// up to `jobs` lists at a time.
#include "requisition/acknowledgements.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "lib/error_handling.h"
#include "lib/guard.h"
#include "lib/order_status.h"
#include "lib/sales.h"
#include "lib/sales_xml.h"
#include "orders/acknowledgement_transitions.h"
#include "orders/order_claims.h"
#include "platform/process/clock.h"
#include "platform/process/parallel_jobs.h"
#include "requisition/partner_urls.h"
#include "requisition/purvex_errors.h"

namespace qel {
namespace {

constexpr int32_t kAcknowledgementTimeOut = 10;  // seconds per post

}  // namespace

int32_t Acknowledgements::AcknowledgePurvexOrders() {
    std::optional<ErrorState> firstFailure;
    std::optional<ErrorState> firstRefusal;
    const StepReport report = acknowledge(kDefaultJobs, firstFailure, firstRefusal);
    if (firstFailure) RaiseErrorNumber(firstFailure->Number, report.errors.front());
    if (firstRefusal) RaiseErrorNumber(firstRefusal->Number, report.errors.front());
    return static_cast<int32_t>(report.moved);
}

StepReport Acknowledgements::acknowledge(int jobs) {
    std::optional<ErrorState> firstFailure;
    std::optional<ErrorState> firstRefusal;  // logged where it happened
    StepReport report = acknowledge(jobs, firstFailure, firstRefusal);
    if (firstFailure)
        LogError("QelOrderProcess.Purvex.AcknowledgePurvexOrders", report.errors.front());
    return report;
}

namespace {

// The orders of one list that their partners' allow-lists admit for its URL now, and the target
// to post them to. The others are logged and reported in `refusals`; they stay where they are.
// Raises when the URL's host has no address now (a failed post, tried again next run).
std::vector<std::string> admittedOrders(Connection& connection, const std::vector<std::string>& orderIds,
                                        const std::string& url, PostTarget& target,
                                        std::vector<std::string>& refusals, std::optional<ErrorState>& firstRefusal) {
    std::map<int32_t, std::vector<std::string>> byPartner;
    Command partnerOf = connection.prepare("SELECT BUSINESSPARTNERID FROM ORDERHEADER WHERE ORDERID = ?");
    for (const std::string& orderId : orderIds) {
        const Recordset found = partnerOf.query({orderId});
        const Variant partner = found.isEmpty() ? Variant() : found.field("BUSINESSPARTNERID");
        byPartner[partner.isNull() ? 0 : partner.toInt32()].push_back(orderId);
    }
    const PartnerUrls partnerUrls(PartnerUrls::defaultFile());
    std::set<std::string> admitted;
    for (const auto& [partner, orders] : byPartner) {
        PostTarget checked;
        std::string reason;
        const TargetCheck verdict = partnerUrls.postTarget(partner, url, checked, reason);
        if (verdict == TargetCheck::NotResolved) raiseFailure(purvexInetHttpFormPostFailure, reason);
        if (verdict == TargetCheck::Allowed) {
            target = checked;
            admitted.insert(orders.begin(), orders.end());
            continue;
        }
        std::string ids;
        for (const std::string& id : orders) ids += (ids.empty() ? "" : ", ") + id;
        const std::string text = "Acknowledgement of order(s) " + ids + " not sent; they stay at status 2 until "
                                 "the allow-list admits their URL: " + reason;
        runGuarded([&] { raiseFailure(purvexUrlNotAllowed, text); },
                   [&](const ErrorState& refusal) {
                       LogError("QelOrderProcess.Purvex.AcknowledgePurvexOrders", std::nullopt);
                       refusals.push_back(text);
                       if (!firstRefusal) firstRefusal = refusal;
                   });
    }
    std::vector<std::string> postable;
    for (const std::string& orderId : orderIds)
        if (admitted.count(orderId)) postable.push_back(orderId);
    return postable;
}

}  // namespace

StepReport Acknowledgements::acknowledge(int jobs, std::optional<ErrorState>& firstFailure,
                                         std::optional<ErrorState>& firstRefusal) {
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
    std::vector<std::string> refusals;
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
                    // The allow-lists as they stand now, not as they stood when the URL came in.
                    PostTarget target;
                    std::vector<std::string> refused;
                    std::optional<ErrorState> refusal;
                    const std::vector<std::string> postable =
                        admittedOrders(connection, waiting, url, target, refused, refusal);
                    if (!refused.empty()) {
                        std::lock_guard guard(reportMutex);
                        refusals.insert(refusals.end(), refused.begin(), refused.end());
                        if (!firstRefusal) firstRefusal = refusal;
                    }
                    if (postable.empty()) return;
                    // A unit of its own per list: its post client serves one post at a time.
                    Acknowledgements().SendAcknowledgementList(postable, target, orderListPage,
                                                               kAcknowledgementTimeOut);
                    Transaction transaction(connection);
                    for (const std::string& orderId : postable)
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
    report.errors.insert(report.errors.end(), refusals.begin(), refusals.end());
    return report;
}

void Acknowledgements::SendAcknowledgementList(const std::vector<std::string>& orderIds,
                                               const PostTarget& target, const std::string& orderListPage,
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
        poster_.InetHttpFormPost(document.xml(), "XMLINPUT", target, timeOut);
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
