#!/usr/bin/env bash
# Installs the peer IRC libraries that bench/compare measures Tavlo against,
# plus the tools it uses. Only the comparison needs these; the microbenchmarks
# build with what scripts/install-deps.sh installs.
set -euo pipefail
source "$(dirname "$0")/../scripts/apt-install.sh"

apt_install build-essential pkg-config libasio-dev \
  libircclient-dev \
  libcommuni-dev qtbase5-dev qtbase5-dev-tools \
  python3-irc ngircd gnuplot-nox
