// qelorder bis list|show|add|set|remove: the export-file definitions of the backend instances
// (table ORDEREXPORTFILE) without SQL.
//
//   bis list                       one line per definition
//   bis show BISID                 every setting of one definition
//   bis add BISID --type edi|xml|backend --file PATH --confirmation-file PATH [settings]
//   bis set BISID [settings]       changes only the settings given
//   bis remove BISID
//
// Settings: --confirmation-type edi|xml, --semaphore on|off, --field-separator C, --escape C,
// --ftp --server HOST [--port N] --user NAME (--local goes back to local files). The FTP password
// comes from QEL_FTP_PASSWORD or one line on stdin (--password-stdin), never from the command
// line, and is kept in <home>/config/ftp-passwords (mode 0600), not in the database. Relative
// local paths are relative to the home.
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "host/export_secrets.h"
#include "host/home.h"
#include "lib/sales.h"
#include "platform/db/connection.h"
#include "platform/secret_scrubber.h"
#include "lib/shop_home.h"

namespace qel::cli {

namespace {

// The column order matters: rowParameters yields the first fourteen in this order, and BISID is
// appended last. That matches the fifteen INSERT placeholders and the trailing WHERE BISID of the
// UPDATE.
const char* const kColumns =
    "FILENAME, EXPORTMESSAGETYPE, CONFIRMATIONFILENAME, CONFIRMATIONMESSAGETYPE, USEEDISEMAPHORE, "
    "EDIFIELDSEPARATOR, EDIESCAPESEPARATOR, USEFTP, SYSTEM, SYSTEMPORT, PROXYSERVER, PROXYPORT, LOGIN, "
    "PASSWORD, BISID";

// The settings a command line gave; unset ones stay as they are (set) or take their default (add).
struct BisSettings {
    // The one BISID positional that every bis subcommand binds to.
    int64_t bisid = 0;
    // An empty string means the option was not given. For set, that column keeps its stored value.
    std::string type, confirmationType, file, confirmationFile, semaphore, fieldSeparator, escape;
    std::string server, port, user;
    bool ftp = false, local = false, passwordStdin = false;
};

// One definition as stored.
struct BisRow {
    std::map<std::string, std::string> values;  // column -> trimmed text ("" for Null)
    // A column missing from the map reads as "", the same as a Null one. The static empty string
    // keeps the returned reference valid.
    const std::string& operator[](const std::string& column) const {
        static const std::string none;
        const auto found = values.find(column);
        return found == values.end() ? none : found->second;
    }
};

std::string configFolder() {
    return ShopHome::current().configFolder();
}

// Maps "0", "1" and "2" to edi, xml and backend, and treats an empty code as edi. Any other code
// shows as edi with the code quoted; "7" gives "edi ('7')".
std::string typeName(const std::string& code) {
    if (code == "0") return "edi";
    if (code == "1") return "xml";
    if (code == "2") return "backend";
    return code.empty() ? "edi" : "edi ('" + code + "')";
}

// The inverse of typeName. It gives "" for an unknown name, which settingsError uses to reject
// --type.
std::string typeCode(const std::string& name) {
    if (name == "edi") return "0";
    if (name == "xml") return "1";
    if (name == "backend") return "2";
    return "";
}

std::string toUpper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Only "true", in any case, counts as on. "1" or "yes" read as off.
bool isOn(const std::string& text) {
    return toLower(text) == "true";
}

// Reads all definitions, or those of one BISID. Rows with a Null BISID sort last and the rest by
// ascending BISID. More than one row may share a BISID.
std::vector<BisRow> readRows(Connection& connection, std::optional<int64_t> bisid) {
    const std::string sql = std::string("SELECT ") + kColumns + " FROM ORDEREXPORTFILE" +
                            (bisid ? " WHERE BISID = ?" : "") +
                            " ORDER BY CASE WHEN BISID IS NULL THEN 1 ELSE 0 END, BISID";
    std::vector<Variant> params;
    // The parameter is added only with the WHERE clause, so the placeholder count matches.
    if (bisid) params.emplace_back(*bisid);
    std::vector<BisRow> rows;
    for (Recordset found = connection.query(sql, params); !found.eof(); found.moveNext()) {
        BisRow row;
        // PostgreSQL answers with lower-case column names.
        for (const std::string& column : found.columns())
            row.values[toUpper(column)] = trim(textOrEmpty(found.field(column)));
        // Every stored password goes to registerSecret as soon as it is read.
        registerSecret(row["PASSWORD"]);
        rows.push_back(std::move(row));
    }
    return rows;
}

// Reads "local" unless USEFTP is on. Otherwise it gives LOGIN@SYSTEM:port, with port 21 when
// SYSTEMPORT is empty.
std::string whereText(const BisRow& row) {
    if (!isOn(row["USEFTP"])) return "local";
    return "ftp://" + row["LOGIN"] + "@" + row["SYSTEM"] + ":" + (row["SYSTEMPORT"].empty() ? "21" : row["SYSTEMPORT"]);
}

// A password still in the table is reported first. Otherwise the secrets file is looked up by the
// numeric BISID; strtoll gives 0 for an empty or non-numeric id.
std::string passwordText(const BisRow& row, const std::map<int64_t, std::string>& secrets) {
    if (!row["PASSWORD"].empty()) return "in the table (qelorder bis set " + row["BISID"] + " --password-stdin moves it to " + exportSecretsPath(configFolder()) + ")";
    char* end = nullptr;
    const long long id = std::strtoll(row["BISID"].c_str(), &end, 10);
    if (secrets.count(id) > 0) return "stored in " + exportSecretsPath(configFolder());
    return "none";
}

// The bisid is JSON null when the column is empty. Server, port, user and password appear only for
// FTP definitions, and the password only as "set" or "none", never its text.
nlohmann::ordered_json rowJson(const BisRow& row, const std::map<int64_t, std::string>& secrets) {
    nlohmann::ordered_json out;
    char* end = nullptr;
    const long long id = std::strtoll(row["BISID"].c_str(), &end, 10);
    if (row["BISID"].empty())
        out["bisid"] = nullptr;
    else
        out["bisid"] = id;
    out["type"] = typeName(row["EXPORTMESSAGETYPE"]);
    out["file"] = row["FILENAME"];
    // Any confirmation type other than "1", including an empty one, shows as edi.
    out["confirmation_type"] = row["CONFIRMATIONMESSAGETYPE"] == "1" ? "xml" : "edi";
    out["confirmation_file"] = row["CONFIRMATIONFILENAME"];
    out["semaphore"] = isOn(row["USEEDISEMAPHORE"]);
    out["field_separator"] = row["EDIFIELDSEPARATOR"];
    out["escape"] = row["EDIESCAPESEPARATOR"];
    out["ftp"] = isOn(row["USEFTP"]);
    if (isOn(row["USEFTP"])) {
        out["server"] = row["SYSTEM"];
        // An empty port shows as 21, the same default whereText uses.
        out["port"] = row["SYSTEMPORT"].empty() ? 21 : std::atoi(row["SYSTEMPORT"].c_str());
        out["user"] = row["LOGIN"];
        out["password"] = passwordText(row, secrets) == "none" ? "none" : "set";
    }
    return out;
}

// With --json it prints an array, "[]" when there are no rows. In text it prints a hint instead.
int runList(bool json) {
    return runReporting("bis list", [&](int&) {
        Connection connection;
        connection.open(Sls_ConnectionString());
        const std::vector<BisRow> rows = readRows(connection, std::nullopt);
        const auto secrets = readExportSecrets(configFolder());
        if (json) {
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            for (const BisRow& row : rows) list.push_back(rowJson(row, secrets));
            std::cout << list.dump() << "\n";
            return;
        }
        if (rows.empty()) {
            std::cout << "no export-file definitions (qelorder bis add BISID … adds one)\n";
            return;
        }
        for (const BisRow& row : rows) {
            // A Null BISID shows as "?".
            std::cout << "BIS " << (row["BISID"].empty() ? "?" : row["BISID"]) << ": " << typeName(row["EXPORTMESSAGETYPE"]);
            // A backend definition has no files, so only its type is printed.
            if (row["EXPORTMESSAGETYPE"] != "2") {
                std::cout << ", " << whereText(row) << ", export " << row["FILENAME"] << ", confirmation "
                          << row["CONFIRMATIONFILENAME"] << (isOn(row["USEEDISEMAPHORE"]) ? ", semaphore on" : "");
            }
            std::cout << "\n";
        }
    });
}

// Exit 1 when no row has the BISID. With several rows, only the first is shown, followed by a note
// giving the count.
int runShow(int64_t bisid, bool json) {
    return runReporting("bis show", [&](int& code) {
        Connection connection;
        connection.open(Sls_ConnectionString());
        const std::vector<BisRow> rows = readRows(connection, bisid);
        if (rows.empty()) {
            std::cerr << "qelorder bis show: no export-file definition for BIS " << bisid << " (qelorder bis list shows them)\n";
            code = 1;
            return;
        }
        const auto secrets = readExportSecrets(configFolder());
        const BisRow& row = rows.front();
        if (json) {
            std::cout << rowJson(row, secrets).dump() << "\n";
            return;
        }
        std::cout << "BIS " << bisid << "\n"
                  << "  type:               " << typeName(row["EXPORTMESSAGETYPE"])
                  << (row["EXPORTMESSAGETYPE"] == "2" ? " (the backend creates the sales orders itself)" : "") << "\n"
                  << "  export file:        " << row["FILENAME"] << "\n"
                  << "  confirmation file:  " << row["CONFIRMATIONFILENAME"] << " ("
                  << (row["CONFIRMATIONMESSAGETYPE"] == "1" ? "xml" : "edi") << ")\n"
                  << "  semaphore:          " << (isOn(row["USEEDISEMAPHORE"]) ? "on" : "off") << "\n"
                  << "  field separator:    " << row["EDIFIELDSEPARATOR"] << "\n"
                  << "  escape:             " << row["EDIESCAPESEPARATOR"] << "\n"
                  << "  files:              " << whereText(row) << "\n";
        if (isOn(row["USEFTP"])) std::cout << "  password:           " << passwordText(row, secrets) << "\n";
        if (rows.size() > 1)
            std::cout << "  note: " << rows.size() << " definitions carry this BIS id; the cycle runs each\n";
    });
}

// The password for an FTP definition: one line on stdin (--password-stdin) or QEL_FTP_PASSWORD.
std::optional<std::string> givenPassword(const BisSettings& settings) {
    if (settings.passwordStdin) {
        std::string line;
        std::getline(std::cin, line);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        registerSecret(line);
        return line;
    }
    if (const char* environment = std::getenv("QEL_FTP_PASSWORD"); environment != nullptr) {
        registerSecret(environment);
        return std::string(environment);
    }
    return std::nullopt;
}

// Checks the settings of the command line; "" when they are sound, else the usage error.
std::string settingsError(const BisSettings& s, bool adding) {
    if (!s.type.empty() && typeCode(s.type).empty()) return "--type must be edi, xml or backend";
    if (!s.confirmationType.empty() && s.confirmationType != "edi" && s.confirmationType != "xml")
        return "--confirmation-type must be edi or xml";
    if (!s.semaphore.empty() && s.semaphore != "on" && s.semaphore != "off") return "--semaphore must be on or off";
    // Anything longer than one character fails, and so does a lone line break.
    if (s.fieldSeparator.size() > 1 || (!s.fieldSeparator.empty() && s.fieldSeparator == "\n"))
        return "--field-separator must be one character";
    if (s.escape.size() > 1) return "--escape must be one character";
    if (s.ftp && s.local) return "--ftp and --local exclude each other";
    // Both paths go into the table as they are; a line break in either is refused.
    for (const std::string* path : {&s.file, &s.confirmationFile})
        if (path->find_first_of("\r\n") != std::string::npos) return "a path cannot hold a line break";
    // Only add demands a type, and both files unless the type is backend, since a backend
    // definition has no files.
    if (adding) {
        if (s.type.empty()) return "bis add needs --type (edi, xml or backend)";
        if (s.type != "backend" && (s.file.empty() || s.confirmationFile.empty()))
            return "bis add needs --file and --confirmation-file for an " + s.type + " definition";
        if (s.ftp && (s.server.empty() || s.user.empty())) return "--ftp needs --server and --user";
    }
    // Because of this rule, --local never refills the FTP columns it empties below.
    if (s.local && (!s.server.empty() || !s.user.empty() || !s.port.empty()))
        return "--server, --port and --user belong to --ftp, not --local";
    return "";
}

// Applies the settings to a stored (or, for add, default) row.
void applySettings(const BisSettings& s, BisRow& row) {
    auto& v = row.values;
    if (!s.type.empty()) v["EXPORTMESSAGETYPE"] = typeCode(s.type);
    // typeCode maps edi to "0" and xml to "1", the same codes the export type uses.
    if (!s.confirmationType.empty()) v["CONFIRMATIONMESSAGETYPE"] = typeCode(s.confirmationType);
    if (!s.file.empty()) v["FILENAME"] = s.file;
    if (!s.confirmationFile.empty()) v["CONFIRMATIONFILENAME"] = s.confirmationFile;
    if (!s.semaphore.empty()) v["USEEDISEMAPHORE"] = s.semaphore == "on" ? "true" : "false";
    if (!s.fieldSeparator.empty()) v["EDIFIELDSEPARATOR"] = s.fieldSeparator;
    if (!s.escape.empty()) v["EDIESCAPESEPARATOR"] = s.escape;
    if (s.ftp) v["USEFTP"] = "true";
    // Switching to local files empties every FTP column, including a password still kept in the
    // table.
    if (s.local) {
        v["USEFTP"] = "false";
        for (const char* column : {"SYSTEM", "SYSTEMPORT", "PROXYSERVER", "PROXYPORT", "LOGIN", "PASSWORD"}) v[column] = "";
    }
    if (!s.server.empty()) v["SYSTEM"] = s.server;
    if (!s.port.empty()) v["SYSTEMPORT"] = s.port;
    if (!s.user.empty()) v["LOGIN"] = s.user;
    // An FTP row with no port gets 21, and one with no proxy port gets "-1".
    if (isOn(v["USEFTP"]) && v["SYSTEMPORT"].empty()) v["SYSTEMPORT"] = "21";
    if (isOn(v["USEFTP"]) && v["PROXYPORT"].empty()) v["PROXYPORT"] = "-1";
}

// Yields the fourteen columns of kColumns before BISID, in the same order as the UPDATE's SET
// list. Missing columns become "".
std::vector<Variant> rowParameters(const BisRow& row) {
    std::vector<Variant> params;
    for (const char* column : {"FILENAME", "EXPORTMESSAGETYPE", "CONFIRMATIONFILENAME", "CONFIRMATIONMESSAGETYPE",
                               "USEEDISEMAPHORE", "EDIFIELDSEPARATOR", "EDIESCAPESEPARATOR", "USEFTP", "SYSTEM",
                               "SYSTEMPORT", "PROXYSERVER", "PROXYPORT", "LOGIN", "PASSWORD"})
        params.emplace_back(row[column]);
    return params;
}

// Usage errors return kExitUsage before the database is opened. The read, the checks and the write
// then share one transaction; the early returns end without commitTrans.
int runAddOrSet(const BisSettings& settings, bool adding) {
    const std::string name = adding ? "bis add" : "bis set";
    if (const std::string error = settingsError(settings, adding); !error.empty()) {
        std::cerr << "qelorder " << name << ": " << error << "\n";
        return kExitUsage;
    }
    return runReporting(name, [&](int& code) {
        Connection connection;
        connection.open(Sls_ConnectionString());
        connection.beginTrans();
        const std::vector<BisRow> rows = readRows(connection, settings.bisid);
        // add refuses a BISID that already has any row.
        if (adding && !rows.empty()) {
            std::cerr << "qelorder bis add: BIS " << settings.bisid << " has an export-file definition already (qelorder bis set "
                      << settings.bisid << " … changes it)\n";
            code = 1;
            return;
        }
        if (!adding && rows.empty()) {
            std::cerr << "qelorder bis set: no export-file definition for BIS " << settings.bisid << " (qelorder bis add "
                      << settings.bisid << " … adds one)\n";
            code = 1;
            return;
        }
        // set refuses when several rows share the BISID, because the UPDATE by BISID would write
        // the same values over all of them.
        if (!adding && rows.size() > 1) {
            std::cerr << "qelorder bis set: " << rows.size() << " definitions carry BIS " << settings.bisid
                      << "; remove them (qelorder bis remove " << settings.bisid << ") and add one\n";
            code = 1;
            return;
        }
        BisRow row;
        if (adding) {
            // The defaults for add: edi export and confirmation, semaphore off, separator "," and
            // escape "'", and local files. Given settings overwrite them afterwards.
            row.values = {{"EXPORTMESSAGETYPE", "0"}, {"CONFIRMATIONMESSAGETYPE", "0"}, {"USEEDISEMAPHORE", "false"},
                          {"EDIFIELDSEPARATOR", ","},   {"EDIESCAPESEPARATOR", "'"},       {"USEFTP", "false"}};
            // An xml export defaults to an xml confirmation, unless --confirmation-type changes it
            // in applySettings.
            if (settings.type == "xml") row.values["CONFIRMATIONMESSAGETYPE"] = "1";
        } else {
            row = rows.front();
        }
        applySettings(settings, row);
        // Completeness is checked on the merged row, so set --ftp is enough when server and login
        // are already stored.
        const bool ftp = isOn(row["USEFTP"]);
        if (ftp && (row["SYSTEM"].empty() || row["LOGIN"].empty())) {
            std::cerr << "qelorder " << name << ": an FTP definition needs --server and --user\n";
            code = kExitUsage;
            return;
        }
        // A password is read only for FTP definitions. A local one never reads stdin.
        const std::optional<std::string> password = ftp ? givenPassword(settings) : std::nullopt;
        // The password goes to the secrets file; the table keeps none.
        if (password) row.values["PASSWORD"] = "";
        std::vector<Variant> params = rowParameters(row);
        if (adding) {
            // BISID is the fifteenth value, matching its last place in kColumns.
            params.emplace_back(settings.bisid);
            connection.execute(std::string("INSERT INTO ORDEREXPORTFILE (") + kColumns +
                                   ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                               params);
        } else {
            // Here BISID fills the WHERE placeholder after the fourteen SET values.
            params.emplace_back(settings.bisid);
            connection.execute(
                "UPDATE ORDEREXPORTFILE SET FILENAME = ?, EXPORTMESSAGETYPE = ?, CONFIRMATIONFILENAME = ?, "
                "CONFIRMATIONMESSAGETYPE = ?, USEEDISEMAPHORE = ?, EDIFIELDSEPARATOR = ?, EDIESCAPESEPARATOR = ?, "
                "USEFTP = ?, SYSTEM = ?, SYSTEMPORT = ?, PROXYSERVER = ?, PROXYPORT = ?, LOGIN = ?, PASSWORD = ? "
                "WHERE BISID = ?",
                params);
        }
        // The secret first: a definition is never committed pointing at a password that is not there.
        if (password)
            storeExportSecret(configFolder(), settings.bisid, *password);
        else if (!ftp)
            storeExportSecret(configFolder(), settings.bisid, std::nullopt);
        // For FTP with no new password, the secrets file is left as it was, and an earlier
        // password stays in use.
        connection.commitTrans();
        std::cout << "BIS " << settings.bisid << ": " << (adding ? "added" : "changed") << " (" << typeName(row["EXPORTMESSAGETYPE"])
                  << (row["EXPORTMESSAGETYPE"] == "2" ? "" : ", " + whereText(row)) << ")\n";
        // The note appears only when FTP is on and no password exists anywhere: none given now,
        // none in the table, none in the secrets file.
        if (ftp && !password && row["PASSWORD"].empty() && readExportSecrets(configFolder()).count(settings.bisid) == 0)
            std::cerr << "qelorder " << name << ": note: no FTP password stored; give it with QEL_FTP_PASSWORD or "
                      << "--password-stdin\n";
        std::cout << "qelorder doctor" << (ftp ? " --network" : "") << " checks it\n";
    });
}

// A single DELETE removes every row carrying the BISID. Its stored secret is dropped only when at
// least one row was deleted.
int runRemove(int64_t bisid) {
    return runReporting("bis remove", [&](int& code) {
        Connection connection;
        connection.open(Sls_ConnectionString());
        const int64_t removed = connection.execute("DELETE FROM ORDEREXPORTFILE WHERE BISID = ?", {Variant(bisid)});
        if (removed == 0) {
            std::cerr << "qelorder bis remove: no export-file definition for BIS " << bisid << "\n";
            code = 1;
            return;
        }
        storeExportSecret(configFolder(), bisid, std::nullopt);
        std::cout << "BIS " << bisid << ": export-file definition removed; the cycle no longer exports its orders\n";
    });
}

// add and set share these options, bound to one BisSettings, so both parse the same settings the
// same way.
void addSettingOptions(CLI::App* command, BisSettings& s) {
    command->add_option("--type", s.type, "edi, xml, or backend (the backend creates the sales orders itself)");
    command->add_option("--file", s.file, "export file (local path, relative to the home, or the path on the FTP server)");
    command->add_option("--confirmation-file", s.confirmationFile, "confirmation file the backend writes");
    command->add_option("--confirmation-type", s.confirmationType, "edi or xml (default: as --type)");
    command->add_option("--semaphore", s.semaphore, "on or off: the command.fil/command.end handshake");
    command->add_option("--field-separator", s.fieldSeparator, "EDI field separator (default ,)");
    command->add_option("--escape", s.escape, "EDI escape character (default ')");
    command->add_flag("--ftp", s.ftp, "the files lie on the backend's FTP server");
    command->add_flag("--local", s.local, "the files lie in local folders");
    command->add_option("--server", s.server, "FTP server");
    // The empty validator description keeps the range out of the help text.
    command->add_option("--port", s.port, "FTP port (default 21)")->check(CLI::Range(1, 65535).description(""));
    command->add_option("--user", s.user, "FTP login");
    command->add_flag("--password-stdin", s.passwordStdin,
                      "read the FTP password from one line on stdin (else QEL_FTP_PASSWORD)");
}

}  // namespace

void addBisCommand(CLI::App& app, CommandList& commands) {
    CLI::App* bis = app.add_subcommand("bis", "list and edit the export-file definitions of the backend instances");
    bis->require_subcommand(1);
    // The options live as long as the function that runs the command.
    auto options = std::make_shared<BisSettings>();
    // Every subcommand binds to this one object. require_subcommand(1) means only one of them
    // fills it per run.
    BisSettings& settings = *options;
    CLI::App* list = bis->add_subcommand("list", "one line per export-file definition");
    CLI::App* show = bis->add_subcommand("show", "every setting of one definition");
    // The BISID must be a positive number. Each subcommand below that takes one has the same
    // check.
    show->add_option("BISID", settings.bisid, "backend instance")->required()->check(CLI::PositiveNumber.description(""));
    CLI::App* add = bis->add_subcommand("add", "add the definition of a backend instance");
    add->add_option("BISID", settings.bisid, "backend instance")->required()->check(CLI::PositiveNumber.description(""));
    addSettingOptions(add, settings);
    CLI::App* set = bis->add_subcommand("set", "change settings of a definition (only those given)");
    set->add_option("BISID", settings.bisid, "backend instance")->required()->check(CLI::PositiveNumber.description(""));
    addSettingOptions(set, settings);
    CLI::App* remove = bis->add_subcommand("remove", "remove the definition of a backend instance");
    remove->add_option("BISID", settings.bisid, "backend instance")->required()->check(CLI::PositiveNumber.description(""));
    // With fallthrough, options the subcommand does not know are handed up to its parents, for
    // example a global --json placed after the subcommand.
    for (CLI::App* sub : {list, show, add, set, remove}) sub->fallthrough();
    // The lambda holds the shared_ptr by value, which keeps the settings alive until it runs. It
    // picks the subcommand that was parsed.
    commands.emplace_back(bis, [=](const GlobalOptions& global) -> int {
        // --json only shapes the output of list and show. The writing subcommands refuse it with a
        // usage error.
        if ((add->parsed() || set->parsed() || remove->parsed()) && global.json) {
            std::cerr << "qelorder bis: --json is for bis list and bis show\n";
            return kExitUsage;
        }
        if (list->parsed()) return runList(global.json);
        if (show->parsed()) return runShow(options->bisid, global.json);
        if (add->parsed()) return runAddOrSet(*options, true);
        if (set->parsed()) return runAddOrSet(*options, false);
        if (remove->parsed()) return runRemove(options->bisid);
        // Reached only if none of the five subcommands reports itself parsed.
        return kExitUsage;
    });
}

}  // namespace qel::cli
