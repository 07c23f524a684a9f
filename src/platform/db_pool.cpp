#include "platform/db_pool.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

namespace qel {
namespace {

// More idle sessions than this per connection string are closed rather than kept: a burst of
// parallel work must not leave the database with connections nobody uses.
constexpr size_t kMaxIdlePerString = 16;

struct PoolState {
    std::mutex mutex;
    std::map<std::string, std::vector<std::unique_ptr<DbSession>>> idle;
};

// Never destroyed: a Connection destroyed late in the program's exit may still give its session
// back. The idle sessions are closed at exit by clear().
PoolState& state() {
    static PoolState* pool = [] {
        auto* created = new PoolState;
        std::atexit([] { DbPool::instance().clear(); });
        return created;
    }();
    return *pool;
}

}  // namespace

DbPool& DbPool::instance() {
    static DbPool pool;
    return pool;
}

std::unique_ptr<DbSession> DbPool::borrow(const std::string& connectionString) {
    PoolState& pool = state();
    while (true) {
        std::unique_ptr<DbSession> session;
        {
            std::lock_guard lock(pool.mutex);
            auto found = pool.idle.find(connectionString);
            if (found == pool.idle.end() || found->second.empty()) break;
            // The most recently returned session first: it is the one most likely still warm.
            session = std::move(found->second.back());
            found->second.pop_back();
        }
        if (session->healthy()) return session;
        // A session the server has meanwhile ended is closed here, outside the lock.
    }
    return openSession(connectionString);
}

void DbPool::giveBack(const std::string& connectionString, std::unique_ptr<DbSession> session) {
    if (!session || !session->healthy()) return;
    std::unique_ptr<DbSession> surplus;  // closed after the lock is released
    PoolState& pool = state();
    std::lock_guard lock(pool.mutex);
    auto& sessions = pool.idle[connectionString];
    if (sessions.size() < kMaxIdlePerString) {
        sessions.push_back(std::move(session));
    } else {
        surplus = std::move(session);
    }
}

void DbPool::clear() {
    std::map<std::string, std::vector<std::unique_ptr<DbSession>>> closing;
    {
        PoolState& pool = state();
        std::lock_guard lock(pool.mutex);
        closing.swap(pool.idle);
    }
}

}  // namespace qel
