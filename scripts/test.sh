#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the cross-compiled Windows tests under
# Wine, the unit and GUI tests under AddressSanitizer+UBSan and under ThreadSanitizer, and finally
# the whole suite (unit, GUI, end to end, and the kernel tests, which boot Debian's kernel under
# QEMU: tests/kernel/boot.sh) on the normal build. GUI tests run on their own Xvfb; the kernel
# tests on one inside their guest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test

export GDK_BACKEND=x11 NO_AT_BRIDGE=1
# -noreset: the server would otherwise reset whenever its last client leaves, and a test that
# connects during a reset is refused.
xvfb=(xvfb-run -a -s "-screen 0 1280x1024x24 -noreset")

if [ -f tests/windows/run.sh ]; then
    bash tests/windows/run.sh
fi

if [ -f scripts/sanitizers.sh ]; then
    bash scripts/sanitizers.sh
fi

bash scripts/build.sh
"${xvfb[@]}" ctest --test-dir build --output-on-failure -LE 'windows'
