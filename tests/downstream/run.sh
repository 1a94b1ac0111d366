#!/bin/bash
# Builds the downstream example one way, runs it on the display (a private Xvfb
# when there is none, Mesa's llvmpipe for OpenGL) and checks what it prints:
#
#   tests/downstream/run.sh package        find_package against the installed kit
#   tests/downstream/run.sh pkg-config     pkg-config flags of the installed kit
#   tests/downstream/run.sh subdirectory   add_subdirectory of VellamoxKitWx/ in this tree
#
# The builds go to VLK_DOWNSTREAM_BUILD_DIR (default build-downstream)/<way>.
set -euo pipefail
cd "$(dirname "$0")/../.."

way=${1:-}
root=${VLK_DOWNSTREAM_BUILD_DIR:-build-downstream}/$way
source_dir=tests/downstream
say() {
    echo "downstream ($way): $*"
}
fail() {
    echo "downstream ($way): FAILED: $*" >&2
    exit 1
}

case "$way" in
package)
    cmake -S "$source_dir" -B "$root" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$root"
    ;;
subdirectory)
    # Debug: the kit is compiled again here, and quicker so.
    cmake -S "$source_dir" -B "$root" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DVLK_KIT_SOURCE_DIR="$(pwd)/VellamoxKitWx" >/dev/null
    cmake --build "$root" -j2 --target vlk-downstream
    ;;
pkg-config)
    mkdir -p "$root"
    # shellcheck disable=SC2046
    c++ -std=c++17 -O2 -Wall -Wextra -o "$root/vlk-downstream" "$source_dir/main.cpp" \
        $(pkg-config --cflags --libs vellamoxkitwx-face vellamoxkitwx-render vellamoxkitwx-gamepad gtk+-3.0)
    # Every installed header compiles, with gcc and with clang (a kit user may
    # build with either): one file that includes them all, with every
    # component's flags.
    includedir=$(pkg-config --variable=includedir vellamoxkitwx-core)
    all_headers=$root/all-headers.cpp
    for header in "$includedir"/VellamoxKitWx/*.h; do
        echo "#include <VellamoxKitWx/$(basename "$header")>"
    done >"$all_headers"
    [ -s "$all_headers" ] || fail "no installed headers in $includedir/VellamoxKitWx"
    components=$(find "$(pkg-config --variable=pcfiledir vellamoxkitwx-core)" -name 'vellamoxkitwx-*.pc' -printf '%f\n' | sed 's/\.pc$//')
    for compiler in c++ clang++-14; do
        # shellcheck disable=SC2046,SC2086
        "$compiler" -std=c++17 -Wall -Wextra -Werror -fsyntax-only "$all_headers" \
            $(pkg-config --cflags $components gtk+-3.0) ||
            fail "the installed headers do not compile with $compiler"
    done
    say "$(wc -l <"$all_headers") installed headers compile with c++ and clang++-14"
    ;;
*)
    sed -n '2,9p' "$0" >&2
    exit 2
    ;;
esac
program=$root/vlk-downstream
[ -x "$program" ] || fail "no program built"

# The installed ways use the installed libraries, the source tree its own.
face=$(ldd "$program" | sed -n 's/.*libvellamoxkitwx-face[^ ]* => \([^ ]*\).*/\1/p')
[ -n "$face" ] && face=$(readlink -f "$face")
case "$way:$face" in
subdirectory:"$(pwd)/$root"/*) ;;
package:/usr/lib/* | pkg-config:/usr/lib/*) ;;
*) fail "the program loads the face library from '$face'" ;;
esac
say "built; the face library is $face"

# shellcheck source=scripts/xvfb-env.sh
. scripts/xvfb-env.sh
status=0
output=$(env LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe SDL_VIDEODRIVER=dummy \
    timeout 60 "$program" 2>&1) || status=$?
echo "$output"
[ "$status" -eq 0 ] || fail "the program exited with $status"
kit_version=$(sed -n 's/^project(VellamoxKitWx VERSION \([0-9.]*\).*/\1/p' VellamoxKitWx/CMakeLists.txt)
for expected in \
    "kit version: $kit_version (headers $kit_version)" \
    "version order: 2.7.0 < 2.10.1" \
    "gamepad manager: ready" \
    "render: drawn" \
    "pixels: lit 215,212,204 dark 50,47,41"; do
    grep -qxF "$expected" <<<"$output" || fail "missing line \"$expected\""
done
say "passed"
