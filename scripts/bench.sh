#!/usr/bin/env bash
# Builds qelorder and the benchmarks in a Release build of their own (build/bench) and times each
# phase as operators run it (the `qelorder` binary on a fresh copy of a prepared home) against
# bare programs on libsqlite3 / libpq with the same durability; ours and bare alternate and must
# end the same (rows, files), or the phase fails. Prints the disk's fsync latency, one table of
# every measurement (ours, bare, ratio, target) and the table of target rows.
#
#   scripts/bench.sh                 the full run (the sizes of the closing note; ~35 min on 2 cores)
#   scripts/bench.sh --quick         small sizes, 1 round each (a few minutes; for trying)
#   scripts/bench.sh --phases LIST   only these phases (comma-separated): export, memory, confirm,
#                                    requisition, backend (allocation and status pass), pay,
#                                    billing, cycle, serve, parallel
#   scripts/bench.sh --rounds N      rounds per measurement (default 3 full, 1 quick; the whole
#                                    cycle and the 1,000,000-order memory row always 1 in full mode)
#   QEL_TEST_PG                      the PostgreSQL server for the PostgreSQL rows; without it a
#                                    private server is started (and stopped) here
#
# Sizes (full / quick): export 10,000 and 100,000 orders on SQLite, 10,000 on PostgreSQL
# (1,000 / 1,000); export peak RSS also at 1,000,000 orders, one round (100,000 quick);
# confirmation 100,000 pairs (5,000); requisition intake 5,000 requisitions in one document
# (1,000); allocation and status pass 15,000 lines (2,000); pay --ready 5,000 orders (500);
# billing fulfilment 100,000 (5,000); the whole cycle 100,000 card orders (2,000); serve 500
# posts per client (100); bench/parallel_passes 10,000 orders (15,000 lines) with --jobs 16,
# gateway 200 ms, ERP 50 ms, and 4 workers on 1,000 orders (1,000 orders quick).
#
# The whole cycle (bench/cycle_bench) times what operators run to take submitted card orders to
# fulfilment: `cycle` (export), `cycle` (confirmation import, allocation), `pay --ready`, `cycle`
# (status pass, fulfilment); the simulated ERP's run after the export is not timed. Its bare is
# the sum of the phase benchmarks' bare work (export, confirm, allocation, payment, status pass,
# fulfilment) on the same shop, run in turn with the same simulator run between (the simulator
# runs once per export it is given: the other side's identical export gets its answer copied).
#
# A phase whose bare work does not end like ours exits non-zero; the run goes on with the next
# phase and says so at the end. Other programs (bench/parallel_*) run when present; a line they
# print as "TARGET|row|measured|target|verdict" joins the table of target rows.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
quick=0
phases="export,memory,confirm,requisition,backend,pay,billing,cycle,serve,parallel"
rounds=""
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --phases) phases="$2"; shift ;;
    --rounds) rounds="$2"; shift ;;
    -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) echo "scripts/bench.sh: unknown option '$1' (see --help)" >&2; exit 2 ;;
  esac
  shift
done
wants() { case ",$phases," in *",$1,"*) return 0 ;; *) return 1 ;; esac; }

started=$(date +%s)
build=build/bench
echo "building Release in $build ..."
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_TESTS=OFF -DQEL_SANITIZE=OFF >/dev/null || exit 1
targets=(qelorder qelorder-sim fsync_bench export_bench confirm_bench requisition_bench backend_bench payment_bench
         fulfill_billing_bench cycle_bench serve_bench serve_stall_bench)
for source in bench/parallel_*.cpp; do [ -e "$source" ] && targets+=("$(basename "$source" .cpp)"); done
cmake --build "$build" -j2 --target "${targets[@]}" >/dev/null || { echo "the Release build failed" >&2; exit 1; }
export QEL_BENCH_QELORDER="$root/$build/qelorder"

if [ -z "${QEL_TEST_PG:-}" ]; then
  pgfile=$(mktemp)
  if QEL_TEST_PG=$(bash scripts/start-test-postgres.sh "$pgfile"); then
    export QEL_TEST_PG
    trap 'bash "$root/scripts/stop-test-postgres.sh" "$(cat "$pgfile")" >/dev/null 2>&1 || true; rm -f "$pgfile"' EXIT
  else
    echo "# no PostgreSQL server could be started: the PostgreSQL rows are left out"
    unset QEL_TEST_PG
  fi
fi

if [ $quick -eq 1 ]; then
  export QEL_BENCH_REPEAT=${rounds:-1}
  export_args=(1000 1000 1000 100000); confirm_args=(5000); requisition_args=(1000); backend_args=(2000)
  payment_args=(500); billing_args=(5000); cycle_args=(2000); cycle_rounds=$QEL_BENCH_REPEAT
  serve_args=(100 50); parallel_args=(1000 16 200 50 4 200)
else
  export QEL_BENCH_REPEAT=${rounds:-3}
  export_args=(10000,100000 10000 10000 1000000); confirm_args=(100000); requisition_args=(5000)
  backend_args=(15000); payment_args=(5000); billing_args=(100000); cycle_args=(100000); cycle_rounds=${rounds:-1}
  serve_args=(500 50); parallel_args=(10000 16 200 50 4 1000)
fi
wants memory || export_args[3]=""
wants export || { export_args[0]=""; export_args[1]=""; export_args[2]=""; }

results=$(mktemp)
failed=()
run() {  # run NAME COMMAND...: the phase's output into the results; a failure is remembered
  local name=$1; shift
  echo "== $name"
  "$@" 2>&1 | tee -a "$results"
  [ "${PIPESTATUS[0]}" -eq 0 ] || failed+=("$name")
}

# phase NAME PROGRAM ARGS...: the benchmark program of the phase, when the phase is wanted.
phase() {
  local name=$1 program=$2; shift 2
  wants "$name" || return 0
  run "$name" "$build/$program" "$@"
}

echo "machine: $(nproc) cores, load at start:$(uptime | sed 's/.*load average://')"
"$build/fsync_bench" "${TMPDIR:-/tmp}" 200 | tee -a "$results"
if wants export || wants memory; then run export "$build/export_bench" "${export_args[@]}"; fi
phase confirm confirm_bench "${confirm_args[@]}"
phase requisition requisition_bench "${requisition_args[@]}"
phase backend backend_bench "${backend_args[@]}"
phase pay payment_bench "${payment_args[@]}"
phase billing fulfill_billing_bench "${billing_args[@]}"
QEL_BENCH_REPEAT=$cycle_rounds phase cycle cycle_bench "${cycle_args[@]}"
phase serve serve_bench "$QEL_BENCH_QELORDER" "${serve_args[@]}"
phase serve serve_stall_bench "$QEL_BENCH_QELORDER" "$root/$build/qelorder-sim"
for program in "$build"/parallel_*; do
  [ -x "$program" ] && phase parallel "$(basename "$program")" "${parallel_args[@]}"
done
echo "load at end:$(uptime | sed 's/.*load average://')"
echo

fsync=$(grep '^FSYNC|' "$results" | tail -1 | awk -F'|' '{printf "%.2f ms median, %.2f ms mean, %.2f ms max over %d fdatasyncs", $2, $3, $4, $5}')
echo "disk fsync latency (${TMPDIR:-/tmp}): ${fsync:-not measured}"
echo

# Every measurement: ours and bare (seconds, or MB in the peak RSS rows), ratio, target.
grep '^RESULT|' "$results" | awk -F'|' '
  {
    key = $2 "|" $3 "|" $4
    if (!(key in ours)) order[++count] = key
    ours[key] = $5; bare[key] = $6; target[key] = $8
  }
  END {
    printf "%-40s %-10s %8s %9s %9s %4s %7s %7s %s\n", "work", "database", "N", "ours", "bare", "unit", "ratio", "target", ""
    for (i = 1; i <= count; i++) {
      key = order[i]; split(key, k, "|")
      o = ours[key] + 0; b = bare[key] + 0; r = b > 0 ? o / b : 0
      unit = k[1] ~ /RSS/ ? "MB" : "s"
      mark = ""
      if (target[key] ~ /^<=/) mark = (r <= substr(target[key], 3) + 0) ? "✓ met" : "✗ over"
      printf "%-40s %-10s %8d %9.3f %9.3f %4s %7.2f %7s %s\n", k[1], k[2], k[3], o, b, unit, r, target[key], mark
    }
  }'
echo

# The target rows: each with its measured figure, or why it has none in this run.
serve_line=$(grep '^keep-alive clients:' "$results" | tail -1)
{
  grep '^RESULT|' "$results"
  if [ -n "$serve_line" ]; then
    rate=$(sed -E 's/.* ([0-9.]+) requisitions\/s.*/\1/' <<<"$serve_line")
    p99=$(sed -E 's/.*p99 ([0-9.]+) ms.*/\1/' <<<"$serve_line")
    echo "SERVE|$rate|$p99"
  fi
} | awk -F'|' -v fsync="$fsync" '
  function row(name, figure, target, verdict) { printf "%-58s %-22s %-10s %s\n", name, figure, target, verdict }
  function ratioRow(name, work, db, n, limit,    key, r) {
    key = work "|" db "|" n
    if (!(key in ratio)) { row(name, "not measured", "<= " limit, "(not in this run)"); return }
    r = ratio[key]
    row(name, sprintf("%.2f (%.3f / %.3f)", r, ours[key], bare[key]), "<= " limit, r <= limit ? "✓ met" : "✗ over")
  }
  # One row per size measured of a work on a database, or one "not measured" row.
  function ratioRows(label, work, db, unit, limit,    n, s, i) {
    n = split(sizes[work "|" db], s, " ")
    for (i = 1; i <= n; i++) ratioRow(label ", " db ", " s[i] unit, work, db, s[i], limit)
    if (n == 0) ratioRow(label ", " db, work, db, 0, limit)
  }
  $1 == "RESULT" { key = $2 "|" $3 "|" $4; if (!(key in ratio)) order[++count] = key; ours[key] = $5; bare[key] = $6; ratio[key] = $6 > 0 ? $5 / $6 : 0
                   target[key] = $8
                   sizes[$2 "|" $3] = sizes[$2 "|" $3] " " $4 }
  $1 == "SERVE" { rate = $2; p99 = $3; served = 1 }
  END {
    printf "%-58s %-22s %-10s %s\n", "target row", "measured", "target", ""
    ratioRows("EDI export", "EDI export", "SQLite", " orders", 1.5)
    ratioRows("EDI export", "EDI export", "PostgreSQL", " orders", 1.5)
    ratioRows("export peak RSS", "EDI export peak RSS MB", "SQLite", " orders", 2)
    ratioRows("confirmation import", "confirmation import", "SQLite", " pairs", 1.5)
    ratioRows("requisition file intake", "requisition file intake", "SQLite", " requisitions", 1.5)
    ratioRows("allocation", "allocation", "SQLite", " lines", 1.5)
    ratioRows("status pass", "status pass", "SQLite", " lines", 1.5)
    ratioRows("pay --ready", "payment run", "SQLite", " orders", 1.5)
    ratioRows("whole cycle vs sum of bare phases", "whole cycle vs sum of bare phases", "SQLite", " orders", 1.5)
    if (served) {
      row("serve, 8 keep-alive clients: requisitions/s", rate, ">= 1500", rate >= 1500 ? "✓ met" : "✗ under")
      row("serve, 8 keep-alive clients: p99 ms", p99, "< 20", p99 < 20 ? "✓ met" : "✗ over")
    } else {
      row("serve, 8 keep-alive clients: requisitions/s", "not measured", ">= 1500", "(not in this run)")
      row("serve, 8 keep-alive clients: p99 ms", "not measured", "< 20", "(not in this run)")
    }
    # The rows of bench/parallel_passes, each with its own target.
    jobs = 0; workers = 0
    for (i = 1; i <= count; i++) {
      key = order[i]; split(key, k, "|")
      if (k[1] ~ /--jobs|workers|allocation \+ payment/ && target[key] ~ /^<=/) {
        if (k[1] ~ /workers/) workers++; else jobs++
        limit = substr(target[key], 3) + 0
        row(k[1] ", " k[2] ", " k[3], sprintf("%.2f (%.3f / %.3f)", ratio[key], ours[key], bare[key]), target[key],
            ratio[key] <= limit ? "✓ met" : "✗ over")
      }
    }
    if (jobs == 0)
      row("allocation + payment --jobs 16, gateway 200 ms, ERP 50 ms", "not measured", "<=1.25", "(not in this run)")
    if (workers == 0)
      row("4 workers on one PostgreSQL vs one (3x faster)", "not measured", "<=1", "(not in this run)")
    print "fsync latency of this run: " (fsync == "" ? "not measured" : fsync)
  }'
grep -h '^TARGET|' "$results" | awk -F'|' '{ printf "%-58s %-22s %-10s %s\n", $2, $3, $4, $5 }'

elapsed=$(( $(date +%s) - started ))
echo
echo "run took $((elapsed / 60)) min $((elapsed % 60)) s ($([ $quick -eq 1 ] && echo quick || echo full) mode, phases $phases, ${QEL_BENCH_REPEAT} round(s))"
rm -f "$results"
if [ ${#failed[@]} -gt 0 ]; then
  echo "phases that failed (their figures are missing or ours and bare ended differently): ${failed[*]}" >&2
  exit 1
fi
