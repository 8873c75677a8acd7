#include <windows.h>

#include "midi/midi_wake.h"
#include "midi/thread_priority.h"

struct MidiWake::Parts {
    HANDLE input = nullptr;  // auto-reset: set by PortMidi's input callback
    HANDLE stop = nullptr;   // manual-reset
    bool tells = false;      // the stream's PortMidi sets `input`
    // Looking every millisecond, where the stream does not tell: a high-resolution timer, or the
    // system-wide 1 ms resolution held while this lives.
    bool looked = false;
    HANDLE timer = nullptr;
    bool periodHeld = false;
};

MidiWake::MidiWake() : m_parts(new Parts) {
    m_parts->input = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_parts->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

MidiWake::~MidiWake() {
    const PowerCalls calls = CurrentPowerCalls();
    if (m_parts->timer) CloseHandle(m_parts->timer);
    if (m_parts->periodHeld) calls.endPeriod(1);
    if (m_parts->input) CloseHandle(m_parts->input);
    if (m_parts->stop) CloseHandle(m_parts->stop);
    delete m_parts;
}

void* MidiWake::DriverInfo() const { return m_parts->input; }

void MidiWake::Opened() {
    // Our PortMidi sets the event once as the stream starts, so that the program knows it will
    // be told; one that does not know the event never sets it.
    m_parts->tells = m_parts->input && WaitForSingleObject(m_parts->input, 0) == WAIT_OBJECT_0;
}

bool MidiWake::Wait(bool input, int ms) {
    const DWORD limit = ms < 0 ? INFINITE : static_cast<DWORD>(ms);
    m_sleeps = input && m_parts->tells;
    DWORD result;
    if (m_sleeps) {
        const HANDLE both[2] = {m_parts->stop, m_parts->input};
        result = WaitForMultipleObjects(2, both, FALSE, limit);
    } else if (input) {
        if (!m_parts->looked) {
            m_parts->looked = true;
            const PowerCalls calls = CurrentPowerCalls();
            m_parts->timer = static_cast<HANDLE>(calls.createHighResolutionTimer());
            // Without one, a wait of 1 ms lasts a whole system tick (15.6 ms by default).
            if (!m_parts->timer) m_parts->periodHeld = calls.beginPeriod(1) == 0;
        }
        LARGE_INTEGER due;
        due.QuadPart = -10000;  // 1 ms from now, in 100 ns units
        if (m_parts->timer && SetWaitableTimer(m_parts->timer, &due, 0, nullptr, nullptr, FALSE)) {
            const HANDLE both[2] = {m_parts->stop, m_parts->timer};
            result = WaitForMultipleObjects(2, both, FALSE, INFINITE);
        } else {
            result = WaitForSingleObject(m_parts->stop, 1);
        }
    } else {
        result = WaitForSingleObject(m_parts->stop, limit);
    }
    return result != WAIT_OBJECT_0;
}

void MidiWake::Stop() { SetEvent(m_parts->stop); }

void MidiWake::Rearm() { ResetEvent(m_parts->stop); }
