// RunLease: one run at a time per shop database. Commands that move orders take the lease
// before they start, so that two overlapping runs (two schedules, a schedule and an operator)
// never select the same orders.
//
// Rules:
// - The lease is the DatabaseLock "run", so it ends with its holder, whatever way the process
//   ends.
// - The holder is described for the one who waits: host, pid and start time, as the lock's
//   holder note.
// - acquire() tries until `waitSeconds` have passed (0: once) and then returns nullopt with the
//   holder's description in `heldBy`. Failures to reach the database raise DatabaseError.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace qel {

struct LeaseHolder {
    std::string host;
    long pid = 0;
    std::string since;  // "YYYY-MM-DD HH:MM:SS" local time

    // "another run holds the shop since T (pid N on H)"
    std::string message() const;
};

class RunLease {
public:
    static std::optional<RunLease> acquire(const std::string& connectionString, double waitSeconds,
                                           LeaseHolder& heldBy);

    RunLease(RunLease&&) noexcept;
    RunLease& operator=(RunLease&&) noexcept;
    ~RunLease();

    // Ends the lease before the object goes.
    void release();

private:
    struct Held;
    explicit RunLease(std::unique_ptr<Held> held);
    std::unique_ptr<Held> held_;
};

}  // namespace qel
