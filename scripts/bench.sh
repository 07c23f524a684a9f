#!/usr/bin/env bash
# Builds the benchmarks in a release build and runs them all: the order export (EDI and XML, on
# SQLite and PostgreSQL), the confirmation import and billing fulfilment, each against the bare
# work in the same run. Prints one table of medians (ours and bare in seconds, or MB for the peak
# RSS rows) with each ratio, its target and PASS or over.
#
#   scripts/bench.sh            full sizes, QEL_BENCH_REPEAT runs per measurement (default 3;
#                               at least 5 for the export and billing fulfilment, at least 7 for
#                               the confirmation import)
#   scripts/bench.sh --quick    small sizes, 1 run each (a smoke run)
#
# PostgreSQL: the server of QEL_TEST_PG, or a private one started (and stopped) here.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
quick=0
[ "${1:-}" = "--quick" ] && quick=1

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target export_bench confirm_bench fulfill_billing_bench >/dev/null

if [ -z "${QEL_TEST_PG:-}" ]; then
  pgfile=$(mktemp)
  QEL_TEST_PG=$(bash scripts/start-test-postgres.sh "$pgfile")
  export QEL_TEST_PG
  trap 'rc=$?; bash "$root/scripts/stop-test-postgres.sh" "$(cat "$pgfile")" || true; rm -f "$pgfile"; exit $rc' EXIT
fi

if [ $quick -eq 1 ]; then
  export QEL_BENCH_REPEAT=1
  export_args=(1000,5000 1000 1000); confirm_args=(5000); billing_args=(5000)
  export_repeat=1; confirm_repeat=1; billing_repeat=1
else
  export QEL_BENCH_REPEAT=${QEL_BENCH_REPEAT:-3}
  export_args=(10000,100000 10000 10000); confirm_args=(100000); billing_args=(100000)
  # Runs of a second or less (the export of 10,000 orders, the confirmation import, billing
  # fulfilment) need more of them for a median that a busy moment of the machine does not move.
  export_repeat=$((QEL_BENCH_REPEAT > 5 ? QEL_BENCH_REPEAT : 5))
  confirm_repeat=$((QEL_BENCH_REPEAT > 7 ? QEL_BENCH_REPEAT : 7))
  billing_repeat=$((QEL_BENCH_REPEAT > 5 ? QEL_BENCH_REPEAT : 5))
fi

results=$(mktemp)
echo "machine: $(nproc) cores, load at start:$(uptime | sed 's/.*load average://')"
QEL_BENCH_REPEAT=$export_repeat "$build/export_bench" "${export_args[@]}" | tee -a "$results"
QEL_BENCH_REPEAT=$confirm_repeat "$build/confirm_bench" "${confirm_args[@]}" | tee -a "$results"
QEL_BENCH_REPEAT=$billing_repeat "$build/fulfill_billing_bench" "${billing_args[@]}" | tee -a "$results"
echo "load at end:$(uptime | sed 's/.*load average://')"
echo

# One row per (work, database, orders): ours and bare (seconds, or MB in the peak RSS rows), their
# ratio, the target and whether the ratio meets it (PASS) or not (over).
grep '^RESULT|' "$results" | awk -F'|' '
  {
    key = $2 "|" $3 "|" $4
    if (!(key in ours)) order[++count] = key
    ours[key] = $5; bare[key] = $6; target[key] = $8
  }
  END {
    printf "%-42s %-10s %7s %9s %9s %4s %7s %7s %s\n", "work", "database", "orders", "ours", "bare", "unit", "ratio", "target", ""
    over = 0
    for (i = 1; i <= count; i++) {
      key = order[i]; split(key, k, "|")
      o = ours[key] + 0; b = bare[key] + 0; r = b > 0 ? o / b : 0
      unit = k[1] ~ /RSS/ ? "MB" : "s"
      mark = ""
      if (target[key] ~ /^<=/) {
        limit = substr(target[key], 3) + 0
        if (r <= limit) mark = "PASS"; else { mark = "over"; over++ }
      }
      printf "%-42s %-10s %7d %9.3f %9.3f %4s %7.2f %7s %s\n", k[1], k[2], k[3], o, b, unit, r, target[key], mark
    }
    printf "\n%d of the rows with a target over it\n", over
  }'
rm -f "$results"
