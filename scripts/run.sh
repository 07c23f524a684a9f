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
$q backend-sim erp --product BOLT-400 --allocate never   # W4004 stops at allocation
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
# The backend: the cycle above allocated the card order lines (0 -> 1) before they were charged;
# the billing step (2 -> 3) goes to the backend, and the next cycle fulfils the orders (4 -> 5).
# W4004 stays at allocation: the simulated ERP never allocates its bolts.
echo "== allocation pass (W4004's bolts are never allocated, so exit 1 is expected)"
$q allocate || true
echo "== backend status pass: the billing step of the charged lines"
$q backend-status || true
echo "== processing cycle: fulfilment"
$q cycle
$q status

# Requisitions: a buying organisation (the buyer simulator, on the port the sample shop's
# acknowledgement addresses name) posts a requisition to the shop's requisition endpoint; the
# order is exported, confirmed by the simulated backend and acknowledged back (status 3).
echo "== requisitions: buyer simulator on 18080, requisition endpoint on 8088"
$q buyer-sim --port 18080 & buyer=$!
$q serve --port 8088 & serve=$!
trap 'kill $buyer $serve 2>/dev/null || true' EXIT
for port in 18080 8088; do
  for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.1; done
done
$q buyer-sim --post http://127.0.0.1:8088/requisitions --requisition-id "REQ-$(date +%s)"
echo "== processing cycle: the requisition order is exported"
$q cycle
echo "== simulated backend confirms it"
$q backend-sim --once
echo "== processing cycle: confirmation import, acknowledgement to the buyer simulator"
$q cycle
$q status
echo "== what the buyer simulator received"
ls qel-home/buyer-sim
