/*
 * Gives a payment run sole hold of one order without waiting. On a "sqlite:" connection string the
 * constructor locks one byte of a lock file beside the database; on any other it takes a
 * PostgreSQL advisory lock on a connection it opens for itself. taken() reports the outcome. The
 * destructor gives the hold back, by closing the file or by unlocking on that same session.
 */
#include "payment/payment_lease.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "platform/failure.h"

namespace qel {

namespace {

// The advisory key has two parts, a fixed namespace text and the order id, each hashed by
// hashtext. The try form returns false at once when another session holds the key.
constexpr const char* kTakeSql =
    "SELECT pg_try_advisory_lock(hashtext('qelorder.payment'), hashtext(?)) AS TAKEN";
constexpr const char* kReleaseSql =
    "SELECT pg_advisory_unlock(hashtext('qelorder.payment'), hashtext(?)) AS FREED";

// FNV-1a: the same byte for the same order id in every process.
off_t lockByteOf(const std::string& orderId) {
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : orderId) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    // Keeping the low 40 bits gives a byte offset below 2^40. That is far past the file's end,
    // which a record lock may still cover.
    return static_cast<off_t>(hash & ((1ull << 40) - 1));
}

struct flock byteLock(short type, off_t start) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = 1;
    // F_OFD_SETLK and the other open-file-description commands require l_pid to be 0.
    lock.l_pid = 0;
    return lock;
}

}  // namespace

OrderPaymentLease::OrderPaymentLease(const std::string& connectionString, const std::string& orderId)
    : orderId_(orderId) {
    // For example "sqlite:/data/shop.db" loses its 7-character prefix, and the lock goes on
    // "/data/shop.db.payment-lock".
    if (connectionString.rfind("sqlite:", 0) == 0) {
        const std::string path = connectionString.substr(7) + ".payment-lock";
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0)
            raiseFailure(errnum::PathFileAccess,
                         "Cannot open the payment lock " + path + ": " + std::strerror(errno),
                         "CCPayment.Run");
        struct flock lock = byteLock(F_WRLCK, lockByteOf(orderId));
        // EAGAIN or EACCES means another open description holds the byte, even one in this same
        // process. In that case taken_ stays false and nothing is raised.
        if (::fcntl(fd_, F_OFD_SETLK, &lock) == 0) {
            taken_ = true;
        } else if (errno != EAGAIN && errno != EACCES) {
            raiseFailure(errnum::PathFileAccess,
                         "Cannot lock the payment lock " + path + ": " + std::strerror(errno),
                         "CCPayment.Run");
        }
        return;
    }
    pgConnection_ = std::make_unique<Connection>();
    pgConnection_->open(connectionString);
    Recordset rows = pgConnection_->query(kTakeSql, {orderId});
    taken_ = !rows.isEmpty() && rows.field("TAKEN").toBool();
}

OrderPaymentLease::~OrderPaymentLease() {
    if (fd_ >= 0) ::close(fd_);  // closing the description drops its lock
    if (pgConnection_ && taken_) {
        // An unlock fails only with a broken session, which is not pooled again: the server drops
        // the lock with it.
        runGuarded([&] { pgConnection_->query(kReleaseSql, {orderId_}); },
                   [&](const ErrorState&) { pgConnection_.reset(); });
    }
}

}  // namespace qel
