// The MIDI inputs the system has right now, asked of the system itself: PortMidi lists devices
// only when it starts, and may restart only with no stream open, so it cannot tell that the open
// device was unplugged or that another one was plugged in.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct MidiPort {
    // As PortMidi names the device (the sequencer port's name; WinMM's device name, read within
    // its 32-byte field).
    std::string name;
    // Tells this appearance of the device from any other, a later one under the same number
    // included: on Linux the sequencer's client:port and how many times a port started there
    // (a keytar plugged back in normally gets its old client number back); on Windows the name,
    // its place among the inputs of that name, and how many times the system said its devices
    // changed since that input was first listed, where it cannot tell whether the device behind
    // it is still the same.
    std::string identity;
    // A device of its own: on Linux a port of a sound card's client, on Windows an input that is
    // not a loopback. Ports made by programs, the kernel's "Midi Through" and loopbacks are
    // opened only when the player picks them.
    bool device = true;
};

// The inputs in PortMidi's order. `known` is false when the system cannot be asked (no
// sequencer); the list is then empty and says nothing.
std::vector<MidiPort> ListMidiInputs(bool* known = nullptr);

// Calls `changed` on the window's thread, from its event loop, soon after inputs come or go (or
// the system says its devices changed). False where the system cannot tell: the caller then has
// to look on a timer. Stopped by CloseMidiInputList.
bool WatchMidiInputs(std::function<void()> changed);

// Lets go of what ListMidiInputs holds to ask (the sequencer connection) and stops the watch;
// the next call asks anew.
void CloseMidiInputList();

// True when the system has no MIDI service at all to ask (Linux: no /dev/snd/seq, the sequencer
// module not loaded), as opposed to one that lists no input.
bool MidiServiceMissing();

// The interface PortMidi names for these inputs: "ALSA", "MMSystem".
const char* MidiPortInterface();

// True once after the system lost input on its way to PortMidi without PortMidi saying so: the
// sequencer's FIFO overflowed under a read of PortMidi's. Always false on Windows, where
// PortMidi's own queue is the only place input is lost, and it says so.
bool TakeMidiInputLoss();

// The descriptor that the system makes readable while input waits for the reads this thread made
// last through PortMidi (on Linux, the sequencer connection PortMidi read through), or -1: before
// the thread's first read, on Windows, or where PortMidi does not read through ALSA. Only the
// thread that reads may ask.
int MidiReadDescriptor();
