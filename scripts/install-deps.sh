#!/usr/bin/env bash
# Installs every Debian package the project needs. Run as root (or with sudo available) on
# Debian 12; does nothing when everything is already there.
set -euo pipefail
packages=(g++ cmake ninja-build ccache pkg-config libsqlite3-dev sqlite3 libpq-dev postgresql
          libcurl4-openssl-dev libpugixml-dev libfmt-dev libcli11-dev nlohmann-json3-dev
          libgtest-dev libgmock-dev libbenchmark-dev python3-pyftpdlib libcpp-httplib-dev
          libsodium-dev libmicrohttpd-dev libgnutls28-dev openssl zlib1g-dev clang-14 libclang-rt-14-dev gdb dpkg-dev systemd man-db)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
echo "installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
