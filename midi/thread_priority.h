// The two threads a note passes through on its way to the game, the polling thread and the
// thread that reads and injects (the GUI thread), run ahead of ordinary programs, so that a game
// keeping every core busy does not make a note wait for a time slice. Never real-time scheduling:
// a raised ordinary priority is enough, and the X server or the game's own input must not starve.
#pragma once

enum class ThreadRole {
    Polling,   // wakes every millisecond for a few microseconds
    Handling,  // reads what was polled and injects it
};

// Raises the calling thread's priority for its role, as far as the system lets the process;
// where it does not, the thread stays as it is, silently.
//   Linux: nice -10 for both, directly when the process may (root, or an RLIMIT_NICE that
//   allows it), otherwise through RealtimeKit on the system bus.
//   Windows: time-critical for polling, above normal for handling.
void RaiseThreadPriority(ThreadRole role);

// Windows: keeps the 1 ms timer resolution PortTime asks for while the window is covered or
// minimised (Windows 11 otherwise lets it lapse to the default 15.6 ms tick). Nothing elsewhere.
void KeepTimerResolution();

// Waits between two polls: on Windows a high-resolution waitable timer (Windows 10 1803 and
// later), or Sleep where there is none; elsewhere a plain sleep. One per polling thread.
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
