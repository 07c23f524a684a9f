// The session pool: one pool per connection string, so that opening and closing a Connection
// borrows and returns a session instead of logging in each time.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/db/db_session.h"

namespace qel {

class DbPool {
public:
    static DbPool& instance();

    // A pooled session of that connection string, or a newly opened one.
    std::unique_ptr<DbSession> borrow(const std::string& connectionString);
    // Gives a session back; unhealthy sessions and sessions in a transaction are dropped.
    void giveBack(const std::string& connectionString, std::unique_ptr<DbSession> session);
    // Closes every idle session (tests that drop databases call it).
    void clear();
};

// Group commit: while a scope lives, every session this thread borrows for its connection string
// is a view of one session that is in a transaction of the scope's owner. A transaction begun on
// a view is a savepoint of that transaction (committed: released; rolled back: rolled back to),
// so several units of work, each atomic on its own, reach the disk with one commit. Views are
// never pooled; the scope's owner commits or rolls back the session itself.
class SharedSessionScope {
public:
    SharedSessionScope(const std::string& connectionString, DbSession& session);
    ~SharedSessionScope();
    SharedSessionScope(const SharedSessionScope&) = delete;
    SharedSessionScope& operator=(const SharedSessionScope&) = delete;
};

// Runs work inside a SharedSessionScope on a pooled session in a transaction, and commits: every
// session this thread borrows for connectionString meanwhile is a view of that one, so that the
// reads and writes of the components work calls, each on a Connection of its own, are one
// transaction and one durable commit. Rolls back and raises when work or the commit fails.
void inOneTransaction(const std::string& connectionString, const std::function<void(DbSession&)>& work);

}  // namespace qel
