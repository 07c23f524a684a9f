// What the bare work of the benchmarks stands on: libsqlite3 and libpq called directly (not the
// project's database layer), with the durability ours has: SQLite in WAL mode with its default
// synchronous setting (as the shop's sessions open it), PostgreSQL with synchronous_commit on,
// and files written with write() and made durable with fdatasync().
//
// Rows come back as qel::Recordset values only so that the bare EDI message can be built from
// them; qel::Recordset is a value type here, no database is reached through it.
#pragma once

#include <fcntl.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/db/db_values.h"
#include "platform/db/recordset.h"
#include "platform/variant.h"

namespace bench {

[[noreturn]] inline void bareFailure(const std::string& what) {
    std::fprintf(stderr, "bare work: %s\n", what.c_str());
    std::exit(2);
}

// One prepared SQLite statement.
class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, const std::string& sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK)
            bareFailure(sql + ": " + sqlite3_errmsg(db));
    }
    ~SqliteStatement() { sqlite3_finalize(statement_); }
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Binds values by position (1, 2, …) after a reset.
    SqliteStatement& bind(const std::vector<qel::Variant>& values) {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
        int at = 1;
        for (const qel::Variant& value : values) {
            if (value.isNull() || value.isEmpty()) {
                sqlite3_bind_null(statement_, at);
            } else if (value.type() == qel::Variant::Type::Integer || value.type() == qel::Variant::Type::Boolean) {
                sqlite3_bind_int64(statement_, at, value.toInt64());
            } else if (value.type() == qel::Variant::Type::Double) {
                sqlite3_bind_double(statement_, at, value.toDouble());
            } else {
                const std::string text = *qel::parameterText(value);
                sqlite3_bind_text(statement_, at, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
            }
            ++at;
        }
        return *this;
    }
    // True while there is a row.
    bool step() {
        const int rc = sqlite3_step(statement_);
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) bareFailure(std::string(sqlite3_sql(statement_)) + ": " + sqlite3_errmsg(db_));
        return false;
    }
    void run(const std::vector<qel::Variant>& values) {
        bind(values);
        while (step()) {
        }
    }
    qel::Variant value(int column) const {
        switch (sqlite3_column_type(statement_, column)) {
            case SQLITE_NULL:
                return qel::Variant::null();
            case SQLITE_INTEGER:
                return qel::Variant(static_cast<long long>(sqlite3_column_int64(statement_, column)));
            case SQLITE_FLOAT:
                return qel::Variant(sqlite3_column_double(statement_, column));
            default:
                return qel::Variant(std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement_, column)),
                                                static_cast<size_t>(sqlite3_column_bytes(statement_, column))));
        }
    }
    int columnCount() const { return sqlite3_column_count(statement_); }
    std::string text(int column) const {
        const unsigned char* text = sqlite3_column_text(statement_, column);
        return text == nullptr ? std::string() : reinterpret_cast<const char*>(text);
    }
    // Every row of the statement with these values.
    qel::Recordset rows(const std::vector<qel::Variant>& values) {
        bind(values);
        std::vector<std::string> names;
        for (int c = 0; c < sqlite3_column_count(statement_); ++c) names.emplace_back(sqlite3_column_name(statement_, c));
        qel::Recordset rows(names);
        while (step()) {
            std::vector<qel::Variant> row;
            for (int c = 0; c < static_cast<int>(names.size()); ++c) row.push_back(value(c));
            rows.addRow(std::move(row));
        }
        if (rows.recordCount() > 0) rows.moveFirst();
        return rows;
    }

private:
    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
};

// An SQLite database opened as the shop opens it.
class SqliteDb {
public:
    explicit SqliteDb(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            bareFailure("cannot open " + path);
        sqlite3_busy_timeout(db_, 5000);
        exec("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON");
    }
    ~SqliteDb() { sqlite3_close_v2(db_); }
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    void exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error != nullptr ? error : "failed";
            sqlite3_free(error);
            bareFailure(sql + ": " + message);
        }
    }
    qel::Recordset rows(const std::string& sql, const std::vector<qel::Variant>& values = {}) {
        SqliteStatement statement(db_, sql);
        return statement.rows(values);
    }
    sqlite3* handle() { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// A libpq connection on a connection string of the test server.
class PgDb {
public:
    explicit PgDb(const std::string& connectionString) {
        const char* keywords[] = {"dbname", "options", nullptr};
        const char* values[] = {connectionString.c_str(), "-c DateStyle=ISO,YMD -c synchronous_commit=on", nullptr};
        conn_ = PQconnectdbParams(keywords, values, 1);
        if (PQstatus(conn_) != CONNECTION_OK) bareFailure(std::string("PostgreSQL: ") + PQerrorMessage(conn_));
    }
    ~PgDb() { PQfinish(conn_); }
    PgDb(const PgDb&) = delete;
    PgDb& operator=(const PgDb&) = delete;

    PGconn* handle() { return conn_; }
    // Runs a statement with text parameters ("" stands for none, nullptr for NULL); raises on failure.
    PGresult* run(const std::string& sql, const std::vector<const char*>& params = {}) {
        PGresult* result = PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr, params.data(),
                                        nullptr, nullptr, 0);
        const ExecStatusType status = PQresultStatus(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            bareFailure(sql + ": " + PQerrorMessage(conn_));
        return result;
    }
    void exec(const std::string& sql) { PQclear(run(sql)); }

private:
    PGconn* conn_ = nullptr;
};

// A statement written with ? placeholders as libpq takes it ($1, $2, …), with their count. The
// benchmarks' statements hold no ? inside a quoted text.
struct PgStatementText {
    std::string sql;
    int parameterCount = 0;
};

inline PgStatementText pgPlaceholders(const std::string& sql) {
    PgStatementText text;
    for (const char c : sql) {
        if (c == '?') {
            text.sql += '$';
            text.sql += std::to_string(++text.parameterCount);
        } else {
            text.sql += c;
        }
    }
    return text;
}

// A PostgreSQL result as rows (numbers, dates and text as the shop's driver reads them).
inline qel::Recordset pgRows(const PGresult* result) {
    std::vector<std::string> names;
    for (int c = 0; c < PQnfields(result); ++c) names.emplace_back(PQfname(result, c));
    qel::Recordset rows(names);
    for (int r = 0; r < PQntuples(result); ++r) {
        std::vector<qel::Variant> values;
        for (int c = 0; c < PQnfields(result); ++c) {
            if (PQgetisnull(result, r, c)) {
                values.push_back(qel::Variant::null());
                continue;
            }
            const std::string_view value(PQgetvalue(result, r, c), static_cast<size_t>(PQgetlength(result, r, c)));
            switch (PQftype(result, c)) {
                case 20:
                case 21:
                case 23:
                    values.emplace_back(static_cast<long long>(*qel::parseDbInteger(value)));
                    break;
                case 700:
                case 701:
                case 1700:
                    values.emplace_back(*qel::parseDbDouble(value));
                    break;
                case 1082:
                case 1114:
                case 1184:
                    values.emplace_back(*qel::parseDbDateTime(value));
                    break;
                default:
                    values.emplace_back(std::string(value));
            }
        }
        rows.addRow(std::move(values));
    }
    if (rows.recordCount() > 0) rows.moveFirst();
    return rows;
}

// A file written with write() and made durable with fdatasync() before close.
class DurableFile {
public:
    explicit DurableFile(const std::string& path) : path_(path) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd_ < 0) bareFailure("cannot create " + path);
    }
    ~DurableFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    DurableFile(const DurableFile&) = delete;
    DurableFile& operator=(const DurableFile&) = delete;

    void write(const std::string& bytes) {
        size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t put = ::write(fd_, bytes.data() + at, bytes.size() - at);
            if (put < 0) bareFailure("cannot write " + path_);
            at += static_cast<size_t>(put);
        }
    }
    void sync() {
        if (::fdatasync(fd_) != 0) bareFailure("cannot sync " + path_);
    }

private:
    std::string path_;
    int fd_ = -1;
};

// The rows of a query as text (one line per row, fields separated by |), for comparing the end
// state of ours and the bare work: target is the SQLite file or the PostgreSQL connection string.
inline std::string stateOf(const std::string& target, bool postgres, const std::string& sql) {
    std::string out;
    if (postgres) {
        PgDb db(target);
        PGresult* result = db.run(sql);
        for (int r = 0; r < PQntuples(result); ++r) {
            for (int c = 0; c < PQnfields(result); ++c) {
                if (c > 0) out += '|';
                out += PQgetisnull(result, r, c) ? "NULL" : PQgetvalue(result, r, c);
            }
            out += "\n";
        }
        PQclear(result);
        return out;
    }
    SqliteDb db(target);
    SqliteStatement statement(db.handle(), sql);
    statement.bind({});
    while (statement.step()) {
        for (int c = 0; c < statement.columnCount(); ++c) {
            const qel::Variant value = statement.value(c);
            if (c > 0) out += '|';
            out += value.isNull() ? std::string("NULL") : value.toText();
        }
        out += "\n";
    }
    return out;
}

// A run that moved nothing would end like a bare run that moved nothing: the benchmarks check
// that ours did the work (the count a query gives), and stop when it did not.
inline void expectCount(const std::string& target, bool postgres, const std::string& sql, long expected,
                        const std::string& what) {
    std::string text = stateOf(target, postgres, sql);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (std::atol(text.c_str()) != expected) {
        std::fprintf(stderr, "# %s: %s instead of %ld\n", what.c_str(), text.c_str(), expected);
        std::exit(1);
    }
}

// Compares two end states; on a difference prints the first differing line of each.
inline bool sameState(const std::string& what, const std::string& ours, const std::string& bare) {
    if (ours == bare) return true;
    size_t at = 0;
    while (at < ours.size() && at < bare.size() && ours[at] == bare[at]) ++at;
    const size_t line = ours.rfind('\n', at == 0 ? 0 : at - 1);
    const size_t from = line == std::string::npos ? 0 : line + 1;
    std::fprintf(stderr, "# %s: ours and bare end differently\n#   ours: %s\n#   bare: %s\n", what.c_str(),
                 ours.substr(from, ours.find('\n', from) - from).c_str(),
                 bare.substr(from, bare.find('\n', from) - from).c_str());
    return false;
}

}  // namespace bench
