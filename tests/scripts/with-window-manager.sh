#!/bin/bash
# Runs a command on a private X display that a window manager (Openbox)
# manages, for GUI tests whose behaviour can depend on one (focus, stacking).
# The command's exit status is the script's.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
ready=$(mktemp -u)
unset DISPLAY
# shellcheck source=scripts/xvfb-env.sh
. "$root/scripts/xvfb-env.sh" >/dev/null
# Openbox runs the startup command once it manages the screen.
openbox --startup "touch $ready" >/dev/null 2>&1 &
wm=$!
prev_trap=$(trap -p EXIT | sed -e "s/^trap -- '//" -e "s/' EXIT\$//")
trap "kill $wm 2>/dev/null || true; wait $wm 2>/dev/null || true; rm -f $ready${prev_trap:+; $prev_trap}" EXIT
for _ in $(seq 1 200); do
    [ -e "$ready" ] && break
    kill -0 "$wm" 2>/dev/null || { echo "with-window-manager: openbox did not start" >&2; exit 1; }
    sleep 0.05
done
[ -e "$ready" ] || { echo "with-window-manager: openbox did not get ready" >&2; exit 1; }
"$@"
