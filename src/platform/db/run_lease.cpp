/*
 * Takes the shop's run lease by polling DatabaseLock::tryTake on the lock "run" with a note
 * describing this process, and wraps the lock in RunLease::Held so that releasing or destroying
 * the lease drops it. When the wait runs out, the holder's note is read back and parsed into a
 * LeaseHolder for the caller's message.
 */
#include "platform/db/run_lease.h"

#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "platform/process/clock.h"
#include "platform/db/database_lock.h"

namespace qel {
namespace {

constexpr const char* kLockName = "run";

std::string hostName() {
    char name[256] = {};
    // The buffer is zeroed and one byte is held back, so the name stays terminated even when cut
    // short.
    if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
    return name;
}

LeaseHolder thisProcess() {
    return {hostName(), static_cast<long>(::getpid()), now().iso()};
}

// "qelorder|pid|since|host": short, as PostgreSQL keeps 63 bytes of an application name.
std::string describe(const LeaseHolder& holder) {
    return "qelorder|" + std::to_string(holder.pid) + "|" + holder.since + "|" + holder.host;
}

LeaseHolder parse(const std::string& text) {
    LeaseHolder holder;
    std::stringstream in(text);
    std::string tag, pid;
    std::getline(in, tag, '|');
    std::getline(in, pid, '|');
    std::getline(in, holder.since, '|');
    // The host is read to the end of the text, so it keeps any '|' it contains.
    std::getline(in, holder.host);
    holder.pid = std::atol(pid.c_str());
    // A note not written by describe() yields an empty holder with pid 0, which message() turns
    // into the generic text.
    if (tag != "qelorder") holder = {};
    return holder;
}

}  // namespace

std::string LeaseHolder::message() const {
    if (pid == 0) return "another run holds the shop";
    return "another run holds the shop since " + since + " (pid " + std::to_string(pid) + " on " + host + ")";
}

struct RunLease::Held {
    DatabaseLock lock;
};

RunLease::RunLease(std::unique_ptr<Held> held) : held_(std::move(held)) {}
RunLease::RunLease(RunLease&&) noexcept = default;
RunLease& RunLease::operator=(RunLease&&) noexcept = default;
RunLease::~RunLease() = default;

void RunLease::release() {
    held_.reset();
}

std::optional<RunLease> RunLease::acquire(const std::string& connectionString, double waitSeconds,
                                          LeaseHolder& heldBy) {
    // With waitSeconds 0 the deadline is already due, so the loop tries once and stops.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(waitSeconds);
    const std::string me = describe(thisProcess());
    while (true) {
        if (auto lock = DatabaseLock::tryTake(connectionString, kLockName, me))
            return RunLease(std::make_unique<Held>(Held{std::move(*lock)}));
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    heldBy = parse(DatabaseLock::holderNote(connectionString, kLockName));
    return std::nullopt;
}

}  // namespace qel
