// Throw-away PostgreSQL databases for tests, on the server named by QEL_TEST_PG
// (scripts/start-test-postgres.sh prints its URI).
//
// Rules:
// - Each call of createFreshPgDatabase makes a new, empty database with a name unique across
//   processes and returns its URI; callers drop it with dropPgDatabase when done.
// - dropPgDatabase empties the session pool first and forces out sessions still connected, so
//   a test that left a connection open cannot keep its database alive.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace qel::test {

// Why the PostgreSQL cases cannot run here ("" when QEL_TEST_PG names a server).
std::string postgresMissing();
// QEL_REQUIRE_PG is "1" (scripts/test.sh sets it): the PostgreSQL cases must run.
bool postgresRequired();

// Skips the calling test (a void function: SetUp or the body), with the reason, when the
// PostgreSQL cases cannot run; fails it instead when they are required, so that a run that must
// cover PostgreSQL cannot pass by skipping.
#define QEL_SKIP_WITHOUT_POSTGRES()                                                                          \
    if (const std::string qelPostgresMissing = ::qel::test::postgresMissing(); qelPostgresMissing.empty()) { \
    } else if (::qel::test::postgresRequired())                                                              \
        FAIL() << qelPostgresMissing << ", but QEL_REQUIRE_PG=1";                                            \
    else                                                                                                     \
        GTEST_SKIP() << qelPostgresMissing

// The URI of a new empty database; its name goes to *nameOut when given. Fails (DatabaseError)
// when QEL_TEST_PG is not set or the server refuses.
std::string createFreshPgDatabase(std::string* nameOut);

void dropPgDatabase(const std::string& name);

}  // namespace qel::test
