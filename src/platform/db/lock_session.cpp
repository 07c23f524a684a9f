/*
 * Holds many named locks for one holder on either backend. The constructor opens either the SQLite
 * lock file or a PostgreSQL session of its own. tryLock and unlock map each name through lock_keys
 * to a byte of that file or to an advisory key. A mutex-guarded set of held names decides which
 * calls reach the backend. The destructor gives advisory locks back, and closing the descriptor
 * drops byte locks.
 */
#include "platform/db/lock_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/db/connection_string.h"
#include "platform/db/db_error.h"
#include "platform/db/db_session.h"
#include "platform/failure.h"
#include "platform/db/lock_keys.h"

namespace qel {

namespace {

[[noreturn]] void lockFileFailure(const std::string& what, const std::string& path, int error) {
    throwDatabaseError(errnum::Unspecified,
                       "cannot " + what + " the lock file " + path + ": " + std::strerror(error), 0);
}

bool setByteLock(int fd, short type, off_t start, const std::string& path) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = 1;
    // Open-file-description locks belong to this fd, not to the process, so two LockSessions in
    // one process still exclude each other. A conflicting lock fails at once instead of waiting.
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    // Only a refused lock returns false; any other failure, including any failed unlock, raises
    // DatabaseError.
    if (type != F_UNLCK && (errno == EAGAIN || errno == EACCES)) return false;
    lockFileFailure(type == F_UNLCK ? "unlock" : "lock", path, errno);
}

}  // namespace

struct LockSession::State {
    std::mutex mutex;
    std::set<std::string> held;
    std::string path;                    // SQLite: the lock file
    int fd = -1;                         // SQLite: the description that holds the byte locks
    std::unique_ptr<DbSession> session;  // PostgreSQL: the session that holds the advisory locks

    ~State() {
        if (fd >= 0) ::close(fd);
    }
};

LockSession::LockSession(const std::string& connectionString) : state_(std::make_unique<State>()) {
    if (driverOf(connectionString) == DbDriver::Sqlite) {
        state_->path = lockFileOf(connectionString);
        state_->fd = ::open(state_->path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (state_->fd < 0) lockFileFailure("open", state_->path, errno);
    } else {
        state_->session = openSession(connectionString);
    }
}

LockSession::~LockSession() {
    // The server drops a closed session's locks only once it has seen the close: given back
    // here, they are free when the holder is gone.
    if (state_->session && !state_->held.empty())
        runGuarded([&] { state_->session->query("SELECT pg_advisory_unlock_all()", {}); },
                   [](const ErrorState&) {});  // a session already gone took its locks with it
}

bool LockSession::tryLock(const std::string& name) {
    std::lock_guard guard(state_->mutex);
    // The held set answers a repeat claim, because relocking a byte on the same description, or
    // taking an advisory lock again in the same session, would succeed.
    if (state_->held.count(name)) return false;
    bool locked = false;
    if (state_->fd >= 0) {
        locked = setByteLock(state_->fd, F_WRLCK, lockByteOf(name), state_->path);
    } else {
        Recordset got = state_->session->query("SELECT pg_try_advisory_lock(?) AS LOCKED",
                                               {Variant(advisoryKeyOf(name))});
        locked = got.field("LOCKED").toBool();
    }
    if (locked) state_->held.insert(name);
    return locked;
}

void LockSession::unlock(const std::string& name) {
    std::lock_guard guard(state_->mutex);
    // Only names this session took reach the backend. The name leaves held before the backend
    // call, so it is gone from held even when that call throws.
    if (!state_->held.erase(name)) return;
    if (state_->fd >= 0) {
        setByteLock(state_->fd, F_UNLCK, lockByteOf(name), state_->path);
    } else {
        state_->session->query("SELECT pg_advisory_unlock(?) AS UNLOCKED", {Variant(advisoryKeyOf(name))});
    }
}

}  // namespace qel
