// Windows only. Orange is the left Shift key: five of them in a row raise the Sticky Keys prompt,
// which takes the focus from a full-screen game. While Corvelle runs, and only if Sticky Keys is
// off, its shortcut is switched off for the session (never in the saved settings), and put back
// as it was when Corvelle ends.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// At start: clears the shortcut (SKF_HOTKEYACTIVE) if Sticky Keys is off and the shortcut on.
// Anything that cannot be read leaves everything as it is.
void SwitchOffStickyKeysShortcut();

// At the end: switches the shortcut back on, once, if SwitchOffStickyKeysShortcut switched it
// off; nothing otherwise.
void RestoreStickyKeysShortcut();

// The SystemParametersInfoW calls go through this; tests record them. nullptr: the system's.
using SystemParametersCall = BOOL(WINAPI*)(UINT action, UINT param, PVOID data, UINT winIni);
SystemParametersCall SetSystemParametersCall(SystemParametersCall call);
#endif
