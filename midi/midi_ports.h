// The MIDI inputs the system has right now, asked of the system itself: PortMidi lists devices
// only when it starts, and may restart only with no stream open, so it cannot tell that the open
// device was unplugged or that another one was plugged in.
#pragma once

#include <string>
#include <vector>

struct MidiPort {
    // As PortMidi names the device (the sequencer port's name; WinMM's device name).
    std::string name;
    // Tells this appearance of the device from a later one: the sequencer's client:port on
    // Linux, which a device plugged back in gets anew; the name and its place among the inputs
    // of that name on Windows.
    std::string identity;
};

// The inputs in PortMidi's order. `known` is false when the system cannot be asked (no
// sequencer); the list is then empty and says nothing.
std::vector<MidiPort> ListMidiInputs(bool* known = nullptr);

// Lets go of what ListMidiInputs holds to ask (the sequencer connection); the next call asks anew.
void CloseMidiInputList();

// The interface PortMidi names for these inputs: "ALSA", "MMSystem".
const char* MidiPortInterface();

// True once after the system lost input on its way to PortMidi without PortMidi saying so: the
// sequencer's FIFO overflowed under a read of PortMidi's. Always false on Windows, where
// PortMidi's own queue is the only place input is lost, and it says so.
bool TakeMidiInputLoss();
