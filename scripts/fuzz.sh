#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address + undefined sanitizers) and
# runs each for a bounded time: FUZZ_SECONDS (default 60) per target.
# FUZZ_GROW_CORPUS=1 adds the inputs of the run that reach new code to the
# seed corpus in fuzz/corpus/ (merged by coverage, so it stays small); commit
# them when a long run found something new. FUZZ_JOBS sets the build's jobs.
# Usage: scripts/fuzz.sh [target ...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVLO_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${FUZZ_SECONDS:-60}"

bash "$root/scripts/install-deps.sh"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVLO_BUILD_FUZZ=ON -DTAVLO_BUILD_PROGRAMS=ON -DTAVLO_BUILD_BENCH=OFF \
  -DTAVLO_SANITIZE=address,undefined -DTAVLO_FUZZ_INSTRUMENT=ON >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$root"/fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
cmake --build "$build" -j "${FUZZ_JOBS:-$(nproc)}" --target "${targets[@]}"

status=0
for t in "${targets[@]}"; do
  seeds="$root/fuzz/corpus/${t%_fuzz}"
  work="$(mktemp -d)"
  [ -d "$seeds" ] && cp -r "$seeds"/. "$work"/
  echo "== $t: ${seconds}s"
  artifacts="$build/artifacts/$t/"
  mkdir -p "$artifacts"
  if "$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -artifact_prefix="$artifacts" \
      -print_final_stats=1 "$work" 2>"$work.log"; then
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$work.log" | tr '\n' ' '; echo
    if [ "${FUZZ_GROW_CORPUS:-0}" = 1 ]; then
      mkdir -p "$seeds"
      # Edges only, not hit counts: the corpus keeps one input per new edge.
      "$build/fuzz/$t" -merge=1 -use_counters=0 -max_len=4096 "$seeds" "$work" 2>&1 | grep -E '^MERGE-OUTER: .*new files' || true
    fi
  else
    status=1
    tail -n 60 "$work.log"
    echo "crash input kept in $artifacts"
  fi
  rm -rf "$work" "$work.log"
done
exit $status
