#!/usr/bin/env bash
# Makes the Windows package, build/windows/corvelle-<version>-win64.zip, on Debian 12 (as root;
# installs what is missing first): the Windows libraries from Debian's sources (built once, then
# taken from their cache; scripts/windows-libs.sh), corvelle.exe cross-built with mingw-w64, and
# the zip made by CPack.
# Usage: scripts/windows-package.sh [--tests]   (--tests also builds the Windows tests, which
# tests/windows/run.sh runs)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$repo/build/windows
tests=OFF
[[ ${1:-} == --tests ]] && tests=ON

prefix=$(bash "$repo/scripts/windows-libs.sh" | tail -n1)

start=$SECONDS
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$repo/tests/windows/mingw-w64-x86_64.cmake" \
    -DCORVELLE_WINDOWS_LIBS="$prefix" -DwxWidgets_CONFIG_EXECUTABLE="$prefix/bin/wx-config" \
    -DCORVELLE_CORE_ONLY=OFF -DCORVELLE_TESTS=$tests >/dev/null
cmake --build "$build" -j"$(nproc)" >"$build/build.log" 2>&1 ||
    { tail -n 60 "$build/build.log" >&2; echo "windows-package: build failed, see $build/build.log" >&2; exit 1; }
(cd "$build" && cpack -G ZIP >/dev/null)
zip=$(ls "$build"/corvelle-*-win64.zip)
echo "windows-package: $zip ($(du -k "$zip" | cut -f1) KiB), built in $((SECONDS - start)) s" >&2
