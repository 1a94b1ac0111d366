#!/bin/bash
# Installs what is missing, builds everything and runs every test:
#   1. the device link's tests under AddressSanitizer+UBSan and ThreadSanitizer;
#   2. the fuzz targets: seeds, then VLK_FUZZ_SECONDS (default 30) each;
#   3. as root, the Debian packages: built, ABI-checked, linted, installed,
#      started, built against (tests/downstream), purged;
#   4. the whole suite (its CTest summary closes the output).
# Steps 1 to 3 use build folders of their own, never BUILD_DIR.
# Arguments go to the last ctest call (e.g. -L link). Set VLK_QUICK=1 to run
# the whole suite only. GUI tests get a private Xvfb when there is no display.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
# Whatever the folder was configured for before, it holds the whole suite now.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVLK_BUILD_TESTS=ON -DVLK_BUILD_TOOLS=ON \
    -DVLK_SANITIZE= -DVLK_FUZZ=OFF
cmake --build "$BUILD_DIR"

# shellcheck source=scripts/xvfb-env.sh
. scripts/xvfb-env.sh

if [ "${VLK_QUICK:-0}" != 1 ]; then
    scripts/sanitize-link.sh address
    scripts/sanitize-link.sh thread
    scripts/fuzz.sh
    # Installing a package is for a machine we own: as root, and never over an
    # installation that is already there.
    if [ "$(id -u)" -eq 0 ] && ! dpkg-query -W -f='${Status}' vellamox-utility libvellamoxkitwx-dev 2>/dev/null | grep -q "ok installed"; then
        scripts/package-smoke.sh
    else
        echo "test.sh: package test skipped (needs root and no installed vellamox-utility or libvellamoxkitwx-dev)"
    fi
fi

ctest --test-dir "$BUILD_DIR" --no-tests=error --output-on-failure --timeout 900 "$@"
