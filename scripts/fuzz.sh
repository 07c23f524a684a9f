#!/usr/bin/env bash
# Builds one fuzz target with clang's libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# (in build/fuzz) and runs it for the given number of seconds on its seed corpus.
#
#   scripts/fuzz.sh TARGET SECONDS     e.g. scripts/fuzz.sh edi_confirmation 600
#   scripts/fuzz.sh --list             the targets (fuzz/<target>_fuzz.cpp)
#
# Inputs the run finds interesting are kept in build/fuzz/corpus/TARGET (the seeds in
# fuzz/corpus/TARGET stay as they are); an input that crashes, hangs or runs out of memory is
# written to build/fuzz/findings/TARGET/ and the script exits 1.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ "${1:-}" = "--list" ]; then
  for f in fuzz/*_fuzz.cpp; do basename "$f" _fuzz.cpp; done
  exit 0
fi
if [ $# -ne 2 ] || [ ! -f "fuzz/$1_fuzz.cpp" ] || ! [[ $2 =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/fuzz.sh TARGET SECONDS   (targets: $(bash "$0" --list | tr '\n' ' '))" >&2
  exit 2
fi
target=$1
seconds=$2

cxx=$(command -v clang++-14 || command -v clang++ || true)
if [ -z "$cxx" ]; then
  echo "clang++ not found: run scripts/install-deps.sh" >&2
  exit 1
fi
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=true
if [ ! -f build/fuzz/build.ninja ]; then
  cmake -S . -B build/fuzz -G Ninja -DQEL_FUZZ=ON -DQEL_TESTS=OFF -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build/fuzz -j2 --target "${target}_fuzz" >/dev/null

corpus=build/fuzz/corpus/$target
findings=build/fuzz/findings/$target
mkdir -p "$corpus" "$findings"
out=build/fuzz/$target.out
# A leak is a finding here, whatever the caller's tests allow.
export ASAN_OPTIONS=detect_leaks=1
set +e
"build/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "fuzz/corpus/$target" >"$out" 2>&1
rc=$?
set -e
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out" | tail -1)
speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$out" | tail -1)
echo "$target: ${seconds} s, ${runs:-?} runs, ${speed:-?} exec/s, findings: $([ $rc -eq 0 ] && echo 0 || echo "see $out")"
if [ $rc -ne 0 ]; then
  grep -E 'ERROR|SUMMARY|Test unit written to|runtime error' "$out" | head -20 >&2
  exit 1
fi
