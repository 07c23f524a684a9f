#include "platform/db/database_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/db/connection_string.h"
#include "platform/db/db_error.h"
#include "platform/db/db_session.h"
#include "platform/files/errno_text.h"
#include "platform/failure.h"
#include "platform/db/lock_keys.h"

namespace qel {
namespace {

std::string noteFileOf(const std::string& connectionString, const std::string& name) {
    return sqlitePathOf(connectionString) + "." + name + ".holder";
}

struct flock byteLock(short type, off_t start) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = 1;
    return lock;
}

// A lock file that cannot be used is a failure of the database it guards.
[[noreturn]] void lockFileFailure(const std::string& what, const std::string& path, int error) {
    throwDatabaseError(errnum::Unspecified,
                       "cannot " + what + " the lock file " + path + ": " + errnoText(error), 0);
}

}  // namespace

struct DatabaseLock::Held {
    int fd = -1;                         // SQLite: the description that holds the byte lock
    std::unique_ptr<DbSession> session;  // PostgreSQL: the session that holds the advisory lock

    ~Held() {
        if (fd >= 0) ::close(fd);  // closing the description drops its lock
        // Ending the session drops the advisory lock with it.
    }
};

DatabaseLock::DatabaseLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
DatabaseLock::DatabaseLock(DatabaseLock&&) noexcept = default;
DatabaseLock& DatabaseLock::operator=(DatabaseLock&&) noexcept = default;
DatabaseLock::~DatabaseLock() = default;

void DatabaseLock::release() {
    held_.reset();
}

std::optional<DatabaseLock> DatabaseLock::tryTake(const std::string& connectionString,
                                                  const std::string& name, const std::string& note) {
    auto held = std::make_unique<Held>();
    if (driverOf(connectionString) == DbDriver::Sqlite) {
        const std::string path = lockFileOf(connectionString);
        held->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (held->fd < 0) lockFileFailure("open", path, errno);
        struct flock lock = byteLock(F_WRLCK, lockByteOf(name));
        if (::fcntl(held->fd, F_OFD_SETLK, &lock) != 0) {
            if (errno == EAGAIN || errno == EACCES) return std::nullopt;
            lockFileFailure("lock", path, errno);
        }
        if (!note.empty()) std::ofstream(noteFileOf(connectionString, name), std::ios::trunc) << note << "\n";
        return DatabaseLock(std::move(held));
    }
    held->session = openSession(connectionString);
    if (!note.empty())
        held->session->query("SELECT set_config('application_name', ?, false)",
                             {Variant(note.substr(0, 63))});
    Recordset got =
        held->session->query("SELECT pg_try_advisory_lock(?) AS LOCKED", {Variant(advisoryKeyOf(name))});
    if (!got.field("LOCKED").toBool()) return std::nullopt;
    return DatabaseLock(std::move(held));
}

std::string DatabaseLock::holderNote(const std::string& connectionString, const std::string& name) {
    if (driverOf(connectionString) == DbDriver::Sqlite) {
        std::ifstream in(noteFileOf(connectionString, name));
        std::string line;
        std::getline(in, line);
        return line;
    }
    auto session = openSession(connectionString);
    // A bigint key shows in pg_locks as its high half (classid) and its low half (objid).
    Recordset holder = session->query(
        "SELECT a.application_name AS NAME FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
        "WHERE l.locktype = 'advisory' AND l.granted AND l.objsubid = 1 "
        "AND (l.classid::bigint << 32 | l.objid::bigint) = ? "
        "AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database())",
        {Variant(advisoryKeyOf(name))});
    return holder.isEmpty() ? "" : holder.field("NAME").toText();
}

}  // namespace qel
