#!/usr/bin/env bash
# Measures corvelle against two references over the preloaded fake ALSA sequencer
# (tests/fake_alsa) with one input "Keytar", and prints a table of the three with corvelle's
# ratios and goals: the yardstick (bench/yardstick.c: Debian's PortMidi polled every millisecond,
# as corvelle did before it slept until input came) and the limit (bench/limit.c: a sequencer
# client of its own, asleep in poll() until the kernel has an event, no PortMidi: the least a
# program can do on an event on this machine). Corvelle and the yardstick read through Debian's
# PortMidi.
#
#   bash bench/run.sh [RUNS]        RUNS: how many times each program is measured (default 5)
#
# Per run and program, with a fresh HOME:
#   start to shown   from exec to the window "Corvelle" being mapped (corvelle) or to the loop
#                    being ready (yardstick, limit)
#   idle CPU         utime+stime from /proc/PID/stat over 5 s with the device open (and the same
#                    from the scheduler's nanosecond count, /proc/PID/task/*/schedstat, as a
#                    share of one core)
#   idle wake-ups    context switches of all the process's threads over the same 5 s, per
#                    second (/proc/PID/task/*/status): how often it wakes while nothing is played
#   latency          from a message becoming readable at the sequencer (the device's event put
#                    into PortMidi's client's FIFO, the fake's log) to the X server reporting the
#                    key it injects (xwitness), over 1,000 Note Ons 0x4D, one every 5 ms,
#                    velocities alternating 0x64 and 0: p50, p99, max; and the medians of its
#                    halves, readable to PortMidi taking it from the sequencer (inside the
#                    program's Pm_Poll or Pm_Read) and from there to X
#   CPU per note     the program's CPU time (scheduler's count, all threads) over the paced notes,
#                    and the X server's when this script started it
#   burst            after 2 s of rest, 150 such notes written at once: events seen (2 per
#                    note), messages/s from the first being fed to the last event. 150 fit whole
#                    in PortMidi's queue (1024, as corvelle opens it) and the sequencer's FIFO (200
#                    events); more at once are lost by design of the sequencer
#                    (tests/e2e/device_life_test.cpp covers what the program does then)
#   peak memory      VmHWM from /proc/PID/status at the end
# Then, per run and program, the same paced notes with BENCH_HOGS CPU-bound processes running
# beside it (a busy shell loop each, started once the device is open): latency p50, p99, max.
# The latencies of every run, idle and loaded, are drawn with gnuplot into BENCH_PLOT.
# Afterwards, the window's share of each note (ShowPlayed) at an empty and a full log
# (on_midi_input_bench).
#
# Environment: BUILD_DIR (default build-bench at the repo root, a Release build), DISPLAY (when
# unset, an Xvfb of its own is started), BENCH_NOTES, BENCH_INTERVAL_US, BENCH_BURST, BENCH_IDLE_S,
# BENCH_CORVELLE (another corvelle binary to measure), BENCH_HANDLER=0 to skip
# on_midi_input_bench, BENCH_KEEP=1 to keep the raw files, BENCH_HOGS (default 2; 0 skips the
# loaded runs), BENCH_PLOT (default latency.png in BUILD_DIR; the plot's title names BENCH_LABEL,
# default the commit).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
build=${BUILD_DIR:-$repo/build-bench}
notes=${BENCH_NOTES:-1000}
interval_us=${BENCH_INTERVAL_US:-5000}
burst=${BENCH_BURST:-150}
# Velocities alternate, press first: an even count leaves every key released.
notes=$(((notes + 1) / 2 * 2))
burst=$(((burst + 1) / 2 * 2))
idle_s=${BENCH_IDLE_S:-5}
hogs=${BENCH_HOGS:-2}
plot=${BENCH_PLOT:-$build/latency.png}
label=${BENCH_LABEL:-$(git -C "$repo" log -1 --format='%h %s' 2>/dev/null || echo corvelle)}
rest_s=2

echo "Building into $build (Release) ..." >&2
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j1 --target corvelle fake_alsa xwitness xclose yardstick limit \
    xprobe bench_stats on_midi_input_bench >/dev/null

# BENCH_CORVELLE: another build of the program to measure (an older one, for a before and after).
corvelle=${BENCH_CORVELLE:-$build/corvelle}
yardstick=$build/bench/yardstick
limit=$build/bench/limit
xprobe=$build/bench/xprobe
stats=$build/bench/bench_stats
xwitness=$build/tests/tools/xwitness
xclose=$build/tests/tools/xclose
preload=$build/tests/fake_alsa/libfake_alsa.so

work=$(mktemp -d "${TMPDIR:-/tmp}/corvelle-bench-XXXXXX")
xvfb_pid=
started=()  # processes this script started and still has to end
cleanup() {
    local pid
    for pid in "${started[@]}" $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
    if [ "${BENCH_KEEP:-0}" = 1 ]; then echo "raw files kept in $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/displayfd" \
        >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do [ -s "$work/displayfd" ] && break; sleep 0.1; done
    [ -s "$work/displayfd" ] || { echo "Xvfb did not start" >&2; exit 1; }
    DISPLAY=":$(cat "$work/displayfd")"
    export DISPLAY
    echo "Started Xvfb on $DISPLAY" >&2
fi
export GDK_BACKEND=x11 NO_AT_BRIDGE=1

# wait_for SECONDS COMMAND...: runs COMMAND every 20 ms until it succeeds; 1 on timeout.
wait_for() {
    local limit=$1
    shift
    local end=$((SECONDS + limit))
    until "$@"; do
        [ "$SECONDS" -lt "$end" ] || return 1
        sleep 0.02
    done
}
input_events() { grep -c -E '^[0-9]+ (key|button) ' "$1" || true; }
has_events() { [ "$(input_events "$1")" -ge "$2" ]; }
# utime+stime of a process in clock ticks: fields 14 and 15 of its stat, counted after the name.
cpu_ticks() {
    local s fields
    s=$(cat "/proc/$1/stat")
    read -r -a fields <<<"${s##*) }"
    echo $((fields[11] + fields[12]))
}
on_cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{n += $1} END {printf "%.0f\n", n}'; }
# Per thread of a process, "TID NANOSECONDS_ON_CPU CONTEXT_SWITCHES" (voluntary or not: each is a
# wake-up).
per_thread() {
    local task
    for task in /proc/"$1"/task/*; do
        awk -v tid="${task##*/}" 'FNR == 1 && FILENAME ~ /schedstat$/ {ns = $1}
            /ctxt_switches/ {n += $2} END {print tid, ns + 0, n + 0}' \
            "$task/schedstat" "$task/status" 2>/dev/null || true
    done
}
# What the threads of two per_thread snapshots did in between: "NANOSECONDS SWITCHES". A thread
# that ended in between is left out; one that started counts from nothing.
per_thread_delta() {
    awk 'NR == FNR {ns[$1] = $2; n[$1] = $3; next}
         {dns += $2 - ns[$1]; dn += $3 - n[$1]} END {print dns + 0, dn + 0}' "$1" "$2"
}
ticks=$(getconf CLK_TCK)

results=$work/results.txt
: >"$results"

# start_hogs N: N CPU-bound processes, added to $started so that they end with the run.
start_hogs() {
    local i
    for ((i = 0; i < $1; i++)); do
        bash -c 'while :; do :; done' &
        started+=($!)
    done
}

# measure PROGRAM RUN [HOGS]: one run of corvelle, the yardstick or the limit; appends its figures to
# $results. With HOGS, only the paced notes, with that many CPU-bound processes beside it; its
# figures are named load_*.
measure() {
    local prog=$1 run=$2 load=${3:-0}
    local home mode=idle prefix=''
    [ "$load" = 0 ] || { mode=loaded prefix=load_; }
    home=$(mktemp -d "$work/$prog-$mode-$run-XXXX")
    local fifo=$home/midi.fifo log=$home/alsa.log witness=$home/witness.txt
    mkfifo "$fifo"
    : >"$log"

    # Injected clicks land where the pointer is: keep it off corvelle's window (at 0,0).
    "$xprobe" warp
    "$xwitness" >"$witness" 2>"$home/witness.err" &
    local witness_pid=$!
    started+=("$witness_pid")
    wait_for 10 grep -qs '^ready' "$witness"

    local mapped_pid='' cmd
    if [ "$prog" = corvelle ]; then
        "$xprobe" mapped Corvelle 60 >"$home/mapped.txt" &
        mapped_pid=$!
        started+=("$mapped_pid")
        wait_for 10 grep -qs '^ready' "$home/mapped.txt"
        cmd=$corvelle
    elif [ "$prog" = yardstick ]; then
        cmd=$yardstick
    else
        cmd=$limit
    fi
    env HOME="$home" FAKE_ALSA_DEVICES="in:Keytar" FAKE_ALSA_FIFO="$fifo" \
        FAKE_ALSA_LOG="$log" LD_PRELOAD="$preload" \
        "$xprobe" stamp "$home/start.txt" "$cmd" >"$home/out.txt" 2>"$home/err.txt" &
    local pid=$!
    started+=("$pid")

    local shown
    if [ "$prog" = corvelle ]; then
        wait "$mapped_pid" || true
        shown=$(sed -n 2p "$home/mapped.txt")
    else
        wait_for 30 grep -qs '^ready' "$home/out.txt" || true
        shown=$(awk '/^ready/ {print $2}' "$home/out.txt")
    fi
    local start_us
    start_us=$(cat "$home/start.txt")
    if [ -n "$shown" ] && [ "$load" = 0 ]; then
        echo "$prog $run startup_ms $(((shown - start_us) / 1000))" >>"$results"
    fi
    wait_for 30 grep -qs ' subscribe Keytar ' "$log" || { echo "$prog: no device opened" >&2; }
    # The window may still draw, and GTK blink the log's cursor, for a while after it shows.
    [ "$prog" != corvelle ] || [ "$load" != 0 ] || sleep "${BENCH_SETTLE_S:-10}"
    local fd
    exec {fd}>"$fifo"
    sleep 1

    local c0=0 c1=0 idle_ns idle_switches
    if [ "$load" = 0 ]; then
        c0=$(cpu_ticks "$pid")
        per_thread "$pid" >"$home/threads0.txt"
        sleep "$idle_s"
        c1=$(cpu_ticks "$pid")
        per_thread "$pid" >"$home/threads1.txt"
        read -r idle_ns idle_switches < <(per_thread_delta "$home/threads0.txt" "$home/threads1.txt")
        echo "$prog $run idle_cpu_ms $(((c1 - c0) * 1000 / ticks))" >>"$results"
        awk -v n="$idle_ns" -v w="$idle_switches" -v s="$idle_s" -v p="$prog $run" \
            'BEGIN {printf "%s idle_cpu_pct %.4f\n%s idle_wakeups %.1f\n", p, n / (s * 1e9) * 100,
                    p, w / s}' >>"$results"
    else
        start_hogs "$load"
        sleep 1
    fi

    local paced_s=$((notes * interval_us / 1000000 + 30)) p0 p1 x0=0 x1=0
    p0=$(on_cpu_ns "$pid")
    [ -z "$xvfb_pid" ] || x0=$(on_cpu_ns "$xvfb_pid")
    echo "paced Keytar $notes $interval_us 4D 64 0" >&"$fd"
    wait_for "$paced_s" has_events "$witness" $((2 * notes)) ||
        echo "$prog run $run: only $(input_events "$witness") events of the paced notes" >&2
    p1=$(on_cpu_ns "$pid")
    [ -z "$xvfb_pid" ] || x1=$(on_cpu_ns "$xvfb_pid")
    if [ "$load" = 0 ]; then
        echo "$prog $run paced_cpu_us $(((p1 - p0) / 1000 / notes))" >>"$results"
        [ -z "$xvfb_pid" ] ||
            echo "$prog $run paced_x_us $(((x1 - x0) / 1000 / notes))" >>"$results"
        # The burst starts from rest: whatever the window still draws after the paced notes is
        # done.
        sleep "$rest_s"
        echo "notes Keytar $burst 4D 64 0" >&"$fd"
        wait_for 60 has_events "$witness" $((2 * notes + 2 * burst)) ||
            echo "$prog run $run: burst incomplete" >&2
        sleep 0.5
        echo "$prog $run vmhwm_kb $(awk '/^VmHWM/ {print $2}' "/proc/$pid/status")" >>"$results"
    fi

    if [ "$prog" = corvelle ]; then
        "$xclose" -t 5 Corvelle || kill -TERM "$pid"
    else
        kill -TERM "$pid"
    fi
    exec {fd}>&-
    wait_for 10 eval '! kill -0 '"$pid"' 2>/dev/null' || kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    local other
    for other in "${started[@]}"; do
        [ "$other" = "$pid" ] || kill -TERM "$other" 2>/dev/null || true
    done
    wait "${started[@]}" 2>/dev/null || true
    started=()

    local lat_n lat_p50 lat_p99 lat_max lat_wrong lat_read lat_inject bur_events bur_rate bur_wrong
    read -r _ lat_n lat_p50 lat_p99 lat_max lat_wrong lat_read lat_inject \
        < <("$stats" paced "$log" "$witness" "$notes")
    "$stats" latencies "$log" "$witness" "$notes" >>"$work/latencies-$prog-$mode.txt"
    {
        echo "$prog $run ${prefix}lat_n $lat_n"
        echo "$prog $run ${prefix}lat_p50 $lat_p50"
        echo "$prog $run ${prefix}lat_p99 $lat_p99"
        echo "$prog $run ${prefix}lat_max $lat_max"
    } >>"$results"
    if [ "$load" != 0 ]; then
        [ "$lat_wrong" = 0 ] || echo "$prog $run wrong $lat_wrong" >>"$results"
        echo "  $prog run $run, $load CPU hogs: latency p50 ${lat_p50} us p99 ${lat_p99} us" \
            "max ${lat_max} us ($lat_n notes)" >&2
        return
    fi
    read -r _ bur_events _ bur_rate bur_wrong < <("$stats" burst "$log" "$witness" "$notes" "$burst")
    {
        echo "$prog $run lat_read_p50 $lat_read"
        echo "$prog $run lat_inject_p50 $lat_inject"
        echo "$prog $run burst_events $bur_events"
        echo "$prog $run burst_rate $bur_rate"
        echo "$prog $run wrong $((lat_wrong + bur_wrong))"
    } >>"$results"
    echo "  $prog run $run: latency p50 ${lat_p50} us p99 ${lat_p99} us max ${lat_max} us" \
        "($lat_n notes); burst $bur_events/$((2 * burst)) events, $bur_rate msg/s;" \
        "idle $(((c1 - c0) * 1000 / ticks)) ms, $idle_switches wake-ups" >&2
}

echo "Measuring $runs runs of corvelle, the yardstick and the limit on $DISPLAY ..." >&2
for run in $(seq "$runs"); do
    # Rotate who goes first, so a drift in the machine's load favours none.
    case $((run % 3)) in
        1) order="corvelle yardstick limit" ;;
        2) order="yardstick limit corvelle" ;;
        0) order="limit corvelle yardstick" ;;
    esac
    for prog in $order; do measure "$prog" "$run"; done
    [ "$hogs" = 0 ] || for prog in $order; do measure "$prog" "$run" "$hogs"; done
done

echo
echo "== corvelle against the limit and the yardstick =="
echo "$notes paced notes, one every $interval_us us; bursts of $burst; idle over $idle_s s;" \
    "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
"$stats" table "$results"
[ "$hogs" = 0 ] || echo "loaded: $hogs CPU-bound processes beside the program"

# The distribution of every paced note's latency over all runs: how many notes took up to a
# given time (left), and how many took longer, on a log scale, where the tail shows (right).
if [ "${BENCH_PLOT:-}" != none ] && command -v gnuplot >/dev/null; then
    curves=()
    for mode in idle loaded; do
        for prog in corvelle yardstick limit; do
            file=$work/latencies-$prog-$mode.txt
            [ -s "$file" ] || continue
            sort -n "$file" | awk '{v[NR] = $1} END {for (i = 1; i <= NR; i++)
                print v[i] / 1000, i / NR * 100, (NR - i + 1) / NR * 100}' >"$file.cdf"
            title=$prog dash=1 colour='#2c3e50'
            [ "$mode" = idle ] || title="$prog, $hogs CPU hogs" dash=2
            [ "$prog" != corvelle ] || colour='#c0392b'
            [ "$prog" != limit ] || colour='#27ae60'
            curves+=("'$file.cdf' using 1:COLUMN with steps lw 2 dt $dash lc rgb '$colour' title '$title'")
        done
    done
    joined=$(IFS=,; echo "${curves[*]}")
    gnuplot <<GNUPLOT
set terminal pngcairo size 1200,500 font ',10'
set output '$plot'
set multiplot layout 1,2 title "Note readable to key seen by X: $runs runs of $notes notes each\n$label"
set grid
set xlabel 'latency (ms)'
set xrange [0:10]
set key right bottom
set ylabel 'notes at or below (%)'
set yrange [0:100]
plot ${joined//COLUMN/2}
set logscale y
set ylabel 'notes above (%), log scale'
set yrange [0.05:100]
set key right top
plot ${joined//COLUMN/3}
unset multiplot
GNUPLOT
    echo "latency plot: $plot"
fi

if [ "${BENCH_HANDLER:-1}" != 0 ]; then
    echo
    echo "== ShowPlayed per Note On (the window's share, after the input went out) =="
    HOME="$work" "$build/bench/on_midi_input_bench" --runs "$runs" 2>"$work/handler.err"
fi
