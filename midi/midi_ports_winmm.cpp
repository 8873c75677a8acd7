// WinMM's MIDI inputs, numbered as PortMidi numbers them (its inputs are WinMM's, in order).
#include <windows.h>
// after windows.h, whose types it uses
#include <mmsystem.h>

#include <map>

#include "midi/midi_ports.h"

std::vector<MidiPort> ListMidiInputs(bool* known) {
    if (known) *known = true;
    std::vector<MidiPort> ports;
    std::map<std::string, int> seen;
    const UINT count = midiInGetNumDevs();
    for (UINT number = 0; number < count; ++number) {
        MIDIINCAPSA caps;
        if (midiInGetDevCapsA(number, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
        const std::string name(caps.szPname);
        // WinMM gives an unplugged device's place to the next one: its name and how many of that
        // name come before it is all that tells one device from another.
        ports.push_back({name, name + "#" + std::to_string(seen[name]++)});
    }
    return ports;
}

void CloseMidiInputList() {}

const char* MidiPortInterface() { return "MMSystem"; }

bool TakeMidiInputLoss() { return false; }

bool WatchMidiInputs(std::function<void()>) { return false; }

bool MidiServiceMissing() { return false; }
