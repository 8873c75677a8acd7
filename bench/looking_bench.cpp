// Memory over an hour of looking for devices, on Debian's PortMidi over the fake ALSA sequencer:
// the keytar's look every 2 seconds, 1,800 of them back to back, in two cases:
//   busy      the only input is held by another program: every look tries to open it and fails,
//             and nothing in the system's list changes
//   changing  the same, and a second input is plugged in before every look and unplugged before
//             the next one, so every look finds the list changed and PortMidi is started again
// Prints the resident memory (VmRSS) at the start and after every 300 looks, in KiB, and beside it
// the fake sequencer's own record of calls, which grows by a line or more per look and is no
// memory of the program's.
//
//   looking_bench [LOOKS]   (default 1800)
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fake_alsa.h"
#include "play/keytar.h"

namespace {

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

class NoView : public KeytarView {
    void ShowInputs(const std::vector<wxString>&, int) override {}
    void ShowPlayed(const std::vector<Shown>&) override {}
};

void Run(const char* name, bool changing, int looks) {
    fake_alsa_reset();
    fake_alsa_command("plug in-busy:Keytar");
    NoView view;
    {
        Keytar keytar(view);
        keytar.Start();
        std::printf("%-9s start %ld (log %zu)", name, ResidentKiB(),
                    std::strlen(fake_alsa_log()) / 1024);
        for (int look = 1; look <= looks; ++look) {
            if (changing) fake_alsa_command(look % 2 ? "plug in:Pads" : "unplug Pads");
            keytar.LookNow();
            if (look % 300 == 0) {
                std::printf("  %d: %ld (log %zu)", look, ResidentKiB(),
                            std::strlen(fake_alsa_log()) / 1024);
            }
        }
        std::printf("\n");
    }
    delete MidiService::Instance();
}

}  // namespace

int main(int argc, char** argv) {
    const int looks = argc > 1 ? std::atoi(argv[1]) : 1800;
    wxInitializer toolkit;
    std::printf("VmRSS in KiB over %d looks\n", looks);
    Run("busy", false, looks);
    Run("changing", true, looks);
    return 0;
}
