#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs every test (unit and
# integration against real servers on 127.0.0.1) through CTest. Arguments go
# to ctest (e.g. -L e2e, -R Bot, -E '^Ident').
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVLO_BUILD_DIR:-$root/build}"
jobs="${TAVLO_JOBS:-$(nproc)}"

bash "$root/scripts/install-deps.sh"
# The demo's configuration: after scripts/demo.sh only what it did not build is built.
source "$root/scripts/configure.sh"
tavlo_configure "$root" "$build"
cmake --build "$build" -j "$jobs"
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 600 "$@"
