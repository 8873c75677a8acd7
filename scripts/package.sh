#!/usr/bin/env bash
# Builds the Debian package build-package/corvelle_<version>_<architecture>.deb: installs what is
# missing, builds the program without the tests, with Debian's usual compiler and linker flags
# (dpkg-buildflags, hardening included), and packages it with CPack.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh package
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
eval "$(dpkg-buildflags --export=sh)"
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVELLE_TESTS=OFF >/dev/null
cmake --build build-package -j"$(nproc)"
(cd build-package && cpack >/dev/null)
ls build-package/corvelle_*.deb
