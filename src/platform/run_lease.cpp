#include "platform/run_lease.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "platform/clock.h"
#include "platform/connection_string.h"
#include "platform/db_error.h"
#include "platform/db_session.h"
#include "platform/failure.h"

namespace qel {
namespace {

// The advisory lock key of the run lease: "qel" in ASCII, below 2^32 so that pg_locks shows it
// whole in objid.
constexpr int64_t kAdvisoryKey = 0x71656c;

std::string hostName() {
    char name[256] = {};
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
    std::getline(in, holder.host);
    holder.pid = std::atol(pid.c_str());
    if (tag != "qelorder") holder = {};
    return holder;
}

}  // namespace

std::string LeaseHolder::message() const {
    if (pid == 0) return "another run holds the shop";
    return "another run holds the shop since " + since + " (pid " + std::to_string(pid) + " on " + host + ")";
}

struct RunLease::Held {
    int fd = -1;                         // SQLite: the locked lease file
    std::unique_ptr<DbSession> session;  // PostgreSQL: the session that holds the lock

    ~Held() {
        if (fd >= 0) ::close(fd);  // closing the descriptor drops the flock
        // Ending the session drops the advisory lock with it.
    }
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(waitSeconds);
    const LeaseHolder me = thisProcess();
    auto held = std::make_unique<Held>();

    if (driverOf(connectionString) == DbDriver::Sqlite) {
        const std::string path = sqlitePathOf(connectionString) + ".lease";
        held->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (held->fd < 0)
            throwDatabaseError(errnum::Unspecified,
                               "cannot open the lease file " + path + ": " + std::strerror(errno), 0);
        while (true) {
            if (::flock(held->fd, LOCK_EX | LOCK_NB) == 0) {
                const std::string text = describe(me) + "\n";
                if (::ftruncate(held->fd, 0) == 0) {
                    [[maybe_unused]] ssize_t written = ::pwrite(held->fd, text.data(), text.size(), 0);
                }
                return RunLease(std::move(held));
            }
            if (errno != EWOULDBLOCK && errno != EINTR)
                throwDatabaseError(errnum::Unspecified, "cannot lock " + path + ": " + std::strerror(errno),
                                   0);
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        char buffer[512] = {};
        const ssize_t got = ::pread(held->fd, buffer, sizeof buffer - 1, 0);
        std::string text(buffer, got > 0 ? static_cast<size_t>(got) : 0);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        heldBy = parse(text);
        return std::nullopt;
    }

    held->session = openSession(connectionString);
    held->session->query("SELECT set_config('application_name', ?, false)", {Variant(describe(me))});
    while (true) {
        Recordset got =
            held->session->query("SELECT pg_try_advisory_lock(?) AS LOCKED", {Variant(kAdvisoryKey)});
        if (got.field("LOCKED").toBool()) return RunLease(std::move(held));
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    Recordset holder = held->session->query(
        "SELECT a.application_name AS NAME FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
        "WHERE l.locktype = 'advisory' AND l.granted AND l.objid::bigint = ? AND l.database = "
        "(SELECT oid FROM pg_database WHERE datname = current_database())",
        {Variant(kAdvisoryKey)});
    heldBy = holder.isEmpty() ? LeaseHolder{} : parse(holder.field("NAME").toText());
    return std::nullopt;
}

}  // namespace qel
