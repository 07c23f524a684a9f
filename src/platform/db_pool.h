// The session pool: one pool per connection string, so that opening and closing a Connection
// borrows and returns a session instead of logging in each time.
#pragma once

#include <memory>
#include <string>

#include "platform/db_session.h"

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

}  // namespace qel
