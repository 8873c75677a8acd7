#!/usr/bin/env bash
# Takes the README's pictures of Corvelle anew: the real program on a virtual X display (Xvfb),
# fed by the fake ALSA sequencer (Linux) or the fake winmm.dll (Windows) under the real PortMidi
# with a few notes and a bend: its Input page with those lines in the
# log and its Output page with the bindings; on Linux (build/corvelle) and, as Windows draws it,
# the Windows exe under Wine (the exe of the zip in build/windows). Writes small
# palette PNGs to docs/images/: linux-input.png, linux-output.png, windows-input.png,
# windows-output.png. Installs what is missing and builds what it needs first (Debian 12, as
# root); the Windows builds take long the first time (see scripts/windows-package.sh).
# Usage: scripts/screenshots.sh [linux] [windows]   (default both)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$repo/docs/images
work=$repo/build/screenshots

# What the keytar (device 1, after a synthesizer) plays before the Input page's picture: Green
# (bound), a note no binding has, a bend of the whammy, Green let go; before the Output page's,
# Green, whose code then shows in MIDI Code.
input_notes=("short 1 90 4D 64" "short 1 90 3C 50" "short 1 E0 00 50" "short 1 90 4D 00")
output_notes=("short 1 90 4D 64")

# --- on the display ---------------------------------------------------------------------------

# Appends the commands to the file the fake follows.
play() {
    local file=$1
    shift
    for command in "$@"; do echo "$command" >>"$file"; done
}

# Keeps the pointer off the window: the notes played press keys and click where it is.
park() { xdotool mousemove 1270 1010; }

# Waits for the visible window "Corvelle" and prints its id.
window() {
    local id=""
    for _ in $(seq 300); do
        id=$(xdotool search --onlyvisible --name '^Corvelle$' 2>/dev/null | head -n1) && [[ -n $id ]] && break
        sleep 0.1
    done
    [[ -n $id ]] || { echo "screenshots: no window" >&2; return 1; }
    echo "$id"
}

# The window's picture, reduced to a palette.
shoot() {
    local id=$1 name=$2
    sleep 1
    import -window "$id" "$work/$name.png"
    pngquant --force --strip --speed 1 --output "$out/$name.png" 64 "$work/$name.png"
    echo "screenshots: $out/$name.png ($(du -k "$out/$name.png" | cut -f1) KiB)"
}

# Both pictures of the program in window `id`, whose commands file is `file`; `output_tab` is
# where its Output tab is, from the window's top left corner.
take() {
    local id=$1 file=$2 prefix=$3 output_tab=$4
    park
    play "$file" "${input_notes[@]}"
    shoot "$id" "$prefix-input"
    # shellcheck disable=SC2086
    xdotool mousemove --window "$id" $output_tab click 1
    park
    play "$file" "${output_notes[@]}"
    shoot "$id" "$prefix-output"
}

linux_shots() {
    local home=$work/home
    rm -rf "$home" && mkdir -p "$home"
    : >"$work/linux-commands"
    # Debian's PortMidi over the fake ALSA sequencer.
    HOME=$home LD_PRELOAD=$repo/build/tests/fake_alsa/libfake_alsa.so \
        FAKE_ALSA_DEVICES="out:Synth;in:Keytar" FAKE_ALSA_COMMANDS=$work/linux-commands \
        NO_AT_BRIDGE=1 GDK_BACKEND=x11 "$repo/build/corvelle" >"$work/linux.log" 2>&1 &
    local program=$!
    local id
    id=$(window)
    take "$id" "$work/linux-commands" linux "90 15"
    kill "$program"
    wait "$program" || true
}

windows_shots() {
    # The fake winmm.dll beside the zip's exe and portmidi.dll, preferred to Wine's own.
    export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winmm=n,b"
    local windows=$repo/build/windows
    local folder=$work/windows
    rm -rf "$folder" && mkdir -p "$folder"
    (cd "$folder" && cmake -E tar xf "$(ls "$windows"/corvelle-*-win64.zip)")
    cp "$folder"/corvelle-*-win64/* "$folder/"
    cp "$windows/tests/windows/fake/winmm.dll" "$folder/"
    : >"$folder/commands"
    if [[ ! -d $WINEPREFIX ]]; then wineboot --init >/dev/null 2>&1; fi
    # WinMM numbers only the inputs: the keytar is input 0.
    input_notes=("${input_notes[@]//short 1 /short 0 }")
    output_notes=("${output_notes[@]//short 1 /short 0 }")
    FAKE_WINMM_DEVICES="out:Synth;in:Keytar" \
        FAKE_WINMM_COMMANDS="$(winepath -w "$folder/commands")" \
        wine "$folder/corvelle.exe" >"$work/windows.log" 2>&1 &
    local id
    id=$(window)
    take "$id" "$folder/commands" windows "75 12"
    wineserver -k || true
}

if [[ ${1:-} == --on-display ]]; then
    shift
    for kind in "$@"; do "${kind}_shots"; done
    exit
fi

# --- set-up -----------------------------------------------------------------------------------
kinds=("$@")
[[ ${#kinds[@]} -gt 0 ]] || kinds=(linux windows)
for kind in "${kinds[@]}"; do
    [[ $kind == linux || $kind == windows ]] || { sed -n '2,10p' "$0"; exit 2; }
done
# ImageMagick's import takes the pictures, pngquant makes them small, xdotool clicks the tab.
bash "$repo/scripts/install-deps.sh" test imagemagick pngquant xdotool
mkdir -p "$out" "$work"
for kind in "${kinds[@]}"; do
    if [[ $kind == linux ]]; then
        cmake -S "$repo" -B "$repo/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
        cmake --build "$repo/build" -j"$(nproc)" --target corvelle fake_alsa
    else
        # The exe and its zip, and the fake winmm.dll with the Windows tests.
        bash "$repo/scripts/windows-package.sh" --tests
    fi
done
xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" --on-display "${kinds[@]}"
