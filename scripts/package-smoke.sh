#!/bin/bash
# Builds the Debian packages (RelWithDebInfo, no tests) from one build, checks
# that cpack refuses a build configured with the defaults (test seams compiled
# in, prefix /usr/local) and makes nothing there, checks the kit's ABI against
# its baseline (no test seam exported), runs lintian on each package, checks a
# `cmake --install --prefix` of the build elsewhere (pkg-config files point
# there, the downstream example builds and links against it), installs
# them all with apt, checks the installed files, starts the installed Utility
# the way its desktop entry does under Xvfb for about 2 s, builds the kit's
# downstream example three ways (find_package and pkg-config against the
# installed -dev package, add_subdirectory against the source tree) and runs
# each, and purges the packages again. Safe to run repeatedly; it leaves the
# system as it found it (but for the build folders).
#
#   scripts/package-smoke.sh            (as root, or with sudo available)
#   VLK_PACKAGE_BUILD_DIR=build-pkg scripts/package-smoke.sh
# A caller's BUILD_DIR is never used: it names the main build, which this
# configuration without tests would take over.
set -euo pipefail
cd "$(dirname "$0")/.."

APP_ID=net.corvel.VellamoxUtility
PACKAGE=vellamox-utility
KIT_VERSION=$(sed -n 's/^project(VellamoxKitWx VERSION \([0-9.]*\).*/\1/p' VellamoxKitWx/CMakeLists.txt)
KIT_RUNTIME=libvellamoxkitwx${KIT_VERSION%%.*}
PACKAGES="$PACKAGE $KIT_RUNTIME libvellamoxkitwx-dev vellamox-kit-gallery"
BUILD_DIR=${VLK_PACKAGE_BUILD_DIR:-build-package}
DEFAULTS_DIR=$BUILD_DIR-defaults

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi

say() {
    echo "package-smoke: $*"
}
fail() {
    echo "package-smoke: FAILED: $*" >&2
    exit 1
}

scripts/install-deps.sh

# A build configured with the defaults (tests and benchmarks, so the kit's test
# seams; prefix /usr/local) is refused by cpack, which says why and how to
# configure a package build, before it installs or packs anything.
rm -rf "$DEFAULTS_DIR"
cmake -S . -B "$DEFAULTS_DIR" -G Ninja >/dev/null
status=0
refusal=$(cd "$DEFAULTS_DIR" && cpack -G DEB 2>&1) || status=$?
[ "$status" -ne 0 ] || fail "cpack made packages from a build configured with the defaults"
for reason in "the kit's libraries hold the test seams" "configured for the prefix /usr/local" \
    "-DCMAKE_INSTALL_PREFIX=/usr"; do
    grep -qF -- "$reason" <<<"$refusal" || { echo "$refusal" >&2; fail "cpack's refusal does not say \"$reason\""; }
done
if find "$DEFAULTS_DIR" -name '*.deb' | grep -q .; then
    fail "cpack left packages in $DEFAULTS_DIR"
fi
rm -rf "$DEFAULTS_DIR"
say "cpack refuses a build configured with the defaults, and says why"

# One optimised build with debug information (the ABI check reads it; CPack
# strips the packaged files), nothing but the Utility, the kit and the gallery.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DVLK_BUILD_TESTS=OFF -DVLK_BUILD_BENCH=OFF -DVLK_BUILD_TOOLS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j2
cmake --build "$BUILD_DIR" --target kit-docs
say "API reference built without warnings"
scripts/abi-check.sh check "$BUILD_DIR"
rm -f "$BUILD_DIR"/packages/*.deb
(cd "$BUILD_DIR" && cpack -G DEB >/dev/null)
debs=()
for name in $PACKAGES; do
    found=$(find "$(pwd)/$BUILD_DIR/packages" -maxdepth 1 -name "${name}_*.deb" | head -n 1)
    [ -n "$found" ] || fail "cpack made no package $name"
    debs+=("$found")
done
deb=${debs[0]}
say "built $(for d in "${debs[@]}"; do basename "$d"; done | tr '\n' ' ')"

# Debian's checks: no errors; the warnings are listed in the README.
for d in "${debs[@]}"; do
    lintian --fail-on error --tag-display-limit 0 "$d" || fail "lintian found errors in $(basename "$d")"
done
say "lintian: no errors"

# The control data.
[ "$(dpkg-deb -f "$deb" Package)" = "$PACKAGE" ] || fail "package name is not $PACKAGE"
case "$(dpkg-deb -f "$deb" Maintainer)" in
"Corvel <"*">") ;;
*) fail "maintainer is not Corvel" ;;
esac
depends=$(dpkg-deb -f "$deb" Depends)
say "Depends: $depends"
case "$depends" in
*libwxgtk3.2*) ;;
*) fail "Depends lacks the wxWidgets GUI library (shlibdeps did not run?)" ;;
esac
case "$depends" in
*"$KIT_RUNTIME (= "*) ;;
*) fail "Depends lacks the kit's runtime package $KIT_RUNTIME" ;;
esac
for d in "${debs[@]}"; do
    case "$(dpkg-deb -f "$d" Depends)" in
    *umockdev* | *gtest* | *gmock*) fail "a test-only library became a runtime dependency of $(basename "$d")" ;;
    esac
done
# The libraries are in the runtime package only, their links and headers in -dev.
runtime_files=$(dpkg-deb -c "${debs[1]}")
utility_files=$(dpkg-deb -c "${debs[0]}")
grep -q "libvellamoxkitwx-face.so.$KIT_VERSION\$" <<<"$runtime_files" || fail "$KIT_RUNTIME lacks the face library"
grep -q "include/" <<<"$runtime_files" && fail "$KIT_RUNTIME holds headers"
grep -q "libvellamoxkitwx" <<<"$utility_files" && fail "$PACKAGE holds kit libraries"

# Always leave the system without the package, also after a failure.
purge() {
    # shellcheck disable=SC2086
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq $PACKAGES >/dev/null 2>&1 || true
}
app_pid=""
cleanup() {
    if [ -n "$app_pid" ]; then
        kill "$app_pid" 2>/dev/null || true
        wait "$app_pid" 2>/dev/null || true
    fi
    purge
}
trap cleanup EXIT
purge # a previous run that was killed may have left it behind

# The same build installed with `cmake --install --prefix` elsewhere: its
# pkg-config files name that prefix's folders (nothing of the kit is in /usr
# now), and the downstream example builds, links and loads the kit from there.
elsewhere=$(mktemp -d)
trap 'rm -rf "$elsewhere"; cleanup' EXIT
cmake --install "$BUILD_DIR" --prefix "$elsewhere/opt" >/dev/null
elsewhere_pc=$elsewhere/opt/lib/x86_64-linux-gnu/pkgconfig
[ -s "$elsewhere_pc/vellamoxkitwx-face.pc" ] || fail "no pkg-config files in $elsewhere_pc"
for pc in "$elsewhere_pc"/vellamoxkitwx-*.pc; do
    for variable in prefix libdir includedir; do
        value=$(PKG_CONFIG_PATH=$elsewhere_pc pkg-config --variable=$variable "$(basename "$pc" .pc)")
        case "$(realpath -m "$value")" in
        "$elsewhere/opt" | "$elsewhere/opt/"*) ;;
        *) fail "$(basename "$pc"): $variable is $value after an install to $elsewhere/opt" ;;
        esac
    done
done
# shellcheck disable=SC2046
c++ -std=c++17 -o "$elsewhere/vlk-downstream" tests/downstream/main.cpp \
    $(PKG_CONFIG_PATH=$elsewhere_pc pkg-config --cflags --libs vellamoxkitwx-face vellamoxkitwx-render \
        vellamoxkitwx-gamepad gtk+-3.0) || fail "the downstream example does not build against $elsewhere/opt"
face=$(LD_LIBRARY_PATH=$elsewhere/opt/lib/x86_64-linux-gnu ldd "$elsewhere/vlk-downstream" |
    sed -n 's/.*libvellamoxkitwx-face[^ ]* => \([^ ]*\).*/\1/p')
case "$face" in
"$elsewhere/opt/"*) ;;
*) fail "the example built against $elsewhere/opt loads the face library from '$face'" ;;
esac
rm -rf "$elsewhere"
trap cleanup EXIT
say "installed with --prefix elsewhere: the pkg-config files point there and the example builds against it"

# The variable goes through sudo as an argument: sudo drops the caller's
# environment.
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${debs[@]}" >/dev/null
for name in $PACKAGES; do
    dpkg-query -W -f='${Status}\n' "$name" | grep -q "install ok installed" || fail "$name not installed"
done
say "installed $PACKAGES"

desktop=/usr/share/applications/$APP_ID.desktop
for file in /usr/bin/vellamox-utility /usr/bin/vellamox /usr/bin/vellamox-kit-gallery /usr/lib/udev/rules.d/70-vellamox.rules "$desktop" \
    /usr/share/metainfo/$APP_ID.metainfo.xml /usr/share/icons/hicolor/scalable/apps/$APP_ID.svg \
    /usr/share/icons/hicolor/16x16/apps/$APP_ID.png /usr/share/icons/hicolor/48x48/apps/$APP_ID.png \
    /usr/share/icons/hicolor/256x256/apps/$APP_ID.png \
    /usr/include/VellamoxKitWx/DeviceInterfacePanel.h /usr/include/VellamoxKitWx/vlk_face_export.h \
    /usr/lib/x86_64-linux-gnu/cmake/VellamoxKitWx/VellamoxKitWxConfig.cmake \
    /usr/lib/x86_64-linux-gnu/pkgconfig/vellamoxkitwx-face.pc \
    /usr/share/doc/libvellamoxkitwx-dev/html/index.html \
    /usr/share/vellamox-kit-gallery/gamecontrollerdb.txt; do
    [ -s "$file" ] || fail "missing after install: $file"
done
for lang in $(grep -v '^#' po/LINGUAS || true); do
    [ -s "/usr/share/locale/$lang/LC_MESSAGES/vellamox-utility.mo" ] || fail "missing catalogue for $lang"
done
desktop-file-validate "$desktop"
# The catalogues are looked up under the prefix the binary was built for.
grep -q /usr/share/locale /usr/bin/vellamox-utility || fail "the binary does not look in /usr/share/locale"
# The command line runs without a display and documents its exit codes.
env -u DISPLAY -u WAYLAND_DISPLAY PATH=/usr/bin:/bin vellamox --help | grep -q "^  10 " ||
    fail "the installed vellamox did not print its help"
# SDL has no comment syntax: it takes a line with this system's platform field
# as a mapping whatever the line starts with. The gallery's file ships with
# notes only, so SDL must find no mapping in it.
mappings=/usr/share/vellamox-kit-gallery/gamecontrollerdb.txt
[ -s "$mappings" ] || fail "missing after install: $mappings"
checker_dir=$(mktemp -d)
# shellcheck disable=SC2046
cc scripts/count-sdl-mappings.c -o "$checker_dir/count-sdl-mappings" $(pkg-config --cflags --libs sdl2)
added=$(SDL_VIDEODRIVER=dummy "$checker_dir/count-sdl-mappings" "$mappings") || fail "SDL could not read $mappings"
rm -rf "$checker_dir"
[ "$added" = 0 ] || fail "SDL takes $added mapping(s) from $mappings, which should hold notes only"
# Test seams are never installed, declared or exported.
[ ! -e /usr/include/VellamoxKitWx/OnlineTestHooks.h ] || fail "a test seam header was installed"
if grep -lE 'TestHooks|ForTesting|SetTrustedCAFile' /usr/include/VellamoxKitWx/*.h; then
    fail "an installed header declares or includes a test seam"
fi
if nm -D --defined-only /usr/lib/x86_64-linux-gnu/libvellamoxkitwx-*.so.* | c++filt |
    grep -E 'VLK::TestHooks::|ForTesting|SetTrustedCAFile'; then
    fail "the installed kit libraries export test seams"
fi
# The pkg-config files lead to /usr, where the package put the kit.
for variable in prefix libdir includedir; do
    value=$(pkg-config --variable=$variable vellamoxkitwx-face)
    case "$(realpath -m "$value")" in
    /usr | /usr/lib/x86_64-linux-gnu | /usr/include) ;;
    *) fail "vellamoxkitwx-face.pc: $variable is $value" ;;
    esac
done
say "installed files are in place"

# Start it as the desktop would: the entry's Exec line, found on PATH.
command=$(sed -n 's/^Exec=//p' "$desktop" | head -n 1)
[ -n "$command" ] || fail "no Exec line"
# shellcheck source=scripts/xvfb-env.sh
. scripts/xvfb-env.sh
log=$(mktemp)
# shellcheck disable=SC2086
env PATH=/usr/bin:/bin $command >"$log" 2>&1 &
app_pid=$!
window=""
for _ in $(seq 1 40); do
    kill -0 "$app_pid" 2>/dev/null || break
    window=$(xdotool search --all --onlyvisible --pid "$app_pid" --name "Vellamox Utility" 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    sleep 0.1
done
sleep 2
if ! kill -0 "$app_pid" 2>/dev/null; then
    cat "$log" >&2
    fail "the installed Utility ended by itself"
fi
[ -n "$window" ] || fail "the installed Utility showed no window named \"Vellamox Utility\""
# Docks and task switchers tie the window to the desktop entry by its class.
wm_class=$(sed -n 's/^StartupWMClass=//p' "$desktop" | head -n 1)
xdotool search --all --pid "$app_pid" --classname "^$wm_class\$" >/dev/null ||
    fail "the window's class is not the entry's StartupWMClass \"$wm_class\""
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""
rm -f "$log"
say "the installed Utility ran for 2 s with its window shown"

# Another project takes up the kit: from the installed -dev package with
# find_package and with pkg-config, and from the source tree with add_subdirectory.
for way in package pkg-config subdirectory; do
    tests/downstream/run.sh "$way"
done

purge
for name in $PACKAGES; do
    dpkg-query -W -f='${Status}\n' "$name" 2>/dev/null | grep -q "install ok installed" && fail "$name still installed after purge"
done
[ ! -e /usr/include/VellamoxKitWx ] || fail "/usr/include/VellamoxKitWx left behind"
ls /usr/lib/x86_64-linux-gnu/libvellamoxkitwx-* >/dev/null 2>&1 && fail "kit libraries left behind"
[ ! -e /usr/bin/vellamox-utility ] || fail "/usr/bin/vellamox-utility left behind"
[ ! -e /usr/bin/vellamox-kit-gallery ] || fail "/usr/bin/vellamox-kit-gallery left behind"
[ ! -e /usr/bin/vellamox ] || fail "/usr/bin/vellamox left behind"
say "purged; passed"
