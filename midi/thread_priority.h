// The one thread a note passes through on its way to the game, the thread that reads the keytar
// and sends its input, runs ahead of ordinary programs, so that a game keeping every core busy
// does not make a note wait for a time slice. Never real-time scheduling: a raised ordinary
// priority is enough, and the X server or the game's own input must not starve. The window's
// thread only shows what was played and keeps its priority.
#pragma once

enum class ThreadRole {
    Polling,  // reads every millisecond until nothing waits, and sends the input
};

// Raises the calling thread's priority for its role, as far as the system lets the process;
// where it does not, the thread stays as it is, silently.
//   Linux: nice -10, directly when the process may (root, or an RLIMIT_NICE that allows it),
//   otherwise through RealtimeKit on the system bus.
//   Windows: time-critical.
void RaiseThreadPriority(ThreadRole role);

// Windows: opts the process out of power throttling, in two calls, since Windows 10 refuses a
// call naming the timer flag it does not know whole: of execution speed (EcoQoS on battery) and
// of timer resolution (Windows 11 otherwise lets a request of a covered or minimised program's
// lapse to the default 15.6 ms tick). Nothing elsewhere.
void KeepTimerResolution();

// Waits between two polls: on Windows a high-resolution waitable timer (Windows 10 1803 and
// later), or Sleep where there is none; elsewhere a plain sleep with the least timer slack. One
// per polling thread, made on it.
//   On Windows the system-wide 1 ms timer resolution is held only while a polling thread waits
// with Sleep, which needs it: the first PollWait with a high-resolution timer lets go of the
// one PortTime asked for at its start (Pt_Start), and one without takes it for its own life.
class PollWait {
public:
    PollWait();
    ~PollWait();
    PollWait(const PollWait&) = delete;
    PollWait& operator=(const PollWait&) = delete;

    void Wait(unsigned long ms);

private:
    void* m_timer = nullptr;
};

#ifdef _WIN32
// The system calls behind KeepTimerResolution and PollWait; tests record them.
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
// The timer resolution PortTime asked for counts as held again.
PowerCalls SetPowerCalls(const PowerCalls* calls);
#endif
