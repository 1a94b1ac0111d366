#!/bin/bash
# The game-pad poll's cost in one run, each part in its own process under one
# private Xvfb:
#   1. a bare 5 ms wxTimer (bench_gamepad_poll --bare-timer): the floor any 5 ms
#      poll pays on the GTK main loop;
#   2. the gallery idle with a still frame and no controller (the slow poll);
#   3. the gallery idle with its virtual controller attached (the 5 ms poll);
#   4. bench_gamepad_poll itself: its CPU spans, plug-in to connect event and
#      press to handler.
# CPU of 1-3 is the process's user + system time from /proc/PID/stat over
# IDLE_SECONDS after a warm-up.
#   BUILD_DIR=build IDLE_SECONDS=30 bench/gamepad/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
IDLE_SECONDS=${IDLE_SECONDS:-30}
WARMUP=${WARMUP:-3}
cmake --build "$BUILD_DIR" --target vellamox-kit-gallery bench_gamepad_poll >/dev/null
# shellcheck source=scripts/xvfb-env.sh
. scripts/xvfb-env.sh >/dev/null
GALLERY=$BUILD_DIR/examples/gallery/vellamox-kit-gallery
BENCH=$BUILD_DIR/bench/bench_gamepad_poll
TICKS=$(getconf CLK_TCK)
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
# The gallery keeps its settings in a home of its own here.
mkdir "$OUT/home"

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# measure NAME COMMAND...: runs the command, skips the warm-up, then samples
# its CPU over IDLE_SECONDS.
measure() {
    local name=$1
    shift
    HOME="$OUT/home" SDL_VIDEODRIVER=dummy "$@" >"$OUT/log" 2>&1 &
    local pid=$!
    sleep "$WARMUP"
    local t0 c0 t1 c1
    t0=$(date +%s.%N)
    c0=$(cpu_ticks "$pid")
    sleep "$IDLE_SECONDS"
    c1=$(cpu_ticks "$pid")
    t1=$(date +%s.%N)
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    awk -v name="$name" -v c="$((c1 - c0))" -v hz="$TICKS" -v t0="$t0" -v t1="$t1" -v s="$IDLE_SECONDS" \
        'BEGIN { printf "| %s | %.2f %% (%d ticks of 1/%d s in %d s) |\n", name, 100 * c / hz / (t1 - t0), c, hz, s }'
}

echo "Load before: $(cut -d' ' -f1-3 /proc/loadavg); build: $(grep CMAKE_BUILD_TYPE: "$BUILD_DIR/CMakeCache.txt" | cut -d= -f2)"
echo
echo "| Process | CPU of one core |"
echo "|---|---|"
measure "bare 5 ms wxTimer" "$BENCH" --bare-timer
measure "gallery, still frame, no controller" "$GALLERY" --no-device --still
measure "gallery, still frame, virtual controller attached" "$GALLERY" --no-device --still --virtual-pad
echo
"$BENCH"
echo
echo "Load after: $(cut -d' ' -f1-3 /proc/loadavg)"
