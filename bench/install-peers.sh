#!/usr/bin/env bash
# Installs the peer IRC libraries that bench/compare measures Tavlo against,
# plus the tools it uses. Only the comparison needs these; the microbenchmarks
# build with what scripts/install-deps.sh installs.
set -euo pipefail

PACKAGES=(
  build-essential pkg-config libasio-dev
  libircclient-dev
  libcommuni-dev qtbase5-dev qtbase5-dev-tools
  python3-irc ngircd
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
