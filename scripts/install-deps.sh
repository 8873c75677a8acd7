#!/usr/bin/env bash
# Installs the Debian packages Corvelle needs, only those that are missing.
#   install-deps.sh run       what building and running the program needs
#   install-deps.sh package   that, plus what building the Debian package needs
#   install-deps.sh test      all of that, plus what the tests need
# Further package names after the first argument are installed too when missing.
set -euo pipefail

packages=(cmake make g++ pkg-config libwxgtk3.2-dev libexpat1-dev libportmidi-dev libasound2-dev
          libx11-dev libxtst-dev libxi-dev libgtk-3-dev libevdev-dev)
mode=${1:-run}
shift || true
packages+=("$@")
if [ "$mode" = package ] || [ "$mode" = test ]; then
    # dpkg-shlibdeps (dpkg-dev) reads the dependencies off the program; CPack finds it with file.
    packages+=(dpkg-dev file)
fi
if [ "$mode" = test ]; then
    # locales: the source of a German UTF-8 locale the end-to-end tests start Corvelle in.
    packages+=(libgtest-dev googletest xvfb xauth x11-xserver-utils locales)
    # libasound2-dev: the sequencer types the fake ALSA sequencer (tests/fake_alsa) stands in for.
    packages+=(libasound2-dev)
    # The package's checks, and a Wayland session (headless Weston, XWayland) to run it in.
    packages+=(lintian desktop-file-utils appstream man-db weston xwayland)
    # A private system bus for RealtimeKit's stand-in; gnuplot draws the benchmark's plot.
    packages+=(dbus-daemon gnuplot-nox)
    packages+=(libsdl2-dev)  # SDL2 for the game stand-in of the end-to-end tests (sdl_witness)
    # The kernel tests (tests/kernel/boot.sh): Debian's kernel under QEMU, an initramfs of static
    # busybox made with cpio, and kmod's depmod and modprobe for the kernel's modules.
    packages+=(qemu-system-x86 busybox-static kmod cpio)
    # The compositor tests there (tests/kernel/sway_session.sh): a Wayland session of sway with
    # seatd and systemd-udevd, libinput's own listing, and the witnesses wev and xev (x11-utils);
    # xhost (x11-xserver-utils, above) lets root into sway's Xwayland.
    packages+=(sway seatd udev libinput-tools wev x11-utils)
    # And an X server that reads devices through its libinput driver, on a dummy screen.
    packages+=(xserver-xorg-core xserver-xorg-input-libinput xserver-xorg-video-dummy)
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    packages+=(xvfb xauth)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    # Another apt may be running on the machine: wait for it rather than fail.
    $SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
        --no-install-recommends "${missing[@]}"
fi
