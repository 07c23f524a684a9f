#!/usr/bin/env bash
# Starts a private PostgreSQL server for the tests on a free loopback port, with trust
# authentication, and prints its URI (postgresql://postgres@127.0.0.1:PORT/postgres).
# Stop it with scripts/stop-test-postgres.sh DIR; DIR is written to "$1" when given.
set -euo pipefail
bindir=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
dir=$(mktemp -d /tmp/qel-pg.XXXXXX)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
run() { if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }
[ "$(id -u)" -eq 0 ] && chown postgres "$dir"
run "$bindir/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --no-locale >/dev/null
run "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w \
  -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=200" \
  start >/dev/null
[ $# -ge 1 ] && echo "$dir" > "$1"
echo "postgresql://postgres@127.0.0.1:$port/postgres"
