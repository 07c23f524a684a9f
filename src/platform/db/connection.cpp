#include "platform/db/connection.h"

#include "platform/db/connection_string.h"
#include "platform/db/db_error.h"
#include "platform/db/db_pool.h"

namespace qel {
namespace {

[[noreturn]] void raiseClosed() {
    throwDatabaseError(errnum::Unspecified, "the database connection is not open", 0);
}

void ignoreFailure(const ErrorState&) {}

}  // namespace

template <class F>
auto Connection::recording(F&& f) -> decltype(f()) {
    DbErrorRecorder recorder(errors_);
    return f();
}

Connection::~Connection() {
    // A destructor cannot report: a failed rollback leaves the session closed, not pooled.
    if (isOpen()) runGuarded([this] { close(); }, ignoreFailure);
}

DbSession& Connection::session() {
    if (!session_) raiseClosed();
    return *session_;
}

void Connection::open(const std::string& connectionString) {
    recording([&] {
        if (session_) {
            throwDatabaseError(errnum::Unspecified, "the database connection is already open", 0);
        }
        connectionString_ = connectionString;
        session_ = DbPool::instance().borrow(connectionString);
    });
}

void Connection::close() {
    if (!session_) return;
    std::unique_ptr<DbSession> session = std::move(session_);
    const bool rollBack = inTransaction_;
    inTransaction_ = false;
    // When the rollback fails the session is destroyed here instead of going back to the pool.
    if (rollBack) recording([&] { session->rollback(); });
    DbPool::instance().giveBack(connectionString_, std::move(session));
}

Recordset Connection::query(std::string_view sql, const std::vector<Variant>& params) {
    return recording([&] { return session().query(sql, params); });
}

int64_t Connection::execute(std::string_view sql, const std::vector<Variant>& params) {
    return recording([&] { return session().execute(sql, params); });
}

Command Connection::prepare(std::string_view sql) {
    return recording([&] {
        Command command(*this, session().prepare(sql));
        command.session_ = session_.get();
        return command;
    });
}

void Connection::executeScript(std::string_view sql) {
    recording([&] { session().executeScript(sql); });
}

void Connection::beginTrans() {
    recording([&] {
        if (inTransaction_) {
            throwDatabaseError(errnum::Unspecified, "the database connection is already in a transaction", 0);
        }
        session().begin();
        inTransaction_ = true;
    });
}

void Connection::commitTrans() {
    recording([&] {
        if (!inTransaction_)
            throwDatabaseError(errnum::Unspecified, "no transaction is active on the database connection", 0);
        inTransaction_ = false;  // whatever the commit answers, the transaction is over
        session().commit();
    });
}

void Connection::rollbackTrans() {
    recording([&] {
        if (!inTransaction_)
            throwDatabaseError(errnum::Unspecified, "no transaction is active on the database connection", 0);
        inTransaction_ = false;
        session().rollback();
    });
}

void Connection::preferGenericPlans() {
    if (!inTransaction_)
        throwDatabaseError(errnum::Unspecified, "no transaction is active on the database connection", 0);
    if (dialect() == "postgresql") execute("SET LOCAL plan_cache_mode = force_generic_plan");
}

std::string_view Connection::dialect() const {
    if (session_) return session_->dialect();
    switch (driverOf(connectionString_)) {
        case DbDriver::Sqlite:
            return "sqlite";
        case DbDriver::Postgres:
            return "postgresql";
        case DbDriver::Unknown:
            break;
    }
    return "";
}

Recordset Command::query(const std::vector<Variant>& params) {
    return connection_->recording([&] {
        if (connection_->session_.get() != session_ || session_ == nullptr) raiseClosed();
        return statement_->query(params);
    });
}

int64_t Command::execute(const std::vector<Variant>& params) {
    return connection_->recording([&] {
        if (connection_->session_.get() != session_ || session_ == nullptr) raiseClosed();
        return statement_->execute(params);
    });
}

Transaction::Transaction(Connection& connection) : connection_(connection) {
    connection_.beginTrans();
}

Transaction::~Transaction() {
    if (!done_ && connection_.inTransaction()) {
        runGuarded([this] { connection_.rollbackTrans(); }, ignoreFailure);
    }
}

void Transaction::commit() {
    done_ = true;
    connection_.commitTrans();
}

}  // namespace qel
