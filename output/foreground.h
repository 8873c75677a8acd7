// Whether the window in the foreground can take the input Corvelle sends. Windows silently drops
// input injected towards a window of a process with a higher integrity level than the sender's
// (a game run as administrator while Corvelle is not): SendInput still reports every record as
// sent and sets no error, so the only way to tell the player is to look at the window in front.
#pragma once

#include <string>

// Called by the thread that reads the keytar, right after it has sent a message's input. Returns
// one line for the Input Log when the foreground window has just become one that drops Corvelle's
// input, saying what to do about it; otherwise (and again for the same window) an empty string.
// Only the first call after the foreground window changed asks the system anything, and nothing
// it asks waits on another process: it never delays a note. One thread calls it.
//   Elsewhere than on Windows it always returns an empty string.
std::string ForegroundInputWarning();

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// The system's answers ForegroundInputWarning decides on. Tests swap in their own.
struct ForegroundQueries {
    HWND (*foregroundWindow)();
    // The id of the process that owns the window (0 when the window is gone).
    DWORD (*windowProcess)(HWND window);
    DWORD (*currentProcess)();
    // The integrity level (a SECURITY_MANDATORY_*_RID) of the process's token: ERROR_SUCCESS, or
    // the error of the call that failed. ERROR_ACCESS_DENIED from OpenProcessToken is what a
    // process running elevated answers one that is not.
    DWORD (*processIntegrity)(DWORD process, DWORD* level);
    // The program's file name ("game.exe"), or empty.
    std::wstring (*processName)(DWORD process);
};

// Puts `queries` in place of the system's (nullptr: the system's again) and forgets the last
// foreground window; returns the queries in place before.
ForegroundQueries SetForegroundQueries(const ForegroundQueries* queries);
#endif
