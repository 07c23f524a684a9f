#!/usr/bin/env bash
# The first case of every ctest run: says whether the PostgreSQL half of the suite runs, and why
# not. Without a server it is skipped (exit 77), or fails under QEL_REQUIRE_PG=1 (scripts/test.sh).
if [ -z "${QEL_TEST_PG:-}" ]; then
  reason="QEL_TEST_PG is not set"
elif command -v pg_isready >/dev/null && ! pg_isready -q -t 5 -d "$QEL_TEST_PG"; then
  reason="no PostgreSQL server answers at QEL_TEST_PG"
else
  echo "PostgreSQL cases run on the server of QEL_TEST_PG"
  exit 0
fi
echo "PostgreSQL cases skipped: $reason (scripts/start-test-postgres.sh starts a server and prints its URI)"
[ "${QEL_REQUIRE_PG:-}" = 1 ] && exit 1
exit 77
