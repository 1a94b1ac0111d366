# Sourced by the run and test scripts: when there is no display, start a private
# Xvfb server for this shell and stop it when the shell exits. The server picks a
# free display itself and writes its number to us (-displayfd), so two shells
# never race for the same number, and a server that fails to start is an error.
if [ -z "${DISPLAY:-}" ]; then
    vlk_xvfb_out=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$vlk_xvfb_out" >/dev/null 2>&1 &
    VLK_XVFB_PID=$!
    vlk_display=""
    for _ in $(seq 1 200); do
        vlk_display=$(head -n 1 "$vlk_xvfb_out" 2>/dev/null || true)
        [ -n "$vlk_display" ] && break
        kill -0 "$VLK_XVFB_PID" 2>/dev/null || break
        sleep 0.05
    done
    rm -f "$vlk_xvfb_out"
    if [ -z "$vlk_display" ]; then
        echo "xvfb-env: Xvfb did not start" >&2
        kill "$VLK_XVFB_PID" 2>/dev/null || true
        exit 1
    fi
    # Added to whatever EXIT trap the caller already has, never replacing it.
    vlk_prev_trap=$(trap -p EXIT | sed -e "s/^trap -- '//" -e "s/' EXIT\$//")
    trap "kill $VLK_XVFB_PID 2>/dev/null || true${vlk_prev_trap:+; $vlk_prev_trap}" EXIT
    export DISPLAY=":$vlk_display"
    echo "Started Xvfb on $DISPLAY"
fi
# No accessibility bus in a bare session; keeps GTK quiet.
export NO_AT_BRIDGE=1
