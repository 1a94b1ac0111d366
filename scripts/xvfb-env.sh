# Sourced by the run and test scripts: when there is no display, start a private
# Xvfb server for this shell and stop it when the shell exits.
if [ -z "${DISPLAY:-}" ]; then
    for n in $(seq 90 120); do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
    done
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    VLK_XVFB_PID=$!
    trap 'kill "$VLK_XVFB_PID" 2>/dev/null || true' EXIT
    for _ in $(seq 1 100); do
        [ -e "/tmp/.X11-unix/X$n" ] && break
        sleep 0.05
    done
    export DISPLAY=":$n"
    echo "Started Xvfb on $DISPLAY"
fi
# No accessibility bus in a bare session; keeps GTK quiet.
export NO_AT_BRIDGE=1
