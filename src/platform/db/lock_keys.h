// The keys a named lock takes on a shop database: a PostgreSQL advisory key and a byte of the
// SQLite lock file "<shop.db>.locks". Every lock of the system (DatabaseLock, LockSession) keys
// its names here, so that the same name excludes itself whichever of them takes it.
#pragma once

#include <cstdint>
#include <string>

#include <sys/types.h>

namespace qel {

// "QELP" in the high half, the name's hash in the low half, so that pg_locks shows whose it is.
int64_t advisoryKeyOf(const std::string& name);
// One byte of the lock file per name, below 2^40 so that every file system takes the offset.
off_t lockByteOf(const std::string& name);
// "<shop.db>.locks" of an SQLite connection string.
std::string lockFileOf(const std::string& connectionString);

}  // namespace qel
