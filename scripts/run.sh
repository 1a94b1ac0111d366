#!/bin/bash
# Installs what is missing, builds the Utility (Release) and launches it.
# Options after the script name go to the launch; see README for --simulator.
#
#   scripts/run.sh                       the Utility, for a real Vellamox
#   scripts/run.sh --simulator [opts]    the Utility with a simulated Vellamox;
#                                        opts go to vellamox-sim (see --help)
set -euo pipefail
cd "$(dirname "$0")/.."

# The Utility is a window for someone to see: without a display there is no one
# to show it to (a private Xvfb would hide it), so say so at once, before the
# build, as the Utility itself does.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are not set): the Utility needs one to show its window" >&2
    exit 1
fi

simulator=0
if [ "${1:-}" = "--simulator" ]; then
    simulator=1
    shift
fi

scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build-release}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVLK_BUILD_TESTS=OFF -DVLK_BUILD_BENCH=OFF
if [ "$simulator" = 1 ]; then
    cmake --build "$BUILD_DIR" --target vellamox-utility vellamox-sim
else
    cmake --build "$BUILD_DIR"
fi

# No accessibility bus in a bare session; keeps GTK quiet.
export NO_AT_BRIDGE=1
if [ "$simulator" = 0 ]; then
    "$BUILD_DIR/src/vellamox-utility" "$@"
    exit
fi

# The simulated device loop-mounts its storage, which takes root; the Utility
# runs as its child on the same display.
sim=("$BUILD_DIR/tools/vellamox-sim/vellamox-sim" "$@" -- "$BUILD_DIR/src/vellamox-utility")
if [ "$(id -u)" -ne 0 ]; then
    echo "run.sh: the simulator needs root; asking sudo"
    sudo --preserve-env=DISPLAY,XAUTHORITY,WAYLAND_DISPLAY,XDG_RUNTIME_DIR,NO_AT_BRIDGE "${sim[@]}"
else
    "${sim[@]}"
fi
