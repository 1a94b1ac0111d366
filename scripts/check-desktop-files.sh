#!/bin/bash
# Checks the desktop integration files.
#
#   check-desktop-files.sh validate               desktop-file-validate, appstreamcli
#                                                 and (where udev has it) udevadm verify
#   check-desktop-files.sh consistency VERSION    ids, names and the release agree
#   check-desktop-files.sh install-layout BUILD   `cmake --install` puts every file in place
#
# Run from anywhere; paths are relative to the repository.
set -euo pipefail
cd "$(dirname "$0")/.."

APP_ID=net.corvel.VellamoxUtility
DESKTOP=data/$APP_ID.desktop
METAINFO=data/$APP_ID.metainfo.xml
RULES=data/70-vellamox.rules
ICON_SIZES="16 32 48 64 128 256"

fail() {
    echo "check-desktop-files: $*" >&2
    exit 1
}

desktop_key() {
    sed -n "s/^$1=//p" "$DESKTOP" | head -n 1
}

case "${1:-}" in
validate)
    desktop-file-validate "$DESKTOP"
    appstreamcli validate --no-net "$METAINFO"
    # systemd 253 and later can check rule files; Debian 12's udev cannot.
    if command -v udevadm >/dev/null 2>&1 && udevadm verify --help >/dev/null 2>&1; then
        udevadm verify --resolve-names=never "$RULES"
    fi
    echo "check-desktop-files: validators passed"
    ;;
consistency)
    version=${2:?project version}
    [ "$(desktop_key Exec)" = "vellamox-utility" ] || fail "Exec is not vellamox-utility"
    [ "$(desktop_key Icon)" = "$APP_ID" ] || fail "Icon is not $APP_ID"
    grep -q "<id>$APP_ID</id>" "$METAINFO" || fail "metainfo id is not $APP_ID"
    grep -q "<launchable type=\"desktop-id\">$APP_ID.desktop</launchable>" "$METAINFO" ||
        fail "metainfo does not launch $APP_ID.desktop"
    grep -q "<binary>vellamox-utility</binary>" "$METAINFO" || fail "metainfo does not provide the binary"
    newest=$(grep -o '<release version="[^"]*"' "$METAINFO" | head -n 1 | sed 's/.*version="//; s/"$//')
    [ "$newest" = "$version" ] || fail "newest release in $METAINFO is '$newest', the project is $version"
    grep -q '<content_rating type="oars-1.1"' "$METAINFO" || fail "no OARS content rating"
    [ -f "data/icons/$APP_ID.svg" ] || fail "no icon data/icons/$APP_ID.svg"
    echo "check-desktop-files: names and release agree"
    ;;
install-layout)
    build=${2:?build directory}
    stage=$(mktemp -d)
    trap 'rm -rf "$stage"' EXIT
    DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
    expected="usr/bin/vellamox-utility
usr/lib/udev/rules.d/70-vellamox.rules
usr/share/applications/$APP_ID.desktop
usr/share/metainfo/$APP_ID.metainfo.xml
usr/share/icons/hicolor/scalable/apps/$APP_ID.svg"
    for size in $ICON_SIZES; do
        expected="$expected
usr/share/icons/hicolor/${size}x${size}/apps/$APP_ID.png"
    done
    for lang in $(grep -v '^#' po/LINGUAS || true); do
        expected="$expected
usr/share/locale/$lang/LC_MESSAGES/vellamox-utility.mo"
    done
    status=0
    while read -r file; do
        if [ ! -s "$stage/$file" ]; then
            echo "check-desktop-files: missing after install: /$file" >&2
            status=1
        fi
    done <<<"$expected"
    for size in $ICON_SIZES; do
        png="$stage/usr/share/icons/hicolor/${size}x${size}/apps/$APP_ID.png"
        [ -s "$png" ] || continue
        case "$(file -b "$png")" in
        "PNG image data, $size x $size,"*) ;;
        *)
            echo "check-desktop-files: $png is not a ${size}x${size} PNG: $(file -b "$png")" >&2
            status=1
            ;;
        esac
    done
    [ "$status" = 0 ] && echo "check-desktop-files: install layout complete"
    exit "$status"
    ;;
*)
    echo "usage: $0 validate | consistency VERSION | install-layout BUILD_DIR" >&2
    exit 2
    ;;
esac
