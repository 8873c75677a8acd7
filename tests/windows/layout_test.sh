#!/bin/bash
# The keys under a German and a French keyboard layout (the OtherLayout tests of the program
# test). Wine takes its keyboard layout from the X server's keymap when a program starts, so the
# keymap of the display is switched for each run and put back as it was at the end,
# however it ends.
# Usage: layout_test.sh <program test exe>, with DISPLAY and WINEPREFIX set.
set -uo pipefail
tests=$1
before=$(setxkbmap -query | awk '$1 == "layout:" {print $2}')
trap 'setxkbmap "${before:-us}"' EXIT
failures=0
for layout in de fr; do
    setxkbmap "$layout" || { echo "setxkbmap $layout failed"; exit 1; }
    CORVELLE_LAYOUT=$layout wine "$tests" --gtest_filter='OtherLayout.*' ||
        { echo "FAIL: layout $layout"; failures=$((failures + 1)); }
done
exit $((failures > 0))
