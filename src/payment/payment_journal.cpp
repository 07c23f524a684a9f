/*
 * Keeps a journal of payment outcomes as JSON files in one folder and replays them into the
 * database. writeJournalEntry stores an entry's log rows, line list and status, reply fields and
 * intent key in a new file, and never replaces an existing file. readJournalEntries lists and
 * parses the files in name order and keeps unreadable ones apart. reconcileJournal records each
 * readable entry, with its intent's close, in one transaction and then deletes the file.
 * journalEntryFilesFor tells which files concern one order, using the file name where the content
 * cannot be read.
 */
#include "payment/payment_journal.h"

#include <fcntl.h>

#include <cerrno>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "lib/guard.h"
#include "lib/host/configuration.h"
#include "lib/sales.h"
#include "payment/payment_intent.h"
#include "platform/files/durable_file.h"
#include "platform/files/errno_text.h"
#include "platform/failure.h"

namespace qel {

namespace fs = std::filesystem;

namespace {

// Empty and Null both become JSON null and read back as Null. Integers stay numbers, and every
// other type is stored as text and reads back as a text Variant.
nlohmann::json toJson(const Variant& value) {
    switch (value.type()) {
        case Variant::Type::Empty:
        case Variant::Type::Null:
            return nullptr;
        case Variant::Type::Integer:
            return value.toInt64();
        default:
            return value.toText();
    }
}

// Reverses what toJson writes. A JSON value of another type, such as a float or boolean, makes
// get<std::string> throw.
Variant fromJson(const nlohmann::json& value) {
    if (value.is_null()) return Variant::null();
    if (value.is_number_integer()) return Variant(static_cast<long long>(value.get<int64_t>()));
    return Variant(value.get<std::string>());
}

// Accepts 1 to 100 letters, digits, "-" or "_", so no path separator or dot can enter a journal
// file name built from it.
bool safeFileName(const std::string& name) {
    if (name.empty() || name.size() > 100) return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    return true;
}

// "<order>-<24 hex digits>", the form of newIntentKey.
bool intentKeyLike(const std::string& text) {
    // Checks the shape from the end: the character 25 from the end is "-", the last 24 are
    // lower-case hex, and at least one character comes before the dash. For "K2-" plus 24 hex
    // digits (27 characters), the dash is at index 2.
    return text.size() > 25 && text[text.size() - 25] == '-' &&
           text.find_first_not_of("0123456789abcdef", text.size() - 24) == std::string::npos;
}

// The intent key a journal file is named by ("<key>.json" or "<key>-2.json"), or "".
std::string intentKeyOfFile(const std::string& file) {
    const std::string stem = fs::path(file).stem().string();
    if (intentKeyLike(stem)) return stem;
    // Otherwise a numeric suffix of 1 to 3 digits is stripped, matching writeJournalEntry's "-2"
    // to "-999". For "<key>-2", stem size minus dash position is 2, and what is left must itself
    // look like a key.
    const size_t dash = stem.rfind('-');
    if (dash != std::string::npos && dash + 1 < stem.size() && stem.size() - dash <= 4 &&
        stem.find_first_not_of("0123456789", dash + 1) == std::string::npos && intentKeyLike(stem.substr(0, dash)))
        return stem.substr(0, dash);
    return "";
}

JournalEntry parseEntry(const std::string& path) {
    std::ifstream in(path);
    // Parsing without exceptions marks malformed text, such as a file cut off mid-write, as
    // discarded. That, or a non-object, raises so the caller can list the file as unreadable.
    // Missing fields take "" or 0.
    const auto json = nlohmann::json::parse(in, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        raiseFailure(errnum::InvalidCall, "The journal entry " + path + " cannot be read",
                     "CCPayment.journal");
    JournalEntry entry;
    entry.orderId = json.value("order", "");
    entry.intentKey = json.value("intent", "");
    entry.requestId = json.value("request_id", "");
    entry.lineList = json.value("lines", "");
    entry.lineStatus = json.value("line_status", 0);
    entry.reason = json.value("reason", "");
    for (const auto& row : json.value("rows", nlohmann::json::array())) {
        JournalRow journalRow;
        journalRow.table = row.value("table", "");
        for (const auto& value : row.value("values", nlohmann::json::array()))
            journalRow.values.push_back(fromJson(value));
        entry.rows.push_back(std::move(journalRow));
    }
    // Non-string reply values are kept as their JSON text.
    const nlohmann::json reply = json.value("reply", nlohmann::json::object());
    for (const auto& [name, value] : reply.items())
        entry.reply.emplace_back(name, value.is_string() ? value.get<std::string>() : value.dump());
    return entry;
}

}  // namespace

// A journal row's values must follow these column orders exactly: 34 values for AUTHORIZATIONLOG,
// 16 for BILLINGLOG and 17 for REFUNDLOG. Any other table name raises, which fails that entry's
// reconciliation and keeps its file.
const std::string& logInsertSql(const std::string& table) {
    static const std::string auth =
        "INSERT INTO AUTHORIZATIONLOG (MERCHANT_REF_NUMBER, CUSTOMER_CC_NUMBER, CUSTOMER_CC_EXPMO, "
        "CUSTOMER_CC_EXPYR, AUTH_AUTH_AVS, ICS_RMSG, ICS_RFLAG, AUTH_AUTH_AMOUNT, AUTH_RCODE, AUTH_RMSG, "
        "AUTH_AUTH_CODE, AUTH_AUTH_TIME, ICS_RCODE, AUTH_RFLAG, AUTH_REQUEST_ID, BILL_CITY, BILL_STATE, "
        "BILL_ZIP, "
        "BILL_COUNTRY,  CUSTOMER_FIRSTNAME, CUSTOMER_LASTNAME, CUSTOMER_EMAIL, CUSTOMER_PHONE, "
        "BILL_ADDRESS1, "
        "CURRENCY, OFFERS, ICS_APPLICATIONS, CLIENT_LIB_VERSION, REQUEST_DATETIME, ORDERLEVELDISCOUNT, "
        "TAX_TOTAL, "
        "SHIPPING_TOTAL, FREIGHTTAX, CUSTOMER_CC_TYPE)VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "?, ?, "
        "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    static const std::string bill =
        "INSERT INTO BILLINGLOG (ICS_RMSG, BILL_BILL_AMOUNT, ICS_RFLAG, BILL_RFLAG, BILL_RMSG, ICS_RCODE, "
        "BILL_RCODE, BILL_BILL_REQUEST_TIME, BILL_REQUEST_ID, MERCHANT_REF_NUMBER, CURRENCY, OFFERS, "
        "AUTH_REQUEST_ID, ICS_APPLICATIONS, CLIENT_LIB_VERSION, REQUEST_DATETIME) VALUES (?, ?, ?, ?, ?, ?, "
        "?, "
        "?, ?, ?, ?, ?, ?, ?, ?, ?)";
    static const std::string refund =
        "INSERT INTO REFUNDLOG (ICS_RMSG, Credit_Credit_AMOUNT, ICS_RFLAG, Credit_RFLAG, Credit_RMSG, "
        "ICS_RCODE, Credit_RCODE, Credit_Credit_REQUEST_TIME, BILL_REQUEST_ID, MERCHANT_REF_NUMBER, "
        "CURRENCY, "
        "OFFERS, REQUEST_ID, ICS_APPLICATIONS, CLIENT_LIB_VERSION, ICS_VERSION, REQUEST_DATETIME ) VALUES "
        "(?, "
        "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?,?)";
    if (table == "AUTHORIZATIONLOG") return auth;
    if (table == "BILLINGLOG") return bill;
    if (table == "REFUNDLOG") return refund;
    raiseFailure(errnum::InvalidCall, "No log table " + table, "CCPayment.journal");
}

std::string paymentJournalFolder() {
    // The folder is looked up on every call, under the first Ondrel instance's base folder. With
    // no instance, both writing and reading the journal raise.
    auto configuration = Sls_GetComponent<IConfiguration>(kConfigurationProgId);
    auto instances = configuration->GetInstances("Ondrel");
    if (instances.empty())
        raiseFailure(errnum::PathNotFound, "No home folder for the payment journal", "CCPayment.journal");
    return instances.front().BaseFolder + "/payment-journal";
}

std::string writeJournalEntry(const JournalEntry& entry) {
    nlohmann::json json;
    json["order"] = entry.orderId;
    json["intent"] = entry.intentKey;
    json["request_id"] = entry.requestId;
    json["lines"] = entry.lineList;
    json["line_status"] = entry.lineStatus;
    json["reason"] = entry.reason;
    json["rows"] = nlohmann::json::array();
    for (const auto& row : entry.rows) {
        nlohmann::json values = nlohmann::json::array();
        for (const auto& value : row.values) values.push_back(toJson(value));
        json["rows"].push_back({{"table", row.table}, {"values", values}});
    }
    json["reply"] = nlohmann::json::object();
    for (const auto& [name, value] : entry.reply) json["reply"][name] = value;

    const std::string folder = paymentJournalFolder();
    fs::create_directories(folder);
    // The file is named by the intent key when it makes a safe name, so an unreadable entry can
    // still be tied to its order. Failing that it uses the request id. Failing both, it uses the
    // order id with other characters turned to "_", the process id and a clock count.
    std::string name = safeFileName(entry.intentKey)  ? entry.intentKey
                       : safeFileName(entry.requestId) ? entry.requestId
                                                       : "";
    if (name.empty()) {
        for (unsigned char c : entry.orderId) name += std::isalnum(c) ? static_cast<char>(c) : '_';
        // Appended piece by piece: GCC 12 warns falsely on "-" + std::to_string(...) (-Wrestrict).
        name += '-';
        name += std::to_string(::getpid());
        name += '-';
        name += std::to_string(fs::file_time_type::clock::now().time_since_epoch().count());
    }
    const std::string text = json.dump(2) + "\n";
    // A second entry of the same key gets a suffix: an entry is never replaced.
    std::string path;
    int error = EEXIST;
    // writeNewFileAtomically returns 0 or an errno value, and only EEXIST moves on to
    // "<name>-2.json", up to "-999". Any other error, or all 999 names taken, raises with the last
    // path tried.
    for (int n = 1; error == EEXIST && n < 1000; ++n) {
        path = folder + "/" + name;
        if (n > 1) {
            path += '-';
            path += std::to_string(n);
        }
        path += ".json";
        error = writeNewFileAtomically(path, text, 0600);
    }
    if (error != 0)
        raiseFailure(errnum::PathFileAccess, "Cannot write the journal entry " + path + ": " + errnoText(error),
                     "CCPayment.journal");
    return path;
}

std::vector<JournalEntry> readJournalEntries(std::vector<std::string>* paths,
                                             std::vector<std::string>* unreadable) {
    std::vector<JournalEntry> entries;
    const std::string folder = paymentJournalFolder();
    std::error_code ignored;
    // A missing folder means no entries, not a failure.
    if (!fs::is_directory(folder, ignored)) return entries;
    std::vector<std::string> files;
    // Only the folder's own .json files are read, sorted by name so entries come in a stable
    // order.
    for (const auto& item : fs::directory_iterator(folder))
        if (item.path().extension() == ".json") files.push_back(item.path().string());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        // parseEntry completes before push_back, so a failing file adds no entry. paths gets a
        // file only when its entry was added, which keeps paths[i] the file of entries[i].
        const bool read = runGuarded([&] { entries.push_back(parseEntry(file)); },
                                     [&](const ErrorState&) {
                                         if (unreadable) unreadable->push_back(file);
                                     });
        if (read && paths) paths->push_back(file);
    }
    return entries;
}

std::vector<std::string> journalEntryFilesFor(const std::string& orderId) {
    std::vector<std::string> paths, unreadable, matching;
    const auto entries = readJournalEntries(&paths, &unreadable);
    // Readable entries are matched by their order field.
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].orderId == orderId) matching.push_back(paths[i]);
    // An unreadable entry is named by its intent key, which begins with the order id; one
    // without such a name could be any order's.
    const std::string ownPrefix = intentKeyPrefix(orderId);
    for (const std::string& file : unreadable) {
        const std::string key = intentKeyOfFile(file);
        // key.size() - 25 cuts off the dash and 24 hex digits, leaving the prefix to compare. A
        // file whose name yields no key matches every order, so it holds them all.
        if (key.empty() || key.substr(0, key.size() - 25) == ownPrefix) matching.push_back(file);
    }
    return matching;
}

ReconcileResult reconcileJournal(Connection& connection) {
    ReconcileResult result;
    std::vector<std::string> paths, unreadable;
    const auto entries = readJournalEntries(&paths, &unreadable);
    // Unreadable files are reported and left in place; the message tells how the order is
    // released.
    for (const std::string& file : unreadable) {
        ++result.failed;
        result.problems.push_back(file + ": the journal entry cannot be read; its order is held until it is "
                                         "mended or recorded by hand and removed");
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        const JournalEntry& entry = entries[i];
        // Each entry gets its own transaction, so one failure undoes none of the others. A raised
        // failure counts the entry as failed and keeps its file.
        const bool done = runGuarded(
            [&] {
                Transaction transaction(connection);
                // This check makes a replay harmless when a file outlived its commit, e.g. the
                // process stopped between commit and remove. The next reconciliation finds the
                // intent closed and only deletes the file.
                bool recordedBefore = false;
                if (!entry.intentKey.empty()) {
                    bool found = false;
                    const PaymentIntent intent = findIntent(connection, entry.intentKey, found);
                    // An intent closed already had its outcome recorded with it: nothing to add.
                    recordedBefore = found && intent.state != kIntentOpen;
                }
                if (!recordedBefore) {
                    for (const auto& row : entry.rows) connection.execute(logInsertSql(row.table), row.values);
                    if (!entry.lineList.empty())
                        setLineStatuses(connection, entry.orderId, entry.lineList, entry.lineStatus);
                    // An open intent is closed as accepted with the entry's request id. When the
                    // key has no intent row, the rows and statuses are recorded without a close.
                    if (!entry.intentKey.empty()) {
                        bool found = false;
                        findIntent(connection, entry.intentKey, found);
                        if (found) closeIntent(connection, entry.intentKey, kIntentAccepted, entry.requestId);
                    }
                }
                transaction.commit();
                // The file is removed only after the commit, so a failed commit keeps it for the
                // next reconciliation.
                fs::remove(paths[i]);
            },
            [&](const ErrorState& state) {
                ++result.failed;
                result.problems.push_back(paths[i] + ": " + state.Description);
            });
        // recorded counts every entry whose transaction committed and whose file was removed,
        // including entries found recorded before.
        if (done) ++result.recorded;
    }
    return result;
}

}  // namespace qel
