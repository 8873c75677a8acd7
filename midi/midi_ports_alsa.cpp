// The sequencer's ports, on a connection of our own: PortMidi's is read by the reading thread
// alone. Listed by PortMidi's own rules, so the order and names are its device list's.
#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "midi/midi_ports.h"

namespace {

std::mutex g_lock;  // the window's thread and a reading thread both ask
snd_seq_t* g_seq = nullptr;

void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

snd_seq_t* Sequencer() {
    if (g_seq) return g_seq;
    // Without a sequencer ALSA's library would say so on stderr at every look; PortMidi's own
    // start has said it once already.
    snd_lib_error_set_handler(&IgnoreAlsaError);
    if (snd_seq_open(&g_seq, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) {
        g_seq = nullptr;
    } else {
        snd_seq_set_client_name(g_seq, "Corvelle watch");
    }
    return g_seq;
}

}  // namespace

std::vector<MidiPort> ListMidiInputs(bool* known) {
    std::vector<MidiPort> ports;
    std::lock_guard<std::mutex> hold(g_lock);
    snd_seq_t* seq = Sequencer();
    if (known) *known = seq != nullptr;
    if (!seq) return ports;
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq, client) == 0) {
        const int number = snd_seq_client_info_get_client(client);
        // The system's Timer and Announce ports, as PortMidi skips them.
        if (number == SND_SEQ_CLIENT_SYSTEM) continue;
        snd_seq_port_info_set_client(port, number);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq, port) == 0) {
            if (!(snd_seq_port_info_get_capability(port) & SND_SEQ_PORT_CAP_SUBS_READ)) continue;
            ports.push_back(
                {snd_seq_port_info_get_name(port),
                 std::to_string(number) + ":" + std::to_string(snd_seq_port_info_get_port(port))});
        }
    }
    return ports;
}

void CloseMidiInputList() {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_seq) snd_seq_close(g_seq);
    g_seq = nullptr;
}

bool WatchMidiInputs(std::function<void()>) { return false; }

bool MidiServiceMissing() { return false; }

const char* MidiPortInterface() { return "ALSA"; }

// When the sequencer's FIFO for PortMidi's connection overflows, the next read of it returns
// -ENOSPC once and what waited is gone, Note Offs perhaps among it. PortMidi 217 meets that
// error in snd_seq_event_input_pending and takes it for "nothing waiting" (its alsa_poll), so
// Pm_Read never tells. The program answers that one call of PortMidi's itself, passes it on to
// ALSA's library, and keeps the sign. The link exports the name, so PortMidi's call finds it.
// The program's own connection above only lists ports and never reads events: every -ENOSPC
// here is PortMidi's.
namespace {
std::atomic<bool> g_inputLost{false};
}  // namespace

extern "C" int snd_seq_event_input_pending(snd_seq_t* seq, int fetch_sequencer) {
    using Pending = int (*)(snd_seq_t*, int);
    static const auto next =
        reinterpret_cast<Pending>(dlsym(RTLD_NEXT, "snd_seq_event_input_pending"));
    const int result = next ? next(seq, fetch_sequencer) : -ENOSYS;
    if (result == -ENOSPC) g_inputLost.store(true, std::memory_order_relaxed);
    return result;
}

bool TakeMidiInputLoss() { return g_inputLost.exchange(false, std::memory_order_relaxed); }
