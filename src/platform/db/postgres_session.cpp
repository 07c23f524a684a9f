#include "platform/db/postgres_session.h"

#include <fmt/format.h>
#include <libpq-fe.h>
#include <poll.h>

#include <list>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "platform/db/db_error.h"
#include "platform/db/db_values.h"

namespace qel {
namespace {

// Type OIDs of the built-in types the driver converts (pg_type.dat).
constexpr Oid kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kFloat4 = 700, kFloat8 = 701, kDate = 1082,
              kTimestamp = 1114, kTimestampTz = 1184, kNumeric = 1700;

struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

std::string oneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    }
    return trim(text);
}

// The server's integer form of a SQLSTATE (six bits per character, as its MAKE_SQLSTATE).
int64_t sqlStateNumber(const char* state) {
    int64_t number = 0;
    for (int i = 0; state != nullptr && i < 5 && state[i] != '\0'; ++i) {
        number += static_cast<int64_t>((state[i] - '0') & 0x3F) << (6 * i);
    }
    return number;
}

}  // namespace

struct PostgresSession::Handle {
    PGconn* conn = nullptr;
    int nextStatementId = 0;
    std::mutex retiredMutex;  // statements may be destroyed on any thread
    std::vector<std::string> retired;

    ~Handle() {
        if (conn != nullptr) PQfinish(conn);
    }

    [[noreturn]] void fail(const PGresult* result) {
        const char* primary =
            result != nullptr ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
        const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
        const bool lost = PQstatus(conn) == CONNECTION_BAD;
        std::string description = primary != nullptr ? primary : oneLine(PQerrorMessage(conn));
        if (state != nullptr) description += fmt::format(" (SQLSTATE {})", state);
        throwDatabaseError(lost ? errnum::Unspecified : errnum::DbStatementError, description,
                           sqlStateNumber(state));
    }

    ResultPtr check(PGresult* raw) {
        ResultPtr result(raw);
        const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY) {
            fail(result.get());
        }
        return result;
    }

    // Deallocates statements destroyed since the last call, unless a transaction is open (an
    // aborted one would refuse, and the names would have to wait anyway).
    void deallocateRetired() {
        std::vector<std::string> names;
        {
            std::lock_guard lock(retiredMutex);
            if (retired.empty() || PQtransactionStatus(conn) != PQTRANS_IDLE) return;
            names.swap(retired);
        }
        std::string sql;
        for (const auto& name : names) sql += "DEALLOCATE " + name + ";";
        check(PQexec(conn, sql.c_str()));
    }

    ResultPtr run(std::string_view sql, const std::vector<Variant>& params) {
        deallocateRetired();
        if (params.empty()) {
            // The simple protocol: several statements may stand in one text.
            return check(PQexec(conn, std::string(sql).c_str()));
        }
        Parameters values(params);
        for (int attempt = 0;; ++attempt) {
            const KeptStatement statement = kept(sql);
            requireCount(statement.parameterCount, params.size());
            ResultPtr result(PQexecPrepared(conn, statement.name.c_str(), statement.parameterCount,
                                            values.pointers.data(), nullptr, nullptr, 0));
            const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
            // "cached plan must not change result type": a table of the statement has changed
            // its columns since it was prepared. It is prepared afresh; outside a transaction
            // the statement is run again at once.
            if (state != nullptr && std::string_view(state) == "0A000") {
                forget(sql);
                if (attempt == 0 && PQtransactionStatus(conn) == PQTRANS_IDLE) continue;
            }
            return check(result.release());
        }
    }

    // The session's named statement of a text, prepared on first use. The least recently used
    // is deallocated when the cache is full.
    struct KeptStatement {
        std::string name;
        int parameterCount = 0;
    };
    KeptStatement kept(std::string_view sql) {
        if (const auto found = keptIndex.find(sql); found != keptIndex.end()) {
            keptOrder.splice(keptOrder.begin(), keptOrder, found->second);
            return found->second->second;
        }
        const PostgresStatementText text = toPostgresPlaceholders(sql);
        KeptStatement statement{fmt::format("qel_k{}", ++nextStatementId), text.parameterCount};
        check(PQprepare(conn, statement.name.c_str(), text.sql.c_str(), text.parameterCount, nullptr));
        if (keptIndex.size() >= kKeptCapacity) forget(keptOrder.back().first);
        keptOrder.emplace_front(std::string(sql), statement);
        keptIndex.emplace(keptOrder.front().first, keptOrder.begin());
        return statement;
    }
    void forget(std::string_view sql) {
        const auto found = keptIndex.find(sql);
        if (found == keptIndex.end()) return;
        const auto entry = found->second;
        {
            std::lock_guard lock(retiredMutex);
            retired.push_back(entry->second.name);
        }
        keptIndex.erase(found);
        keptOrder.erase(entry);
    }
    void forgetAll() {
        while (!keptOrder.empty()) forget(keptOrder.front().first);
    }

    static constexpr size_t kKeptCapacity = 256;
    using KeptEntry = std::pair<std::string, KeptStatement>;
    std::list<KeptEntry> keptOrder;  // most recently used first
    std::unordered_map<std::string_view, std::list<KeptEntry>::iterator>
        keptIndex;  // keys point into keptOrder

    void requireCount(int wanted, size_t given) {
        if (static_cast<size_t>(wanted) != given) {
            throwDatabaseError(
                errnum::DbStatementError,
                fmt::format("The statement has {} parameter(s) but {} value(s) were given", wanted, given),
                0);
        }
    }

    struct Parameters {
        explicit Parameters(const std::vector<Variant>& params) {
            texts.reserve(params.size());
            for (const auto& param : params) texts.push_back(parameterText(param));
            for (const auto& text : texts) pointers.push_back(text ? text->c_str() : nullptr);
        }
        std::vector<std::optional<std::string>> texts;
        std::vector<const char*> pointers;
    };
};

namespace {

using Handle = PostgresSession::Handle;

Variant readValue(const PGresult* result, int row, int column) {
    if (PQgetisnull(result, row, column)) return Variant::null();
    const std::string_view text(PQgetvalue(result, row, column),
                                static_cast<size_t>(PQgetlength(result, row, column)));
    switch (PQftype(result, column)) {
        case kInt2:
        case kInt4:
        case kInt8:
            if (auto number = parseDbInteger(text)) return Variant(static_cast<long long>(*number));
            break;
        case kFloat4:
        case kFloat8:
        case kNumeric:
            if (auto number = parseDbDouble(text)) return Variant(*number);
            break;
        case kBool:
            return Variant(text == "t");
        case kDate:
        case kTimestamp:
        case kTimestampTz:
            // "infinity" and dates before Christ stay text.
            if (auto date = parseDbDateTime(text)) return Variant(*date);
            break;
        default:
            break;
    }
    return Variant(text);
}

Recordset toRecordset(const PGresult* result) {
    const int columns = PQnfields(result);
    std::vector<std::string> names;
    for (int c = 0; c < columns; ++c) names.emplace_back(PQfname(result, c));
    Recordset rows(std::move(names));
    const int count = PQntuples(result);
    for (int r = 0; r < count; ++r) {
        std::vector<Variant> values;
        values.reserve(static_cast<size_t>(columns));
        for (int c = 0; c < columns; ++c) values.push_back(readValue(result, r, c));
        rows.addRow(std::move(values));
    }
    if (count > 0) rows.moveFirst();
    return rows;
}

int64_t rowsAffected(const PGresult* result) {
    return parseDbInteger(PQcmdTuples(const_cast<PGresult*>(result))).value_or(0);
}

class PostgresStatement : public DbStatement {
public:
    PostgresStatement(std::shared_ptr<Handle> handle, std::string name, int parameterCount)
        : handle_(std::move(handle)), name_(std::move(name)), parameterCount_(parameterCount) {}

    ~PostgresStatement() override {
        std::lock_guard lock(handle_->retiredMutex);
        handle_->retired.push_back(name_);
    }

    Recordset query(const std::vector<Variant>& params) override { return toRecordset(run(params).get()); }
    int64_t execute(const std::vector<Variant>& params) override { return rowsAffected(run(params).get()); }

private:
    ResultPtr run(const std::vector<Variant>& params) {
        handle_->requireCount(parameterCount_, params.size());
        Handle::Parameters values(params);
        return handle_->check(PQexecPrepared(handle_->conn, name_.c_str(), parameterCount_,
                                             values.pointers.data(), nullptr, nullptr, 0));
    }

    std::shared_ptr<Handle> handle_;
    std::string name_;
    int parameterCount_;
};

}  // namespace

PostgresStatementText toPostgresPlaceholders(std::string_view sql) {
    PostgresStatementText out;
    out.sql.reserve(sql.size() + 8);
    size_t i = 0;
    auto copyThrough = [&](std::string_view closing) {
        const size_t end = sql.find(closing, i);
        const size_t stop = end == std::string_view::npos ? sql.size() : end + closing.size();
        out.sql.append(sql.substr(i, stop - i));
        i = stop;
    };
    while (i < sql.size()) {
        const char c = sql[i];
        const std::string_view rest = sql.substr(i);
        if (c == '\'' || c == '"') {
            // A doubled quote inside closes and reopens: the scan stays in step.
            out.sql += c;
            ++i;
            copyThrough(std::string_view(&sql[i - 1], 1));
        } else if (rest.substr(0, 2) == "--") {
            copyThrough("\n");
        } else if (rest.substr(0, 2) == "/*") {
            copyThrough("*/");
        } else if (c == '?') {
            out.sql += fmt::format("${}", ++out.parameterCount);
            ++i;
        } else {
            out.sql += c;
            ++i;
        }
    }
    return out;
}

PostgresSession::PostgresSession(const std::string& uri) : handle_(std::make_shared<Handle>()) {
    // Defaults first (the URI may override them), then what the driver relies on.
    const char* keywords[] = {
        "connect_timeout", "fallback_application_name", "dbname", "client_encoding", "options", nullptr};
    const char* values[] = {"10", "qelorder", uri.c_str(), "UTF8", "-c DateStyle=ISO,YMD", nullptr};
    handle_->conn = PQconnectdbParams(keywords, values, 1);
    if (handle_->conn == nullptr) {
        throwDatabaseError(errnum::Unspecified, "Cannot connect to the PostgreSQL database: out of memory",
                           0);
    }
    if (PQstatus(handle_->conn) != CONNECTION_OK) {
        std::string reason = oneLine(PQerrorMessage(handle_->conn));
        // libpq quotes parts of a malformed URI back; make sure no password travels with them.
        if (PQconninfoOption* options = PQconninfoParse(uri.c_str(), nullptr)) {
            for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
                if (std::string_view(option->keyword) == "password" && option->val != nullptr &&
                    *option->val != '\0') {
                    reason = replaceAll(reason, option->val, "***");
                }
            }
            PQconninfoFree(options);
        }
        throwDatabaseError(errnum::Unspecified, "Cannot connect to the PostgreSQL database: " + reason, 0);
    }
    // Notices ("table does not exist, skipping") are not failures; libpq would print them.
    PQsetNoticeProcessor(
        handle_->conn, [](void*, const char*) {}, nullptr);
}

Recordset PostgresSession::query(std::string_view sql, const std::vector<Variant>& params) {
    return toRecordset(handle_->run(sql, params).get());
}

int64_t PostgresSession::execute(std::string_view sql, const std::vector<Variant>& params) {
    return rowsAffected(handle_->run(sql, params).get());
}

std::unique_ptr<DbStatement> PostgresSession::prepare(std::string_view sql) {
    handle_->deallocateRetired();
    const PostgresStatementText text = toPostgresPlaceholders(sql);
    std::string name = fmt::format("qel_s{}", ++handle_->nextStatementId);
    handle_->check(PQprepare(handle_->conn, name.c_str(), text.sql.c_str(), text.parameterCount, nullptr));
    return std::make_unique<PostgresStatement>(handle_, std::move(name), text.parameterCount);
}

void PostgresSession::executeScript(std::string_view sql) {
    // Scripts change tables; kept statements are prepared afresh when next used.
    handle_->forgetAll();
    handle_->run(sql, {});
}

void PostgresSession::begin() {
    handle_->run("BEGIN", {});
}
void PostgresSession::commit() {
    const ResultPtr result = handle_->check(PQexec(handle_->conn, "COMMIT"));
    // The server answers COMMIT of a transaction spoilt by a failed statement with a rollback,
    // not with an error; the caller must not take that for success.
    if (std::string_view(PQcmdStatus(result.get())) == "ROLLBACK") {
        throwDatabaseError(errnum::DbStatementError,
                           "The transaction was rolled back because a statement in it failed", 0);
    }
}
void PostgresSession::rollback() {
    handle_->check(PQexec(handle_->conn, "ROLLBACK"));
}

bool PostgresSession::healthy() const {
    PGconn* conn = handle_->conn;
    if (PQstatus(conn) != CONNECTION_OK || PQtransactionStatus(conn) != PQTRANS_IDLE) return false;
    // An idle session is sent nothing unasked (the driver never LISTENs); anything waiting on
    // the socket is the server ending it (shut down, database dropped, backend terminated).
    pollfd socket{PQsocket(conn), POLLIN, 0};
    return socket.fd >= 0 && poll(&socket, 1, 0) == 0;
}

}  // namespace qel
