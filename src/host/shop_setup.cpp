#include "host/shop_setup.h"

#include <algorithm>
#include <filesystem>
#include <pugixml.hpp>

#include "host/database_secret.h"
#include "host/embedded_sql.h"
#include "lib/guard.h"
#include "platform/clock.h"
#include "platform/connection_string.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

using Settings = std::vector<std::pair<std::string, std::string>>;

// Writes a configuration file unless one is there already: the shop's own edits win.
void writeConfigurationFile(const std::string& path, const std::string& section, const Settings& settings) {
    if (fs::exists(path)) return;
    pugi::xml_document document;
    auto declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    auto sectionNode = document.append_child("Configuration").append_child("Section");
    sectionNode.append_attribute("name") = section.c_str();
    for (const auto& [name, value] : settings) {
        auto setting = sectionNode.append_child("Setting");
        setting.append_attribute("name") = name.c_str();
        setting.append_attribute("value") = value.c_str();
    }
    if (!document.save_file(path.c_str(), "  "))
        raiseFailure(errnum::PermissionDenied, "Cannot write " + path);
}

// The schema folder of a database kind.
std::string schemaFolder(Connection& connection) {
    return connection.dialect() == "postgresql" ? "postgres/" : "sqlite/";
}

// Versions are the leading number of a script's name: "sqlite/001_initial.sql" is version 1.
int scriptVersion(std::string_view name, std::string_view folder) {
    if (name.substr(0, folder.size()) != folder) return 0;
    const std::string_view file = name.substr(folder.size());
    const size_t digits = file.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string_view::npos || file[digits] != '_') return 0;
    return std::stoi(std::string(file.substr(0, digits)));
}

std::string_view embeddedScript(std::string_view name) {
    for (const auto& file : embeddedSqlFiles()) {
        if (file.name == name) return file.text;
    }
    raiseFailure(errnum::FileNotFound, "The program holds no script " + std::string(name));
}

int currentVersion(Connection& connection) {
    connection.executeScript(
        "CREATE TABLE IF NOT EXISTS SCHEMAVERSION (VERSION INTEGER NOT NULL PRIMARY KEY, "
        "APPLIED TIMESTAMP NOT NULL)");
    Recordset rows = connection.query("SELECT MAX(VERSION) AS VERSION FROM SCHEMAVERSION");
    const Variant version = rows.isEmpty() ? Variant::null() : rows.field("VERSION");
    return version.isNull() ? 0 : version.toInt32();
}

}  // namespace

void createShopHome(const std::string& home, const std::string& connectionString) {
    guardRaise(
        "ShopSetup.createShopHome",
        [&] {
            for (const char* folder : {"", "/config", "/log", "/Ondrel/TempEdiFtp"})
                fs::create_directories(home + folder);
            // The password of a database URL goes to a file of its own, readable by the owner only.
            writeConfigurationFile(home + "/config/OndrelConfiguration.xml", "Ondrel",
                                   {{"ConnectionString", withoutPassword(connectionString)}});
            if (const std::string password = passwordOf(connectionString); !password.empty())
                writeDatabasePassword(home + "/config", password);
            writeConfigurationFile(home + "/config/SiteConfiguration.xml", "MEMBERSHIP",
                                   {{"MemScriptUser", "cn=OrderScript,ou=Services"},
                                    {"MemScriptCode", "ondrel-order-script"},
                                    {"LDAPRoot", "o=Ondrel"}});
        },
        [&]() -> Info { return "Home: " + home; });
}

std::string defaultConnectionString(const std::string& home) {
    return "sqlite:" + home + "/shop.db";
}

int initSchema(Connection& connection) {
    int version = 0;
    guardRaise("ShopSetup.initSchema", [&] {
        version = currentVersion(connection);
        const std::string folder = schemaFolder(connection);
        // The embedded list is sorted by name, so versions come in order.
        for (const auto& script : embeddedSqlFiles()) {
            const int scriptNumber = scriptVersion(script.name, folder);
            if (scriptNumber <= version) continue;
            Transaction transaction(connection);
            connection.executeScript(script.text);
            connection.execute("INSERT INTO SCHEMAVERSION (VERSION, APPLIED) VALUES (?, ?)",
                               {scriptNumber, Variant(now())});
            transaction.commit();
            version = scriptNumber;
        }
    });
    return version;
}

void loadSampleData(Connection& connection, const std::string& home) {
    guardRaise(
        "ShopSetup.loadSampleData",
        [&] {
            if (!connection.query("SELECT BISID FROM BISINSTANCE WHERE BISID = 1").isEmpty()) return;
            for (const char* folder : {"/edi/out", "/edi/in", "/edi/command"})
                fs::create_directories(home + folder);

            Transaction transaction(connection);
            connection.executeScript(embeddedScript("sample.sql"));
            connection.executeScript(embeddedScript("sample_payment.sql"));
            connection.executeScript(embeddedScript("sample_requisition.sql"));
            connection.execute(
                "INSERT INTO ORDEREXPORTFILE (FILENAME, EXPORTMESSAGETYPE, CONFIRMATIONFILENAME, "
                "CONFIRMATIONMESSAGETYPE, "
                "USEEDISEMAPHORE, EDIFIELDSEPARATOR, EDIESCAPESEPARATOR, USEFTP, SYSTEM, SYSTEMPORT, "
                "PROXYSERVER, "
                "PROXYPORT, LOGIN, PASSWORD, BISID) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {home + "/edi/out/orders.edi", "0", home + "/edi/in/confirm.txt", "0", "false", ",", "'",
                 "false", "", "", "", "", "", "", 1});
            connection.execute("UPDATE ORDERHEADER SET HEADERTEXT = ? WHERE ORDERID = ?",
                               {"Deliver before noon.\r\nUse the rear entrance, ramp B.", "W1002"});
            connection.execute(
                "UPDATE PRODUCTCONFIGURATION SET EDITEXT = ? WHERE CONFIGID = ?",
                {"CFG,CAB-300,2\r\nVOP,COLOUR,RAL9010\r\nVOP,WIDTH,1200\r\nVOP,SHELVES,4", "CFG-0001"});
            connection.execute("UPDATE PRODUCTCONFIGURATION SET EDITEXT = ? WHERE CONFIGID = ?",
                               {"CFG,CAB-300,1", "CFG-0002"});
            connection.executeScript(replaceAll(replaceAll(embeddedScript("sample_backend.sql"), "@HOME@",
                                                           replaceAll(home, "'", "''")),
                                                "@NOW@", now().iso()));
            transaction.commit();
        },
        [&]() -> Info { return "Home: " + home; });
}

}  // namespace qel
