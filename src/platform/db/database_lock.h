// DatabaseLock: a named lock on one shop database, held against every other thread, process and
// machine that uses the same database, and ended with its holder however the holder ends. The run
// lease, the backend passes and the per-order payment runs all lock through it.
//
// Rules:
// - PostgreSQL: a session advisory lock keyed by a 64-bit hash of the name, on a session of the
//   lock's own (never pooled): closing the session drops the lock, and the server drops it when
//   the process dies.
// - SQLite: an open-file-description lock on one byte of "<shop.db>.locks", the byte chosen by
//   the name; closing the descriptor drops it, and the kernel drops it when the process dies.
// - tryTake() never waits: nullopt means another holder has the lock. A note given to tryTake
//   describes the holder to those who find the lock taken (holderNote); it is a PostgreSQL
//   application name (63 bytes at most) or a small file "<shop.db>.<name>.holder".
// - Failures to reach the database raise DatabaseError; failures of the lock file raise Failure.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qel {

class DatabaseLock {
public:
    static std::optional<DatabaseLock> tryTake(const std::string& connectionString, const std::string& name,
                                               const std::string& note = "");
    // The note of the one who holds `name` now; empty when nobody does or it left none.
    static std::string holderNote(const std::string& connectionString, const std::string& name);

    DatabaseLock(DatabaseLock&&) noexcept;
    DatabaseLock& operator=(DatabaseLock&&) noexcept;
    ~DatabaseLock();

    // Ends the lock before the object goes.
    void release();

private:
    struct Held;
    explicit DatabaseLock(std::unique_ptr<Held> held);
    std::unique_ptr<Held> held_;
};

}  // namespace qel
