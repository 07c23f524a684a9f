#include "host/ondrel_order.h"

#include <map>
#include <set>

#include "host/shop_db.h"
#include "lib/guard.h"
#include "lib/order_status.h"
#include "lib/sales.h"
#include "platform/process/clock.h"

namespace qel {
namespace {

constexpr const char* kAddressColumns =
    "ORDERID, ADDRESSID, SHORTDESCRIPTION, NAME1, NAME2, STREET1, STREET2, CITY1, CITY2, STATEPROVINCE, "
    "ZIPCODE, COUNTRYCODE, PHONE, FAX";

// Column name (upper case) -> value, in a stable order.
using Row = std::map<std::string, Variant>;

std::set<std::string> tableColumns(Connection& connection, const std::string& table) {
    std::set<std::string> columns;
    const Recordset empty = connection.query("SELECT * FROM " + table + " WHERE 1 = 0");
    for (const auto& name : empty.columns()) columns.insert(toUpper(name));
    return columns;
}

bool missing(const Row& row, const std::string& column) {
    const auto found = row.find(column);
    return found == row.end() || found->second.isNull() || found->second.isEmpty() ||
           (found->second.isText() && trim(found->second.toText()).empty());
}

// The current row of a form's recordset, limited to the table's columns.
Row formRow(const Recordset& rows, const std::set<std::string>& columns) {
    Row row;
    for (size_t i = 0; i < rows.columns().size(); ++i) {
        const std::string column = toUpper(rows.columns()[i]);
        const Variant& value = rows.row()[i];
        if (columns.count(column) != 0 && !value.isEmpty()) row[column] = value;
    }
    return row;
}

// The basket names its fields differently from the stored order.
void applyAliases(Row& row, const std::vector<std::pair<const char*, const char*>>& aliases) {
    for (const auto& [from, to] : aliases) {
        if (missing(row, to) && !missing(row, from)) row[to] = row[from];
    }
}

void insertRow(Connection& connection, const std::string& table, const Row& row) {
    std::string names, marks;
    std::vector<Variant> values;
    for (const auto& [column, value] : row) {
        names += (names.empty() ? "" : ", ") + column;
        marks += marks.empty() ? "?" : ", ?";
        values.push_back(value);
    }
    connection.execute("INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")", values);
}

// Web order ids are "W" followed by a number; a new one follows the highest in use. The last
// number handed out is kept in ORDERIDSEQUENCE, so that a new id costs no look at every order;
// the orders are read only when the sequence is new or an id arrived by another way (then the
// sequence starts again from the highest in use). Runs inside the caller's transaction.
bool plainNumber(const std::string& digits) {
    return !digits.empty() && digits.size() <= 15 &&
           digits.find_first_not_of("0123456789") == std::string::npos;
}

int64_t highestOrderNumber(Connection& connection) {
    int64_t highest = 0;
    for (Recordset ids = connection.query("SELECT ORDERID FROM ORDERHEADER WHERE ORDERID LIKE 'W%'");
         !ids.eof(); ids.moveNext()) {
        const std::string digits = ids.field("ORDERID").toText().substr(1);
        if (plainNumber(digits)) highest = std::max<int64_t>(highest, std::stoll(digits));
    }
    return highest;
}

std::string newOrderId(Connection& connection) {
    // Counting on first holds the sequence's row until the transaction ends, so two orders
    // submitted at once never get the same number.
    const auto count = [&] {
        return connection.execute("UPDATE ORDERIDSEQUENCE SET LASTNUMBER = LASTNUMBER + 1 WHERE PREFIX = 'W'") > 0;
    };
    bool counted = count();
    if (!counted) {
        // A new sequence starts from the highest id in use. Two first orders at once both get
        // here: ON CONFLICT lets the second wait for the first's row instead of failing on it.
        connection.execute(
            "INSERT INTO ORDERIDSEQUENCE (LASTNUMBER, PREFIX) VALUES (?, 'W') ON CONFLICT (PREFIX) DO NOTHING",
            {highestOrderNumber(connection)});
        counted = count();
    }
    int64_t next = counted ? connection.query("SELECT LASTNUMBER FROM ORDERIDSEQUENCE WHERE PREFIX = 'W'")
                                 .field("LASTNUMBER")
                                 .toInt64()
                           : 0;
    std::string id = "W";  // appended, not "W" + ...: GCC 12 warns falsely on that form (-Wrestrict)
    id += std::to_string(next);
    if (!counted || !connection.query("SELECT ORDERID FROM ORDERHEADER WHERE ORDERID = ?", {id}).isEmpty()) {
        next = highestOrderNumber(connection) + 1;
        id = "W";
        id += std::to_string(next);
        connection.execute(counted ? "UPDATE ORDERIDSEQUENCE SET LASTNUMBER = ? WHERE PREFIX = 'W'"
                                   : "INSERT INTO ORDERIDSEQUENCE (LASTNUMBER, PREFIX) VALUES (?, 'W')",
                           {next});
    }
    return id;
}

}  // namespace

void OndrelOrder::CreateSOatBackend(const Variant& bisid) {
    guardRaise("Ondrel.Order.CreateSOatBackend", [&] {
        const Variant id = host::idParameter(bisid);
        if (id.isNull()) raiseFailure(errnum::InvalidCall, "No BIS instance given");
        auto connection = Sls_GetOpenConnection(Sls_ConnectionString());
        connection->execute("INSERT INTO BACKENDSOREQUEST (BISID, REQUESTED) VALUES (?, ?)",
                            {id, Variant(now())});
        Sls_CloseConnection(connection);
        LogInfo("Ondrel.Order.CreateSOatBackend",
                "The backend is asked to create the sales orders of BISID " + id.toText());
    });
}

std::shared_ptr<OrderForm> OndrelOrder::LoadOrderForm(const std::string& orderId) {
    std::shared_ptr<OrderForm> form;
    guardRaise(
        "Ondrel.Order.LoadOrderForm",
        [&] {
            auto loaded = std::make_shared<OrderForm>();
            loaded->header = host::shopQuery("SELECT * FROM ORDERHEADER WHERE ORDERID = ?", {orderId});
            loaded->lines =
                host::shopQuery("SELECT * FROM ORDERLINE WHERE ORDERID = ? ORDER BY LINENR", {orderId});
            form = std::move(loaded);
        },
        [&]() -> Info { return "Order: " + orderId; });
    return form;
}

Recordset OndrelOrder::GetOrderAddress(const Variant& addressId, const std::string& orderId) {
    Recordset address;
    guardRaise(
        "Ondrel.Order.GetOrderAddress",
        [&] {
            address = host::shopQuery(std::string("SELECT ") + kAddressColumns +
                                          " FROM ORDERADDRESS WHERE ADDRESSID = ? AND ORDERID = ?",
                                      {host::idParameter(addressId), orderId});
        },
        [&]() -> Info { return "Order: " + orderId + ", address: " + textOrEmpty(addressId); });
    return address;
}

void OndrelOrder::SubmitOrderForm(OrderForm& form) {
    guardRaise("Ondrel.Order.SubmitOrderForm", [&] {
        auto connection = Sls_GetOpenConnection(Sls_ConnectionString());
        Transaction transaction(*connection);
        writeForm(form, *connection);
        transaction.commit();
        Sls_CloseConnection(connection);
    });
}

const std::set<std::string>& OndrelOrder::columns(Connection& connection, const std::string& table) {
    if (columnsOf_ != connection.connectionString()) {
        headerColumns_ = tableColumns(connection, "ORDERHEADER");
        lineColumns_ = tableColumns(connection, "ORDERLINE");
        columnsOf_ = connection.connectionString();
    }
    return table == "ORDERHEADER" ? headerColumns_ : lineColumns_;
}

void OndrelOrder::SubmitOrderForm(OrderForm& form, Connection& connection) {
    guardRaise("Ondrel.Order.SubmitOrderForm", [&] { writeForm(form, connection); });
}

void OndrelOrder::writeForm(OrderForm& form, Connection& connection) {
    if (form.header.isEmpty()) raiseFailure(errnum::InvalidCall, "The order form has no header");
    const auto& headerColumns = columns(connection, "ORDERHEADER");
    Recordset headerRows = form.header.clone();
    Row header = formRow(headerRows, headerColumns);
    for (const auto& [key, value] : form.values.entries()) {
        const std::string column = toUpper(key);
        if (headerColumns.count(column) != 0 && !value.isEmpty() && header.count(column) == 0) {
            header[column] = value;
        }
    }
    applyAliases(header, {{"CUSTOMERPONUMBER", "CUSTOMERPONR"}});
    if (missing(header, "ORDERID")) header["ORDERID"] = newOrderId(connection);
    if (missing(header, "ORDERSTATUS")) header["ORDERSTATUS"] = toNumber(OrderStatus::New);
    if (missing(header, "ORDERDATE")) header["ORDERDATE"] = now();
    const std::string orderId = trim(header["ORDERID"].toText());
    header["ORDERID"] = orderId;
    insertRow(connection, "ORDERHEADER", header);

    std::set<int64_t> addressIds;
    for (const char* column : {"BILLINGADDRESSID", "SHIPPINGADDRESSID"})
        if (!missing(header, column)) addressIds.insert(header[column].toInt64());

    const auto& lineColumns = columns(connection, "ORDERLINE");
    int64_t lastLine = 0;
    for (Recordset lineRows = form.lines.clone(); !lineRows.isEmpty() && !lineRows.eof();
         lineRows.moveNext()) {
        Row line = formRow(lineRows, lineColumns);
        applyAliases(
            line, {{"PRODUCTPRICE", "PRICE"}, {"PRODUCTUNITCODE", "UNITCODE"}, {"LINEAMOUNT", "AMOUNT"}});
        line["ORDERID"] = orderId;
        if (missing(line, "LINENR")) line["LINENR"] = lastLine + 1;
        if (missing(line, "LINESTATUS")) line["LINESTATUS"] = toNumber(LineStatus::AwaitingAllocation);
        lastLine = std::max(lastLine, line["LINENR"].toInt64());
        insertRow(connection, "ORDERLINE", line);
        if (!missing(line, "ADDRESSID")) addressIds.insert(line["ADDRESSID"].toInt64());
    }
    // The order keeps its own copy of the partner addresses it names, as they are now.
    const std::string copyColumns =
        "SHORTDESCRIPTION, NAME1, NAME2, STREET1, STREET2, CITY1, CITY2, STATEPROVINCE, ZIPCODE, "
        "COUNTRYCODE, "
        "PHONE, FAX";
    for (const int64_t addressId : addressIds) {
        connection.execute(
            "INSERT INTO ORDERADDRESS (ORDERID, ADDRESSID, " + copyColumns + ") SELECT ?, ADDRESSID, " +
                copyColumns +
                " FROM ADDRESS WHERE ADDRESSID = ? AND NOT EXISTS (SELECT 1 FROM ORDERADDRESS "
                "WHERE ORDERID = ? AND ADDRESSID = ?)",
            {orderId, addressId, orderId, addressId});
    }

    // The clone shares the form's rows, so the caller's header learns its id.
    if (form.header.hasField("ORDERID")) form.header.clone().setField("ORDERID", orderId);
    form.values.set("ORDERID", orderId);
}

}  // namespace qel
