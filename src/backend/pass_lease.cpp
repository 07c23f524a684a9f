/*
 * Lets only one pass of a given name run at a time against one shop database. On PostgreSQL it
 * holds a session advisory lock on the lease's own connection. On SQLite it holds an exclusive,
 * non-blocking flock on a lease file beside the database. acquire first drops any lease already
 * held, release undoes whichever of the two is set, and the destructor releases while ignoring any
 * failure.
 */
#include "backend/pass_lease.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/connection_string.h"
#include "platform/failure.h"

namespace qel {

namespace {

// A stable lock key per pass name: "QELP" in the high half, a hash of the name in the low half.
int64_t lockKey(const std::string& pass) {
    // Each byte is XORed in and then multiplied, with uint32_t wrapping modulo 2^32. The same name
    // therefore gives the same key in every process, which a lock shared across processes and
    // hosts needs.
    uint32_t hash = 2166136261u;
    for (unsigned char c : pass) hash = (hash ^ c) * 16777619u;
    return (int64_t{0x5145'4C50} << 32) | hash;
}

}  // namespace

PassLease::~PassLease() {
    runGuarded([&] { release(); }, [](const ErrorState&) {});  // the session's end frees the lock anyway
}

bool PassLease::acquire(const std::string& connectionString, const std::string& pass) {
    release();
    if (driverOf(connectionString) == DbDriver::Postgres) {
        key_ = lockKey(pass);
        lockSession_.open(connectionString);
        // pg_try_advisory_lock answers at once instead of waiting; on false the session is closed,
        // so a refused lease keeps no idle connection.
        held_ = lockSession_.query("SELECT pg_try_advisory_lock(?) AS GOT", {Variant(key_)})
                    .field("GOT")
                    .toBool();
        if (!held_) lockSession_.close();
        return held_;
    }
    const std::string path = sqlitePathOf(connectionString) + "." + pass + ".lease";
    // O_CREAT lets the first pass create the file; release only closes the descriptor and leaves
    // the file in place.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0)
        raiseFailure(errnum::PathFileAccess,
                     "Cannot open the lease file " + path + ": " + std::strerror(errno));
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        // errno is saved before close(), which may overwrite it.
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        // EWOULDBLOCK only means another pass holds the lock, so it is reported as false rather
        // than raised.
        if (error == EWOULDBLOCK) return false;
        raiseFailure(errnum::PathFileAccess,
                     "Cannot lock the lease file " + path + ": " + std::strerror(error));
    }
    held_ = true;
    return true;
}

void PassLease::release() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (lockSession_.isOpen()) {
        // held_ is cleared before the unlock query, so an unlock that raises still leaves held()
        // false.
        const bool wasHeld = held_;
        held_ = false;
        if (wasHeld) lockSession_.query("SELECT pg_advisory_unlock(?) AS DONE", {Variant(key_)});
        lockSession_.close();
    }
    held_ = false;
}

}  // namespace qel
