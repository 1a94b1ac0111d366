#!/bin/bash
# Builds the device link's tests with a sanitizer and runs them.
#
#   scripts/sanitize-link.sh address   AddressSanitizer + UndefinedBehaviorSanitizer
#   scripts/sanitize-link.sh thread    ThreadSanitizer
#
# Each mode has its own build folder (build-asan, build-tsan; VLK_ASAN_BUILD_DIR
# and VLK_TSAN_BUILD_DIR override them). A caller's BUILD_DIR is never used: it
# names the main build, which a sanitizer configuration would take over. Under
# ThreadSanitizer every step runs many times slower, so the plug/unplug stress
# test runs fewer cycles there (VLK_STRESS_CYCLES overrides it).
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:?usage: sanitize-link.sh address|thread}
case "$mode" in
address) dir=${VLK_ASAN_BUILD_DIR:-build-asan} ;;
thread)
    dir=${VLK_TSAN_BUILD_DIR:-build-tsan}
    export VLK_STRESS_CYCLES=${VLK_STRESS_CYCLES:-200}
    ;;
*)
    echo "sanitize-link.sh: unknown mode '$mode'" >&2
    exit 2
    ;;
esac

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVLK_SANITIZE="$mode" -DVLK_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" --target link_reader_tests link_protocol_tests link_connection_tests link_stress_tests
ctest --test-dir "$dir" -L link --no-tests=error --output-on-failure --timeout 900
