#!/usr/bin/env bash
# Installs what is needed, builds with AddressSanitizer and UndefinedBehaviorSanitizer, starts a
# private PostgreSQL server and runs every test, then each fuzz target for a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/install-deps.sh
# A clean clone in another folder still finds its objects in the compiler cache.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
cmake -S . -B build/test -G Ninja -DQEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build/test
pgfile=$(mktemp)
export QEL_TEST_PG=$(bash scripts/start-test-postgres.sh "$pgfile")
# The PostgreSQL half of the suite must run here: a missing server fails the run, never skips it.
export QEL_REQUIRE_PG=1
# The tests' result is the script's result, whatever stopping the server says.
trap 'rc=$?; bash "$root/scripts/stop-test-postgres.sh" "$(cat "$pgfile")" || true; rm -f "$pgfile"; exit $rc' EXIT
export ASAN_OPTIONS=detect_leaks=0
(cd build/test && ctest --output-on-failure -j 2 "$@")
# The short crash and concurrency harness on both databases and on the XML export, each followed
# by the short payment rounds (scripts/crash.sh --full is the long one).
build/test/crash_harness
build/test/crash_harness --postgres
build/test/crash_harness --xml
# A few seconds of each fuzz target: a crash, hang or leak the seeds or a short run reach fails the run.
for target in $(bash scripts/fuzz.sh --list); do bash scripts/fuzz.sh "$target" 5; done
