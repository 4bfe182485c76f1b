# Sourced by scripts/demo.sh and scripts/test.sh: the one CMake configuration
# both use, so either reuses what the other already built in the same folder.
#
#   tavlo_configure SOURCE_DIR BUILD_DIR [more cmake arguments]
tavlo_configure() {
  local source="$1" build="$2"
  shift 2
  local generator=()
  # A folder keeps the generator it was first configured with.
  if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
  cmake -S "$source" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVLO_WERROR=ON "$@"
}
