#include "backend/cc_allocation.h"

#include <filesystem>
#include <map>
#include <set>

#include "backend/backend_adapter.h"
#include "backend/backend_kind.h"
#include "backend/batch_commits.h"
#include "host/home.h"
#include "lib/guard.h"
#include "lib/host/backend_integration.h"
#include "lib/host/catter.h"
#include "lib/host/log.h"
#include "lib/host/sales_parameter.h"
#include "lib/host/selector.h"
#include "lib/log_order.h"
#include "lib/order_status.h"
#include "lib/sales.h"
#include "payment/ics_client.h"
#include "platform/clock.h"
#include "platform/database_lock.h"
#include "platform/progress.h"

namespace qel {

namespace {

constexpr const char* kSource = "QelOrderProcess.CCAllocation";

std::string candidateQuery() {
    Catter sql;
    sql.Append("SELECT ORDERLINE.ALLOCATIONDATE, ORDERLINE.ORDERID, ORDERLINE.LINENR, ");
    sql.Append(" ORDERHEADER.SALESORDERNR, ORDERHEADER.BISID ");
    sql.Append("FROM ORDERHEADER INNER JOIN ORDERLINE ON ORDERHEADER.ORDERID = ORDERLINE.ORDERID ");
    sql.Append(
        "WHERE ORDERHEADER.SALESORDERNR IS NOT NULL AND LINESTATUS = 0 AND ORDERHEADER.ORDERSTATUS = 4 ");
    sql.Append("ORDER BY ORDERLINE.ORDERID");
    return sql.Read();
}

std::string reauthorizationQuery() {
    Catter sql;
    sql.Append("SELECT REQUEST_DATETIME, CARRIERCODE, b.ORDERID, CUSTOMER_CC_NUMBER, CUSTOMER_CC_EXPMO, ");
    sql.Append("CUSTOMER_CC_EXPYR, BILL_CITY, BILL_STATE, BILL_ZIP, BILL_COUNTRY, CUSTOMER_FIRSTNAME, ");
    sql.Append("CUSTOMER_LASTNAME, CUSTOMER_EMAIL, CUSTOMER_PHONE, BILL_ADDRESS1, CURRENCY, OFFERS, ");
    sql.Append(
        "merchant_ref_number, auth_auth_time, auth_auth_amount, auth_request_id, A.CUSTOMER_CC_TYPE, ");
    sql.Append(
        "c.AMOUNT, c.QUANTITY, c.LINENR,  c.LINETAX, c.LINEFREIGHT, c.LINEFREIGHTTAX, c.ORDERDISCOUNT ");
    sql.Append("FROM authorizationlog a, ORDERHEADER b, ORDERLINE c ");
    sql.Append("WHERE a.MERCHANT_REF_NUMBER = b.orderid AND b.orderid = c.orderid AND c.orderid = ? ");
    sql.Append("AND REQUEST_DATETIME = (SELECT MAX(REQUEST_DATETIME) FROM authorizationlog aa ");
    sql.Append("WHERE aa.MERCHANT_REF_NUMBER = b.orderid AND AUTH_RCODE = 1)");
    return sql.Read();
}

// The folder the gateway client is given for its own files: <home>/temp/.
std::string clientFolder() {
    const std::string folder = homeFolder() + "/temp/";
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace

Variant CCAllocation::Run() {
    Allocation();
    return Variant(false);
}

std::string CCAllocation::BackendErrorText(int32_t code) {
    switch (code) {
        case 1:
            return "Committed quantity not okay.";
        case 2:
            return "No order line found";
        case 3:
            return "No tdsls000 parameter data.";
        case 4:
            return "No tdisa000 parameter data.";
        case 5:
            return "No order line found after committing.";
        default:
            return "";
    }
}

bool CCAllocation::Allocation() {
    std::string salesOrderNr;
    int32_t lineNr = 0;
    int32_t bisid = 0;
    const auto lineText = [&] {
        return "[backendorderid=" + salesOrderNr + " lineid=" + std::to_string(lineNr) +
               " bisid=" + std::to_string(bisid) + "]";
    };
    // Outside the body, so that the lines moved before a failure are still committed.
    Connection work;
    runGuarded(
        [&] {
            const auto lease = DatabaseLock::tryTake(ConnectionString(), "allocation");
            if (!lease) {
                LogWarning(
                    std::string(kSource) + ".Allocation",
                    "Another allocation pass is running on this shop database; this pass leaves the lines "
                    "to it");
                return;
            }
            // One shop connection for the pass: the candidates are read whole before any update.
            work.open(ConnectionString());
            Recordset rows = work.query(candidateQuery());
            if (rows.isEmpty()) return;
            // Read once there is work: a shop without card orders needs no allocation settings.
            const int16_t reallocation = getParameter("Reallocation").toInt16();
            const int16_t hardExpire = getParameter("Authorization Hard Expiration").toInt16();

            // One statement per line: the stamp, and the status when the backend allocated it.
            Command allocated = work.prepare(
                "UPDATE ORDERLINE SET LINESTATUS = ?, ALLOCATIONDATE = ? WHERE ORDERID = ? AND LINENR = ?");
            Command stamp =
                work.prepare("UPDATE ORDERLINE SET ALLOCATIONDATE = ? WHERE ORDERID = ? AND LINENR = ?");
            const Variant allocatedStatus(toNumber(LineStatus::Allocated));
            BatchCommits batches(work);

            // Per pass: what cannot change while it runs is asked once.
            BackendAdapters backends;
            std::string skippedOrder;
            std::set<std::string> validOrders;
            std::map<int32_t, std::string> exportTypes;
            int32_t allocatedCount = 0;
            int32_t notAllocatedCount = 0;

            Progress progress("allocation", rows.recordCount(), "lines");
            for (; !rows.eof(); rows.moveNext(), progress.advance()) {
                const std::string orderId = trim(textOrEmpty(rows.field("ORDERID")));
                const LogOrderScope naming(orderId);  // what is logged about this line names its order
                if (!skippedOrder.empty() && orderId == skippedOrder) continue;
                salesOrderNr = trim(textOrEmpty(rows.field("SALESORDERNR")));
                if (rows.field("BISID").isNull()) continue;
                bisid = rows.field("BISID").toInt32();
                const Variant& dateField = rows.field("ALLOCATIONDATE");
                const DateTime allocationDate = dateField.isNull() ? DateTime{} : dateField.toDate();
                lineNr = rows.field("LINENR").toInt32();

                if (!validOrders.count(orderId)) {
                    if (OrderHasValidAuthorization(orderId, hardExpire, work).toBool()) {
                        validOrders.insert(orderId);
                    } else {
                        // The payment side writes its logs on this connection in its own way.
                        batches.commit();
                        bool ok = false;
                        // One order's unusable authorisation (a NULL where a value belongs) holds
                        // that order only, never the orders after it.
                        runGuarded([&] { ReAuthorizeOrder(orderId, work, ok); },
                                   [&](const ErrorState& failure) {
                                       ok = false;
                                       if (work.inTransaction()) work.rollbackTrans();
                                       LogError(std::string(kSource) + ".Allocation " + lineText(),
                                                failure.Description);
                                   });
                        if (ok)
                            validOrders.insert(orderId);
                        else
                            skippedOrder = orderId;
                    }
                }

                if (hoursBetween(allocationDate, now()) < reallocation) continue;

                bool isAllocated = false;
                auto type = exportTypes.find(bisid);
                if (type == exportTypes.end())
                    type = exportTypes.emplace(bisid, OrderExportType(bisid)).first;
                if (type->second != "1") {
                    BackendOfBis& backend = backends.forBis(bisid);
                    const auto logBackendError = [&](const std::string& text) {
                        LogError(std::string(kSource) + ".Allocation :" + lineText() + " " +
                                 "Backend returned error: '" + text + "'");
                    };
                    if (backend.missingComponentId) {
                        LogError(std::string(kSource) +
                                 ": Property value 'componentid' not set for BIS Instance '" +
                                 std::to_string(bisid) + "'");
                        return;
                    }
                    if (backend.adapter) {
                        const AllocationReply reply = backend.adapter->allocate(salesOrderNr, lineNr);
                        isAllocated = reply.allocated;
                        if (!isAllocated && backend.kind == "kx")
                            logBackendError(BackendErrorText(reply.errorCode));
                    } else {
                        logBackendError(currentFailure().Description);
                    }
                }

                batches.begin();
                if (isAllocated) {
                    allocated.execute({allocatedStatus, Variant(now()), orderId, lineNr});
                    ++allocatedCount;
                } else {
                    stamp.execute({Variant(now()), orderId, lineNr});
                    ++notAllocatedCount;
                }
                batches.lineDone();
            }
            batches.commit();

            if (allocatedCount + notAllocatedCount > 0) {
                Sls_GetComponent<ILog>(kLogProgId)
                    ->WriteEntry(kSource,
                                 std::to_string(allocatedCount) + " order-Item(s) allocated and " +
                                     std::to_string(notAllocatedCount) + " order-Item(s) NOT allocated.",
                                 static_cast<int16_t>(Severity::Information));
            }
        },
        [&](const ErrorState& failure) {
            LogError(std::string(kSource) + ".Allocation " + lineText(), failure.Description);
        });
    // Lines moved before the pass ended (also by a failure or an early return) stay moved.
    commitWhatIsDone(work);
    return false;
}

Variant CCAllocation::OrderHasValidAuthorization(const std::string& orderId, int16_t hardExpireHours,
                                                 Connection& conn) {
    Variant valid;
    guardRaise("CCAllocation.OrderHasValidAuthorization", [&] {
        Recordset newest = conn.query(
            "SELECT MAX(REQUEST_DATETIME) AS MAX_REQUEST_DATETIME FROM AUTHORIZATIONLOG WHERE "
            "MERCHANT_REF_NUMBER = "
            "? AND AUTH_RCODE = 1",
            {orderId});
        if (newest.isEmpty()) return;
        const Variant& date = newest.field("MAX_REQUEST_DATETIME");
        valid = Variant(!date.isNull() && hoursBetween(date.toDate(), now()) < hardExpireHours);
    });
    return valid;
}

void CCAllocation::ReAuthorizeOrder(const std::string& orderId, Connection& connection, bool& ok) {
    guardRaise("CCAllocation.ReAuthorizeOrder", [&] {
        Recordset authorization = connection.query(reauthorizationQuery(), {orderId});
        if (authorization.isEmpty() || authorization.field("CURRENCY").isNull()) {
            ok = false;
            return;
        }
        IcsClient ics;
        ics.SetBooleanSetting(true);
        ics.SetDirectorySetting(clientFolder());
        ics.SetNumericSetting(10);
        ics.SetMerchantId(getMerchantId(trim(authorization.field("CURRENCY").toText()), connection));
        ics.SetServerHost(textOrEmpty(getParameter("CyberSource Serverhost")));
        auto payment = Sls_GetComponent<CCPaymentOperations>(kCCPaymentProgId);
        ok = payment->doAuthorize(authorization, ics, connection);
    });
}

std::string CCAllocation::ConnectionString() {
    guardRaise("CCAllocation.ConnectionString", [&] {
        if (connectionString_.empty()) connectionString_ = Sls_ConnectionString();
    });
    return connectionString_;
}

Variant CCAllocation::getParameter(const std::string& name) {
    Variant value;
    guardRaise("CCAllocation.getParamater", [&] {
        value = Sls_GetComponent<ISalesParameter>(kSalesParameterProgId)->GetParameterValue(name);
    });
    return value;
}

std::string CCAllocation::getMerchantId(const std::string& currency, Connection& connection) {
    std::string merchantId;
    guardRaise(
        "CCAllocation.getMerchantId",
        [&] {
            Recordset rows = connection.query(
                "SELECT MERCHANTID FROM MERCHANTIDBYCURRENCY WHERE CURRENCYCODE = ?", {currency});
            if (rows.isEmpty()) {
                RaiseErrorFull(8888, "CCAllocation.getMerchantId",
                               "There is no valid MerchantId for Currency: " + currency, "", 0);
            }
            merchantId = rows.field("MERCHANTID").toText();
        },
        [&]() -> Info { return "Currency: " + currency; });
    return merchantId;
}

std::string CCAllocation::OrderExportType(int32_t bisId) {
    std::string type;
    guardRaise("QelOrderProcess.CCAllocation.OrderExportType", [&] {
        Recordset rows = Sls_GetDisconnectedRecordset(
            "SELECT EXPORTMESSAGETYPE FROM ORDEREXPORTFILE WHERE BISID = ?", ConnectionString(), {bisId});
        if (!rows.isEmpty()) type = textOrEmpty(rows.field("EXPORTMESSAGETYPE"));
    });
    return type;
}

}  // namespace qel
