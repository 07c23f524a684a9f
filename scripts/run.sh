#!/usr/bin/env bash
# Installs what is needed, builds qelorder, creates the embedded SQLite shop under ./qel-home
# with sample data (when it is not there yet) and runs the main job: a processing cycle that
# exports the submitted orders, the simulated backend that confirms them, and the next cycle
# that imports the confirmations.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_TESTS=OFF >/dev/null
cmake --build build/release --target qelorder
q="build/release/qelorder --home ./qel-home"
$q init --sample
echo "== processing cycle: export"
$q cycle
echo "== simulated backend: takes the export file, writes the confirmation file"
$q backend-sim --once
echo "== processing cycle: confirmation import"
$q cycle
echo "== card payments: the allocated card orders are charged (W3002 shows a refusal, so exit 1 is expected)"
$q pay --ready || true
$q payments W3001
echo "== orders"
$q status
echo "== last log entries"
$q log --tail 8
