// The fake ALSA sequencer (see fake_alsa.h). The rules it follows, and where they come from:
//
//  alsa-lib 1.2.8, src/seq/seq.c:
//   - snd_seq_event_input: with an empty input buffer, reads from the kernel (read(2) on the
//     sequencer, blocking unless the handle is non-blocking) into a buffer of SND_SEQ_IBUF_SIZE
//     (500, seq_local.h) cells; a read error (-ENOSPC, -EAGAIN) is returned as it is; then
//     snd_seq_event_retrieve_buffer hands out one event and, for a variable-length one, points
//     data.ext.ptr at the cells that follow it.
//   - snd_seq_event_input_pending(seq, 1): with an empty buffer, snd_seq_event_input_feed polls
//     the descriptor with a zero timeout and reads only when it is readable; returns the cells in
//     the buffer.
//  The kernel (sound/core/seq/seq_clientmgr.c, seq_fifo.c, seq_midi.c, seq_ports.c):
//   - a user client's input FIFO has SNDRV_SEQ_DEFAULT_CLIENT_EVENTS (200) cells; an event that
//     finds no free cell is dropped and counts an overflow (snd_seq_fifo_event_in); snd_seq_read
//     then clears the FIFO and returns -ENOSPC once.
//   - a variable-length event takes one cell plus one per sizeof(snd_seq_event_t) bytes of data
//     (snd_seq_event_dup).
//   - deliver_to_subscribers stamps an event with the subscription's queue time when the
//     subscription asked for it (tick time unless SNDRV_SEQ_PORT_SUBS_TIME_REAL).
//   - snd-seq-midi turns a rawmidi device's bytes into events with a 256-byte encoder
//     (MAX_MIDI_EVENT_BUF), so a SysEx comes in SND_SEQ_EVENT_SYSEX pieces of at most 256 bytes;
//     a Note On of velocity 0 stays a NOTEON.
//   - card clients are numbered 16 + 4 * card (SNDRV_SEQ_GLOBAL_CLIENTS, SNDRV_SEQ_CLIENTS_PER_CARD);
//     a new card takes the lowest free slot (sound/core/init.c, get_slot_free_index), so a device
//     plugged back in gets its old client number again; user clients take the lowest free number
//     from 128. A card's client tells its card number (snd_seq_client_info_get_card); a client
//     without a card tells -1.
//   - snd-seq-dummy's client 14, "Midi Through" with its port "Midi Through Port-0" (read and
//     write, no card), is there from the first look on: Debian's kernel loads the module by
//     itself when a program walks the clients.
//   - removing a client removes its ports and every subscription they had, without telling the
//     other side anything but the announce events on 0:1 (PORT_EXIT, CLIENT_EXIT).
//   - snd_seq_ioctl_subscribe_port / unsubscribe: -EINVAL for a client or port that is not there,
//     -EPERM without the capability, -EBUSY for an exclusive port in use or an existing
//     subscription, -ENOENT when unsubscribing what is not subscribed.
//   - snd_seq_ioctl_get_port_info: -ENXIO for a missing client, -ENOENT for a missing port.
//  PortMidi 217 (pm_linux/pmlinuxalsa.c) reads with the handle it opened blocking, calls
//  snd_seq_event_input only after snd_seq_event_input_pending said something waits, and asserts
//  tick stamps in handle_event.
#include "fake_alsa.h"

#include "../support/fake_commands.h"

#include <alsa/asoundlib.h>
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kFifoCells = 200;   // SNDRV_SEQ_DEFAULT_CLIENT_EVENTS
constexpr int kIbufCells = 500;   // SND_SEQ_IBUF_SIZE
constexpr int kSysexPiece = 256;  // MAX_MIDI_EVENT_BUF of snd-seq-midi
constexpr int kFirstUserClient = 128;
constexpr int kCellBytes = static_cast<int>(sizeof(snd_seq_event_t));

using fake_commands::NowMicros;

long Tid() { return static_cast<long>(gettid()); }

[[noreturn]] void Unmodelled(const char* what) {
    std::fprintf(stderr, "fake_alsa: %s is not modelled\n", what);
    std::abort();
}

// One event waiting in a client's FIFO, with what the log says of it once it is read.
struct Pending {
    snd_seq_event_t ev;
    std::vector<unsigned char> data;  // a variable-length event's bytes
    std::string from;                 // the sending port's name
    unsigned status = 0;              // the MIDI status byte it came from
    long long fedUs = 0;
    int Cells() const {
        return 1 + static_cast<int>((data.size() + kCellBytes - 1) / kCellBytes);
    }
};

struct Port {
    std::string name;
    unsigned caps = 0;
    unsigned type = 0;
    bool busy = false;  // every subscription to it is refused with -EBUSY
};

struct Subscription {
    snd_seq_addr_t sender;
    snd_seq_addr_t dest;
    int queue = 0;
    bool timeUpdate = false;
    bool timeReal = false;
};

struct Queue {
    int owner = -1;
    unsigned tempo = 500000;  // microseconds per beat
    int ppq = 96;
    bool running = false;
    long long startUs = 0;
    unsigned tickAtStart = 0;
    unsigned Tick() const {
        if (!running) return tickAtStart;
        return tickAtStart +
               static_cast<unsigned>((NowMicros() - startUs) * ppq / std::max(1u, tempo));
    }
};

struct Client {
    int number = 0;
    int card = -1;
    std::string name;
    snd_seq_client_type_t type = SND_SEQ_KERNEL_CLIENT;
    std::map<int, Port> ports;
    struct _snd_seq* handle = nullptr;  // a user client's
};

}  // namespace

// A handle: a user client with its FIFO in the "kernel" and alsa-lib's input buffer.
struct _snd_seq {
    int client = -1;
    bool blocking = true;
    int efd = -1;
    bool signalled = false;
    std::deque<Pending> fifo;
    int fifoCells = 0;
    int overflow = 0;
    // alsa-lib's input buffer, in cells, and what the log says of each event in it.
    std::vector<snd_seq_event_t> ibuf = std::vector<snd_seq_event_t>(kIbufCells);
    int ibufptr = 0;
    int ibuflen = 0;
    std::deque<Pending> ibufInfo;  // data left empty; one per event in ibuf
    // The thread record.
    std::mutex trackMutex;
    std::vector<long> inside;       // threads inside a call on this handle
    int subscriptionsOpen = 0;      // successful subscriptions to devices not yet disconnected
    std::set<long> readers;         // threads that read while one was open
    bool closed = false;
};

struct _snd_seq_client_info {
    int client;
    int card;
    snd_seq_client_type_t type;
    char name[64];
    int numPorts;
};

struct _snd_seq_port_info {
    snd_seq_addr_t addr;
    char name[64];
    unsigned capability;
    unsigned type;
    int portSpecified;
};

struct _snd_seq_port_subscribe {
    snd_seq_addr_t sender;
    snd_seq_addr_t dest;
    int queue;
    int timeUpdate;
    int timeReal;
    int exclusive;
};

struct _snd_seq_queue_tempo {
    unsigned tempo;
    int ppq;
};

struct _snd_seq_queue_status {
    int queue;
    snd_seq_tick_time_t tick;
};

struct snd_midi_event {
    size_t bufsize;
};

namespace {

std::recursive_mutex g_mutex;
std::condition_variable_any g_arrived;  // something came into a FIFO, or a handle closed
// Handles a device's event was delivered to since they last found nothing waiting: a reader
// not in here has ended its pass.
std::set<const snd_seq_t*> g_unsettled;
std::map<int, Client> g_clients;
std::map<int, Queue> g_queues;
std::vector<Subscription> g_subs;
// Card 0 is the machine's own sound card, with no MIDI ports: devices take cards from 1.
constexpr int kFirstDeviceCard = 1;
bool g_midiThrough = true;
bool g_sequencerAbsent = false;
std::map<int, std::string> g_formerNames;  // of devices that left, for the log
int g_violations = 0;
std::string g_logText;
std::string g_logCopy;
FILE* g_log = nullptr;
FILE* g_pollLog = nullptr;
bool g_envLoaded = false;
snd_lib_error_handler_t g_errorHandler = nullptr;

void Log(const std::string& text) {
    g_logText += text;
    g_logText += '\n';
    if (g_log) {
        std::fprintf(g_log, "%lld %s\n", NowMicros(), text.c_str());
        std::fflush(g_log);
    }
}

std::string Addr(const snd_seq_addr_t& a) {
    return std::to_string(a.client) + ":" + std::to_string(a.port);
}

void Violation(const std::string& text) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    ++g_violations;
    Log("VIOLATION " + text);
}

// The system client: Timer 0:0 and Announce 0:1, as the kernel's seq_system.c makes them.
void AddSystemClient() {
    Client system;
    system.number = SND_SEQ_CLIENT_SYSTEM;
    system.name = "System";
    system.ports[SND_SEQ_PORT_SYSTEM_TIMER] = {
        "Timer", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_READ |
                     SND_SEQ_PORT_CAP_SUBS_WRITE,
        0, false};
    system.ports[SND_SEQ_PORT_SYSTEM_ANNOUNCE] = {
        "Announce", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ, 0, false};
    g_clients[system.number] = system;
    if (!g_midiThrough) return;
    Client through;
    through.number = 14;
    through.name = "Midi Through";
    through.ports[0] = {"Midi Through Port-0",
                        SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_READ |
                            SND_SEQ_PORT_CAP_SUBS_WRITE | SND_SEQ_PORT_CAP_DUPLEX,
                        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SOFTWARE, false};
    g_clients[through.number] = through;
}

// Keeps the handle's descriptor readable exactly while a read would find something.
void SyncFd(snd_seq_t* seq) {
    const bool ready = !seq->fifo.empty() || seq->overflow > 0;
    uint64_t value = 1;
    if (ready && !seq->signalled) {
        if (write(seq->efd, &value, sizeof value) == sizeof value) seq->signalled = true;
    } else if (!ready && seq->signalled) {
        if (read(seq->efd, &value, sizeof value) == sizeof value) seq->signalled = false;
    }
}

// The kernel puts an event into a user client's FIFO, or counts an overflow.
void DeliverTo(snd_seq_t* seq, Pending p) {
    if (seq->fifoCells + p.Cells() > kFifoCells) {
        ++seq->overflow;
    } else {
        seq->fifoCells += p.Cells();
        seq->fifo.push_back(std::move(p));
    }
    SyncFd(seq);
    g_arrived.notify_all();
}

// An event from `source` to every subscriber of it, stamped as each subscription asks.
void DeliverToSubscribers(const snd_seq_addr_t& source, const Pending& event) {
    for (const Subscription& s : g_subs) {
        if (s.sender.client != source.client || s.sender.port != source.port) continue;
        auto dest = g_clients.find(s.dest.client);
        if (dest == g_clients.end() || !dest->second.handle) continue;
        Pending p = event;
        p.ev.source = source;
        p.ev.dest = s.dest;
        p.ev.flags &= ~SND_SEQ_TIME_STAMP_MASK;
        p.ev.queue = SND_SEQ_QUEUE_DIRECT;
        if (s.timeUpdate) {
            auto q = g_queues.find(s.queue);
            if (q != g_queues.end()) {
                p.ev.queue = static_cast<unsigned char>(s.queue);
                if (s.timeReal) {
                    const long long us = q->second.running ? NowMicros() - q->second.startUs : 0;
                    p.ev.time.time.tv_sec = static_cast<unsigned>(us / 1000000);
                    p.ev.time.time.tv_nsec = static_cast<unsigned>(us % 1000000 * 1000);
                    p.ev.flags |= SND_SEQ_TIME_STAMP_REAL;
                } else {
                    p.ev.time.tick = q->second.Tick();
                    p.ev.flags |= SND_SEQ_TIME_STAMP_TICK;
                }
            }
        }
        if (source.client != SND_SEQ_CLIENT_SYSTEM) g_unsettled.insert(dest->second.handle);
        DeliverTo(dest->second.handle, std::move(p));
    }
}

void Announce(int type, int client, int port) {
    Pending p{};
    std::memset(&p.ev, 0, sizeof p.ev);
    p.ev.type = static_cast<snd_seq_event_type_t>(type);
    p.ev.flags = SND_SEQ_EVENT_LENGTH_FIXED;
    p.ev.data.addr.client = static_cast<unsigned char>(client);
    p.ev.data.addr.port = static_cast<unsigned char>(port);
    p.from = "Announce";
    p.fedUs = NowMicros();
    DeliverToSubscribers({SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE}, p);
}

const std::string& PortName(const snd_seq_addr_t& a) {
    static const std::string none = "?";
    auto c = g_clients.find(a.client);
    if (c == g_clients.end()) {
        auto former = g_formerNames.find(a.client);
        return former == g_formerNames.end() ? none : former->second;
    }
    auto p = c->second.ports.find(a.port);
    return p == c->second.ports.end() ? none : p->second.name;
}

bool IsDevice(int client) {
    auto c = g_clients.find(client);
    return c != g_clients.end() && client != SND_SEQ_CLIENT_SYSTEM && !c->second.handle;
}

// Drops the subscriptions a port (port -1: any port of the client) had, on either side.
void DropSubscriptionsOf(int client, int port) {
    g_subs.erase(std::remove_if(g_subs.begin(), g_subs.end(),
                                [&](const Subscription& s) {
                                    return (s.sender.client == client &&
                                            (port < 0 || s.sender.port == port)) ||
                                           (s.dest.client == client &&
                                            (port < 0 || s.dest.port == port));
                                }),
                 g_subs.end());
}

// A client goes: its ports (announced), their subscriptions, its queues, then the client.
void RemoveClient(int number) {
    auto c = g_clients.find(number);
    if (c == g_clients.end()) return;
    std::vector<int> ports;
    for (auto& p : c->second.ports) ports.push_back(p.first);
    DropSubscriptionsOf(number, -1);
    for (auto it = g_queues.begin(); it != g_queues.end();) {
        it = it->second.owner == number ? g_queues.erase(it) : std::next(it);
    }
    g_clients.erase(c);
    for (int port : ports) Announce(SND_SEQ_EVENT_PORT_EXIT, number, port);
    Announce(SND_SEQ_EVENT_CLIENT_EXIT, number, 0);
}

// A device: a kernel client of a card of its own, with one port.
int PlugDevice(const std::string& kind, const std::string& name) {
    Client c;
    c.card = kFirstDeviceCard;
    while (g_clients.count(16 + 4 * c.card)) ++c.card;
    c.number = 16 + 4 * c.card;
    c.name = name;
    c.type = SND_SEQ_KERNEL_CLIENT;
    Port port;
    port.name = name;
    port.type = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE;
    if (kind == "out") {
        port.caps = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
    } else {
        port.caps = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
        port.busy = kind == "in-busy";
    }
    c.ports[0] = port;
    g_clients[c.number] = c;
    Log("plug " + name + " " + std::to_string(c.number));
    Announce(SND_SEQ_EVENT_CLIENT_START, c.number, 0);
    Announce(SND_SEQ_EVENT_PORT_START, c.number, 0);
    return c.number;
}

void UnplugDevice(const std::string& name) {
    for (auto& c : g_clients) {
        if (IsDevice(c.first) && c.second.name == name) {
            const int number = c.first;
            Log("unplug " + name + " " + std::to_string(number));
            g_formerNames[number] = name;
            RemoveClient(number);
            return;
        }
    }
}

// The device a command names: its name, or the number PortMidi would give it now.
bool FindDevice(const std::string& dev, snd_seq_addr_t* addr) {
    int index = 0;
    const bool numeric = !dev.empty() && dev.find_first_not_of("0123456789") == std::string::npos;
    const int wanted = numeric ? std::atoi(dev.c_str()) : -1;
    for (auto& c : g_clients) {
        if (c.first == SND_SEQ_CLIENT_SYSTEM) continue;
        for (auto& p : c.second.ports) {
            const snd_seq_addr_t here{static_cast<unsigned char>(c.first),
                                      static_cast<unsigned char>(p.first)};
            if (!numeric && IsDevice(c.first) && p.second.name == dev) {
                *addr = here;
                return true;
            }
            for (unsigned cap : {SND_SEQ_PORT_CAP_SUBS_WRITE, SND_SEQ_PORT_CAP_SUBS_READ}) {
                if (!(p.second.caps & cap)) continue;
                if (numeric && index == wanted) {
                    *addr = here;
                    return true;
                }
                ++index;
            }
        }
    }
    return false;
}

// Whether the handle is a client's that some device's port is subscribed to: a reader of a
// device, not a watch of the announcements.
bool ReadsADevice(const snd_seq_t* seq) {
    for (const auto& c : g_clients) {
        if (c.second.handle != seq) continue;
        return std::any_of(g_subs.begin(), g_subs.end(), [&](const Subscription& s) {
            return s.dest.client == c.first && s.sender.client != SND_SEQ_CLIENT_SYSTEM;
        });
    }
    return false;
}

// The events a device's MIDI bytes become, as the kernel's MIDI decoder makes them.
void FeedShort(const snd_seq_addr_t& from, unsigned status, unsigned d1, unsigned d2,
               long long fedUs) {
    Pending p{};
    std::memset(&p.ev, 0, sizeof p.ev);
    p.ev.flags = SND_SEQ_EVENT_LENGTH_FIXED;
    p.status = status;
    p.fedUs = fedUs;
    p.from = PortName(from);
    const unsigned char channel = status & 0x0F;
    switch (status & 0xF0) {
    case 0x80: case 0x90: case 0xA0:
        p.ev.type = (status & 0xF0) == 0x80   ? SND_SEQ_EVENT_NOTEOFF
                    : (status & 0xF0) == 0x90 ? SND_SEQ_EVENT_NOTEON
                                              : SND_SEQ_EVENT_KEYPRESS;
        p.ev.data.note.channel = channel;
        p.ev.data.note.note = d1 & 0x7F;
        p.ev.data.note.velocity = d2 & 0x7F;
        break;
    case 0xB0:
        p.ev.type = SND_SEQ_EVENT_CONTROLLER;
        p.ev.data.control.channel = channel;
        p.ev.data.control.param = d1 & 0x7F;
        p.ev.data.control.value = d2 & 0x7F;
        break;
    case 0xC0: case 0xD0:
        p.ev.type = (status & 0xF0) == 0xC0 ? SND_SEQ_EVENT_PGMCHANGE : SND_SEQ_EVENT_CHANPRESS;
        p.ev.data.control.channel = channel;
        p.ev.data.control.value = d1 & 0x7F;
        break;
    case 0xE0:
        p.ev.type = SND_SEQ_EVENT_PITCHBEND;
        p.ev.data.control.channel = channel;
        p.ev.data.control.value = static_cast<int>((d1 & 0x7F) | (d2 & 0x7F) << 7) - 8192;
        break;
    default:
        switch (status) {
        case 0xF1: p.ev.type = SND_SEQ_EVENT_QFRAME; p.ev.data.control.value = d1 & 0x7F; break;
        case 0xF2:
            p.ev.type = SND_SEQ_EVENT_SONGPOS;
            p.ev.data.control.value = static_cast<int>((d1 & 0x7F) | (d2 & 0x7F) << 7);
            break;
        case 0xF3: p.ev.type = SND_SEQ_EVENT_SONGSEL; p.ev.data.control.value = d1 & 0x7F; break;
        case 0xF6: p.ev.type = SND_SEQ_EVENT_TUNE_REQUEST; break;
        case 0xF8: p.ev.type = SND_SEQ_EVENT_CLOCK; break;
        case 0xFA: p.ev.type = SND_SEQ_EVENT_START; break;
        case 0xFB: p.ev.type = SND_SEQ_EVENT_CONTINUE; break;
        case 0xFC: p.ev.type = SND_SEQ_EVENT_STOP; break;
        case 0xFE: p.ev.type = SND_SEQ_EVENT_SENSING; break;
        case 0xFF: p.ev.type = SND_SEQ_EVENT_RESET; break;
        default: return;  // no event for it
        }
    }
    DeliverToSubscribers(from, p);
}

void FeedSysex(const snd_seq_addr_t& from, const std::vector<unsigned char>& bytes) {
    const long long fedUs = NowMicros();
    for (size_t at = 0; at < bytes.size(); at += kSysexPiece) {
        Pending p{};
        std::memset(&p.ev, 0, sizeof p.ev);
        p.ev.type = SND_SEQ_EVENT_SYSEX;
        p.ev.flags = SND_SEQ_EVENT_LENGTH_VARIABLE;
        p.data.assign(bytes.begin() + static_cast<long>(at),
                      bytes.begin() + static_cast<long>(std::min(bytes.size(), at + kSysexPiece)));
        p.ev.data.ext.len = static_cast<unsigned>(p.data.size());
        p.status = p.data[0];
        p.fedUs = fedUs;
        p.from = PortName(from);
        DeliverToSubscribers(from, p);
    }
}

// The lock is held only while a note is fed.
void FeedPaced(const std::string& dev, const fake_commands::PacedRun& run) {
    fake_commands::Paced(run.count, run.intervalUs, [&](int i) {
        std::lock_guard<std::recursive_mutex> lock(g_mutex);
        snd_seq_addr_t from;
        if (FindDevice(dev, &from)) {
            FeedShort(from, 0x90, run.notes.note, run.notes.Velocity(i), NowMicros());
        }
    });
}

void RunCommand(const std::string& line) {
    std::istringstream in(line);
    std::string verb, dev;
    in >> verb;
    if (verb == "sequencer") {
        // "sequencer absent": /dev/snd/seq is not there (the module is not loaded); every open
        // fails as alsa-lib's does then, with -ENOENT. "sequencer present" brings it back.
        std::string state;
        in >> state;
        std::lock_guard<std::recursive_mutex> lock(g_mutex);
        g_sequencerAbsent = state == "absent";
        return;
    }
    if (verb == "settle") {
        // Until everything fed has been read and the reader then found nothing more (5 s at
        // most): what is fed next comes in a pass of its own.
        for (const long long until = NowMicros() + 5000000; NowMicros() < until;) {
            {
                std::lock_guard<std::recursive_mutex> lock(g_mutex);
                if (fake_alsa_unread() == 0 && g_unsettled.empty()) return;
            }
            usleep(500);
        }
        return;
    }
    if (verb == "plug" || verb == "unplug") {
        std::string argument;
        std::getline(in >> std::ws, argument);
        std::lock_guard<std::recursive_mutex> lock(g_mutex);
        if (verb == "unplug") {
            UnplugDevice(argument);
            return;
        }
        std::istringstream parts(argument);
        std::string kind, name;
        std::getline(parts, kind, ':');
        std::getline(parts, name, ':');
        if (!kind.empty() && !name.empty()) PlugDevice(kind, name);
        return;
    }
    in >> dev;
    if (verb == "paced") {
        FeedPaced(dev, fake_commands::ReadPacedRun(in));
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    snd_seq_addr_t from;
    if (!FindDevice(dev, &from)) return;  // nobody there
    const long long now = NowMicros();
    if (verb == "short") {
        unsigned s = 0, a = 0, b = 0;
        in >> std::hex >> s >> a >> b;
        FeedShort(from, s, a, b, now);
    } else if (verb == "sysex") {
        std::vector<unsigned char> bytes;
        unsigned byte;
        while (in >> std::hex >> byte) bytes.push_back(static_cast<unsigned char>(byte));
        if (!bytes.empty()) FeedSysex(from, bytes);
    } else if (verb == "notes") {
        int count = 0;
        in >> count;
        const fake_commands::NoteRun run = fake_commands::ReadNoteRun(in);
        for (int i = 0; i < count; ++i) FeedShort(from, 0x90, run.note, run.Velocity(i), now);
    } else if (verb == "shorts") {
        int count = 0;
        unsigned s = 0, a = 0, b = 0;
        in >> count >> std::hex >> s >> a >> b;
        for (int i = 0; i < count; ++i) FeedShort(from, s, a, b, now);
    } else if (verb == "burst") {
        int count = 0;
        in >> count;
        // Bends sweeping up and down the upper half, as a whammy bar does.
        for (int i = 0; i < count; ++i) {
            const unsigned value = 0x2000 + static_cast<unsigned>(i % 64) * 64;
            FeedShort(from, 0xE0, value & 0x7F, value >> 7, now);
        }
    } else if (verb == "enospc") {
        for (const Subscription& s : g_subs) {
            if (s.sender.client != from.client || s.sender.port != from.port) continue;
            auto dest = g_clients.find(s.dest.client);
            if (dest == g_clients.end() || !dest->second.handle) continue;
            ++dest->second.handle->overflow;
            SyncFd(dest->second.handle);
        }
        g_arrived.notify_all();
    }
}

void LoadEnvironment() {
    if (g_envLoaded) return;
    g_envLoaded = true;
    if (const char* through = std::getenv("FAKE_ALSA_MIDI_THROUGH")) {
        g_midiThrough = std::strcmp(through, "0") != 0;
        g_clients.clear();
    }
    if (g_clients.empty()) AddSystemClient();
    if (const char* path = std::getenv("FAKE_ALSA_LOG")) g_log = std::fopen(path, "a");
    if (const char* path = std::getenv("FAKE_ALSA_POLL_LOG")) g_pollLog = std::fopen(path, "a");
    if (const char* list = std::getenv("FAKE_ALSA_DEVICES")) {
        std::istringstream all(list);
        std::string entry;
        while (std::getline(all, entry, ';')) {
            if (!entry.empty()) RunCommand("plug " + entry);
        }
    }
    if (const char* fifo = std::getenv("FAKE_ALSA_FIFO")) {
        std::thread(fake_commands::ReadPipe, std::string(fifo), RunCommand).detach();
    }
    if (const char* commands = std::getenv("FAKE_ALSA_COMMANDS")) {
        std::thread(fake_commands::FollowFile, std::string(commands), RunCommand).detach();
    }
}

// Marks a thread inside a call on a handle for as long as it lasts; a second thread inside at
// the same time, or a second reading thread while a subscription is open, is a fault.
class Inside {
public:
    Inside(snd_seq_t* seq, const char* call, bool reading = false) : m_seq(seq), m_tid(Tid()) {
        if (!seq) return;
        std::string fault;
        {
            std::lock_guard<std::mutex> lock(seq->trackMutex);
            for (long other : seq->inside) {
                if (other != m_tid) {
                    fault = "threads " + std::to_string(other) + " and " + std::to_string(m_tid) +
                            " inside calls on the handle of client " +
                            std::to_string(seq->client) + " at once (" + call + ")";
                    break;
                }
            }
            seq->inside.push_back(m_tid);
            if (reading && seq->subscriptionsOpen > 0 && seq->readers.insert(m_tid).second &&
                seq->readers.size() > 1 && fault.empty()) {
                fault = "thread " + std::to_string(m_tid) + " reads (" + call +
                        ") the handle of client " + std::to_string(seq->client) +
                        " that another thread reads while subscribed";
            }
        }
        if (!fault.empty()) Violation(fault);
    }
    ~Inside() {
        if (!m_seq) return;
        std::lock_guard<std::mutex> lock(m_seq->trackMutex);
        auto it = std::find(m_seq->inside.begin(), m_seq->inside.end(), m_tid);
        if (it != m_seq->inside.end()) m_seq->inside.erase(it);
    }

private:
    snd_seq_t* m_seq;
    long m_tid;
};

void SubscriptionOpened(snd_seq_t* seq) {
    std::lock_guard<std::mutex> lock(seq->trackMutex);
    ++seq->subscriptionsOpen;
}

void SubscriptionClosed(snd_seq_t* seq) {
    std::lock_guard<std::mutex> lock(seq->trackMutex);
    if (seq->subscriptionsOpen > 0 && --seq->subscriptionsOpen == 0) seq->readers.clear();
}

// snd_seq_read: -ENOSPC once after an overflow (the FIFO cleared), else as many whole events as
// fit in alsa-lib's buffer; blocking while nothing waits on a blocking handle.
int ReadBuffer(snd_seq_t* seq, std::unique_lock<std::recursive_mutex>& lock) {
    while (seq->blocking && seq->fifo.empty() && seq->overflow == 0 && !seq->closed) {
        g_arrived.wait(lock);
    }
    if (seq->overflow > 0) {
        seq->overflow = 0;
        seq->fifo.clear();
        seq->fifoCells = 0;
        SyncFd(seq);
        Log("enospc " + std::to_string(seq->client));
        return -ENOSPC;
    }
    if (seq->fifo.empty()) return -EAGAIN;
    seq->ibufptr = 0;
    seq->ibuflen = 0;
    seq->ibufInfo.clear();
    while (!seq->fifo.empty() && seq->ibuflen + seq->fifo.front().Cells() <= kIbufCells) {
        Pending p = std::move(seq->fifo.front());
        seq->fifo.pop_front();
        seq->fifoCells -= p.Cells();
        snd_seq_event_t* at = &seq->ibuf[static_cast<size_t>(seq->ibuflen)];
        *at = p.ev;
        if (!p.data.empty()) std::memcpy(at + 1, p.data.data(), p.data.size());
        seq->ibuflen += p.Cells();
        p.data.clear();
        seq->ibufInfo.push_back(std::move(p));
    }
    SyncFd(seq);
    return seq->ibuflen;
}

void FillPortInfo(snd_seq_port_info_t* info, int client, int port, const Port& p) {
    info->addr.client = static_cast<unsigned char>(client);
    info->addr.port = static_cast<unsigned char>(port);
    std::snprintf(info->name, sizeof info->name, "%s", p.name.c_str());
    info->capability = p.caps;
    info->type = p.type;
}

int Subscribe(snd_seq_t* seq, const snd_seq_port_subscribe_t* sub) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    auto sender = g_clients.find(sub->sender.client);
    auto dest = g_clients.find(sub->dest.client);
    const std::string what = PortName(sub->sender) + " " + Addr(sub->sender) + " " + Addr(sub->dest);
    int err = 0;
    if (sender == g_clients.end() || dest == g_clients.end() ||
        !sender->second.ports.count(sub->sender.port) || !dest->second.ports.count(sub->dest.port)) {
        err = -EINVAL;
    } else {
        const Port& sp = sender->second.ports[sub->sender.port];
        const Port& dp = dest->second.ports[sub->dest.port];
        // The subscriber needs SUBS_READ on a sender it does not own, SUBS_WRITE on such a
        // receiver; its own ports only need READ or WRITE.
        const bool ownSender = sub->sender.client == seq->client;
        const bool ownDest = sub->dest.client == seq->client;
        if (!(sp.caps & SND_SEQ_PORT_CAP_READ) ||
            (!ownSender && !(sp.caps & SND_SEQ_PORT_CAP_SUBS_READ)) ||
            !(dp.caps & SND_SEQ_PORT_CAP_WRITE) ||
            (!ownDest && !(dp.caps & SND_SEQ_PORT_CAP_SUBS_WRITE))) {
            err = -EPERM;
        } else if (sp.busy) {
            err = -EBUSY;
        }
        for (const Subscription& s : g_subs) {
            if (std::memcmp(&s.sender, &sub->sender, sizeof s.sender) == 0 &&
                std::memcmp(&s.dest, &sub->dest, sizeof s.dest) == 0) {
                err = -EBUSY;
            }
        }
    }
    if (err < 0) {
        Log("refused " + what + " " + std::to_string(err));
        return err;
    }
    Subscription s;
    s.sender = sub->sender;
    s.dest = sub->dest;
    s.queue = sub->queue;
    s.timeUpdate = sub->timeUpdate != 0;
    s.timeReal = sub->timeReal != 0;
    g_subs.push_back(s);
    Log("subscribe " + what);
    if (IsDevice(sub->sender.client) || IsDevice(sub->dest.client)) SubscriptionOpened(seq);
    return 0;
}

int Unsubscribe(snd_seq_t* seq, const snd_seq_addr_t& sender, const snd_seq_addr_t& dest) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    const std::string what = PortName(sender) + " " + Addr(sender) + " " + Addr(dest);
    int err = -ENOENT;
    auto s = g_clients.find(sender.client);
    auto d = g_clients.find(dest.client);
    if (s == g_clients.end() || d == g_clients.end() || !s->second.ports.count(sender.port) ||
        !d->second.ports.count(dest.port)) {
        err = -EINVAL;
    } else {
        for (auto it = g_subs.begin(); it != g_subs.end(); ++it) {
            if (std::memcmp(&it->sender, &sender, sizeof sender) == 0 &&
                std::memcmp(&it->dest, &dest, sizeof dest) == 0) {
                g_subs.erase(it);
                err = 0;
                break;
            }
        }
    }
    Log("unsubscribe " + what + " " + std::to_string(err));
    // The reading window of a device's subscription ends with its disconnect, whatever the
    // kernel answers (a device that left took the subscription away already).
    if (sender.client != seq->client || dest.client != seq->client) SubscriptionClosed(seq);
    return err;
}

}  // namespace

// --- Control ------------------------------------------------------------------------------------

extern "C" {

void fake_alsa_reset(void) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    g_clients.clear();
    g_queues.clear();
    g_subs.clear();
    g_formerNames.clear();
    g_violations = 0;
    g_logText.clear();
    g_sequencerAbsent = false;
    AddSystemClient();
}

void fake_alsa_command(const char* line) { RunCommand(line); }

int fake_alsa_client_of(const char* name) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    for (auto& c : g_clients) {
        if (IsDevice(c.first) && c.second.name == name) return c.first;
    }
    return -1;
}

int fake_alsa_unread(void) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    int unread = 0;
    for (auto& c : g_clients) {
        const snd_seq_t* seq = c.second.handle;
        // An overflow not yet read counts: the next read has -ENOSPC to tell.
        if (seq && ReadsADevice(seq)) {
            unread += static_cast<int>(seq->fifo.size() + seq->ibufInfo.size()) +
                      (seq->overflow > 0 ? 1 : 0);
        }
    }
    return unread;
}

int fake_alsa_violations(void) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    return g_violations;
}

const char* fake_alsa_log(void) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    g_logCopy = g_logText;
    return g_logCopy.c_str();
}

// --- Handles ------------------------------------------------------------------------------------

int snd_seq_open(snd_seq_t** handle, const char* name, int streams, int mode) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    LoadEnvironment();
    if (g_sequencerAbsent) {
        if (g_errorHandler) {
            g_errorHandler("seq_hw.c", 466, "snd_seq_hw_open", -ENOENT,
                           "open /dev/snd/seq failed: No such file or directory");
        }
        return -ENOENT;
    }
    if (g_clients.empty()) AddSystemClient();
    (void)name;
    (void)streams;
    auto* seq = new snd_seq_t;
    seq->blocking = !(mode & SND_SEQ_NONBLOCK);
    seq->efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    int number = kFirstUserClient;
    while (g_clients.count(number)) ++number;
    seq->client = number;
    Client c;
    c.number = number;
    c.name = "Client-" + std::to_string(number);
    c.type = SND_SEQ_USER_CLIENT;
    c.handle = seq;
    g_clients[number] = c;
    Log("open " + std::to_string(number) + (seq->blocking ? " blocking" : " nonblocking"));
    Announce(SND_SEQ_EVENT_CLIENT_START, number, 0);
    *handle = seq;
    return 0;
}

int snd_seq_close(snd_seq_t* seq) {
    {
        Inside inside(seq, "snd_seq_close");
        std::lock_guard<std::recursive_mutex> lock(g_mutex);
        Log("close " + std::to_string(seq->client));
        seq->closed = true;
        g_unsettled.erase(seq);  // it reads no more
        RemoveClient(seq->client);
        g_arrived.notify_all();
    }
    close(seq->efd);
    delete seq;
    return 0;
}

int snd_seq_nonblock(snd_seq_t* seq, int nonblock) {
    Inside inside(seq, "snd_seq_nonblock");
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    seq->blocking = !nonblock;
    return 0;
}

int snd_seq_client_id(snd_seq_t* seq) {
    Inside inside(seq, "snd_seq_client_id");
    return seq->client;
}

int snd_seq_set_client_name(snd_seq_t* seq, const char* name) {
    Inside inside(seq, "snd_seq_set_client_name");
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    g_clients[seq->client].name = name;
    return 0;
}

int snd_seq_poll_descriptors_count(snd_seq_t* seq, short events) {
    Inside inside(seq, "snd_seq_poll_descriptors_count");
    return (events & POLLIN) ? 1 : 0;
}

int snd_seq_poll_descriptors(snd_seq_t* seq, struct pollfd* pfds, unsigned int space,
                             short events) {
    Inside inside(seq, "snd_seq_poll_descriptors");
    if (space < 1 || !(events & POLLIN)) return 0;
    pfds[0].fd = seq->efd;
    pfds[0].events = POLLIN;
    pfds[0].revents = 0;
    return 1;
}

const char* snd_strerror(int errnum) {
    if (errnum < 0) errnum = -errnum;
    return strerror(errnum);
}

int snd_lib_error_set_handler(snd_lib_error_handler_t handler) {
    g_errorHandler = handler;
    return 0;
}

// --- Clients and ports --------------------------------------------------------------------------

size_t snd_seq_client_info_sizeof(void) { return sizeof(snd_seq_client_info_t); }

int snd_seq_client_info_malloc(snd_seq_client_info_t** ptr) {
    *ptr = static_cast<snd_seq_client_info_t*>(std::calloc(1, sizeof(snd_seq_client_info_t)));
    return *ptr ? 0 : -ENOMEM;
}

void snd_seq_client_info_free(snd_seq_client_info_t* obj) { std::free(obj); }

int snd_seq_client_info_get_client(const snd_seq_client_info_t* info) { return info->client; }

void snd_seq_client_info_set_client(snd_seq_client_info_t* info, int client) {
    info->client = client;
}

const char* snd_seq_client_info_get_name(snd_seq_client_info_t* info) { return info->name; }

int snd_seq_client_info_get_card(const snd_seq_client_info_t* info) { return info->card; }

snd_seq_client_type_t snd_seq_client_info_get_type(const snd_seq_client_info_t* info) {
    return info->type;
}

int snd_seq_query_next_client(snd_seq_t* seq, snd_seq_client_info_t* info) {
    Inside inside(seq, "snd_seq_query_next_client");
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    auto next = g_clients.upper_bound(info->client);
    if (next == g_clients.end()) return -ENOENT;
    info->client = next->first;
    info->card = next->second.card;
    info->type = next->second.type;
    std::snprintf(info->name, sizeof info->name, "%s", next->second.name.c_str());
    info->numPorts = static_cast<int>(next->second.ports.size());
    return 0;
}

size_t snd_seq_port_info_sizeof(void) { return sizeof(snd_seq_port_info_t); }

int snd_seq_port_info_malloc(snd_seq_port_info_t** ptr) {
    *ptr = static_cast<snd_seq_port_info_t*>(std::calloc(1, sizeof(snd_seq_port_info_t)));
    return *ptr ? 0 : -ENOMEM;
}

void snd_seq_port_info_free(snd_seq_port_info_t* obj) { std::free(obj); }

int snd_seq_port_info_get_client(const snd_seq_port_info_t* info) { return info->addr.client; }
int snd_seq_port_info_get_port(const snd_seq_port_info_t* info) { return info->addr.port; }
const char* snd_seq_port_info_get_name(const snd_seq_port_info_t* info) { return info->name; }
unsigned int snd_seq_port_info_get_capability(const snd_seq_port_info_t* info) {
    return info->capability;
}
unsigned int snd_seq_port_info_get_type(const snd_seq_port_info_t* info) { return info->type; }

void snd_seq_port_info_set_client(snd_seq_port_info_t* info, int client) {
    info->addr.client = static_cast<unsigned char>(client);
}
// alsa-lib keeps the address in unsigned chars: -1 becomes 255, which the kernel's
// query_next_port reads as "before the first port".
void snd_seq_port_info_set_port(snd_seq_port_info_t* info, int port) {
    info->addr.port = static_cast<unsigned char>(port);
}
void snd_seq_port_info_set_capability(snd_seq_port_info_t* info, unsigned int capability) {
    info->capability = capability;
}
void snd_seq_port_info_set_type(snd_seq_port_info_t* info, unsigned int type) {
    info->type = type;
}
void snd_seq_port_info_set_port_specified(snd_seq_port_info_t* info, int val) {
    info->portSpecified = val;
}

int snd_seq_query_next_port(snd_seq_t* seq, snd_seq_port_info_t* info) {
    Inside inside(seq, "snd_seq_query_next_port");
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    auto c = g_clients.find(info->addr.client);
    if (c == g_clients.end()) return -ENOENT;
    auto& ports = c->second.ports;
    auto next = info->addr.port == 255 ? ports.begin() : ports.upper_bound(info->addr.port);
    if (next == ports.end()) return -ENOENT;
    FillPortInfo(info, c->first, next->first, next->second);
    return 0;
}

int snd_seq_get_any_port_info(snd_seq_t* seq, int client, int port, snd_seq_port_info_t* info) {
    Inside inside(seq, "snd_seq_get_any_port_info");
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    auto c = g_clients.find(client);
    if (c == g_clients.end()) return -ENXIO;
    auto p = c->second.ports.find(port);
    if (p == c->second.ports.end()) return -ENOENT;
    FillPortInfo(info, client, port, p->second);
    return 0;
}

int snd_seq_create_port(snd_seq_t* seq, snd_seq_port_info_t* info) {
    Inside inside(seq, "snd_seq_create_port");
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    auto& ports = g_clients[seq->client].ports;
    int port = 0;
    if (info->portSpecified) {
        port = info->addr.port;
        if (ports.count(port)) return -EBUSY;
    } else {
        while (ports.count(port)) ++port;
    }
    ports[port] = Port{info->name, info->capability, info->type, false};
    info->addr.client = static_cast<unsigned char>(seq->client);
    info->addr.port = static_cast<unsigned char>(port);
    Announce(SND_SEQ_EVENT_PORT_START, seq->client, port);
    return 0;
}

int snd_seq_create_simple_port(snd_seq_t* seq, const char* name, unsigned int caps,
                               unsigned int type) {
    snd_seq_port_info_t info{};
    std::snprintf(info.name, sizeof info.name, "%s", name ? name : "");
    info.capability = caps;
    info.type = type;
    const int err = snd_seq_create_port(seq, &info);
    return err < 0 ? err : info.addr.port;
}

int snd_seq_delete_port(snd_seq_t* seq, int port) {
    Inside inside(seq, "snd_seq_delete_port");
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    auto& ports = g_clients[seq->client].ports;
    if (!ports.erase(port)) return -ENOENT;
    DropSubscriptionsOf(seq->client, port);
    Announce(SND_SEQ_EVENT_PORT_EXIT, seq->client, port);
    return 0;
}

// --- Subscriptions ------------------------------------------------------------------------------

size_t snd_seq_port_subscribe_sizeof(void) { return sizeof(snd_seq_port_subscribe_t); }
void snd_seq_port_subscribe_set_sender(snd_seq_port_subscribe_t* info, const snd_seq_addr_t* a) {
    info->sender = *a;
}
void snd_seq_port_subscribe_set_dest(snd_seq_port_subscribe_t* info, const snd_seq_addr_t* a) {
    info->dest = *a;
}
void snd_seq_port_subscribe_set_time_update(snd_seq_port_subscribe_t* info, int val) {
    info->timeUpdate = val;
}
void snd_seq_port_subscribe_set_time_real(snd_seq_port_subscribe_t* info, int val) {
    info->timeReal = val;
}

int snd_seq_subscribe_port(snd_seq_t* seq, snd_seq_port_subscribe_t* sub) {
    Inside inside(seq, "snd_seq_subscribe_port");
    return Subscribe(seq, sub);
}

int snd_seq_connect_from(snd_seq_t* seq, int myport, int src_client, int src_port) {
    Inside inside(seq, "snd_seq_connect_from");
    snd_seq_port_subscribe_t sub{};
    sub.sender = {static_cast<unsigned char>(src_client), static_cast<unsigned char>(src_port)};
    sub.dest = {static_cast<unsigned char>(seq->client), static_cast<unsigned char>(myport)};
    return Subscribe(seq, &sub);
}

int snd_seq_connect_to(snd_seq_t* seq, int myport, int dest_client, int dest_port) {
    Inside inside(seq, "snd_seq_connect_to");
    snd_seq_port_subscribe_t sub{};
    sub.sender = {static_cast<unsigned char>(seq->client), static_cast<unsigned char>(myport)};
    sub.dest = {static_cast<unsigned char>(dest_client), static_cast<unsigned char>(dest_port)};
    return Subscribe(seq, &sub);
}

int snd_seq_disconnect_from(snd_seq_t* seq, int myport, int src_client, int src_port) {
    Inside inside(seq, "snd_seq_disconnect_from");
    return Unsubscribe(seq,
                       {static_cast<unsigned char>(src_client), static_cast<unsigned char>(src_port)},
                       {static_cast<unsigned char>(seq->client), static_cast<unsigned char>(myport)});
}

int snd_seq_disconnect_to(snd_seq_t* seq, int myport, int dest_client, int dest_port) {
    Inside inside(seq, "snd_seq_disconnect_to");
    return Unsubscribe(
        seq, {static_cast<unsigned char>(seq->client), static_cast<unsigned char>(myport)},
        {static_cast<unsigned char>(dest_client), static_cast<unsigned char>(dest_port)});
}

// --- Queues -------------------------------------------------------------------------------------

size_t snd_seq_queue_tempo_sizeof(void) { return sizeof(snd_seq_queue_tempo_t); }
void snd_seq_queue_tempo_set_tempo(snd_seq_queue_tempo_t* info, unsigned int tempo) {
    info->tempo = tempo;
}
void snd_seq_queue_tempo_set_ppq(snd_seq_queue_tempo_t* info, int ppq) { info->ppq = ppq; }
size_t snd_seq_queue_status_sizeof(void) { return sizeof(snd_seq_queue_status_t); }
snd_seq_tick_time_t snd_seq_queue_status_get_tick_time(const snd_seq_queue_status_t* info) {
    return info->tick;
}

int snd_seq_alloc_queue(snd_seq_t* seq) {
    Inside inside(seq, "snd_seq_alloc_queue");
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    int q = 0;
    while (g_queues.count(q)) ++q;
    g_queues[q].owner = seq->client;
    return q;
}

int snd_seq_free_queue(snd_seq_t* seq, int q) {
    Inside inside(seq, "snd_seq_free_queue");
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    auto it = g_queues.find(q);
    if (it == g_queues.end() || it->second.owner != seq->client) return -EINVAL;
    g_queues.erase(it);
    return 0;
}

int snd_seq_set_queue_tempo(snd_seq_t* seq, int q, snd_seq_queue_tempo_t* tempo) {
    Inside inside(seq, "snd_seq_set_queue_tempo");
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    auto it = g_queues.find(q);
    if (it == g_queues.end()) return -EINVAL;
    it->second.tickAtStart = it->second.Tick();
    it->second.startUs = NowMicros();
    it->second.tempo = tempo->tempo;
    it->second.ppq = tempo->ppq;
    return 0;
}

// The kernel acts on a queue's start or stop once the event reaches it; PortMidi drains the
// output right after, so it takes effect here at once.
int snd_seq_control_queue(snd_seq_t* seq, int q, int type, int value, snd_seq_event_t* ev) {
    Inside inside(seq, "snd_seq_control_queue");
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    (void)value;
    if (ev) Unmodelled("snd_seq_control_queue with an event record");
    auto it = g_queues.find(q);
    if (it == g_queues.end()) return -EINVAL;
    Queue& queue = it->second;
    if (type == SND_SEQ_EVENT_START) {
        queue.tickAtStart = 0;
        queue.startUs = NowMicros();
        queue.running = true;
    } else if (type == SND_SEQ_EVENT_STOP) {
        queue.tickAtStart = queue.Tick();
        queue.running = false;
    } else if (type == SND_SEQ_EVENT_CONTINUE) {
        queue.startUs = NowMicros();
        queue.running = true;
    } else {
        Unmodelled("snd_seq_control_queue of this type");
    }
    return 0;
}

int snd_seq_drain_output(snd_seq_t* seq) {
    Inside inside(seq, "snd_seq_drain_output");
    return 0;
}

int snd_seq_get_queue_status(snd_seq_t* seq, int q, snd_seq_queue_status_t* status) {
    Inside inside(seq, "snd_seq_get_queue_status");
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    auto it = g_queues.find(q);
    if (it == g_queues.end()) return -EINVAL;
    status->queue = q;
    status->tick = it->second.Tick();
    return 0;
}

// --- Events -------------------------------------------------------------------------------------

int snd_seq_event_input_pending(snd_seq_t* seq, int fetch_sequencer) {
    Inside inside(seq, "snd_seq_event_input_pending", true);
    std::unique_lock<std::recursive_mutex> lock(g_mutex);
    if (fetch_sequencer) fake_commands::LogPoll(g_pollLog);
    if (seq->ibuflen == 0 && fetch_sequencer) {
        // snd_seq_event_input_feed: a zero-timeout poll, then a read only when readable.
        if (seq->fifo.empty() && seq->overflow == 0) {
            g_unsettled.erase(seq);
            return 0;
        }
        const bool blocking = seq->blocking;
        const int n = ReadBuffer(seq, lock);
        (void)blocking;
        return n;
    }
    return seq->ibuflen;
}

int snd_seq_event_input(snd_seq_t* seq, snd_seq_event_t** ev) {
    Inside inside(seq, "snd_seq_event_input", true);
    std::unique_lock<std::recursive_mutex> lock(g_mutex);
    *ev = nullptr;
    if (seq->ibuflen <= 0) {
        const int err = ReadBuffer(seq, lock);
        if (err < 0) return err;
    }
    // snd_seq_event_retrieve_buffer
    snd_seq_event_t* got = &seq->ibuf[static_cast<size_t>(seq->ibufptr)];
    seq->ibufptr++;
    seq->ibuflen--;
    Pending info = std::move(seq->ibufInfo.front());
    seq->ibufInfo.pop_front();
    if (snd_seq_ev_is_variable(got)) {
        const int ncells = static_cast<int>((got->data.ext.len + kCellBytes - 1) / kCellBytes);
        got->data.ext.ptr = got + 1;
        seq->ibuflen -= ncells;
        seq->ibufptr += ncells;
    }
    *ev = got;
    if (info.from != "Announce") {
        char text[160];
        std::snprintf(text, sizeof text, "readable %s %02X %lld", info.from.c_str(), info.status,
                      info.fedUs);
        Log(text);
    }
    return 1;
}

int snd_seq_event_output(snd_seq_t*, snd_seq_event_t*) {
    Unmodelled("snd_seq_event_output (sending to a device)");
}

// --- MIDI byte encoder (PortMidi's output streams) ----------------------------------------------

int snd_midi_event_new(size_t bufsize, snd_midi_event_t** rdev) {
    *rdev = new snd_midi_event{bufsize};
    return 0;
}

void snd_midi_event_free(snd_midi_event_t* dev) { delete dev; }

int snd_midi_event_encode_byte(snd_midi_event_t*, int, snd_seq_event_t*) {
    Unmodelled("snd_midi_event_encode_byte (sending to a device)");
}

}  // extern "C"
