#!/bin/bash
# Runs in the guest as its first process, in the host's root under a tmpfs overlay: sets up what a
# booted Debian has (pseudo file systems, the kernel's own modules, its sound modules), runs the
# command that tests/kernel/boot.sh left in the results share (/run/kernel) and leaves its output
# and exit status there, then powers the guest off.
share=/run/kernel
log=$share/guest.log
PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export PATH

end() {
    sync
    /bin/busybox poweroff -f
    echo o >/proc/sysrq-trigger
    sleep 60
}
fail() {
    echo "guest: $*" | tee -a "$log" >/dev/console
    end
}

{
    mkdir -p /dev/pts /dev/shm
    mount -t devpts -o gid=5,mode=0620,ptmxmode=0666 devpts /dev/pts || fail "cannot mount /dev/pts"
    mount -t tmpfs -o mode=1777 shm /dev/shm || fail "cannot mount /dev/shm"
    # The links a booted system has in /dev (bash's process substitution opens /dev/fd/N).
    ln -sfn /proc/self/fd /dev/fd
    ln -sf /proc/self/fd/0 /dev/stdin
    ln -sf /proc/self/fd/1 /dev/stdout
    ln -sf /proc/self/fd/2 /dev/stderr
    # /tmp stays the host's, under the overlay: a build or a cache there is seen as it is. The
    # host's X sockets in it lead nowhere, and xvfb-run -a passes over their lock files.
    hostname corvelle-guest
    ip link set lo up 2>/dev/null

    # The kernel's module tree, extracted on the host, where its modprobe looks; request_module
    # (the sequencer's Midi Through, its timer) then works as on a booted machine.
    release=$(uname -r)
    mkdir -p "/lib/modules/$release" || fail "cannot make /lib/modules/$release"
    mount --bind "$(cat $share/modules)" "/lib/modules/$release" || fail "cannot bind the modules"
    echo /sbin/modprobe >/proc/sys/kernel/modprobe
    if [ -e $share/no-midi-through ]; then
        # The sequencer asks for its client 14 (snd-seq-dummy, "Midi Through") by itself the
        # first time a program walks the clients; this makes that request fail.
        echo "install snd-seq-dummy /bin/false" >/etc/modprobe.d/corvelle-no-midi-through.conf
    fi
    # The sequencer, and one virtual card with one MIDI device: its rawmidi node is the keytar's
    # cable, its sequencer client (16, port 0) the keytar. Without it the command plugs in a
    # keytar of its own.
    modprobe snd-seq || fail "cannot load snd-seq"
    nodes=(/dev/snd/seq)
    if [ ! -e $share/no-virmidi ]; then
        modprobe snd-virmidi midi_devs=1 || fail "cannot load snd-virmidi"
        nodes+=(/dev/snd/midiC0D0)
    fi
    for node in "${nodes[@]}"; do
        for _ in $(seq 100); do
            [ -c "$node" ] && break
            sleep 0.1
        done
        [ -c "$node" ] || fail "no $node"
    done
} >>"$log" 2>&1

mapfile -d '' -t argv <$share/argv
mapfile -d '' -t environment <$share/env
cd "$(cat $share/cwd)" || fail "cannot change to $(cat $share/cwd)"
timeout -k 10 "$(cat $share/limit)" env -i "${environment[@]}" "${argv[@]}" \
    >$share/stdout 2>$share/stderr </dev/null
echo $? >$share/status.new
mv $share/status.new $share/status
end
