// What a reading thread sleeps on between passes: the system's own sign that input came, so that
// a note is read the moment it arrives and a thread with nothing to read takes no time at all.
//   Linux: the descriptor of the sequencer connection PortMidi reads through, which the kernel
//   makes readable while that connection's queue holds events.
//   Windows: an event that our PortMidi's WinMM input callback sets after each message it queues;
//   it is handed to PortMidi at the open (the `inputDriverInfo` of Pm_OpenInput).
// Where neither can be had (a PortMidi that reads elsewhere, or one that does not set the event),
// the thread looks every millisecond instead, as well as the system's timers allow.
#pragma once

#include <atomic>

class MidiWake {
public:
    MidiWake();
    ~MidiWake();
    MidiWake(const MidiWake&) = delete;
    MidiWake& operator=(const MidiWake&) = delete;

    // What Pm_OpenInput takes as its driver information: the event on Windows, nullptr elsewhere.
    void* DriverInfo() const;
    // Right after the stream opened, on the thread that opened it.
    void Opened();

    // On the reading thread, after a pass that read until nothing waited: returns when input may
    // wait, after `ms` milliseconds (negative: no limit), or at once once Stop was called. With
    // `input` false only the stop or the time ends it. False once stopped.
    bool Wait(bool input, int ms);
    // From any thread: every Wait from now on returns false at once, until Rearm.
    void Stop();
    // Before a reading thread starts again.
    void Rearm();
    // Whether the last Wait slept on the system's sign (as opposed to looking on a clock).
    bool Sleeps() const { return m_sleeps.load(); }

private:
    struct Parts;
    Parts* m_parts;
    std::atomic<bool> m_sleeps{false};
};
