// The one thread a note passes through on its way to the game, the thread that reads the keytar
// and sends its input, runs ahead of ordinary programs, so that a game keeping every core busy
// does not make a note wait for a time slice. Never real-time scheduling: a raised ordinary
// priority is enough, and the X server or the game's own input must not starve. The window's
// thread only shows what was played and keeps its priority.
#pragma once

enum class ThreadRole {
    Reading,  // sleeps until input comes, reads until nothing waits, and sends the input
};

// Raises the calling thread's priority for its role, as far as the system lets the process;
// where it does not, the thread stays as it is, silently.
//   Linux: nice -10, directly when the process may (root, or an RLIMIT_NICE that allows it),
//   otherwise through RealtimeKit on the system bus.
//   Windows: time-critical.
void RaiseThreadPriority(ThreadRole role);

// Windows: opts the process out of execution-speed throttling (EcoQoS: Windows 11 runs a program
// whose window is covered, as Corvelle's is by a full-screen game, on slower cores at a lower
// clock, and that is what the time between a note and its key would then be spent at). Nothing
// elsewhere. The program asks for no timer resolution, so there is none to keep.
void KeepExecutionSpeed();

#ifdef _WIN32
// The system calls behind KeepExecutionSpeed, and behind a reading thread's look every
// millisecond where its stream cannot wake it (midi/midi_wake.h); tests record them.
struct PowerCalls {
    // SetProcessInformation(ProcessPowerThrottling) for this process: nonzero when accepted.
    // nullptr where the system has no SetProcessInformation.
    int (*setPowerThrottling)(unsigned long controlMask, unsigned long stateMask);
    unsigned (*beginPeriod)(unsigned ms);  // timeBeginPeriod
    unsigned (*endPeriod)(unsigned ms);    // timeEndPeriod
    // A high-resolution waitable timer, or nullptr; closed with CloseHandle.
    void* (*createHighResolutionTimer)();
};
// Puts `calls` in place of the system's (nullptr: the system's again) and returns those before.
PowerCalls SetPowerCalls(const PowerCalls* calls);
// The calls in place now.
PowerCalls CurrentPowerCalls();
#endif
