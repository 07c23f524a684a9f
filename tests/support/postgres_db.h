// Throw-away PostgreSQL databases for tests, on the server named by QEL_TEST_PG
// (scripts/start-test-postgres.sh prints its URI).
//
// Rules:
// - Each call of createFreshPgDatabase makes a new, empty database with a name unique across
//   processes and returns its URI; callers drop it with dropPgDatabase when done.
// - dropPgDatabase empties the session pool first and forces out sessions still connected, so
//   a test that left a connection open cannot keep its database alive.
#pragma once

#include <string>

namespace qel::test {

// The URI of a new empty database; its name goes to *nameOut when given. Fails (DatabaseError)
// when QEL_TEST_PG is not set or the server refuses.
std::string createFreshPgDatabase(std::string* nameOut);

void dropPgDatabase(const std::string& name);

}  // namespace qel::test
