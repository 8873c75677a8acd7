#!/bin/bash
# The shipped exe's window icons, as the desktop gets them: Wine hands a window's icons to the X
# server as _NET_WM_ICON, the big and the small one, 32 and 16 pixels here. A window that set
# none gets Wine's stand-in, 32 pixels only. (Asked from another Windows process, Wine answers
# WM_GETICON with nothing, so the Windows-side tests cannot look.) Then the program is closed as
# taskkill closes it and must end with status 0.
# Usage: window_icons.sh <corvelle.exe>, with DISPLAY and WINEPREFIX set.
set -uo pipefail
exe=$1

wine "$exe" >/dev/null 2>&1 &
program=$!
icons=""
for _ in $(seq 200); do
    icons=$(xprop -name Corvelle _NET_WM_ICON 2>/dev/null | grep -o 'Icon ([0-9]* x [0-9]*)' | sort | tr '\n' ' ')
    [[ $icons == *"16 x 16"*"32 x 32"* ]] && break
    sleep 0.1
done
# Without /f, taskkill asks the program's windows to close, as their close box does.
wine taskkill /im corvelle.exe >/dev/null 2>&1
status=timeout
for _ in $(seq 200); do
    if ! kill -0 $program 2>/dev/null; then
        wait $program
        status=$?
        break
    fi
    sleep 0.1
done
echo "icons: ${icons:-none}; exit status: $status"
[[ $icons == "Icon (16 x 16) Icon (32 x 32) " && $status == 0 ]]
