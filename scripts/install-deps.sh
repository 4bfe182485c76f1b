#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the bot demo need.
# Used by the README's commands and by .ci/run, so the list lives in one place.
set -euo pipefail
source "$(dirname "$0")/apt-install.sh"

PACKAGES=(
  build-essential cmake ninja-build pkg-config clang
  libasio-dev nlohmann-json3-dev libcli11-dev libssl-dev openssl libdtl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  ngircd inspircd python3-irc
  anope znc util-linux
  microsocks tinyproxy
  irssi weechat-headless tmux
  dpkg-dev lintian help2man man-db systemd doxygen
)

# The servers' own daemons are kept from starting; the tests start theirs on free ports.
apt_install "${PACKAGES[@]}"
