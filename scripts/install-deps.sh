#!/bin/sh
# Installs every Debian 12 package needed to build, run, test and package the
# project. Safe to run again: when everything is present it changes nothing.
set -eu

PACKAGES="
build-essential cmake ninja-build pkg-config git clang-format
libwxgtk3.2-dev libwxgtk-webview3.2-dev wx-common
libgtk-3-dev libglib2.0-dev libwebkit2gtk-4.0-dev
libsdl2-dev libcurl4-openssl-dev libjsoncpp-dev libssl-dev
libudev-dev umockdev libumockdev-dev
libgtest-dev libgmock-dev libbenchmark-dev
xvfb xauth xdotool dbus-x11 at-spi2-core openbox
e2fsprogs util-linux
gettext desktop-file-utils appstream dpkg-dev file librsvg2-bin
libepoxy-dev libgl1-mesa-dri libglx-mesa0 libegl-mesa0 mesa-utils
libcpp-httplib-dev python3 openssl
clang-14 libclang-rt-14-dev
locales
abigail-tools lintian doxygen
"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
        missing="$missing $p"
    fi
done

if [ -z "$missing" ]; then
    echo "install-deps: all packages are present"
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi

echo "install-deps: installing$missing"
$SUDO apt-get update -qq
# Through sudo as an argument: sudo drops the caller's environment.
# shellcheck disable=SC2086
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
