#!/usr/bin/env bash
# Boots Debian's own kernel under QEMU (TCG: no KVM needed) with this machine's root shared
# read-only over virtio-9p beneath a tmpfs, so the guest runs the very programs and libraries
# built and installed here, and runs one command in it as root with a real ALSA sequencer and one
# virtual MIDI card (snd-virmidi: /dev/snd/midiC0D0 is its cable, sequencer client 16 port 0 the
# device).
#
#   tests/kernel/boot.sh [--no-midi-through] [--no-virmidi] [--timeout SECONDS] \
#       [--env NAME=VALUE]... \
#       -- COMMAND ARGS...
#
# The command runs in the same working directory, with PATH, HOME=/root, LANG and TERM and the
# --env entries as its whole environment; its standard output and error are copied to this
# script's once it has ended, and the script exits with its exit status (125 when the guest did
# not get to run it, 124 when it ran past the time limit, 1500 s unless told). With
# --no-midi-through the sequencer's client 14 (snd-seq-dummy, which the kernel otherwise loads
# by itself the first time a program walks the sequencer's clients) cannot be loaded. With
# --no-virmidi the guest has no sound card at all: the command brings its own keytar (a USB MIDI
# gadget, tests/kernel/usb_keytar.h), which would otherwise come after the virtual card.
#
# The kernel package (the linux-image-6.1.0-N-amd64 that linux-image-amd64 depends on) is
# downloaded with apt-get once and kept, with its module tree and the initramfs made from it, in
# ${CORVELLE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/corvelle}/kernel/<package version>.
# Needs qemu-system-x86, busybox-static, kmod and cpio (scripts/install-deps.sh test).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
started=$(date +%s.%N)

no_midi_through=0
no_virmidi=0
limit=1500
environment=()
while [ $# -gt 0 ]; do
    case "$1" in
        --no-midi-through) no_midi_through=1 ;;
        --no-virmidi) no_virmidi=1 ;;
        --timeout) limit=$2; shift ;;
        --env) environment+=("$2"); shift ;;
        --) shift; break ;;
        *) echo "usage: $0 [--no-midi-through] [--no-virmidi] [--timeout SECONDS] [--env NAME=VALUE]... -- COMMAND ARGS..." >&2
           exit 2 ;;
    esac
    shift
done
if [ $# -eq 0 ]; then
    echo "boot.sh: no command given" >&2
    exit 2
fi

say() { echo "boot.sh: $*" >&2; }
seconds_since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }

cache=${CORVELLE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/corvelle}/kernel
mkdir -p "$cache"

# --- The kernel, its modules and the initramfs, made once per kernel package version -----------

package=$(apt-cache show --no-all-versions linux-image-amd64 2>/dev/null |
          sed -n 's/^Depends:.*\b\(linux-image-[0-9][^ ,]*-amd64\)\b.*/\1/p' | head -n1 || true)
version=""
if [ -n "$package" ]; then
    version=$(apt-cache show --no-all-versions "$package" 2>/dev/null |
              sed -n 's/^Version: //p' | head -n1 || true)
fi
if [ -z "$version" ]; then
    # apt knows no kernel (no package lists): a kernel prepared before will do.
    version=$(ls -1 "$cache" 2>/dev/null | while read -r v; do
                  [ -e "$cache/$v/ready" ] && echo "$v"; done | sort -V | tail -n1)
    if [ -z "$version" ]; then
        say "apt-cache knows no linux-image-amd64 and nothing is prepared in $cache (apt-get update?)"
        exit 125
    fi
fi
dir=$cache/$version

prepare() {
    local work=$dir.work
    rm -rf "$work"
    mkdir -p "$work/deb"
    say "preparing the kernel $package $version in $dir"
    # As root into a private folder: apt's sandbox user could not write there, and need not.
    (cd "$work/deb" && apt-get -o APT::Sandbox::User=root download "$package=$version" >/dev/null)
    dpkg-deb -x "$work"/deb/*.deb "$work/root"
    local release
    release=$(ls "$work/root/lib/modules")
    # The package ships no modules.dep: modprobe, in the guest and below, needs it.
    depmod -b "$work/root" "$release"
    local modules=$work/root/lib/modules/$release

    # The initramfs: static busybox, the modules the mounts need, in modules.dep's order (each
    # line names a module and then what it needs, the last of those first to load), and the init.
    local initramfs=$work/initramfs
    mkdir -p "$initramfs"/{bin,dev,proc,sys,modules}
    cp /bin/busybox "$initramfs/bin/busybox"
    for applet in sh mount insmod mkdir switch_root poweroff sleep cat; do
        ln -s busybox "$initramfs/bin/$applet"
    done
    mknod -m 600 "$initramfs/dev/console" c 5 1 2>/dev/null || true
    cp "$here/init" "$initramfs/init"
    chmod 755 "$initramfs/init"
    awk -v wanted="virtio_pci 9pnet_virtio 9p overlay" '
        BEGIN { n = split(wanted, w, " "); for (i = 1; i <= n; ++i) want[w[i]] = i }
        function base(path) { sub(/.*\//, "", path); sub(/\.ko.*$/, "", path); return path }
        {
            name = $1; sub(/:$/, "", name)
            if (base(name) in want) line[want[base(name)]] = $0
        }
        END {
            for (i = 1; i <= n; ++i) {
                if (!(i in line)) { print "no module " w[i] > "/dev/stderr"; exit 1 }
                k = split(line[i], f, " "); sub(/:$/, "", f[1])
                for (j = k; j >= 2; --j) if (!(f[j] in seen)) { seen[f[j]] = 1; print f[j] }
                if (!(f[1] in seen)) { seen[f[1]] = 1; print f[1] }
            }
        }' "$modules/modules.dep" >"$work/modules.order"
    : >"$initramfs/modules.list"
    while read -r path; do
        cp "$modules/$path" "$initramfs/modules/"
        basename "$path" >>"$initramfs/modules.list"
    done <"$work/modules.order"
    (cd "$initramfs" && find . | cpio -o -H newc --quiet | gzip -9) >"$work/initramfs.cpio.gz"

    mkdir -p "$dir"
    mv "$work/root" "$dir/root"
    mv "$work/initramfs.cpio.gz" "$dir/initramfs.cpio.gz"
    cp "$initramfs/modules.list" "$dir/modules.list"
    echo "$release" >"$dir/release"
    rm -rf "$work"
    touch "$dir/ready"
    say "prepared in $(seconds_since "$started") s ($(wc -l <"$dir/modules.list") modules in the initramfs)"
}

if [ ! -e "$dir/ready" ]; then
    exec 9>"$cache/.lock"
    flock 9
    if [ ! -e "$dir/ready" ]; then
        rm -rf "$dir"
        prepare
    fi
    flock -u 9
    exec 9>&-
fi
release=$(cat "$dir/release")

# --- The boot ------------------------------------------------------------------------------------

share=$(mktemp -d /tmp/corvelle-kernel-XXXXXX)
qemu_pid=""
cleanup() {
    [ -n "$qemu_pid" ] && kill -KILL "$qemu_pid" 2>/dev/null || true
    rm -rf "$share"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

cp "$here/guest.sh" "$share/guest.sh"
printf '%s\0' "$@" >"$share/argv"
{
    printf '%s\0' "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin" \
        "HOME=/root" "TERM=${TERM:-dumb}" "LANG=${LANG:-C.UTF-8}"
    [ ${#environment[@]} -eq 0 ] || printf '%s\0' "${environment[@]}"
} >"$share/env"
pwd >"$share/cwd"
echo "$dir/root/lib/modules/$release" >"$share/modules"
[ "$no_midi_through" = 0 ] || touch "$share/no-midi-through"
[ "$no_virmidi" = 0 ] || touch "$share/no-virmidi"
# The guest ends the command itself a little before the limit, so that its output still comes
# back; should this script be killed, the guest does not run on for long without it.
echo $(( limit > 60 ? limit - 30 : limit )) >"$share/limit"

booted=$(date +%s.%N)
qemu-system-x86_64 -accel tcg -m 2048 -smp 1 -nographic -no-reboot -nic none \
    -kernel "$dir/root/boot/vmlinuz-$release" -initrd "$dir/initramfs.cpio.gz" \
    -append "console=ttyS0 quiet panic=-1" \
    -virtfs local,path=/,mount_tag=root,security_model=none,readonly=on,multidevs=remap \
    -virtfs "local,path=$share,mount_tag=results,security_model=none,multidevs=remap" \
    </dev/null >"$share/console.log" 2>&1 &
qemu_pid=$!
timed_out=0
deadline=$(( $(date +%s) + limit ))
while kill -0 "$qemu_pid" 2>/dev/null; do
    if [ "$(date +%s)" -ge "$deadline" ]; then
        timed_out=1
        kill -KILL "$qemu_pid" 2>/dev/null || true
        break
    fi
    sleep 0.5
done
wait "$qemu_pid" 2>/dev/null || true
qemu_pid=""

[ ! -e "$share/stdout" ] || cat "$share/stdout"
[ ! -e "$share/stderr" ] || cat "$share/stderr" >&2
if [ -e "$share/status" ]; then
    status=$(cat "$share/status")
else
    status=125
    [ "$timed_out" = 0 ] || status=124
    if [ "$timed_out" = 1 ]; then
        say "the guest ran past $limit s and was stopped"
    else
        say "the guest ended without running the command to its end"
    fi
    say "--- guest's set-up log:"
    cat "$share/guest.log" >&2 2>/dev/null || true
    say "--- console:"
    tail -n 60 "$share/console.log" >&2 || true
fi
say "kernel $release ($package $version): $(seconds_since "$booted") s in the guest," \
    "$(seconds_since "$started") s in all; exit status $status"
exit "$status"
