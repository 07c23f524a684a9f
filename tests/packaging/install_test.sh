#!/usr/bin/env bash
# What `cmake --install` puts on a machine, installed into a staging folder: the binary, the man
# page, the bash completion, the logrotate file, the system user and the systemd units, which
# systemd-analyze verifies (the test is skipped, exit 77, where it is not available).
# Usage: install_test.sh SOURCE_DIR BINARY_DIR
set -euo pipefail
source_dir=$1 binary_dir=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --build "$binary_dir" --target qel_docs >/dev/null
DESTDIR="$stage" cmake --install "$binary_dir" --prefix /usr/local >/dev/null
root=$stage/usr/local
for file in bin/qelorder share/man/man1/qelorder.1 share/bash-completion/completions/qelorder \
            lib/sysusers.d/qelorder.conf lib/systemd/system/qelorder-cycle.service \
            lib/systemd/system/qelorder-cycle.timer lib/systemd/system/qelorder-pay.service \
            lib/systemd/system/qelorder-pay.timer lib/systemd/system/qelorder-serve.service; do
  [[ -f $root/$file ]] || fail "$file not installed"
done
[[ -f $stage/etc/logrotate.d/qelorder ]] || fail "the logrotate file is not installed"
# The simulators stay in the build folder: the product ships none.
[[ ! -e $root/bin/qelorder-sim ]] || fail "the simulator program is installed"
units=$root/lib/systemd/system

# Each unit runs the installed binary as the system user on the one home, hardened.
for unit in "$units"/*.service; do
  for setting in "ExecStart=/usr/local/bin/qelorder " "User=qelorder" "Environment=QEL_HOME=/var/lib/qelorder" \
                 "StateDirectory=qelorder" "UMask=0077" "NoNewPrivileges=yes" "ProtectSystem=strict" \
                 "PrivateTmp=yes" "ProtectHome=yes"; do
    grep -q "^$setting" "$unit" || fail "$(basename "$unit") lacks $setting"
  done
done
# A skipped run (another one held the shop) is no failure of a scheduled unit.
for unit in qelorder-cycle.service qelorder-pay.service; do
  grep -q '^SuccessExitStatus=75$' "$units/$unit" || fail "$unit lacks SuccessExitStatus=75"
done
grep -q '^EnvironmentFile=-/etc/qelorder/serve.env$' "$units/qelorder-serve.service" || fail "serve has no token file"
grep -q '^u qelorder ' "$root/lib/sysusers.d/qelorder.conf" || fail "no system user"

# The man page and the completion know every command, bis included.
grep -q '^\.SS bis add' "$root/share/man/man1/qelorder.1" || fail "man page without bis add"
grep -q '^\.SH ENVIRONMENT' "$root/share/man/man1/qelorder.1" || fail "man page without ENVIRONMENT"
bash -n "$root/share/bash-completion/completions/qelorder" || fail "completion is no valid bash"
(
  source "$root/share/bash-completion/completions/qelorder"
  COMP_WORDS=(qelorder bis a); COMP_CWORD=2; _qelorder
  [[ " ${COMPREPLY[*]} " == *" add "* ]] || { echo "FAIL: completion of 'bis a': ${COMPREPLY[*]}" >&2; exit 1; }
  COMP_WORDS=(qelorder cycle --ev); COMP_CWORD=2; _qelorder
  [[ " ${COMPREPLY[*]} " == *" --every "* ]] || { echo "FAIL: completion of 'cycle --ev': ${COMPREPLY[*]}" >&2; exit 1; }
)

if ! command -v systemd-analyze >/dev/null; then
  echo "systemd-analyze is not available: the units were not verified"
  exit 77
fi
# verify needs the binary of ExecStart and the man page of Documentation= where they are installed.
mkdir -p "$stage/verify"
for unit in "$units"/*; do
  sed "s#/usr/local/bin/qelorder#$root/bin/qelorder#" "$unit" > "$stage/verify/$(basename "$unit")"
done
man_check=yes
command -v man >/dev/null || man_check=no   # without man-db, Documentation= cannot be looked up
MANPATH=$root/share/man systemd-analyze verify --man=$man_check "$stage"/verify/* || fail "systemd-analyze verify"
echo "installed and verified: $(ls "$units" | tr '\n' ' ')"
