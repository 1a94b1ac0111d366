#!/bin/bash
# Launch time and idle memory of the Utility against a bare wxGTK window with
# the same two buttons, measured in alternation in one run.
#   BUILD_DIR=build RUNS=20 bench/launch/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
RUNS=${RUNS:-20}
cmake --build "$BUILD_DIR" --target vellamox-utility bench_bare_window bench_launch_watch
# shellcheck source=scripts/xvfb-env.sh
. scripts/xvfb-env.sh
"$BUILD_DIR/bench/bench_launch_watch" "$RUNS" \
    "Vellamox Utility" "$BUILD_DIR/src/vellamox-utility" \
    "Bare Window" "$BUILD_DIR/bench/bench_bare_window"
