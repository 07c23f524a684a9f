#include "platform/db/sqlite_session.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <cctype>
#include <list>
#include <mutex>
#include <unordered_map>

#include "platform/db/db_error.h"
#include "platform/db/db_values.h"

namespace qel {

namespace {

struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// The session's compiled statements by their SQL text, so that a text run again on the same
// session is compiled once. The least recently used is finalized when the cache is full (texts
// built from changing column lists must not grow it without end).
class StatementCache {
public:
    std::vector<StatementPtr>* find(std::string_view sql) {
        const auto found = index_.find(sql);
        if (found == index_.end()) return nullptr;
        order_.splice(order_.begin(), order_, found->second);
        return &found->second->second;
    }
    std::vector<StatementPtr>& insert(std::string_view sql, std::vector<StatementPtr> statements) {
        if (index_.size() >= kCapacity) {
            index_.erase(order_.back().first);
            order_.pop_back();
        }
        order_.emplace_front(std::string(sql), std::move(statements));
        index_.emplace(order_.front().first, order_.begin());
        return order_.front().second;
    }
    void clear() {
        index_.clear();
        order_.clear();
    }

private:
    static constexpr size_t kCapacity = 256;
    using Entry = std::pair<std::string, std::vector<StatementPtr>>;
    std::list<Entry> order_;                                                  // most recently used first
    std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;  // keys point into order_
};

}  // namespace

struct SqliteSession::Handle {
    sqlite3* db = nullptr;
    bool broken = false;
    StatementCache cache;  // finalized before the handle closes (close_v2 would wait for it anyway)

    ~Handle() {
        // close_v2 waits for statements still alive before it really closes.
        if (db != nullptr) sqlite3_close_v2(db);
    }

    [[noreturn]] void fail(int rc) {
        const int primary = rc & 0xff;
        if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_IOERR ||
            primary == SQLITE_CANTOPEN) {
            broken = true;
        }
        throwDatabaseError(errnum::DbStatementError, sqlite3_errmsg(db), sqlite3_extended_errcode(db));
    }
};

namespace {

using Handle = SqliteSession::Handle;

// Leaves a statement reset however its run ends, so that it holds no read lock in between.
class ResetOnExit {
public:
    explicit ResetOnExit(sqlite3_stmt* statement) : statement_(statement) {}
    ~ResetOnExit() {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    ResetOnExit(const ResetOnExit&) = delete;
    ResetOnExit& operator=(const ResetOnExit&) = delete;

private:
    sqlite3_stmt* statement_;
};

// Compiles the first statement of [next, end); null when only blanks or comments remain.
StatementPtr compileOne(Handle& handle, const char*& next, const char* end, unsigned flags) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v3(handle.db, next, static_cast<int>(end - next), flags, &raw, &tail);
    StatementPtr statement(raw);
    if (rc != SQLITE_OK) handle.fail(rc);
    next = tail;
    return statement;
}

std::vector<StatementPtr> compile(Handle& handle, std::string_view sql, unsigned flags) {
    std::vector<StatementPtr> statements;
    const char* next = sql.data();
    const char* const end = sql.data() + sql.size();
    while (next < end) {
        StatementPtr statement = compileOne(handle, next, end, flags);
        if (!statement) break;
        statements.push_back(std::move(statement));
    }
    return statements;
}

bool isDateDeclared(const char* declared) {
    if (declared == nullptr) return false;
    const std::string upper = toUpper(declared);
    return upper.rfind("TIMESTAMP", 0) == 0 || upper == "DATETIME" || upper == "DATE";
}

Variant readColumn(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER:
            return Variant(static_cast<long long>(sqlite3_column_int64(statement, column)));
        case SQLITE_FLOAT:
            return Variant(sqlite3_column_double(statement, column));
        case SQLITE_NULL:
            return Variant::null();
        default: {
            const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
            std::string text(bytes == nullptr ? "" : bytes,
                             static_cast<size_t>(sqlite3_column_bytes(statement, column)));
            const char* declared = sqlite3_column_decltype(statement, column);
            const bool dateLike =
                declared == nullptr ? text.size() == 19 && text[10] == ' ' : isDateDeclared(declared);
            if (dateLike) {
                if (auto date = parseDbDateTime(text)) return Variant(*date);
            }
            return Variant(std::move(text));
        }
    }
}

void bind(Handle& handle, sqlite3_stmt* statement, int index, const Variant& value) {
    const int rc = std::visit(
        [&](const auto& v) -> int {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, Variant::NullTag>) {
                return sqlite3_bind_null(statement, index);
            } else if constexpr (std::is_same_v<T, bool>) {
                return sqlite3_bind_int(statement, index, v ? 1 : 0);
            } else if constexpr (std::is_same_v<T, int64_t>) {
                return sqlite3_bind_int64(statement, index, v);
            } else if constexpr (std::is_same_v<T, double>) {
                return sqlite3_bind_double(statement, index, v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return sqlite3_bind_text64(statement, index, v.data(), v.size(), SQLITE_TRANSIENT,
                                           SQLITE_UTF8);
            } else {
                const std::string text = v.iso();
                return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                           SQLITE_UTF8);
            }
        },
        value.raw());
    if (rc != SQLITE_OK) handle.fail(rc);
}

// Runs the compiled statements with their parameters in order; returns the rows changed and,
// when rows is given, fills it with the result of the last statement that has columns.
int64_t run(Handle& handle, const std::vector<StatementPtr>& statements, const std::vector<Variant>& params,
            Recordset* rows) {
    size_t wanted = 0;
    for (const auto& statement : statements) wanted += sqlite3_bind_parameter_count(statement.get());
    if (wanted != params.size()) {
        throwDatabaseError(errnum::DbStatementError,
                           fmt::format("The statement has {} parameter(s) but {} value(s) were given", wanted,
                                       params.size()),
                           SQLITE_RANGE);
    }
    int64_t changed = 0;
    size_t nextParam = 0;
    for (const auto& owned : statements) {
        sqlite3_stmt* statement = owned.get();
        ResetOnExit reset(statement);
        const int count = sqlite3_bind_parameter_count(statement);
        for (int index = 1; index <= count; ++index) bind(handle, statement, index, params[nextParam++]);

        const int64_t totalBefore = sqlite3_total_changes64(handle.db);
        int rc = sqlite3_step(statement);
        // The columns are read after the first step: a kept statement whose table has changed
        // since it was compiled is compiled again by that step.
        const int columns = sqlite3_column_count(statement);
        const bool collect = rows != nullptr && columns > 0;
        Recordset result;
        if (collect) {
            std::vector<std::string> names;
            for (int c = 0; c < columns; ++c) names.emplace_back(sqlite3_column_name(statement, c));
            result = Recordset(std::move(names));
        }
        for (; rc == SQLITE_ROW; rc = sqlite3_step(statement)) {
            if (!collect) continue;
            std::vector<Variant> values;
            values.reserve(static_cast<size_t>(columns));
            for (int c = 0; c < columns; ++c) values.push_back(readColumn(statement, c));
            result.addRow(std::move(values));
        }
        if (rc != SQLITE_DONE) handle.fail(rc);
        // changes() keeps the count of the last data change, so it is only read when this
        // statement changed something.
        if (sqlite3_total_changes64(handle.db) != totalBefore) changed += sqlite3_changes64(handle.db);
        if (collect) {
            if (result.recordCount() > 0) result.moveFirst();
            *rows = result;
        }
    }
    return changed;
}

bool onlyBlanks(const char* from, const char* end) {
    for (; from < end; ++from) {
        if (*from != ';' && std::isspace(static_cast<unsigned char>(*from)) == 0) return false;
    }
    return true;
}

// Runs a statement text once, through the session's cache. With parameters every statement is
// compiled first, so that a wrong number of values fails before anything runs; without, each
// statement is compiled only after the one before has run, so that a text may create a table and
// then fill it (a text of a single statement is kept all the same).
int64_t runText(Handle& handle, std::string_view sql, const std::vector<Variant>& params, Recordset* rows) {
    if (std::vector<StatementPtr>* kept = handle.cache.find(sql)) return run(handle, *kept, params, rows);
    if (!params.empty()) {
        return run(handle, handle.cache.insert(sql, compile(handle, sql, SQLITE_PREPARE_PERSISTENT)), params,
                   rows);
    }
    int64_t changed = 0;
    const char* next = sql.data();
    const char* const end = sql.data() + sql.size();
    bool first = true;
    while (next < end) {
        std::vector<StatementPtr> one;
        one.push_back(compileOne(handle, next, end, first ? SQLITE_PREPARE_PERSISTENT : 0));
        if (!one.back()) break;
        if (first && onlyBlanks(next, end))
            return run(handle, handle.cache.insert(sql, std::move(one)), params, rows);
        first = false;
        changed += run(handle, one, params, rows);
    }
    return changed;
}

class SqliteStatement : public DbStatement {
public:
    SqliteStatement(std::shared_ptr<Handle> handle, std::vector<StatementPtr> statements)
        : handle_(std::move(handle)), statements_(std::move(statements)) {}

    Recordset query(const std::vector<Variant>& params) override {
        Recordset rows;
        run(*handle_, statements_, params, &rows);
        return rows;
    }
    int64_t execute(const std::vector<Variant>& params) override {
        return run(*handle_, statements_, params, nullptr);
    }

private:
    std::shared_ptr<Handle> handle_;  // declared first: the statements are finalized before it goes
    std::vector<StatementPtr> statements_;
};

void executeSimple(Handle& handle, const char* sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(handle.db, sql, nullptr, nullptr, &message);
    sqlite3_free(message);  // the handle's own message says the same
    if (rc != SQLITE_OK) handle.fail(rc);
}

}  // namespace

namespace {

// A savepoint's journal stays in memory up to this size. SQLite's default (64 KiB) moves it to a
// temporary file for the rest of the transaction once one savepoint passes it, and a document of
// requisitions, a savepoint each, then writes every page it changes a second time to that file.
constexpr int kSavepointJournalInMemory = 8 << 20;

void configureSqliteOnce() {
    static std::once_flag once;
    // Refused (and harmless) when SQLite was already initialised by someone else.
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, kSavepointJournalInMemory); });
}

}  // namespace

SqliteSession::SqliteSession(const std::string& path) : handle_(std::make_shared<Handle>()) {
    configureSqliteOnce();
    if (path.empty()) {
        throwDatabaseError(errnum::Unspecified, "The SQLite connection string names no file", 0);
    }
    const int rc = sqlite3_open_v2(path.c_str(), &handle_->db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const std::string reason = handle_->db != nullptr ? sqlite3_errmsg(handle_->db) : sqlite3_errstr(rc);
        throwDatabaseError(errnum::Unspecified,
                           fmt::format("Cannot open the SQLite database \"{}\": {}", path, reason), rc);
    }
    sqlite3_extended_result_codes(handle_->db, 1);
    sqlite3_busy_timeout(handle_->db, 5000);
    // The first statement reads the file: a file that is no database fails here, as an open.
    const int setup = sqlite3_exec(handle_->db, "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;", nullptr,
                                   nullptr, nullptr);
    if (setup != SQLITE_OK) {
        throwDatabaseError(
            errnum::Unspecified,
            fmt::format("Cannot open the SQLite database \"{}\": {}", path, sqlite3_errmsg(handle_->db)),
            setup);
    }
}

Recordset SqliteSession::query(std::string_view sql, const std::vector<Variant>& params) {
    Recordset rows;
    runText(*handle_, sql, params, &rows);
    return rows;
}

int64_t SqliteSession::execute(std::string_view sql, const std::vector<Variant>& params) {
    return runText(*handle_, sql, params, nullptr);
}

std::unique_ptr<DbStatement> SqliteSession::prepare(std::string_view sql) {
    return std::make_unique<SqliteStatement>(handle_, compile(*handle_, sql, SQLITE_PREPARE_PERSISTENT));
}

void SqliteSession::executeScript(std::string_view sql) {
    // Scripts change tables; kept statements are compiled afresh when next used.
    handle_->cache.clear();
    executeSimple(*handle_, std::string(sql).c_str());
}

void SqliteSession::begin() {
    executeSimple(*handle_, "BEGIN IMMEDIATE");
}
void SqliteSession::commit() {
    executeSimple(*handle_, "COMMIT");
}
void SqliteSession::rollback() {
    executeSimple(*handle_, "ROLLBACK");
}

bool SqliteSession::healthy() const {
    return !handle_->broken && sqlite3_get_autocommit(handle_->db) != 0;
}

}  // namespace qel
