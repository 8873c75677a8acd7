#!/usr/bin/env bash
# Runs a command in a Wayland session of its own, as a desktop's Wayland session starts programs:
# Weston on its headless backend (no screen, no input devices), WAYLAND_DISPLAY and
# XDG_RUNTIME_DIR set, and DISPLAY unset; with --xwayland, DISPLAY names Weston's XWayland server,
# which starts when the first X client connects.
#   with_weston.sh [--xwayland] COMMAND [ARG...]
# Exits with the command's status.
set -euo pipefail
options=()
if [ "${1:-}" = --xwayland ]; then
    options+=(--xwayland)
    shift
fi
runtime=$(mktemp -d /tmp/corvelle-weston-XXXXXX)
socket=wayland-corvelle
log=$runtime/weston.log
weston=
finish() {
    if [ -n "$weston" ]; then
        kill "$weston" 2>/dev/null || true
        wait "$weston" 2>/dev/null || true
    fi
    rm -rf "$runtime"
}
trap finish EXIT

XDG_RUNTIME_DIR=$runtime weston --backend=headless-backend.so --socket=$socket --idle-time=0 \
    --log="$log" "${options[@]}" >/dev/null 2>&1 &
weston=$!

# Ready once the socket is there, and with XWayland, once its display is named in the log.
xdisplay=
for ((i = 0; i < 400; i++)); do
    if [ -S "$runtime/$socket" ]; then
        if [ ${#options[@]} -eq 0 ]; then break; fi
        xdisplay=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$log")
        if [ -n "$xdisplay" ]; then break; fi
    fi
    if ! kill -0 "$weston" 2>/dev/null; then break; fi
    sleep 0.025
done
if [ ! -S "$runtime/$socket" ] || { [ ${#options[@]} -gt 0 ] && [ -z "$xdisplay" ]; }; then
    echo "with_weston.sh: Weston did not start:" >&2
    cat "$log" >&2 || true
    exit 1
fi

export WAYLAND_DISPLAY=$socket XDG_RUNTIME_DIR=$runtime
if [ -n "$xdisplay" ]; then
    export DISPLAY=$xdisplay
else
    unset DISPLAY
fi
status=0
"$@" || status=$?
exit $status
