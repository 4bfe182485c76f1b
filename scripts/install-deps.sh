#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the bot demo need.
# Used by the README's commands and by .ci/run, so the list lives in one place.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config clang
  libasio-dev nlohmann-json3-dev libcli11-dev libssl-dev openssl
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  ngircd inspircd python3-irc
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# Debian's server packages try to start their system daemons on install; keep them from it.
created_policy=0
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod +x /usr/sbin/policy-rc.d
  created_policy=1
fi
cleanup() { [ "$created_policy" -eq 1 ] && $SUDO rm -f /usr/sbin/policy-rc.d; true; }
trap cleanup EXIT

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
# The packaged daemons may still have been started by an init shim; stop them so tests own the ports.
for svc in ngircd inspircd; do
  pkill -x "$svc" 2>/dev/null || true
done
