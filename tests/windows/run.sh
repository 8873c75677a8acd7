#!/bin/bash
# Cross-compiles the toolkit-free core and its tests for 64-bit Windows with mingw-w64 and runs
# them under Wine on an X display (a private Xvfb unless DISPLAY is set). Installs what is missing
# first (Debian 12, as root). Usage: tests/windows/run.sh; the build goes to build/windows.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
build="$repo/build/windows"

# A throwaway Wine prefix per run, so nothing of an earlier run (key state, mouse settings,
# registry) carries over. The CTest entries name this same prefix.
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all
# Mono and Gecko are neither installed nor needed: don't let wineboot look for them.
export WINEDLLOVERRIDES="mscoree,mshtml="

run_tests() {
    wineserver -k >/dev/null 2>&1 || true  # one left over from an interrupted run
    rm -rf "$WINEPREFIX"
    wineboot --init >"$build/wineboot.log" 2>&1 || { cat "$build/wineboot.log"; return 1; }
    local rc=0
    ctest --test-dir "$build" -L windows --output-on-failure || rc=$?
    # End the prefix's wineserver now rather than after its linger time.
    wineserver -k >/dev/null 2>&1 || true
    return $rc
}

if [[ "${1:-}" == --on-display ]]; then
    run_tests
    exit
fi

# Only the 64-bit loader: the tests are 64-bit programs, so no i386 architecture is needed.
# Wine's recommended extras (fonts, GL, sound plugins, ...) are left out to keep this quick.
# The posix thread model of mingw-w64 because GoogleTest needs std::mutex.
packages=(cmake make xvfb xauth googletest g++-mingw-w64-x86-64-posix wine wine64)
missing=()
for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "run.sh: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null ||
        { apt-get update -q >/dev/null &&
          apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null; }
fi

# Configure (again each time: resources/corvelle.rc decides whether its test is built), then
# build on one core: the machine is shared.
cmake -S "$repo" -B "$build" -DCORVELLE_CORE_ONLY=ON \
    -DCMAKE_TOOLCHAIN_FILE="$here/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$build" -j1 >/dev/null

if [[ -n "${DISPLAY:-}" ]]; then
    run_tests
else
    xvfb-run -a -s "-screen 0 1280x1024x24" bash "$here/run.sh" --on-display
fi
