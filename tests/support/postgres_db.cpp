/*
 * Creates and drops throw-away PostgreSQL databases over an admin connection to the server URI
 * read from QEL_TEST_PG. Each created name is built from the pid, a counter for the process and a
 * clock stamp. The URI handed back is the server's with only its database part replaced.
 */
#include "tests/support/postgres_db.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "platform/db/connection.h"
#include "platform/db/db_pool.h"
#include "platform/failure.h"

namespace qel::test {
namespace {

std::string serverUri() {
    const char* uri = std::getenv("QEL_TEST_PG");
    if (uri == nullptr || *uri == '\0') {
        throw DatabaseError(errnum::Unspecified, "QEL_TEST_PG is not set: no PostgreSQL server for tests", 0);
    }
    return uri;
}

// The server URI with its database replaced; the query part ("?sslmode=...") is kept.
std::string uriForDatabase(const std::string& server, const std::string& database) {
    const size_t authority = server.find("://") + 3;
    const size_t pathStart = server.find_first_of("/?", authority);
    const std::string base = server.substr(0, pathStart);
    std::string query;
    if (pathStart != std::string::npos) {
        const size_t queryStart = server.find('?', pathStart);
        if (queryStart != std::string::npos) query = server.substr(queryStart);
    }
    return base + "/" + database + query;
}

// Identifiers cannot be bound as parameters; the names are made here from digits and letters
// only, and checked again before they go into a statement.
bool isPlainName(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name) {
        // Lower-case letters, digits and underscores only, which is what createFreshPgDatabase
        // produces.
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

}  // namespace

std::string postgresMissing() {
    const char* uri = std::getenv("QEL_TEST_PG");
    if (uri != nullptr && *uri != '\0') return "";
    return "PostgreSQL cases skipped: QEL_TEST_PG is not set (scripts/start-test-postgres.sh prints a server "
           "URI)";
}

bool postgresRequired() {
    const char* required = std::getenv("QEL_REQUIRE_PG");
    return required != nullptr && std::string(required) == "1";
}

std::string createFreshPgDatabase(std::string* nameOut) {
    static std::atomic<unsigned> counter{0};
    const std::string server = serverUri();
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // The parts are all digits, so the name works as an unquoted identifier. The counter keeps
    // apart two calls in one process that land on the same stamp.
    const std::string name =
        fmt::format("qel_test_{}_{}_{}", static_cast<long>(getpid()), counter++, stamp % 1000000);
    Connection admin;
    admin.open(server);
    admin.execute("CREATE DATABASE " + name);
    if (nameOut != nullptr) *nameOut = name;
    return uriForDatabase(server, name);
}

void dropPgDatabase(const std::string& name) {
    if (!isPlainName(name)) {
        throw DatabaseError(errnum::InvalidCall, "Not a test database name: " + name, 0);
    }
    // Pooled sessions are let go first.
    DbPool::instance().clear();
    Connection admin;
    admin.open(serverUri());
    // IF EXISTS makes a second drop of the same name harmless.
    admin.execute("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
}

}  // namespace qel::test
