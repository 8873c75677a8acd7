#!/usr/bin/env bash
# Installs what is missing, builds, and starts Corvelle.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh run
bash scripts/build.sh -DCORVELLE_TESTS=OFF
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: starting Corvelle on a virtual X display (Xvfb)." >&2
    exec xvfb-run -a -s "-screen 0 1280x1024x24" ./build/corvelle
fi
exec ./build/corvelle
