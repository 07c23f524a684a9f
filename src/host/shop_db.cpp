/*
 * Query and binding helpers for the shop database: queries return disconnected recordsets over
 * Sls_ConnectionString's database.
 */
#include "host/shop_db.h"

#include "lib/sales.h"

namespace qel::host {

Recordset shopQuery(const std::string& sql, const std::vector<Variant>& params) {
    return Sls_GetDisconnectedRecordset(sql, Sls_ConnectionString(), params);
}

Variant firstField(const Recordset& rows, const std::string& field) {
    if (rows.isEmpty()) return Variant::null();
    Recordset cursor = rows.clone();
    return cursor.field(field);
}

Variant idParameter(const Variant& id) {
    // Blank text counts as no id: "  " binds Null, while "12" binds 12.
    if (id.isNull() || id.isEmpty()) return Variant::null();
    if (id.isText() && trim(id.toText()).empty()) return Variant::null();
    return Variant(id.toInt64());
}

}  // namespace qel::host
