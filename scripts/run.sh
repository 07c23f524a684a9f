#!/usr/bin/env bash
# Installs what is needed, builds qelorder, creates the embedded SQLite shop under ./qel-home
# with sample data (when it is not there yet) and runs the main job: the whole life of the
# sample orders through the processing cycle, the simulated backend ERP, the card payment run,
# a buying organisation's requisition and its acknowledgement.
#
# Two orders stop on the way on purpose, and no other: W3002's card is refused at capture
# (order 8), and the simulated ERP never allocates W4004's bolts (it stays at 4). Commands whose
# work logged such a refusal exit 1; the script goes on after them and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/install-deps.sh
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_TESTS=OFF >/dev/null
cmake --build build/release --target qelorder qelorder-sim
q="build/release/qelorder --home ./qel-home"
# The outside systems of the sample (backend ERP, card gateway, buyer) are played by the simulator
# program, on the loopback ports the sample shop names (init --sample: gateway 18081, ERP 18082).
sim="build/release/qelorder-sim --home ./qel-home"
step() { echo; echo "== $*"; }
expected() { echo "   (exit $1: $2)"; }

$q init --sample
$sim backend erp --product BOLT-400 --allocate never
$q token allow --partner 3 http://127.0.0.1:18080/cobalt/   # where the shop may acknowledge to (init --sample wrote it already; a loopback entry names the address)

pids=()
trap 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done' EXIT
step "the backend ERP (18082) and the card gateway (18081), played by qelorder-sim"
$sim backend serve --listen 127.0.0.1:18082 & pids+=($!)
$sim gateway --port 18081 & pids+=($!)

step "a buying organisation (the buyer simulator on 18080) and the requisition endpoint (8088)"
$sim buyer --port 18080 & pids+=($!)
$q serve --port 8088 & pids+=($!)
for port in 18082 18081 18080 8088; do
  for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.1; done
done
$sim buyer --post http://127.0.0.1:8088/requisitions --requisition-id "REQ-$(date +%s)"

step "processing cycle: export (orders 0 -> 1)"
$q cycle
$q status

step "simulated backend: takes the export file, creates sales orders, writes the confirmations"
$sim backend --once

step "processing cycle: confirmation import (1 -> 4 card, 2 requisition, 6 other), acknowledgement (2 -> 3), allocation (lines 0 -> 1)"
$q cycle || expected $? "W4004's bolts cannot be allocated"
$q status

step "card payments: the allocated lines are captured (lines 1 -> 2)"
$q pay --ready || expected $? "W3002's card is refused: order 8"
$q payments W3001

step "backend status pass: the billing step of the captured lines (lines 2 -> 3)"
$q backend-status

step "processing cycle: fulfilment (orders 4 -> 5)"
$q cycle || expected $? "W4004 is still not allocated"
$q status

step "what the buyer simulator received"
ls qel-home/buyer-sim
step "last log entries"
$q log --tail 8
