/*
 * Reads the export selection and order forms in bulk. selectSubmittedOrders pages through new
 * orders by ORDERID and then reorders the ids by partner. OrderBatch::load reads headers, lines
 * and addresses for fixed-size slices of ids, each slice in one read transaction, and sorts the
 * rows into per-order forms. forEachLoadedSlice runs tryLoad for each slice and hands the batch
 * on, or null when that slice failed.
 */
#include "export/order_batch.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "lib/order_status.h"
#include "platform/db/connection.h"
#include "platform/failure.h"

namespace qel {

namespace {

// Ids per statement. A short last slice repeats its last id, so that every slice runs the
// same statement text (prepared once per session).
constexpr size_t kSlice = 200;

// address() builds its empty result from the column list the first slice returned.
constexpr const char* kAddressColumns =
    "ORDERID, ADDRESSID, SHORTDESCRIPTION, NAME1, NAME2, STREET1, STREET2, CITY1, CITY2, STATEPROVINCE, "
    "ZIPCODE, COUNTRYCODE, PHONE, FAX";

// Builds "(?, ?, …, ?)" with kSlice marks; with 3 marks it would give "(?, ?, ?)".
std::string inList() {
    std::string marks;
    for (size_t i = 0; i < kSlice; ++i) marks += i == 0 ? "?" : ", ?";
    return "(" + marks + ")";
}

// Splits a result of many orders into one recordset per order, rows kept in their order.
template <class Add>
void splitByOrder(const Recordset& rows, Add&& add) {
    // The walk runs on a clone, so the caller's const recordset keeps its position. ORDERID is
    // matched case-insensitively, the last match wins, and column 0 is used when none matches. A
    // Null or Empty id is passed as an empty string.
    if (rows.isEmpty()) return;
    Recordset cursor = rows.clone();
    size_t idColumn = 0;
    for (size_t c = 0; c < cursor.columns().size(); ++c) {
        if (toUpper(cursor.columns()[c]) == "ORDERID") idColumn = c;
    }
    for (; !cursor.eof(); cursor.moveNext()) {
        const Variant& id = cursor.row()[idColumn];
        add(id.isNull() || id.isEmpty() ? std::string() : id.toText(), cursor.row());
    }
}

}  // namespace

// Keyset paging: each page asks for ids above the last id of the previous page, so pages never
// overlap, and a page shorter than pageSize ends the loop. With a page size of 2, five ids come in
// pages of 2, 2 and 1; four ids need a third, empty page. pageSize must be at least 1.
std::vector<std::string> selectSubmittedOrders(Connection& connection, int32_t bisid, int pageSize) {
    const std::string sql =
        "SELECT ORDERID, BUSINESSPARTNERID FROM ORDERHEADER WHERE ORDERID > ? AND ORDERSTATUS = ? AND "
        "(BISID = ? OR BISID IS NULL) ORDER BY ORDERID LIMIT " +
        std::to_string(pageSize);
    std::vector<std::string> orderIds;  // in id order, then by partner
    std::vector<int64_t> partners;      // of each id; none sorts first
    std::string after;                  // every order id sorts after ""
    for (;;) {
        Recordset page =
            connection.query(sql, {Variant(after), Variant(toNumber(OrderStatus::New)), Variant(bisid)});
        int rows = 0;
        for (; !page.isEmpty() && !page.eof(); page.moveNext(), ++rows) {
            const Variant& partner = page.field("BUSINESSPARTNERID");
            // A Null or Empty partner becomes the smallest int64, so orders without a partner sort
            // first.
            partners.push_back(partner.isNull() || partner.isEmpty() ? std::numeric_limits<int64_t>::min()
                                                                     : partner.toInt64());
            orderIds.push_back(page.field("ORDERID").toText());
        }
        if (rows < pageSize) break;
        after = orderIds.back();
    }
    // Reordered by partner in place (each id moved along its cycle), so that the ids are never
    // held twice.
    std::vector<uint32_t> order(orderIds.size());
    // order[k] becomes the index of the id that belongs at position k, and stable_sort keeps
    // ORDERID order among equal partners. Partners {3, 1, 1} give order {1, 2, 0}.
    std::iota(order.begin(), order.end(), 0U);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return partners[a] < partners[b]; });
    // Frees the partner numbers before the permutation is applied.
    std::vector<int64_t>().swap(partners);
    // Each visited slot is set to order[at] = at, which marks it done so later starts skip it.
    // Tracing order {1, 2, 0}: first = ids[0]; ids[0] = ids[1]; ids[1] = ids[2]; from returns to
    // start, so ids[2] = first.
    for (size_t start = 0; start < order.size(); ++start) {
        if (order[start] == start) continue;
        std::string first = std::move(orderIds[start]);
        size_t at = start;
        for (;;) {
            const size_t from = order[at];
            order[at] = static_cast<uint32_t>(at);
            if (from == start) break;
            orderIds[at] = std::move(orderIds[from]);
            at = from;
        }
        orderIds[at] = std::move(first);
    }
    return orderIds;
}

// The statement texts are fixed, and every slice binds exactly kSlice ids: positions past the end
// repeat the last id. With 450 ids the slices are 0–199, 200–399 and 400–449, and the last one is
// padded with 150 copies of the 450th id. No ids means no query.
void OrderBatch::load(Connection& connection, const std::vector<std::string>& orderIds, bool withAddresses) {
    static const std::string list = inList();
    const std::string headerSql = "SELECT * FROM ORDERHEADER WHERE ORDERID IN " + list;
    const std::string lineSql =
        "SELECT * FROM ORDERLINE WHERE ORDERID IN " + list + " ORDER BY ORDERID, LINENR";
    const std::string addressSql =
        std::string("SELECT ") + kAddressColumns + " FROM ORDERADDRESS WHERE ORDERID IN " + list;
    for (size_t from = 0; from < orderIds.size(); from += kSlice) {
        std::vector<Variant> ids;
        ids.reserve(kSlice);
        for (size_t i = from; i < from + kSlice; ++i)
            ids.emplace_back(orderIds[std::min(i, orderIds.size() - 1)]);
        for (size_t i = from; i < std::min(from + kSlice, orderIds.size()); ++i) {
            // Each order of the slice gets a fresh form before the read, so an order without a
            // header row ends with an empty header; a repeated id reuses one entry.
            Order& order = orders_[orderIds[i]];
            order.form = std::make_shared<OrderForm>();
        }

        // One snapshot for the slice's reads.
        Transaction reading(connection);
        connection.preferGenericPlans();
        const Recordset headers = connection.query(headerSql, ids);
        const Recordset lines = connection.query(lineSql, ids);
        const Recordset addresses = withAddresses ? connection.query(addressSql, ids) : Recordset();
        reading.commit();
        // Column lists come from the first slice and are reused for every later slice and for
        // address()'s empty result. With withAddresses false, the address columns are those of an
        // empty Recordset.
        if (headerColumns_.empty()) {
            headerColumns_ = headers.columns();
            lineColumns_ = lines.columns();
            addressColumns_ = addresses.columns();
        }
        for (size_t i = from; i < std::min(from + kSlice, orderIds.size()); ++i) {
            OrderForm& form = *orders_[orderIds[i]].form;
            form.header = Recordset(headerColumns_);
            form.lines = Recordset(lineColumns_);
        }
        // Rows whose id is not in orders_ are dropped. Lines arrive ordered by ORDERID and LINENR,
        // so each form's lines keep LINENR order.
        splitByOrder(headers, [&](const std::string& id, const std::vector<Variant>& row) {
            const auto found = orders_.find(id);
            if (found != orders_.end()) found->second.form->header.addRow(row);
        });
        splitByOrder(lines, [&](const std::string& id, const std::vector<Variant>& row) {
            const auto found = orders_.find(id);
            if (found != orders_.end()) found->second.form->lines.addRow(row);
        });
        splitByOrder(addresses, [&](const std::string& id, const std::vector<Variant>& row) {
            const auto found = orders_.find(id);
            if (found == orders_.end()) return;
            // Each address row becomes its own one-row recordset, positioned on that row for the
            // field lookup in address().
            Recordset one(addressColumns_);
            one.addRow(row);
            one.moveFirst();
            found->second.addresses.push_back(std::move(one));
        });
        // Non-empty header and line sets are moved to their first row; empty ones are not moved.
        for (size_t i = from; i < std::min(from + kSlice, orderIds.size()); ++i) {
            OrderForm& form = *orders_[orderIds[i]].form;
            if (!form.header.isEmpty()) form.header.moveFirst();
            if (!form.lines.isEmpty()) form.lines.moveFirst();
        }
    }
}

// Null for an id never loaded. The form is shared through the pointer, so changes one caller makes
// are seen by later callers.
std::shared_ptr<OrderForm> OrderBatch::form(const std::string& orderId) const {
    const auto found = orders_.find(orderId);
    return found == orders_.end() ? nullptr : found->second.form;
}

// A Null, Empty or blank-text address id gives the empty recordset without a lookup. Otherwise the
// first address whose ADDRESSID equals the id as an integer is returned as a clone.
Recordset OrderBatch::address(const std::string& orderId, const Variant& addressId) const {
    const auto found = orders_.find(orderId);
    if (found != orders_.end() && !addressId.isNull() && !addressId.isEmpty() &&
        !(addressId.isText() && trim(addressId.toText()).empty())) {
        const int64_t wanted = addressId.toInt64();
        for (const Recordset& address : found->second.addresses) {
            if (address.field("ADDRESSID").toInt64() == wanted) return address.clone();
        }
    }
    return Recordset(addressColumns_);
}

// Opening, reading and closing run under runGuarded with a handler that does nothing, and its
// result is returned. After a failure the batch may still hold entries from slices read earlier,
// so the batch is used only when the result is true.
bool OrderBatch::tryLoad(const std::string& connectionString, const std::vector<std::string>& orderIds,
                         bool withAddresses) {
    return runGuarded(
        [&] {
            Connection connection;
            connection.open(connectionString);
            load(connection, orderIds, withAddresses);
            connection.close();
        },
        [](const ErrorState&) {});
}

// Each slice gets a fresh OrderBatch on its own connection; the batch exists only during that work
// call. With 250 ids and a sliceSize of 200, work sees 200 ids and then 50. sliceSize must be at
// least 1.
void forEachLoadedSlice(const std::string& connectionString, const std::vector<std::string>& orderIds,
                        size_t sliceSize, bool withAddresses,
                        const std::function<bool(const std::vector<std::string>&, const OrderBatch*)>& work) {
    for (size_t from = 0; from < orderIds.size(); from += sliceSize) {
        const auto first = orderIds.begin() + static_cast<std::ptrdiff_t>(from);
        const std::vector<std::string> slice(
            first, first + static_cast<std::ptrdiff_t>(std::min(sliceSize, orderIds.size() - from)));
        OrderBatch batch;
        const bool loaded = batch.tryLoad(connectionString, slice, withAddresses);
        if (!work(slice, loaded ? &batch : nullptr)) return;
    }
}

}  // namespace qel
