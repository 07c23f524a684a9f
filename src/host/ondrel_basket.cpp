/*
 * Builds blank order forms and adds catalogue lines to them. CreateOrderForm gives a form header
 * and line recordsets shaped like the ORDERHEADER and ORDERLINE columns, with one header row
 * holding the partner and user. tableColumns learns those columns and caches them per connection
 * string and table. AddOrderFormItem reads the product and appends a numbered line that copies its
 * part number, unit and price under the basket's own field names.
 */
#include "host/ondrel_basket.h"

#include <map>
#include <mutex>

#include "host/shop_db.h"
#include "lib/guard.h"
#include "lib/sales.h"

namespace qel {
namespace {

// The columns of a table, asked once per database: they do not change while the shop runs.
std::vector<std::string> tableColumns(const std::string& table) {
    static std::mutex mutex;
    static std::map<std::string, std::vector<std::string>> known;
    // The newline separates connection string from table name, so the same table in two databases
    // is cached twice.
    const std::string key = Sls_ConnectionString() + "\n" + table;
    {
        std::lock_guard lock(mutex);
        // The lock is released before the query, so one slow lookup does not hold up others. Two
        // threads may both query a new table; the later write stores the same columns again.
        if (const auto found = known.find(key); found != known.end()) return found->second;
    }
    std::vector<std::string> columns;
    // The false condition returns no rows but still gives the column list.
    const Recordset empty = host::shopQuery("SELECT * FROM " + table + " WHERE 1 = 0");
    for (const auto& name : empty.columns()) columns.push_back(toUpper(name));
    std::lock_guard lock(mutex);
    known[key] = columns;
    return columns;
}

}  // namespace

std::shared_ptr<OrderForm> OndrelBasket::CreateOrderForm(const std::string& userId,
                                                         int32_t businessPartnerId) {
    std::shared_ptr<OrderForm> form;
    guardRaise(
        "Ondrel.Basket.CreateOrderForm",
        [&] {
            auto created = std::make_shared<OrderForm>();
            created->header = Recordset(tableColumns("ORDERHEADER"));
            // The single empty row is the one that the setField calls below fill.
            created->header.addRow({});
            created->header.setField("BUSINESSPARTNERID", businessPartnerId);
            created->header.setField("USERID", userId);
            created->lines = Recordset(tableColumns("ORDERLINE"));
            form = std::move(created);
        },
        [&]() -> Info { return "User: " + userId + ", BPID: " + std::to_string(businessPartnerId); });
    return form;
}

int32_t OndrelBasket::AddOrderFormItem(OrderForm& form, int32_t productId, double quantity,
                                       const DateTime& requiredDate, int32_t configuration,
                                       const std::string& lineText) {
    int32_t lineNumber = 0;
    guardRaise(
        "Ondrel.Basket.AddOrderFormItem",
        [&] {
            const Recordset product = host::shopQuery(
                "SELECT PRODUCTID, PARTNUMBER, UNITCODE, PRICE FROM PRODUCT WHERE PRODUCTID = ?",
                {productId});
            if (product.isEmpty())
                raiseFailure(errnum::InvalidCall, "There is no product " + std::to_string(productId));
            lineNumber = static_cast<int32_t>(form.lines.recordCount()) + 1;
            form.lines.addRow({});
            form.lines.setField("LINENR", lineNumber);
            form.lines.setField("LINESTATUS", 0);
            form.lines.setField("PRODUCTID", productId);
            form.lines.setField("SKU", productId);
            form.lines.setField("PARTNUMBER", host::firstField(product, "PARTNUMBER"));
            form.lines.setField("PRODUCTUNITCODE", host::firstField(product, "UNITCODE"));
            form.lines.setField("PRODUCTPRICE", host::firstField(product, "PRICE"));
            // Rounding is half-to-even: 2.5 becomes 2 and 3.5 becomes 4.
            form.lines.setField("QUANTITY", static_cast<int64_t>(roundHalfEven(quantity)));
            form.lines.setField("REQUESTDATE", requiredDate);
            // A configuration of 0 means none and leaves CONFIGID unset; any other value is stored
            // as text, so 17 becomes "17".
            if (configuration != 0) form.lines.setField("CONFIGID", std::to_string(configuration));
            if (!lineText.empty()) form.lines.setField("LINETEXT", lineText);
        },
        [&]() -> Info { return "Product: " + std::to_string(productId); });
    return lineNumber;
}

}  // namespace qel
