#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs every test (unit and
# integration against real servers on 127.0.0.1) through CTest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVLO_BUILD_DIR:-$root/build}"
jobs="${TAVLO_JOBS:-$(nproc)}"

bash "$root/scripts/install-deps.sh"
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVLO_WERROR=ON
cmake --build "$build" -j "$jobs"
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 600 "$@"
