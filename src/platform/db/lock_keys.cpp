#include "platform/db/lock_keys.h"

#include "platform/db/connection_string.h"

namespace qel {
namespace {

// FNV-1a: the same value for the same name in every process.
uint64_t hashOf(const std::string& name) {
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : name) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

}  // namespace

int64_t advisoryKeyOf(const std::string& name) {
    return static_cast<int64_t>((uint64_t{0x5145'4C50} << 32) | (hashOf(name) & 0xffff'ffffu));
}

off_t lockByteOf(const std::string& name) {
    return static_cast<off_t>(hashOf(name) & ((1ull << 40) - 1));
}

std::string lockFileOf(const std::string& connectionString) {
    return sqlitePathOf(connectionString) + ".locks";
}

}  // namespace qel
