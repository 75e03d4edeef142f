#!/bin/sh
# Writes tests/routing/plans.txt from the routing of the build in BUILD_DIR
# (default build/): run it only when a change to the routing is meant to move
# a plan, and commit the new lines with the change that moves them.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
cmake --build "$build" --target print_plans -j4 >/dev/null
"$build"/tests/print_plans "$here/.." > "$here/plans.txt"
