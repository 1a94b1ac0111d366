#!/bin/bash
# Installs what is missing, builds the Utility (Release) and launches it.
# Options after the script name go to the launch; see README for --simulator.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build-release}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVLK_BUILD_TESTS=OFF -DVLK_BUILD_BENCH=OFF
cmake --build "$BUILD_DIR"

# shellcheck source=scripts/xvfb-env.sh
. scripts/xvfb-env.sh
"$BUILD_DIR/src/vellamox-utility" "$@"
