#!/usr/bin/env bash
# Builds the library and every test with clang's AddressSanitizer and
# UndefinedBehaviorSanitizer (leak checking included) in build-asan, and runs
# the whole suite (unit, integration, reliability) through CTest. Any report
# fails the test that caused it: the build stops at the first report
# (-fno-sanitize-recover=all) and nothing is suppressed.
# Usage: scripts/test-sanitize.sh [ctest arguments, e.g. -L unit]
# TAVLO_CMAKE_ARGS adds configure options (split at spaces).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVLO_SANITIZE_BUILD_DIR:-$root/build-asan}"
jobs="${TAVLO_JOBS:-$(nproc)}"

bash "$root/scripts/install-deps.sh"

# The programs are built only when a test of the suite runs one.
programs=OFF
grep -Eq '^[[:space:]]*add_subdirectory\(e2e\)' "$root/tests/CMakeLists.txt" && programs=ON

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
CC=clang CXX=clang++ cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVLO_WERROR=ON -DTAVLO_SANITIZE=address,undefined -DTAVLO_BUILD_TESTS=ON \
  -DTAVLO_BUILD_PROGRAMS="$programs" -DTAVLO_BUILD_BENCH=OFF -DTAVLO_BUILD_FUZZ=OFF ${TAVLO_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "$jobs"

# detect_stack_use_after_return: handlers run inside nested pumps, where a
# view of a finished frame would otherwise go unnoticed.
# check_initialization_order / strict_init_order: the library has static
# objects (the no-op event sinks); their order must not matter.
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 900 "$@"
