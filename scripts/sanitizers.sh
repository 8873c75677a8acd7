#!/usr/bin/env bash
# Builds the unit and GUI tests under AddressSanitizer+UBSan and under ThreadSanitizer and runs
# them on a virtual X display.
set -euo pipefail
cd "$(dirname "$0")/.."
export GDK_BACKEND=x11 NO_AT_BRIDGE=1
suppressions="$PWD/tests/sanitizers"
for kind in address thread; do
    dir=build/sanitize-$kind
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DCORVELLE_SANITIZE=$kind >/dev/null
    cmake --build "$dir" -j"$(nproc)" --target unit_tests midi_kit_fake_portmidi_tests gui_tests
    echo "== $kind sanitizer: unit and GUI tests"
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
    LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    TSAN_OPTIONS="suppressions=$suppressions/tsan.supp:halt_on_error=1:second_deadlock_stack=1" \
        xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
        ctest --test-dir "$dir" -L 'unit|gui' -R '^(unit_tests|midi_kit_fake_portmidi|gui_tests)$' --output-on-failure
done
