#!/bin/bash
# The kit installed from this build into a private prefix, as
# `cmake --install --prefix` does, is usable from there: its pkg-config files
# name the folders it went to (not the configured prefix), a program built with
# their flags links and runs with the libraries installed there, and no
# installed header declares a test seam. Then cpack refuses this build (it has
# the test seams), saying why, before it installs anything.
#
#   tests/scripts/kit-install-test.sh <build dir> <kit build dir>
set -euo pipefail

build=$1
kit_build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "kit-install-test: FAILED: $*" >&2
    exit 1
}

# The kit's own install script: the top-level one would write its manifest
# into the build folder, which another run of the suite may share.
prefix=$work/prefix
for component in kit_runtime kit_dev; do
    cmake -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_COMPONENT=$component \
        -P "$kit_build/cmake_install.cmake" >/dev/null
done
pcfile=$(find "$prefix" -name vellamoxkitwx-core-base.pc)
[ -n "$pcfile" ] || fail "no pkg-config files installed under $prefix"
pcdir=$(dirname "$pcfile")
export PKG_CONFIG_PATH=$pcdir
unset PKG_CONFIG_LIBDIR PKG_CONFIG_SYSROOT_DIR

count=0
for pc in "$pcdir"/vellamoxkitwx-*.pc; do
    module=$(basename "$pc" .pc)
    for variable in libdir includedir; do
        dir=$(pkg-config --variable=$variable "$module")
        resolved=$(realpath -m "$dir")
        case "$resolved" in
        "$prefix"/*) ;;
        *) fail "$module: $variable is $dir, outside the prefix $prefix" ;;
        esac
        [ -d "$resolved" ] || fail "$module: $variable $dir does not exist"
    done
    pkg-config --cflags --libs "$module" >/dev/null || fail "pkg-config cannot read $module"
    count=$((count + 1))
done
[ -e "$prefix/include/VellamoxKitWx/KitVersion.h" ] || fail "the headers are not under $prefix/include"

cat >"$work/version.cpp" <<'PROGRAM'
#include <VellamoxKitWx/KitVersion.h>
#include <cstdio>
int main()
{
    std::printf("%s %s\n", VLK::KitVersion(), VLK_KIT_VERSION_STRING);
    return 0;
}
PROGRAM
# shellcheck disable=SC2046
c++ -std=c++17 -o "$work/version" "$work/version.cpp" $(pkg-config --cflags --libs vellamoxkitwx-core-base) ||
    fail "a program does not build with the installed kit's pkg-config flags"
libdir=$(realpath "$(pkg-config --variable=libdir vellamoxkitwx-core-base)")
loaded=$(LD_LIBRARY_PATH=$libdir ldd "$work/version" | sed -n 's/.*libvellamoxkitwx-core-base[^ ]* => \([^ ]*\).*/\1/p')
[ "$(realpath "$loaded")" = "$(realpath "$libdir"/libvellamoxkitwx-core-base.so.*.*.*)" ] ||
    fail "the program loads the kit from '$loaded', not from $libdir"
output=$(LD_LIBRARY_PATH=$libdir "$work/version") || fail "the program built against the installed kit failed"
read -r runtime headers <<<"$output"
if [ -z "$runtime" ] || [ "$runtime" != "$headers" ]; then
    fail "the program printed '$output'"
fi
echo "kit-install-test: $count pkg-config files point into $prefix; a program built with them runs (kit $runtime)"

# Test seams stay out of what a kit user sees.
if grep -rlE 'TestHooks|ForTesting|SetTrustedCAFile' "$prefix/include"; then
    fail "installed headers declare test seams"
fi

# This build has the test seams: cpack refuses it, and says what to change.
status=0
refusal=$(cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/packages" 2>&1) || status=$?
[ "$status" -ne 0 ] || fail "cpack made packages from a build with the test seams"
grep -q "the kit's libraries hold the test seams" <<<"$refusal" ||
    fail "cpack failed without saying why: $refusal"
if find "$work/packages" -name '*.deb' 2>/dev/null | grep -q .; then
    fail "cpack left packages behind"
fi
echo "kit-install-test: cpack refuses this build: it has the test seams"
