#!/usr/bin/env bash
# Installs what is needed, builds qelorder, creates the embedded SQLite shop under ./qel-home
# with sample data (when it is not there yet) and runs one processing cycle.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_TESTS=OFF >/dev/null
cmake --build build/release --target qelorder
q=build/release/qelorder
$q --home ./qel-home init --sample
$q --home ./qel-home cycle
$q --home ./qel-home status
$q --home ./qel-home log --tail 20
