#!/bin/bash
# The setup program the build made, under Wine, in a Wine prefix of its own made fresh: installed
# silently, the files, the shortcut and the registry, the installed exe playing (the Installed.*
# tests of the program test, run inside the prefix), a reinstall over it, and the silent
# uninstaller. Under Wine every process has administrator rights, so a wrong elevation cannot be
# seen by running the setup program: its manifest must ask for none, and nothing may land in HKLM
# or in the all-users folders.
# Usage: setup_test.sh <setup.exe> <folder unpacked from the zip> <files the setup program holds>
#        <program test exe> <prefix>, with DISPLAY set.
set -uo pipefail
setup=$1 unpacked=$2 stage=$3 tests=$4
export WINEPREFIX=$5
# No menu entries on the Linux desktop for the Start-menu shortcut.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winemenubuilder.exe="
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# Waits for every process of the prefix: NSIS's uninstaller copies itself to a temporary folder,
# starts that copy and returns at once. The registry is on disk once the server has ended.
settle() { wineserver -w; }

# What the setup program puts in its folder: the zip's files and the uninstaller.
expected=$(cd "$unpacked" && { find . -type f; echo ./uninstall.exe; } | sort)

grep -aq 'requestedExecutionLevel level="asInvoker"' "$setup" || fail "the manifest does not say asInvoker"
grep -aqE 'requireAdministrator|highestAvailable' "$setup" && fail "the manifest asks for elevation"

wineserver -k >/dev/null 2>&1
rm -rf "$WINEPREFIX"
wineboot --init >/dev/null 2>&1 || { echo "wineboot failed"; exit 1; }
settle
drive=$WINEPREFIX/drive_c
local_appdata=$(winepath -u "$(wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')")
profile=$(winepath -u "$(wine cmd /c 'echo %USERPROFILE%' 2>/dev/null | tr -d '\r')")
roaming=$(winepath -u "$(wine cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')")
dir=$local_appdata/Programs/Corvelle
link="$roaming/Microsoft/Windows/Start Menu/Programs/Corvelle.lnk"

# What the zip holds, as the setup program holds it (stripped anew, so only the exe's time stamp
# differs from the zip's).
check_files() {
    local listed
    listed=$(cd "$dir" 2>/dev/null && find . -type f | sort)
    [[ $listed == "$expected" ]] || fail "$1: the install folder holds"$'\n'"$listed"
    for f in $(cd "$stage" && find . -type f); do
        cmp -s "$stage/$f" "$dir/$f" || fail "$1: $f differs from the setup program's"
    done
}

# Nothing for all users: HKLM (system.reg) and the shared folders know nothing of Corvelle.
check_nothing_shared() {
    grep -qi corvelle "$WINEPREFIX/system.reg" && fail "$1: HKLM names Corvelle: $(grep -i corvelle "$WINEPREFIX/system.reg" | head -3)"
    local shared
    shared=$(find "$drive/ProgramData" "$drive/users/Public" "$drive/Program Files" \
        "$drive/Program Files (x86)" -iname '*corvelle*' 2>/dev/null)
    [[ -z $shared ]] || fail "$1: in the all-users folders: $shared"
}

# 1. A silent install into the fresh prefix.
wine "$setup" /S
status=$?
settle
[[ $status == 0 ]] || fail "silent setup: status $status"
check_files "install"
[[ -f $link ]] || fail "no Start-menu shortcut at $link"
grep -q 'Uninstall\\\\Corvelle\]' "$WINEPREFIX/user.reg" || fail "no uninstall entry in HKCU"
check_nothing_shared "install"

# 2. The same from Windows' side, and the installed exe playing and ending with status 0.
CORVELLE_INSTALLED=1 wine "$tests" --gtest_filter='Installed.*' || fail "the Installed tests"
settle

# 3. The player's bindings, edited, and their backup; a reinstall replaces the program's files
# (the tests put the fake winmm.dll beside them for a run and take it away again) and keeps them.
settings=$profile/Corvelle.xml
[[ -f $settings ]] || fail "the installed Corvelle wrote no settings file"
sed -i 's/Byte="4d"/Byte="4c"/' "$settings"
echo "an older copy" >"$settings.bak"
cp "$settings" "$settings.kept"
wine "$setup" /S
status=$?
settle
[[ $status == 0 ]] || fail "silent reinstall: status $status"
check_files "reinstall"
cmp -s "$settings" "$settings.kept" || fail "the reinstall changed Corvelle.xml"

# 4. The silent uninstaller removes what the setup put there and nothing of the player's.
wine "$dir/uninstall.exe" /S
settle
[[ ! -e $dir ]] || fail "the install folder is still there: $(find "$dir")"
[[ ! -e $link ]] || fail "the Start-menu shortcut is still there"
grep -q 'Uninstall\\\\Corvelle\]' "$WINEPREFIX/user.reg" && fail "the uninstall entry is still there"
cmp -s "$settings" "$settings.kept" || fail "the uninstaller changed or removed Corvelle.xml"
[[ $(cat "$settings.bak" 2>/dev/null) == "an older copy" ]] || fail "the uninstaller touched Corvelle.xml.bak"
check_nothing_shared "uninstall"

wineserver -k >/dev/null 2>&1
if ((failures)); then
    echo "$failures failures"
    exit 1
fi
echo "setup, reinstall and uninstall as expected"
