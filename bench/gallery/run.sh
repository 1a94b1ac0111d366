#!/bin/bash
# The gallery's screen display at screen scale 2 (the CPU image path: frame ->
# RGB image -> scaled paint), and the gallery's idle CPU with a still frame.
# All three measurements in one run, each in its own gallery process:
#   1. frames at 30 per second: paints per second and the process's CPU;
#   2. frames as fast as the event loop takes them (--fps 0): the most paints
#      per second the display sustains, and the CPU that costs;
#   3. one still frame: the CPU of the idle gallery, without and with the
#      once-a-second look for a device (none attached).
#   BUILD_DIR=build SECONDS_EACH=10 IDLE_SECONDS=30 bench/gallery/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
SECONDS_EACH=${SECONDS_EACH:-10}
IDLE_SECONDS=${IDLE_SECONDS:-30}
WARMUP=${WARMUP:-3}
cmake --build "$BUILD_DIR" --target vellamox-kit-gallery >/dev/null
# shellcheck source=scripts/xvfb-env.sh
. scripts/xvfb-env.sh >/dev/null
GALLERY=$BUILD_DIR/examples/gallery/vellamox-kit-gallery
TICKS=$(getconf CLK_TCK)
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' RETURN

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# measure NAME ARGS...: runs the gallery, skips the warm-up, then samples CPU
# over SECONDS_EACH and reads the paints it logged per second meanwhile.
measure() {
    local name=$1
    local seconds=$2
    shift 2
    "$GALLERY" --scale 2 "$@" >"$OUT/$name.log" 2>&1 &
    local pid=$!
    sleep "$WARMUP"
    local t0 c0 t1 c1 lines0
    lines0=$(grep -c "Screen: " "$OUT/$name.log" || true)
    t0=$(date +%s.%N)
    c0=$(cpu_ticks "$pid")
    sleep "$seconds"
    c1=$(cpu_ticks "$pid")
    t1=$(date +%s.%N)
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    local cpu
    cpu=$(awk -v c="$((c1 - c0))" -v hz="$TICKS" -v t0="$t0" -v t1="$t1" \
        'BEGIN { printf "%.2f", 100 * c / hz / (t1 - t0) }')
    local fps="-"
    if grep -q "Screen: " "$OUT/$name.log"; then
        # Paints per second over the sampled seconds: median and range.
        fps=$(grep "Screen: " "$OUT/$name.log" | tail -n +"$((lines0 + 1))" | head -n "$seconds" |
            sed 's/.*Screen: \([0-9]*\) frames.*/\1/' | sort -n |
            awk '{ v[NR] = $1 } END { printf "median %d (min %d, max %d)", v[int((NR + 1) / 2)], v[1], v[NR] }')
    fi
    printf '| %s | %s | %s %% (%d ticks of 1/%d s in %d s) |\n' "$name" "$fps" "$cpu" "$((c1 - c0))" "$TICKS" "$seconds"
}

echo "Load before: $(cut -d' ' -f1-3 /proc/loadavg); build: $(grep CMAKE_BUILD_TYPE: "$BUILD_DIR/CMakeCache.txt" | cut -d= -f2)"
echo
echo "| Run | Paints per second | CPU of one core |"
echo "|---|---|---|"
measure "30 fps asked" "$SECONDS_EACH" --no-device --fps 30 --report-fps
measure "as fast as possible" "$SECONDS_EACH" --no-device --fps 0 --report-fps
measure "still frame" "$IDLE_SECONDS" --no-device --still
measure "still frame, polling for a device" "$IDLE_SECONDS" --still
echo
echo "Load after: $(cut -d' ' -f1-3 /proc/loadavg)"
