#!/usr/bin/env bash
# Makes the Windows packages on Debian 12 (as root; installs what is missing first):
# build/windows/corvelle-<version>-win64.zip and, beside it, the setup program
# build/windows/corvelle-<version>-setup.exe: the Windows libraries from Debian's sources (built
# once, then taken from their cache; scripts/windows-libs.sh), corvelle.exe cross-built with
# mingw-w64, the zip made by CPack and the setup program by NSIS (packaging/windows/corvelle.nsi).
# Usage: scripts/windows-package.sh [--tests]   (--tests also builds the Windows tests, which
# tests/windows/run.sh runs)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$repo/build/windows
tests=OFF
[[ ${1:-} == --tests ]] && tests=ON

prefix=$(bash "$repo/scripts/windows-libs.sh" | tail -n1)
# NSIS's makensis makes the setup program.
bash "$repo/scripts/install-deps.sh" run nsis >&2

start=$SECONDS
# PortMidi's files are looked up again each time: the folder changes with our patches to it.
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -UPORTMIDI_LIBRARY -UPORTMIDI_INCLUDE_DIR -UCORVELLE_PORTMIDI_DLL \
    -DCMAKE_TOOLCHAIN_FILE="$repo/tests/windows/mingw-w64-x86_64.cmake" \
    -DCORVELLE_WINDOWS_LIBS="$prefix" -DwxWidgets_CONFIG_EXECUTABLE="$prefix/bin/wx-config" \
    -DCORVELLE_CORE_ONLY=OFF -DCORVELLE_TESTS=$tests >/dev/null
cmake --build "$build" -j"$(nproc)" >"$build/build.log" 2>&1 ||
    { tail -n 60 "$build/build.log" >&2; echo "windows-package: build failed, see $build/build.log" >&2; exit 1; }
(cd "$build" && cpack -G ZIP >/dev/null)
cmake --build "$build" --target setup >>"$build/build.log" 2>&1 ||
    { tail -n 30 "$build/build.log" >&2; echo "windows-package: setup failed, see $build/build.log" >&2; exit 1; }
zip=$(ls "$build"/corvelle-*-win64.zip)
setup=$(ls "$build"/corvelle-*-setup.exe)
echo "windows-package: $zip ($(du -k "$zip" | cut -f1) KiB), $setup ($(du -k "$setup" | cut -f1) KiB), built in $((SECONDS - start)) s" >&2
