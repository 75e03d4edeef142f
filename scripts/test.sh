#!/usr/bin/env bash
# Installs what is missing (install-deps.sh test), builds and runs every test
# twice: as shipped, and under AddressSanitizer with UndefinedBehaviorSanitizer. The end-to-end tests
# start their own private X server, so no display is needed.
#   scripts/test.sh          both runs
#   scripts/test.sh --plain  the shipped build only
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# At most 8 jobs: the machine may be shared.
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8

bash "$root/scripts/install-deps.sh" test

suite() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 300
}

echo "== shipped build"
# BUILD_TESTING=ON explicitly: configure fails without GoogleTest rather than
# building no test.
suite "$root/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON

[ "${1:-}" = "--plain" ] && exit 0

echo "== sanitized build"
# The X and OpenGL libraries keep a few allocations for the life of the
# process; only theirs are suppressed.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
suite "$root/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGREY_SANITIZE=ON -DGREY_BENCH=OFF -DBUILD_TESTING=ON
