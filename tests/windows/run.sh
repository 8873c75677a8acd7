#!/bin/bash
# Builds Corvelle for 64-bit Windows and runs its Windows tests under Wine on an X display (a
# private Xvfb unless DISPLAY is set): the Windows libraries from Debian's sources (cached after
# the first run), corvelle.exe, the zip, and the tests (CTest label `windows`), which start the exe
# unpacked from the zip. Installs what is missing first (Debian 12, as root).
# Usage: tests/windows/run.sh; the build goes to build/windows.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
build="$repo/build/windows"

# Throwaway Wine prefixes per run, so nothing of an earlier run (key state, mouse settings,
# registry, settings files) carries over. The CTest entries name these same prefixes: the usual
# one, and one whose user's name is not ASCII (Wine names the profile folder after the Unix user).
export WINEDEBUG=-all
# Mono and Gecko are neither installed nor needed: don't let wineboot look for them.
export WINEDLLOVERRIDES="mscoree,mshtml="
prefix="$build/wineprefix"
unicode_prefix="$build/wineprefix-unicode"
unicode_user="Zoë Ζωή 李"

end_wine() {
    WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
    WINEPREFIX="$unicode_prefix" wineserver -k >/dev/null 2>&1 || true
    # The setup program's test makes and ends a prefix of its own; this is for an interrupted run.
    WINEPREFIX="$build/wineprefix-setup" wineserver -k >/dev/null 2>&1 || true
}

run_tests() {
    end_wine  # one left over from an interrupted run
    rm -rf "$prefix" "$unicode_prefix"
    local start=$SECONDS
    WINEPREFIX="$prefix" wineboot --init >"$build/wineboot.log" 2>&1 &
    local boot=$!
    WINEPREFIX="$unicode_prefix" USER="$unicode_user" LANG=C.UTF-8 wineboot --init \
        >"$build/wineboot-unicode.log" 2>&1 ||
        { cat "$build/wineboot-unicode.log"; return 1; }
    wait $boot || { cat "$build/wineboot.log"; return 1; }
    # The locales whose ANSI code pages (1252, 932) the device names are given in; Wine takes the
    # code page from LANG. Made once into the build, as the system may have none of them.
    local locale
    for locale in de_DE ja_JP; do
        [[ -f $build/locales/$locale.UTF-8/LC_CTYPE ]] ||
            localedef -i $locale -f UTF-8 "$build/locales/$locale.UTF-8" >/dev/null 2>&1 || true
    done
    local rc=0
    WINEPREFIX="$prefix" ctest --test-dir "$build" -L windows --output-on-failure || rc=$?
    # End the prefixes' wineservers now rather than after their linger time.
    end_wine
    echo "run.sh: Wine prefixes and windows tests took $((SECONDS - start)) s"
    return $rc
}

if [[ "${1:-}" == --on-display ]]; then
    run_tests
    exit
fi

# Only the 64-bit loader: the tests are 64-bit programs, so no i386 architecture is needed.
# Wine's recommended extras (fonts, GL, sound plugins, ...) are left out to keep this quick.
# The posix thread model of mingw-w64 because GoogleTest and the program need std::thread.
# NSIS makes the setup program, which the tests install.
# locales: the definitions localedef makes the tests' German and Japanese locales from.
bash "$repo/scripts/install-deps.sh" test g++-mingw-w64-x86-64-posix wine wine64 x11-utils x11-xkb-utils nsis locales

# The libraries (built or taken from the cache), the program, the tests and the zip.
bash "$repo/scripts/windows-package.sh" --tests

if [[ -n "${DISPLAY:-}" ]]; then
    run_tests
else
    xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash "$here/run.sh" --on-display
fi
