// Small helpers the reference host components share to reach the shop database. Every value is
// bound as a parameter; the connection string is the one of Sls_ConnectionString.
#pragma once

#include <string>
#include <vector>

#include "platform/db/recordset.h"
#include "platform/variant.h"

namespace qel::host {

// The rows of a query on the shop database.
Recordset shopQuery(const std::string& sql, const std::vector<Variant>& params = {});

// A field of the first row; Null when there is no row.
Variant firstField(const Recordset& rows, const std::string& field);

// An id as a whole number for binding (ids arrive as numbers or as their text); Null and Empty
// stay Null, so that they match no row.
Variant idParameter(const Variant& id);

}  // namespace qel::host
