// The sales library: the shop database's connection string, creation of components by ProgID,
// and small database helpers.
//
// There is no transaction-server context on this platform: Sls_GetComponent always creates by
// plain creation and reports "CreateObject(" + ProgID + ") failed".
#pragma once

#include <memory>
#include <string>

#include "lib/error_handling.h"
#include "lib/guard.h"
#include "platform/db/connection.h"
#include "platform/db/recordset.h"
#include "platform/registry.h"

namespace qel {

// The shop's connection string: ShopHome::current().connectionString() (lib/shop_home.h).
std::string Sls_ConnectionString();
// ShopHome::current().reset(): every thread asks the configuration again.
void Sls_ResetConnectionStringCache();

std::shared_ptr<Component> Sls_GetComponent(const std::string& progId);

// Creates by ProgID and casts; a component of another interface fails with 13 "Type mismatch"
// (reported like any creation failure).
template <class T>
std::shared_ptr<T> Sls_GetComponent(const std::string& progId) {
    std::shared_ptr<T> typed;
    guardRaise("Lib_Sales.Sls_GetComponent", [&] {
        auto object = ComponentRegistry::instance().create(progId);
        typed = std::dynamic_pointer_cast<T>(object);
        if (!typed) raiseFailure(errnum::TypeMismatch, "Type mismatch");
    }, [&]() -> Info { return "CreateObject(" + progId + ") failed"; });
    return typed;
}

std::unique_ptr<Connection> Sls_GetOpenConnection(const std::string& connectionString);
Recordset Sls_GetDisconnectedRecordset(const std::string& sql, const std::string& connectionString,
                                       const std::vector<Variant>& params = {});
void Sls_CloseConnection(std::unique_ptr<Connection>& connection);

}  // namespace qel
