#include "app/sticky_keys.h"

namespace {

SystemParametersCall g_call = &SystemParametersInfoW;
// Whether the shortcut is switched off by us, and the settings as they were before.
bool g_changed = false;
STICKYKEYS g_saved;

}  // namespace

void SwitchOffStickyKeysShortcut() {
    STICKYKEYS keys = {};
    keys.cbSize = sizeof keys;
    if (!g_call(SPI_GETSTICKYKEYS, sizeof keys, &keys, 0)) return;
    // A player who uses Sticky Keys keeps the shortcut that turns it off again.
    if ((keys.dwFlags & SKF_STICKYKEYSON) || !(keys.dwFlags & SKF_HOTKEYACTIVE)) return;
    const STICKYKEYS saved = keys;
    keys.dwFlags &= ~SKF_HOTKEYACTIVE;
    // For this session only: without SPIF_UPDATEINIFILE the user's profile keeps the shortcut,
    // should Corvelle not get to put it back.
    if (!g_call(SPI_SETSTICKYKEYS, sizeof keys, &keys, 0)) return;
    g_saved = saved;
    g_changed = true;
}

void RestoreStickyKeysShortcut() {
    if (!g_changed) return;
    g_changed = false;
    // Whatever else the player changed meanwhile stays; only the shortcut comes back. Should the
    // settings not be readable now, they go back to what they were at start.
    STICKYKEYS keys = {};
    keys.cbSize = sizeof keys;
    if (!g_call(SPI_GETSTICKYKEYS, sizeof keys, &keys, 0)) keys = g_saved;
    keys.dwFlags |= SKF_HOTKEYACTIVE;
    g_call(SPI_SETSTICKYKEYS, sizeof keys, &keys, 0);
}

SystemParametersCall SetSystemParametersCall(SystemParametersCall call) {
    const SystemParametersCall previous = g_call;
    g_call = call ? call : &SystemParametersInfoW;
    return previous;
}
