#include "platform/db/db_pool.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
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

// The session shared on this thread (SharedSessionScope), and how deep its savepoints go.
struct SharedOnThread {
    const std::string* connectionString = nullptr;
    DbSession* session = nullptr;
    int savepoints = 0;
};
thread_local SharedOnThread shared;

// A borrowed view of the shared session: its transactions are savepoints.
class SharedSessionView : public DbSession {
public:
    explicit SharedSessionView(DbSession& session) : session_(session) {}
    ~SharedSessionView() override {
        // A view given up inside its transaction leaves nothing of it behind.
        if (!savepoint_.empty()) {
            try {
                rollback();
            } catch (...) {
            }
        }
    }
    Recordset query(std::string_view sql, const std::vector<Variant>& params) override {
        return session_.query(sql, params);
    }
    int64_t execute(std::string_view sql, const std::vector<Variant>& params) override {
        return session_.execute(sql, params);
    }
    std::unique_ptr<DbStatement> prepare(std::string_view sql) override { return session_.prepare(sql); }
    void executeScript(std::string_view sql) override { session_.executeScript(sql); }
    void begin() override {
        savepoint_ = "qel_unit_" + std::to_string(++shared.savepoints);
        session_.execute("SAVEPOINT " + savepoint_, {});
    }
    void commit() override {
        const std::string name = std::move(savepoint_);
        savepoint_.clear();
        session_.execute("RELEASE SAVEPOINT " + name, {});
    }
    void rollback() override {
        const std::string name = std::move(savepoint_);
        savepoint_.clear();
        session_.execute("ROLLBACK TO SAVEPOINT " + name, {});
        session_.execute("RELEASE SAVEPOINT " + name, {});
    }
    bool healthy() const override { return session_.healthy(); }
    std::string_view dialect() const override { return session_.dialect(); }

private:
    DbSession& session_;
    std::string savepoint_;
};

}  // namespace

SharedSessionScope::SharedSessionScope(const std::string& connectionString, DbSession& session) {
    shared = {&connectionString, &session, 0};
}

SharedSessionScope::~SharedSessionScope() {
    shared = {};
}

void inOneTransaction(const std::string& connectionString, const std::function<void(DbSession&)>& work) {
    std::unique_ptr<DbSession> session = DbPool::instance().borrow(connectionString);
    bool committed = false;
    try {
        session->begin();
        {
            const SharedSessionScope sharing(connectionString, *session);
            work(*session);
        }
        session->commit();
        committed = true;
    } catch (...) {
        if (!committed) {
            try {
                session->rollback();
            } catch (...) {
            }
        }
        DbPool::instance().giveBack(connectionString, std::move(session));
        throw;
    }
    DbPool::instance().giveBack(connectionString, std::move(session));
}

DbPool& DbPool::instance() {
    static DbPool pool;
    return pool;
}

std::unique_ptr<DbSession> DbPool::borrow(const std::string& connectionString) {
    if (shared.session != nullptr && *shared.connectionString == connectionString)
        return std::make_unique<SharedSessionView>(*shared.session);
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
    if (!session || !session->healthy() || dynamic_cast<SharedSessionView*>(session.get()) != nullptr) return;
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
