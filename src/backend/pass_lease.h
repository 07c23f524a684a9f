// PassLease: lets one pass of a kind (the allocation pass, the status pass) run at a time
// against one shop database, across threads and processes, so that no order line is sent to
// the backend twice by two passes that run together (two cycles, or a cycle and a pass started
// from the command line).
//
// - PostgreSQL: a session advisory lock held on a connection of the lease's own for the whole
//   pass, released explicitly (and by the server when the process dies).
// - SQLite: an exclusive flock on a file beside the database ("shop.db.<pass>.lease"), released
//   when the lease closes its descriptor (and by the kernel when the process dies).
//
// acquire() never waits: false means another pass holds the lease. Database and file failures
// are raised as Failure.
#pragma once

#include <cstdint>
#include <string>

#include "platform/connection.h"

namespace qel {

class PassLease {
public:
    PassLease() = default;
    ~PassLease();
    PassLease(const PassLease&) = delete;
    PassLease& operator=(const PassLease&) = delete;

    bool acquire(const std::string& connectionString, const std::string& pass);
    void release();
    bool held() const { return held_; }

private:
    Connection lockSession_;
    int64_t key_ = 0;
    int fd_ = -1;
    bool held_ = false;
};

}  // namespace qel
