#include "host/ondrel_order.h"

#include <algorithm>
#include <map>
#include <set>

#include "host/shop_db.h"
#include "lib/guard.h"
#include "lib/order_status.h"
#include "lib/sales.h"
#include "platform/process/clock.h"

namespace qel {
namespace {

// What an order's copy of an address holds besides its order and address ids.
constexpr const char* kCopyColumns =
    "SHORTDESCRIPTION, NAME1, NAME2, STREET1, STREET2, CITY1, CITY2, STATEPROVINCE, ZIPCODE, COUNTRYCODE, PHONE, FAX";

// A row of a table as the form fills it: one value per column of the table, Empty where the
// form gives none (those columns are left out of the insert).
using Row = std::vector<Variant>;
using TableShape = OndrelOrder::TableShape;

TableShape tableShape(Connection& connection, const std::string& table) {
    TableShape shape;
    const Recordset empty = connection.query("SELECT * FROM " + table + " WHERE 1 = 0");
    for (const auto& name : empty.columns()) {
        shape.position.emplace(toUpper(name), shape.columns.size());
        shape.columns.push_back(toUpper(name));
    }
    return shape;
}

// The position of a column the order cannot do without.
size_t required(const TableShape& shape, const char* table, const char* column) {
    const auto found = shape.position.find(column);
    if (found == shape.position.end())
        raiseFailure(errnum::InvalidCall, std::string("The table ") + table + " has no column " + column);
    return found->second;
}

// The position of a column, or -1 when the table has none of that name.
long positionOf(const TableShape& shape, const std::string& column) {
    const auto found = shape.position.find(column);
    return found == shape.position.end() ? -1 : static_cast<long>(found->second);
}

bool missing(const Variant& value) {
    return value.isNull() || value.isEmpty() || (value.isText() && trim(value.toText()).empty());
}

// The current row of a form's recordset, limited to the table's columns. Forms of one kind share
// their layout, so where their columns go is worked out once per layout.
Row formRow(const Recordset& rows, TableShape& shape) {
    if (rows.columns() != shape.formColumns) {
        shape.formColumns = rows.columns();
        shape.formPosition.clear();
        for (const std::string& column : shape.formColumns) shape.formPosition.push_back(positionOf(shape, toUpper(column)));
    }
    Row row(shape.columns.size());
    const std::vector<Variant>& values = rows.row();
    for (size_t i = 0; i < values.size() && i < shape.formPosition.size(); ++i) {
        if (shape.formPosition[i] >= 0 && !values[i].isEmpty()) row[static_cast<size_t>(shape.formPosition[i])] = values[i];
    }
    return row;
}

// The basket names its fields differently from the stored order.
void applyAliases(Row& row, const TableShape& shape, const std::vector<std::pair<const char*, const char*>>& aliases) {
    for (const auto& [from, to] : aliases) {
        const long source = positionOf(shape, from), target = positionOf(shape, to);
        if (source < 0 || target < 0) continue;
        if (missing(row[static_cast<size_t>(target)]) && !missing(row[static_cast<size_t>(source)]))
            row[static_cast<size_t>(target)] = row[static_cast<size_t>(source)];
    }
}

// Inserts the row's filled columns; the text for a set of filled columns is made once.
void insertRow(Connection& connection, const std::string& table, TableShape& shape, const Row& row) {
    std::vector<bool> filled(row.size());
    std::vector<Variant> values;
    values.reserve(row.size());
    for (size_t i = 0; i < row.size(); ++i) {
        filled[i] = !row[i].isEmpty();
        if (filled[i]) values.push_back(row[i]);
    }
    std::string& sql = shape.inserts[filled];
    if (sql.empty()) {
        std::string names, marks;
        for (size_t i = 0; i < row.size(); ++i) {
            if (!filled[i]) continue;
            names += (names.empty() ? "" : ", ") + shape.columns[i];
            marks += marks.empty() ? "?" : ", ?";
        }
        sql = "INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")";
    }
    connection.execute(sql, values);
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
    // submitted at once never get the same number. The count answers the new number and whether
    // an order already has it, in one statement.
    const auto count = [&] {
        return connection.query(
            "UPDATE ORDERIDSEQUENCE SET LASTNUMBER = LASTNUMBER + 1 WHERE PREFIX = 'W' RETURNING LASTNUMBER, "
            "EXISTS (SELECT 1 FROM ORDERHEADER WHERE ORDERID = 'W' || LASTNUMBER) AS TAKEN");
    };
    Recordset counted = count();
    if (counted.isEmpty()) {
        // A new sequence starts from the highest id in use. Two first orders at once both get
        // here: ON CONFLICT lets the second wait for the first's row instead of failing on it.
        connection.execute(
            "INSERT INTO ORDERIDSEQUENCE (LASTNUMBER, PREFIX) VALUES (?, 'W') ON CONFLICT (PREFIX) DO NOTHING",
            {highestOrderNumber(connection)});
        counted = count();
    }
    int64_t next = counted.isEmpty() ? 0 : counted.field("LASTNUMBER").toInt64();
    std::string id = "W";  // appended, not "W" + ...: GCC 12 warns falsely on that form (-Wrestrict)
    id += std::to_string(next);
    if (counted.isEmpty() || counted.field("TAKEN").toBool()) {
        next = highestOrderNumber(connection) + 1;
        id = "W";
        id += std::to_string(next);
        connection.execute(!counted.isEmpty() ? "UPDATE ORDERIDSEQUENCE SET LASTNUMBER = ? WHERE PREFIX = 'W'"
                                              : "INSERT INTO ORDERIDSEQUENCE (LASTNUMBER, PREFIX) VALUES (?, 'W')",
                           {next});
    }
    return id;
}

// The order keeps its own copy of the partner addresses it names, as they are now: up to three
// in one statement (an order names a billing, a shipping and a delivery address).
void copyAddresses(Connection& connection, const std::string& orderId, const std::set<int64_t>& addressIds) {
    constexpr size_t kAtOnce = 3;
    static const std::string sql = std::string("INSERT INTO ORDERADDRESS (ORDERID, ADDRESSID, ") + kCopyColumns +
                                   ") SELECT ?, ADDRESSID, " + kCopyColumns +
                                   " FROM ADDRESS WHERE ADDRESSID IN (?, ?, ?) ON CONFLICT (ORDERID, ADDRESSID) "
                                   "DO NOTHING";
    const std::vector<int64_t> ids(addressIds.begin(), addressIds.end());
    for (size_t from = 0; from < ids.size(); from += kAtOnce) {
        std::vector<Variant> values{orderId};
        // A group of fewer names its last address again.
        for (size_t i = 0; i < kAtOnce; ++i) values.emplace_back(ids[std::min(from + i, ids.size() - 1)]);
        connection.execute(sql, values);
    }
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
            address = host::shopQuery(std::string("SELECT ORDERID, ADDRESSID, ") + kCopyColumns +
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

void OndrelOrder::learnTables(Connection& connection) {
    if (shapesOf_ == connection.connectionString()) return;
    header_ = tableShape(connection, "ORDERHEADER");
    line_ = tableShape(connection, "ORDERLINE");
    shapesOf_ = connection.connectionString();
}

void OndrelOrder::SubmitOrderForm(OrderForm& form, Connection& connection) {
    guardRaise("Ondrel.Order.SubmitOrderForm", [&] { writeForm(form, connection); });
}

void OndrelOrder::writeForm(OrderForm& form, Connection& connection) {
    if (form.header.isEmpty()) raiseFailure(errnum::InvalidCall, "The order form has no header");
    learnTables(connection);
    const size_t orderIdAt = required(header_, "ORDERHEADER", "ORDERID");
    const size_t orderStatusAt = required(header_, "ORDERHEADER", "ORDERSTATUS");
    const size_t orderDateAt = required(header_, "ORDERHEADER", "ORDERDATE");
    const size_t lineOrderAt = required(line_, "ORDERLINE", "ORDERID");
    const size_t lineNumberAt = required(line_, "ORDERLINE", "LINENR");
    const size_t lineStatusAt = required(line_, "ORDERLINE", "LINESTATUS");

    Recordset headerRows = form.header.clone();
    Row header = formRow(headerRows, header_);
    for (const auto& [key, value] : form.values.entries()) {
        const long at = positionOf(header_, toUpper(key));
        if (at >= 0 && !value.isEmpty() && header[static_cast<size_t>(at)].isEmpty()) header[static_cast<size_t>(at)] = value;
    }
    applyAliases(header, header_, {{"CUSTOMERPONUMBER", "CUSTOMERPONR"}});
    if (missing(header[orderIdAt])) header[orderIdAt] = newOrderId(connection);
    if (missing(header[orderStatusAt])) header[orderStatusAt] = toNumber(OrderStatus::New);
    if (missing(header[orderDateAt])) header[orderDateAt] = now();
    const std::string orderId = trim(header[orderIdAt].toText());
    header[orderIdAt] = orderId;
    insertRow(connection, "ORDERHEADER", header_, header);

    std::set<int64_t> addressIds;
    for (const char* column : {"BILLINGADDRESSID", "SHIPPINGADDRESSID"}) {
        const long at = positionOf(header_, column);
        if (at >= 0 && !missing(header[static_cast<size_t>(at)])) addressIds.insert(header[static_cast<size_t>(at)].toInt64());
    }

    const long lineAddressAt = positionOf(line_, "ADDRESSID");
    int64_t lastLine = 0;
    for (Recordset lineRows = form.lines.clone(); !lineRows.isEmpty() && !lineRows.eof();
         lineRows.moveNext()) {
        Row line = formRow(lineRows, line_);
        applyAliases(line, line_,
                     {{"PRODUCTPRICE", "PRICE"}, {"PRODUCTUNITCODE", "UNITCODE"}, {"LINEAMOUNT", "AMOUNT"}});
        line[lineOrderAt] = orderId;
        if (missing(line[lineNumberAt])) line[lineNumberAt] = lastLine + 1;
        if (missing(line[lineStatusAt])) line[lineStatusAt] = toNumber(LineStatus::AwaitingAllocation);
        lastLine = std::max(lastLine, line[lineNumberAt].toInt64());
        insertRow(connection, "ORDERLINE", line_, line);
        if (lineAddressAt >= 0 && !missing(line[static_cast<size_t>(lineAddressAt)]))
            addressIds.insert(line[static_cast<size_t>(lineAddressAt)].toInt64());
    }
    copyAddresses(connection, orderId, addressIds);

    // The clone shares the form's rows, so the caller's header learns its id.
    if (form.header.hasField("ORDERID")) form.header.clone().setField("ORDERID", orderId);
    form.values.set("ORDERID", orderId);
}

}  // namespace qel
