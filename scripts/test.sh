#!/bin/bash
# Installs what is missing, builds everything and runs every test.
# GUI tests get a private Xvfb when there is no display.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug
cmake --build "$BUILD_DIR"

# shellcheck source=scripts/xvfb-env.sh
. scripts/xvfb-env.sh
ctest --test-dir "$BUILD_DIR" --output-on-failure --timeout 900 "$@"
