#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "midi/midi_ports.h"
#include "midi/midi_wake.h"

struct MidiWake::Parts {
    int stop = -1;  // an eventfd, readable once stopped
    bool slackSet = false;
};

MidiWake::MidiWake() : m_parts(new Parts) {
    m_parts->stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

MidiWake::~MidiWake() {
    if (m_parts->stop >= 0) close(m_parts->stop);
    delete m_parts;
}

void* MidiWake::DriverInfo() const { return nullptr; }

void MidiWake::Opened() {}

bool MidiWake::Wait(bool input, int ms) {
    const int readable = input ? MidiReadDescriptor() : -1;
    m_sleeps = readable >= 0;
    if (input && readable < 0) {
        // Nothing tells: look again in a millisecond. The kernel lets a sleeping thread wake up
        // to 50 us late to gather wake-ups; a note waits for this one, so it takes the least.
        if (!m_parts->slackSet) m_parts->slackSet = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
        if (ms < 0 || ms > 1) ms = 1;
    }
    pollfd descriptors[2] = {{m_parts->stop, POLLIN, 0}, {readable, POLLIN, 0}};
    const nfds_t count = readable >= 0 ? 2 : 1;
    int ready;
    do {
        ready = poll(descriptors, count, ms);
    } while (ready < 0 && errno == EINTR);
    return !(descriptors[0].revents & POLLIN);
}

void MidiWake::Stop() {
    const uint64_t one = 1;
    // A full counter is readable already: nothing to add.
    if (write(m_parts->stop, &one, sizeof one) < 0) return;
}

void MidiWake::Rearm() {
    uint64_t value;
    while (read(m_parts->stop, &value, sizeof value) == sizeof value) {
    }
}
