#!/bin/bash
# Runs COMMAND as root inside a Wayland session of Debian's sway, in a guest of tests/kernel/boot.sh:
# what a player's desktop is, down to how it reads input devices. systemd-udevd files each device
# (ID_INPUT_KEY, ID_INPUT_MOUSE, ...) as on a booted machine, seatd hands the devices to sway, and
# sway reads them through libinput (WLR_BACKENDS=headless,libinput), which refuses what it does not
# take for a keyboard or a pointer. sway's own Xwayland serves X clients.
#
#   tests/kernel/sway_session.sh COMMAND ARGS...
#
# COMMAND gets WAYLAND_DISPLAY, XDG_RUNTIME_DIR, SWAYSOCK and DISPLAY (sway's Xwayland, which lets
# root in) on top of the environment it was given, and CORVELLE_SWAY_LOG, the compositor's log.
# sway refuses to run as root: it runs as an ordinary user, "player", made here in the guest.
set -euo pipefail

fail() { echo "sway_session: $*" >&2; exit 125; }
log_dir=$(mktemp -d /tmp/corvelle-sway-XXXXXX)
show_logs() {
    local f
    for f in "$log_dir"/*.log; do
        echo "--- $f (last lines)" >&2
        tail -n 30 "$f" >&2
    done
}

# Modules a desktop has loaded by the time a player plays: uinput for the program's device, evdev
# for everyone's.
modprobe uinput || fail "cannot load uinput"
modprobe evdev || fail "cannot load evdev"

id player >/dev/null 2>&1 || useradd -m -u 1500 -s /bin/bash player
uid=$(id -u player)
runtime=/run/user/$uid
mkdir -p "$runtime"
chown player:player "$runtime" "$log_dir"
chmod 700 "$runtime"

/lib/systemd/systemd-udevd --daemon >"$log_dir/udevd.log" 2>&1 || fail "cannot start systemd-udevd"
udevadm trigger --action=add
udevadm settle --timeout=120 || fail "udev did not settle"

seatd -u player -g player -l info >"$log_dir/seatd.log" 2>&1 &
for _ in $(seq 100); do [ -S /run/seatd.sock ] && break; sleep 0.1; done
[ -S /run/seatd.sock ] || { show_logs; fail "seatd did not start"; }

# One workspace for the game, alone and full-size: the witnesses are started there and take the
# focus; the program's window goes to a workspace of its own and never takes it. Once Xwayland
# runs, root may connect to it (it lets in only its own user otherwise).
config=$log_dir/sway.config
cat >"$config" <<EOF
default_border none
default_floating_border none
focus_follows_mouse no
assign [title="^Corvelle\$"] workspace 9
no_focus [title="^Corvelle\$"]
exec sh -c 'xhost +si:localuser:root >"$log_dir/xhost.log" 2>&1 && echo "\$DISPLAY" >"$runtime/display"'
EOF
chown player:player "$config"

runuser -u player -- env -i PATH="$PATH" HOME=/home/player USER=player LANG=C.UTF-8 \
    XDG_RUNTIME_DIR="$runtime" WLR_BACKENDS=headless,libinput WLR_RENDERER=pixman \
    WLR_LIBINPUT_NO_DEVICES=1 LIBSEAT_BACKEND=seatd \
    sway -d -c "$config" >"$log_dir/sway.log" 2>&1 &
sway_pid=$!
end() {
    kill "$sway_pid" 2>/dev/null || true
    wait "$sway_pid" 2>/dev/null || true
}
trap end EXIT

for _ in $(seq 600); do
    [ -S "$runtime/wayland-1" ] && [ -s "$runtime/display" ] && break
    kill -0 "$sway_pid" 2>/dev/null || break
    sleep 0.2
done
[ -s "$runtime/display" ] || { show_logs; fail "sway or its Xwayland did not start"; }

export XDG_RUNTIME_DIR=$runtime WAYLAND_DISPLAY=wayland-1 DISPLAY
DISPLAY=$(cat "$runtime/display")
SWAYSOCK=$(ls "$runtime"/sway-ipc.*.sock | head -n1)
export SWAYSOCK CORVELLE_SWAY_LOG=$log_dir/sway.log

status=0
"$@" || status=$?
[ "$status" = 0 ] || show_logs
exit "$status"
