#!/usr/bin/env bash
# The crash and concurrency harness (tests/crash/): on a generated shop it kills `qelorder export`,
# `confirm` and `cycle` at random moments (kill -9) and runs them again, runs two and three
# cycles at once (with --wait and without), and kills the FTP server in the middle of an upload;
# after every round it checks each order's status against the export files. It also exports onto a
# small full tmpfs (mounted by the harness: root only, skipped with a message otherwise) and kills
# the export right after the FTP server renamed its upload. It prints the counts
# of kills, concurrent groups, cut uploads, lost and doubled orders, and exits 1 when an order
# was lost or doubled or a confirmation not applied. Then the payment rounds, on a shop of their
# own: `pay --ready` killed at random moments and right after the gateway accepted a capture, and
# a gateway that accepts and answers late or with garbage; after each recovery run the gateway
# simulator's ledger is compared with the database (orders charged twice, captures accepted but
# unrecorded), exit 1 on any.
#
#   scripts/crash.sh            the short version (2,000 orders, 10 kills, 3 groups, 1 cut upload)
#   scripts/crash.sh --full     20,000 orders, 100 kills, 20 groups, 20 cut uploads, 20 full-disk
#                               exports, 20 kills after the remote rename; payments: 100 kills of
#                               pay --ready (25 aimed), 20 late, 20 unreadable replies
#   scripts/crash.sh --payments the payment rounds alone (short, or the long ones with --full)
#   scripts/crash.sh --postgres the same on a database of its own on QEL_TEST_PG's server
#   scripts/crash.sh --xml      the same with the XML export instead of EDI messages
#
# Further options: --orders N, --kills N, --pairs N, --cuts N, --full-disks N, --rename-kills N, --seed N (repeat a run), --keep
# (keep a copy of the shop, its log and the runs' output; a failing run always keeps one).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
cmake -S . -B build/test -G Ninja -DQEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build/test --target crash_harness qelorder
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
exec build/test/crash_harness "$@"
