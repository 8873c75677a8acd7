// The sequencer's ports, on a connection of our own: PortMidi's is read by the reading thread
// alone. Listed by PortMidi's own rules, so the order and names are its device list's.
//
// The same connection hears the system's Announce port (0:1): the kernel tells every subscriber
// there of each port and client that starts or ends, the moment it does. A keytar unplugged and
// plugged back at once normally comes back under its old client number (a card takes the lowest
// free slot, and its client is 16 + 4 x card), so what tells the two appearances apart is that
// the port ended in between: each end is counted, and the count is part of the port's identity.
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <utility>

#include "midi/midi_ports.h"

namespace {

std::mutex g_lock;  // the window's thread and a reading thread both ask
snd_seq_t* g_seq = nullptr;
int g_openError = 0;  // why the sequencer could not be opened, the last time it was tried
int g_announcePort = -1;
// How many times each port, and each client, has ended since the watch began; and how many times
// the announcements themselves were lost (the connection's FIFO overflowed), after which no
// port can be taken for the one it was.
std::map<std::pair<int, int>, unsigned> g_portEnds;
std::map<int, unsigned> g_clientEnds;
unsigned g_announcementsLost = 0;

// The inputs the last look listed, so that an end is told from the ends of ports nobody reads
// from (PortMidi's own, made and removed at each open and close).
std::set<std::pair<int, int>> g_listed;

std::unique_ptr<wxEventLoopSource> g_watchSource;
std::function<void()> g_changed;

void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

snd_seq_t* Sequencer() {
    if (g_seq) return g_seq;
    // Without a sequencer ALSA's library would say so on stderr at every look; the Input Log
    // says it once instead.
    snd_lib_error_set_handler(&IgnoreAlsaError);
    const int opened = snd_seq_open(&g_seq, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK);
    if (opened < 0) {
        g_seq = nullptr;
        g_openError = opened;
        return nullptr;
    }
    g_openError = 0;
    snd_seq_set_client_name(g_seq, "Corvelle watch");
    // A port of our own that only receives, hidden from other programs' lists, subscribed to
    // the announcements. Without it the watch hears nothing and the lists alone tell.
    g_announcePort = snd_seq_create_simple_port(
        g_seq, "Announcements", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
        SND_SEQ_PORT_TYPE_APPLICATION);
    if (g_announcePort >= 0 &&
        snd_seq_connect_from(g_seq, g_announcePort, SND_SEQ_CLIENT_SYSTEM,
                             SND_SEQ_PORT_SYSTEM_ANNOUNCE) < 0) {
        snd_seq_delete_port(g_seq, g_announcePort);
        g_announcePort = -1;
    }
    return g_seq;
}

// Whether the port at `addr` is there and can be read from: an input, or one listed as one.
bool IsInput(const snd_seq_addr_t& addr) {
    snd_seq_port_info_t* port;
    snd_seq_port_info_alloca(&port);
    return snd_seq_get_any_port_info(g_seq, addr.client, addr.port, port) == 0 &&
           (snd_seq_port_info_get_capability(port) & SND_SEQ_PORT_CAP_SUBS_READ);
}

// Reads every announcement waiting, without waiting for more. True when any of them was about an
// input: one that started, or one of those last listed that ended. Under g_lock.
bool TakeAnnouncements() {
    if (!g_seq || g_announcePort < 0) return false;
    bool any = false;
    for (;;) {
        snd_seq_event_t* event = nullptr;
        const int read = snd_seq_event_input(g_seq, &event);
        if (read == -ENOSPC) {
            // Announcements were lost: any port may have ended and come back meanwhile.
            ++g_announcementsLost;
            any = true;
            continue;
        }
        if (read < 0 || !event) break;
        const snd_seq_addr_t& addr = event->data.addr;
        switch (event->type) {
            case SND_SEQ_EVENT_PORT_START:
            case SND_SEQ_EVENT_PORT_CHANGE:
                any = any || IsInput(addr);
                break;
            case SND_SEQ_EVENT_PORT_EXIT:
                ++g_portEnds[{addr.client, addr.port}];
                any = any || g_listed.count({addr.client, addr.port});
                break;
            case SND_SEQ_EVENT_CLIENT_EXIT:
                ++g_clientEnds[addr.client];
                for (const auto& listed : g_listed) any = any || listed.first == addr.client;
                break;
            default:
                break;
        }
    }
    return any;
}

std::string Identity(int client, int port) {
    const auto portEnds = g_portEnds.find({client, port});
    const auto clientEnds = g_clientEnds.find(client);
    return std::to_string(client) + ":" + std::to_string(port) + "/" +
           std::to_string(portEnds == g_portEnds.end() ? 0 : portEnds->second) + "." +
           std::to_string(clientEnds == g_clientEnds.end() ? 0 : clientEnds->second) + "." +
           std::to_string(g_announcementsLost);
}

class AnnouncementHandler : public wxEventLoopSourceHandler {
public:
    void OnReadWaiting() override {
        bool any;
        {
            std::lock_guard<std::mutex> hold(g_lock);
            any = TakeAnnouncements();
        }
        if (any && g_changed) g_changed();
    }
    void OnWriteWaiting() override {}
    void OnExceptionWaiting() override {}
};

AnnouncementHandler g_handler;

}  // namespace

std::vector<MidiPort> ListMidiInputs(bool* known) {
    std::vector<MidiPort> ports;
    std::lock_guard<std::mutex> hold(g_lock);
    snd_seq_t* seq = Sequencer();
    if (known) *known = seq != nullptr;
    if (!seq) return ports;
    // What ended before this look counts before the ports are listed.
    TakeAnnouncements();
    g_listed.clear();
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq, client) == 0) {
        const int number = snd_seq_client_info_get_client(client);
        // The system's Timer and Announce ports, as PortMidi skips them.
        if (number == SND_SEQ_CLIENT_SYSTEM) continue;
        // A sound card's client is a device; the kernel's Midi Through (client 14, no card) and
        // programs' ports are not, whatever they are called.
        const bool device = snd_seq_client_info_get_card(client) >= 0;
        snd_seq_port_info_set_client(port, number);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq, port) == 0) {
            if (!(snd_seq_port_info_get_capability(port) & SND_SEQ_PORT_CAP_SUBS_READ)) continue;
            g_listed.insert({number, snd_seq_port_info_get_port(port)});
            ports.push_back({snd_seq_port_info_get_name(port),
                             Identity(number, snd_seq_port_info_get_port(port)), device});
        }
    }
    return ports;
}

bool WatchMidiInputs(std::function<void()> changed) {
    int fd = -1;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (g_watchSource) return true;
        if (!Sequencer() || g_announcePort < 0) return false;
        pollfd descriptor{};
        if (snd_seq_poll_descriptors(g_seq, &descriptor, 1, POLLIN) != 1) return false;
        fd = descriptor.fd;
    }
    g_changed = std::move(changed);
    g_watchSource.reset(wxEventLoopBase::AddSourceForFD(fd, &g_handler, wxEVENT_SOURCE_INPUT));
    if (!g_watchSource) g_changed = nullptr;
    return g_watchSource != nullptr;
}

void CloseMidiInputList() {
    g_watchSource.reset();
    g_changed = nullptr;
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_seq) snd_seq_close(g_seq);
    g_seq = nullptr;
    g_announcePort = -1;
}

bool MidiServiceMissing() {
    std::lock_guard<std::mutex> hold(g_lock);
    return !Sequencer() && g_openError == -ENOENT;
}

const char* MidiPortInterface() { return "ALSA"; }

// When the sequencer's FIFO for PortMidi's connection overflows, the next read of it returns
// -ENOSPC once and what waited is gone, Note Offs perhaps among it. PortMidi 217 meets that
// error in snd_seq_event_input_pending and takes it for "nothing waiting" (its alsa_poll), so
// Pm_Read never tells. The program answers that one call of PortMidi's itself, passes it on to
// ALSA's library, and keeps the sign. The link exports the name, so PortMidi's call finds it.
// The program's own connection above reads only with snd_seq_event_input: every -ENOSPC here is
// PortMidi's.
//
// The same call tells which connection PortMidi reads through (it opens one at its start, shared
// by its streams): the reading thread sleeps on that connection's descriptor.
namespace {
std::atomic<bool> g_inputLost{false};
// The connection this thread's last read of PortMidi's went through, and its descriptor.
thread_local snd_seq_t* t_readThrough = nullptr;
thread_local snd_seq_t* t_described = nullptr;
thread_local int t_descriptor = -1;
}  // namespace

extern "C" int snd_seq_event_input_pending(snd_seq_t* seq, int fetch_sequencer) {
    using Pending = int (*)(snd_seq_t*, int);
    static const auto next =
        reinterpret_cast<Pending>(dlsym(RTLD_NEXT, "snd_seq_event_input_pending"));
    t_readThrough = seq;
    const int result = next ? next(seq, fetch_sequencer) : -ENOSYS;
    if (result == -ENOSPC) g_inputLost.store(true, std::memory_order_relaxed);
    return result;
}

bool TakeMidiInputLoss() { return g_inputLost.exchange(false, std::memory_order_relaxed); }

int MidiReadDescriptor() {
    if (!t_readThrough) return -1;
    if (t_described != t_readThrough) {
        // Asked of the connection on the thread that reads it, as every other call on it is.
        pollfd descriptor{};
        t_described = t_readThrough;
        t_descriptor =
            snd_seq_poll_descriptors(t_readThrough, &descriptor, 1, POLLIN) == 1 ? descriptor.fd
                                                                                : -1;
    }
    return t_descriptor;
}
