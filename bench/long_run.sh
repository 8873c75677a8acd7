#!/usr/bin/env bash
# Hours of play in a few minutes: one corvelle on Debian's PortMidi over the preloaded fake ALSA
# sequencer, its Input page shown (the log is written), fed a million Note Ons in runs of 100,000,
# one every LONG_RUN_INTERVAL_US (default 100): the sequencer's FIFO (200 events) and PortMidi's
# queue (50) lose what comes faster than the program reads, as the real ones do, so the notes are
# paced rather than written at once. Prints, after each run, the messages so far, the program's
# resident memory (VmRSS) and peak (VmHWM), and how fast that run went through (messages per
# second, from the command to the last X event it caused), or how many it lost.
#
#   bash bench/long_run.sh [MESSAGES]    MESSAGES: how many in all (default 1000000)
#
# Environment: BUILD_DIR (default build-bench, a Release build, as bench/run.sh), CORVELLE (another
# corvelle binary to measure, for example one built from an earlier commit), LONG_RUN_BURST (100000),
# LONG_RUN_INTERVAL_US (100),
# DISPLAY (when unset, an Xvfb of its own is started).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
total=${1:-1000000}
burst=${LONG_RUN_BURST:-100000}
interval_us=${LONG_RUN_INTERVAL_US:-100}
build=${BUILD_DIR:-$repo/build-bench}

echo "Building into $build (Release) ..." >&2
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j1 --target corvelle fake_alsa xwitness xclose xprobe >/dev/null
corvelle=${CORVELLE:-$build/corvelle}
preload=$build/tests/fake_alsa/libfake_alsa.so
xwitness=$build/tests/tools/xwitness
xclose=$build/tests/tools/xclose
xprobe=$build/bench/xprobe

work=$(mktemp -d /tmp/corvelle-long-run-XXXXXX)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/displayfd" \
        >"$work/xvfb.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do [ -s "$work/displayfd" ] && break; sleep 0.1; done
    [ -s "$work/displayfd" ] || { echo "Xvfb did not start" >&2; exit 1; }
    export DISPLAY=":$(cat "$work/displayfd")"
fi
export GDK_BACKEND=x11 NO_AT_BRIDGE=1

# Lines the witness has written: "ready", then one per X event.
seen() { wc -l <"$work/witness.txt"; }
memory() { awk '/^VmRSS/ {rss = $2} /^VmHWM/ {hwm = $2} END {printf "%.1f %.1f\n", rss / 1024, hwm / 1024}' "/proc/$1/status"; }

"$xprobe" warp  # injected clicks land under the pointer: away from the window at 0,0
"$xwitness" >"$work/witness.txt" 2>/dev/null &
pids+=($!)
until grep -qs '^ready' "$work/witness.txt"; do sleep 0.05; done

mkfifo "$work/midi.fifo"
HOME=$work FAKE_ALSA_DEVICES="in:Keytar" FAKE_ALSA_FIFO="$work/midi.fifo" \
    LD_PRELOAD="$preload" "$corvelle" >/dev/null 2>"$work/corvelle.err" &
pid=$!
pids+=("$pid")
exec {fd}>"$work/midi.fifo"
sleep 2

printf '%10s %10s %10s %12s\n' messages "VmRSS MB" "VmHWM MB" "messages/s"
read -r rss hwm < <(memory "$pid")
printf '%10d %10s %10s %12s\n' 0 "$rss" "$hwm" -
sent=0
while [ "$sent" -lt "$total" ]; do
    # Green pressed and released in turn: each message is two log lines and two X events.
    start=$("$xprobe" now)
    echo "paced Keytar $burst $interval_us 4D 64 0" >&"$fd"
    sent=$((sent + burst))
    # Until every message is seen, or nothing more comes for 10 s after the last was fed.
    last=-1 quiet=0
    until [ "$(seen)" -ge $((1 + 2 * sent)) ]; do
        kill -0 "$pid" 2>/dev/null || { echo "corvelle ended" >&2; exit 1; }
        now=$(seen)
        if [ "$now" = "$last" ]; then quiet=$((quiet + 1)); else quiet=0 last=$now; fi
        if [ $((quiet * 50)) -ge $((10000 + burst * interval_us / 1000)) ]; then
            echo "lost $(((1 + 2 * sent - now) / 2)) messages" >&2
            sent=$(((now - 1) / 2))
            break
        fi
        sleep 0.05
    done
    end=$(awk 'END {print $1}' "$work/witness.txt")
    read -r rss hwm < <(memory "$pid")
    printf '%10d %10s %10s %12d\n' "$sent" "$rss" "$hwm" $((burst * 1000000 / (end - start)))
done

"$xclose" -t 10 Corvelle || kill -TERM "$pid"
status=0
wait "$pid" || status=$?
echo "corvelle exit status: $status"
