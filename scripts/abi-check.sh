#!/bin/bash
# The kit's ABI against the baseline recorded in VellamoxKitWx/abi/ (libabigail):
#
#   scripts/abi-check.sh check  [BUILD_DIR]   compare the build's shared kit libraries with it
#   scripts/abi-check.sh record [BUILD_DIR]   build the kit's libraries and record it anew
#
# BUILD_DIR is the package build (default build-package; RelWithDebInfo, as
# scripts/package-smoke.sh configures it: the check needs debug information).
# Only what the installed headers declare counts, and no library may export a
# test seam (a build with the tests or benchmarks has them: never check one).
# `check` fails on an incompatible change (something removed or changed) of a
# library whose SONAME is still the baseline's; additions pass. A library with a
# new SONAME (a new major kit version) passes with a note: record its baseline.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-}
build=${2:-build-package}
if [ "$mode" != check ] && [ "$mode" != record ]; then
    sed -n '2,14p' "$0" >&2
    exit 2
fi
if [ "$mode" = record ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
        -DVLK_BUILD_TESTS=OFF -DVLK_BUILD_BENCH=OFF -DVLK_BUILD_TOOLS=OFF >/dev/null
    kit_targets=$(sed -n 's/^vlk_kit_library(\([a-z_]*\).*/vlk_\1/p' VellamoxKitWx/CMakeLists.txt)
    # shellcheck disable=SC2086
    cmake --build "$build" -j2 --target $kit_targets
    rm -f VellamoxKitWx/abi/*.abi
fi
abi_dir=VellamoxKitWx/abi
headers=$build/VellamoxKitWx/include/VellamoxKitWx
suppressions=$abi_dir/internal.abignore
say() {
    echo "abi-check: $*"
}

libraries=$(find "$build/VellamoxKitWx" -maxdepth 1 -type f -name 'libvellamoxkitwx-*.so.*' | sort)
[ -n "$libraries" ] || { say "no shared kit libraries in $build/VellamoxKitWx" >&2; exit 1; }
[ -d "$headers" ] || { say "no public headers in $headers" >&2; exit 1; }

failed=0
checked=0
for library in $libraries; do
    soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    seams=$(nm -D --defined-only "$library" | c++filt | grep -E 'VLK::TestHooks::|ForTesting|SetTrustedCAFile' || true)
    if [ -n "$seams" ]; then
        echo "$seams" >&2
        say "FAILED: $soname exports test seams (a build with tests or benchmarks?)" >&2
        failed=1
        continue
    fi
    name=${soname%%.so*}
    baseline=$abi_dir/$name.abi
    if [ "$mode" = record ]; then
        abidw --headers-dir "$headers" --suppressions "$suppressions" --no-corpus-path --no-show-locs \
            --out-file "$baseline" "$library"
        say "recorded $baseline ($soname)"
        continue
    fi
    checked=$((checked + 1))
    if [ ! -f "$baseline" ]; then
        say "FAILED: $soname has no baseline $baseline (a new library: record it)" >&2
        failed=1
        continue
    fi
    recorded_soname=$(sed -n "s/.*<abi-corpus [^>]*soname='\([^']*\)'.*/\1/p" "$baseline" | head -n 1)
    if [ "$recorded_soname" != "$soname" ]; then
        say "$soname replaces $recorded_soname: a new major version, record its baseline"
        continue
    fi
    status=0
    report=$(abidiff --headers-dir2 "$headers" --suppressions "$suppressions" --no-show-locs \
        "$baseline" "$library") || status=$?
    # abidiff's status bits: 1 error, 2 usage, 4 ABI change, 8 incompatible change.
    if [ $((status & 11)) -ne 0 ]; then
        echo "$report" >&2
        say "FAILED: $soname changed incompatibly (abidiff status $status)" >&2
        failed=1
    elif [ $((status & 4)) -ne 0 ]; then
        echo "$report"
        say "$soname: compatible additions"
    fi
done
[ "$failed" -eq 0 ] || exit 1
if [ "$mode" = check ]; then
    say "$checked libraries match their baselines"
fi
