// Connection: the component's handle on the shop database (the shop's ADODB.Connection).
//
// Rules:
// - open() borrows a pooled session; close() (or destruction) gives it back.
// - Every database error is recorded in errors() (description and native number) and then
//   raised as a DatabaseError, which the guards translate into a Failure.
// - A transaction left open when the connection closes is rolled back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/db_session.h"
#include "platform/db/recordset.h"

namespace qel {

struct ConnectionErrorEntry {
    std::string description;
    int64_t nativeError = 0;
};

class Command;

class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void open(const std::string& connectionString);
    bool isOpen() const { return session_ != nullptr; }
    void close();

    Recordset query(std::string_view sql, const std::vector<Variant>& params = {});
    int64_t execute(std::string_view sql, const std::vector<Variant>& params = {});
    Command prepare(std::string_view sql);
    void executeScript(std::string_view sql);

    void beginTrans();
    void commitTrans();
    void rollbackTrans();
    bool inTransaction() const { return inTransaction_; }
    // For the rest of the current transaction, PostgreSQL runs prepared statements on their
    // generic plan. A statement over a list of ids as parameters then probes the key's index,
    // where a plan made for the ids' values may scan the whole of a small table (the planner
    // does not know its pages are cached): 5-10x slower reads. Nothing on SQLite.
    void preferGenericPlans();

    const std::vector<ConnectionErrorEntry>& errors() const { return errors_; }
    std::string_view dialect() const;
    const std::string& connectionString() const { return connectionString_; }

private:
    friend class Command;
    template <class F>
    auto recording(F&& f) -> decltype(f());
    DbSession& session();

    std::string connectionString_;
    std::unique_ptr<DbSession> session_;
    std::vector<ConnectionErrorEntry> errors_;
    bool inTransaction_ = false;
};

// A prepared statement bound to its connection (the shop's ADODB.Command with Prepared set).
class Command {
public:
    Recordset query(const std::vector<Variant>& params);
    int64_t execute(const std::vector<Variant>& params);

private:
    friend class Connection;
    Command(Connection& connection, std::unique_ptr<DbStatement> statement)
        : connection_(&connection), statement_(std::move(statement)) {}
    Connection* connection_;
    std::shared_ptr<DbStatement> statement_;
    // The session it was prepared on: while its connection is closed or holds another session
    // the command refuses to run.
    const DbSession* session_ = nullptr;
};

// Commits on commit(); rolls back when destroyed without it.
class Transaction {
public:
    explicit Transaction(Connection& connection);
    ~Transaction();
    void commit();

private:
    Connection& connection_;
    bool done_ = false;
};

}  // namespace qel
