#include "lib/sales.h"

#include "lib/guard.h"
#include "lib/shop_home.h"

namespace qel {

std::string Sls_ConnectionString() {
    return ShopHome::current().connectionString();
}

void Sls_ResetConnectionStringCache() {
    ShopHome::current().reset();
}

std::shared_ptr<Component> Sls_GetComponent(const std::string& progId) {
    std::shared_ptr<Component> object;
    guardRaise(
        "Lib_Sales.Sls_GetComponent", [&] { object = ComponentRegistry::instance().create(progId); },
        [&]() -> Info { return "CreateObject(" + progId + ") failed"; });
    return object;
}

std::unique_ptr<Connection> Sls_GetOpenConnection(const std::string& connectionString) {
    std::unique_ptr<Connection> result;
    guardRaise("Lib_Sales.Sls_GetOpenConnection", [&] {
        auto connection = std::make_unique<Connection>();
        connection->open(connectionString);
        result = std::move(connection);
    });
    return result;
}

Recordset Sls_GetDisconnectedRecordset(const std::string& sql, const std::string& connectionString,
                                       const std::vector<Variant>& params) {
    Recordset result;
    // Held outside the body so that its error list is still there when the failure is reported.
    std::unique_ptr<Connection> connection;
    guardRaise(
        "Lib_Sales.Sls_GetDisconnectedRecordset",
        [&] {
            connection = Sls_GetOpenConnection(connectionString);
            Recordset rows = connection->query(sql, params);
            Sls_CloseConnection(connection);
            result = rows.clone();
        },
        [&]() -> Info {
            std::string information = ConnectionErrorsText(connection.get()) + " executing: '" + sql + "'";
            // A failure to close must not hide the failure being passed on.
            runGuarded([&] { Sls_CloseConnection(connection); },
                       [&](const ErrorState&) { connection.reset(); });
            return information;
        });
    return result;
}

// Failures reach the caller unchanged: closing is part of the caller's own handling.
void Sls_CloseConnection(std::unique_ptr<Connection>& connection) {
    if (connection && connection->isOpen()) connection->close();
    connection.reset();
}

}  // namespace qel
