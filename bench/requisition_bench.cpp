// Times the intake of one requisition document (Purvex.ProcessRequisition) on SQLite, and in the
// same run the bare work: the same document read, the same look-ups and the same inserts in one
// transaction on one connection. Prints both times and their ratio.
//
//   requisition_bench [requisitions]     (default 10000)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "app/register_all.h"
#include "host/home.h"
#include "host/shop_setup.h"
#include "lib/sales.h"
#include "lib/sales_xml.h"
#include "platform/clock.h"
#include "platform/connection.h"
#include "requisition/purvex.h"
#include "requisition/requisition_document.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Cobalt's requisitions: every fourth to a named delivery address (created once, then found by
// its name), the others to the partner's default addresses.
std::string document(int count) {
    std::vector<qel::RequisitionEntry> entries;
    for (int i = 0; i < count; ++i) {
        qel::RequisitionEntry entry;
        entry.id = "REQ-" + std::to_string(100000 + i);
        entry.partNumber = i % 2 == 0 ? "WID-100" : "GEAR-200";
        entry.quantity = std::to_string(1 + i % 7);
        if (i % 4 == 0) entry.deliverTo = {true, "Cobalt Depot York", "1 Ouse Street", "York", "GB"};
        entries.push_back(entry);
    }
    return qel::requisitionDocument(entries);
}

long savedOrders(qel::Connection& connection) {
    return static_cast<long>(
        connection.query("SELECT COUNT(*) AS N FROM ORDERHEADER WHERE REQUISITIONID IS NOT NULL").field("N").toInt64());
}

void removeRequisitionOrders(qel::Connection& connection) {
    qel::Transaction transaction(connection);
    connection.execute(
        "DELETE FROM ORDERADDRESS WHERE ORDERID IN (SELECT ORDERID FROM ORDERHEADER WHERE REQUISITIONID IS NOT NULL)");
    connection.execute(
        "DELETE FROM ORDERLINE WHERE ORDERID IN (SELECT ORDERID FROM ORDERHEADER WHERE REQUISITIONID IS NOT NULL)");
    connection.execute("DELETE FROM ORDERHEADER WHERE REQUISITIONID IS NOT NULL");
    connection.execute("DELETE FROM ADDRESS WHERE ADDRESSID > 1000");
    transaction.commit();
}

// The same reading, look-ups and inserts, prepared once, in one transaction.
long bareWork(qel::Connection& connection, const std::string& documentText) {
    qel::XmlDocument xml;
    xml.loadXml(documentText);
    qel::Transaction transaction(connection);
    qel::Command product = connection.prepare("SELECT PRODUCTID, UNITCODE, PRICE FROM PRODUCT WHERE PARTNUMBER = ?");
    qel::Command duplicate =
        connection.prepare("SELECT ORDERID FROM ORDERHEADER WHERE BUSINESSPARTNERID = ? AND REQUISITIONID = ?");
    qel::Command partner = connection.prepare(
        "SELECT POSTALADDRESSID, SHIPPINGADDRESSID, CARRIERCODE FROM BUSINESSPARTNER WHERE BUSINESSPARTNERID = ?");
    qel::Command addressByName =
        connection.prepare("SELECT ADDRESSID FROM ADDRESS WHERE BUSINESSPARTNERID = ? AND (SHORTDESCRIPTION = ? OR NAME1 = ?)");
    qel::Command newAddress = connection.prepare(
        "INSERT INTO ADDRESS (ADDRESSID, BUSINESSPARTNERID, SHORTDESCRIPTION, NAME1, STREET1, CITY1, COUNTRYCODE) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)");
    qel::Command parameter = connection.prepare("SELECT VALUE FROM SALESPARAMETER WHERE NAME = ?");
    qel::Command currency = connection.prepare("SELECT DECIMALS, ISEURO, LOCALEID FROM CURRENCY WHERE CURRENCYCODE = ?");
    qel::Command header = connection.prepare(
        "INSERT INTO ORDERHEADER (ORDERID, ORDERSTATUS, BUSINESSPARTNERID, USERID, CURRENCYCODE, CARRIERCODE, "
        "SHIPPINGADDRESSID, BILLINGADDRESSID, BASKETNAME, BASKETDATE, CUSTOMERPONR, ACKNOWLEDGEMENTURL, "
        "CURRENCYDECIMALS, CURRENCYSYMBOL, SUBTOTAL, TOTAL, REQUISITIONID, ORDERDATE) "
        "VALUES (?, 0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    qel::Command line = connection.prepare(
        "INSERT INTO ORDERLINE (ORDERID, LINENR, LINESTATUS, PRODUCTID, SKU, PARTNUMBER, QUANTITY, UNITCODE, "
        "REQUESTDATE, PRICE, DISCOUNTAMOUNT, AMOUNT, ADDRESSID) VALUES (?, 1, 0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    qel::Command orderAddress = connection.prepare(
        "INSERT INTO ORDERADDRESS (ORDERID, ADDRESSID, NAME1, STREET1, CITY1, COUNTRYCODE) SELECT ?, ADDRESSID, NAME1, "
        "STREET1, CITY1, COUNTRYCODE FROM ADDRESS WHERE ADDRESSID = ?");
    long saved = 0;
    int nextAddress = 1001;
    for (const qel::XmlNode& requisition : xml.selectNodes("BizTalk/Body/RequisitionList/Requisition")) {
        const auto text = [&](const char* path) { return qel::XML_GetElementText(requisition, path); };
        const std::string id = text("Id");
        const qel::Recordset item = product.query({text("SupplierPartNumber")});
        const int32_t partnerId = qel::Variant(text("Requisitioner/BusinessPartnerID")).toInt32();
        if (!duplicate.query({partnerId, id}).isEmpty()) continue;
        const qel::Recordset buyer = partner.query({partnerId});
        qel::Variant delivery = buyer.field("SHIPPINGADDRESSID");
        const qel::XmlNode deliverTo = requisition.selectSingleNode("DeliveryAddress");
        if (deliverTo.hasChildNodes()) {
            const std::string name = qel::XML_GetElementText(deliverTo, "NAME1");
            const qel::Recordset found = addressByName.query({partnerId, name, name});
            if (found.isEmpty()) {
                newAddress.execute({nextAddress, partnerId, name, name, qel::XML_GetNodeText(deliverTo, "STREET1"),
                                    qel::XML_GetNodeText(deliverTo, "CITY1"),
                                    qel::XML_GetNodeText(deliverTo, "COUNTRYCODE")});
                delivery = nextAddress++;
            } else {
                delivery = found.field("ADDRESSID");
            }
        }
        const int32_t home = parameter.query({"HomeOrganisation"}).field("VALUE").toInt32();
        const qel::Variant shipFrom = partner.query({home}).field("SHIPPINGADDRESSID");
        const qel::Recordset money = currency.query({text("Pricing/Currency")});
        const std::string orderId = "W" + std::to_string(2000000 + saved);
        const int32_t quantity = qel::Variant(text("Quantity")).toInt32();
        const double price = qel::Variant(text("Pricing/UnitCost")).toDouble();
        const double discount = qel::Variant(text("Pricing/DiscountAmount")).toDouble();
        const double amount = price * quantity - discount;
        header.execute({orderId, partnerId, text("Requisitioner/ShopperID"), text("Pricing/Currency"),
                        buyer.field("CARRIERCODE"), shipFrom, buyer.field("POSTALADDRESSID"), id, qel::now(), id,
                        text("AcknowledgementURL"), money.field("DECIMALS"), "\u20AC", amount, amount, id, qel::now()});
        line.execute({orderId, item.field("PRODUCTID"), item.field("PRODUCTID"), text("SupplierPartNumber"), quantity,
                      text("Unit"), qel::DateTime{2024, 4, 10}, price, discount, amount, delivery});
        std::set<int64_t> addresses = {buyer.field("POSTALADDRESSID").toInt64(), shipFrom.toInt64(),
                                       delivery.toInt64()};
        for (const int64_t address : addresses) orderAddress.execute({orderId, address});
        ++saved;
    }
    transaction.commit();
    return saved;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    qel::registerAllComponents();
    const std::string home = fs::temp_directory_path() / ("qel-requisition-bench-" + std::to_string(getpid()));
    bool ok = qel::runGuarded(
        [&] {
            fs::create_directories(home);
            const std::string connectionString = "sqlite:" + home + "/shop.db";
            qel::createShopHome(home, connectionString);
            qel::setHomeFolder(home);
            qel::Connection connection;
            connection.open(connectionString);
            qel::initSchema(connection);
            qel::loadSampleData(connection, home);
            const std::string text = document(count);

            auto start = Clock::now();
            const qel::RequisitionOutcome outcome = qel::Purvex().ProcessRequisition(text);
            const double component = secondsSince(start);
            const long saved = savedOrders(connection);

            removeRequisitionOrders(connection);
            start = Clock::now();
            const long bareSaved = bareWork(connection, text);
            const double bare = secondsSince(start);

            std::printf("SQLite  %d requisitions  ProcessRequisition %8.3f s (%ld saved, %zu refused)  bare work %8.3f s "
                        "(%ld saved)  ratio %.1f\n",
                        count, component, saved, outcome.refused.size(), bare, bareSaved, component / bare);
        },
        [](const qel::ErrorState& failure) { std::fprintf(stderr, "requisition_bench: %s\n", failure.Description.c_str()); });
    fs::remove_all(home);
    return ok ? 0 : 1;
}
