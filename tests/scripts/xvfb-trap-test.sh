#!/bin/bash
# scripts/xvfb-env.sh, sourced by a script that has its own clean-up trap (as
# the package test has): both the caller's clean-up and the stop of the private
# Xvfb must run when the script ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# shellcheck disable=SC2016 # expanded by the inner shell
env -u DISPLAY bash -c '
set -euo pipefail
cleanup() { echo "caller clean-up ran"; }
trap cleanup EXIT
. "$1/scripts/xvfb-env.sh" >/dev/null
echo "xvfb $VLK_XVFB_PID"
' bash "$root" >"$out"
grep -qx "caller clean-up ran" "$out" || {
    echo "the caller's EXIT trap was replaced" >&2
    cat "$out" >&2
    exit 1
}
pid=$(sed -n 's/^xvfb //p' "$out")
[ -n "$pid" ] || {
    echo "no Xvfb was started" >&2
    exit 1
}
# Stopped by the trap; it is not our child, so wait for its end with tail.
timeout 5 tail --pid="$pid" -f /dev/null && exit 0
echo "Xvfb $pid still runs 5 s after the script ended" >&2
exit 1
