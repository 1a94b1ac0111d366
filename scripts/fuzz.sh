#!/bin/bash
# Builds every libFuzzer target (the fragments fuzz/*.cmake) with clang-14 under
# AddressSanitizer + UndefinedBehaviorSanitizer in a build folder of its own,
# checks each against its committed seeds (CTest label "fuzz"), then fuzzes each
# one for a bounded time, starting from its seeds. Fails on any crash, leak,
# sanitizer report or time-out of any target.
#
#   scripts/fuzz.sh                      30 s per target
#   VLK_FUZZ_SECONDS=300 scripts/fuzz.sh
#
# Targets are found from CTest (each "<target>_seeds" test names the binary
# and its corpus), so targets that other fragments add are run too. New inputs
# go to a scratch corpus; findings to build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."

# Never the caller's BUILD_DIR: that folder is a gcc build of the whole suite.
dir=${VLK_FUZZ_BUILD_DIR:-build-fuzz}
seconds=${VLK_FUZZ_SECONDS:-30}

cmake -S . -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLK_FUZZ=ON \
    -DVLK_BUILD_TESTS=OFF -DVLK_BUILD_BENCH=OFF -DVLK_BUILD_TOOLS=OFF >/dev/null
cmake --build "$dir" --target fuzz_targets
ctest --test-dir "$dir" -L fuzz --no-tests=error --output-on-failure

# One line per target: binary, then its seed folders.
targets=$(ctest --test-dir "$dir" -L fuzz --show-only=json-v1 | python3 -c '
import json, sys
for test in json.load(sys.stdin)["tests"]:
    command = test.get("command") or []
    if command:
        print("\t".join([command[0]] + [a for a in command[1:] if not a.startswith("-")]))
')
[ -n "$targets" ] || {
    echo "fuzz.sh: no fuzz targets found" >&2
    exit 1
}

findings="$dir/findings"
mkdir -p "$findings"
summary=()
failed=0
while IFS=$'\t' read -r binary seeds; do
    name=$(basename "$binary")
    scratch=$(mktemp -d)
    log="$findings/$name.log"
    echo "fuzz.sh: $name for ${seconds} s"
    # shellcheck disable=SC2086
    if "$binary" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$findings/$name-" "$scratch" $seeds >"$log" 2>&1; then
        status=ok
    else
        status=FAILED
        failed=1
        tail -n 60 "$log" >&2
    fi
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | sed 's/cov: //')
    summary+=("$(printf '%-28s %-7s execs %-10s cov %-6s corpus %s' "$name" "$status" "${execs:-?}" \
        "${coverage:-?}" "$(find "$scratch" -type f | wc -l)")")
    rm -rf "$scratch"
done <<<"$targets"

echo "fuzz.sh: ${seconds} s per target under ASan+UBSan"
printf '  %s\n' "${summary[@]}"
exit "$failed"
