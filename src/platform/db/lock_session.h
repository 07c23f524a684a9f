// LockSession: many named locks on one shop database held by one holder, each taken and given
// back on its own — what a worker uses to claim the orders it works on while other workers, in
// this process or any other, on this machine or another, claim the rest.
//
// Rules:
// - The names are those of DatabaseLock (lock_keys.h): a name held here is refused to a
//   DatabaseLock of the same name elsewhere, and the other way round.
// - PostgreSQL: session advisory locks on one session of the holder's own (never pooled); the
//   server drops every lock of the session when the holder's process dies or its connection ends.
// - SQLite: byte locks of one open file description of "<shop.db>.locks"; the kernel drops them
//   when the description is closed, however the process ends.
// - tryLock() never waits; false means someone else holds the name (or this session already
//   does). unlock() of a name not held does nothing. Every method may be called from any thread.
// - Failures to reach the database or the lock file raise DatabaseError.
#pragma once

#include <memory>
#include <string>

namespace qel {

class LockSession {
public:
    explicit LockSession(const std::string& connectionString);
    ~LockSession();
    LockSession(const LockSession&) = delete;
    LockSession& operator=(const LockSession&) = delete;

    bool tryLock(const std::string& name);
    void unlock(const std::string& name);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace qel
