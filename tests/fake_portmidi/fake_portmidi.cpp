// The fake behaves as PortMidi on Linux does: the "driver" keeps an unbounded backlog of what
// the device sent, and each Pm_Poll or Pm_Read moves it into the stream's queue as far as the
// queue size given to Pm_OpenInput allows.
#include "fake_portmidi.h"

#include "../support/fake_commands.h"

#include <portmidi.h>
#include <porttime.h>
#include <sys/stat.h>
#include <time.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Device {
    ~Device();
    std::string name;
    std::string interf;
    int flags = 0;
    PmDeviceInfo info{};
    std::deque<PmEvent> backlog;  // sent by the device, not yet in the stream's queue
    std::deque<PmEvent> queue;    // readable through the stream
    std::deque<long long> fedAt;  // when each backlog entry was fed, for the log
    struct Stream* stream = nullptr;
    bool failing = false;
    bool plugged = true;
    long polls = 0;
};

struct Stream {
    int dev;
    int32_t queueSize;
    int32_t filters = 0;
    int channelMask = 0xFFFF;
    bool inSysEx = false;  // the words of a SysEx after its first, up to the one with EOX
};

Device::~Device() { delete stream; }

std::recursive_mutex g_mutex;
std::vector<std::unique_ptr<Device>> g_devices;
// The devices as numbered since PortMidi was last initialised: one plugged in later shows up only
// at the next Pm_Initialize, one unplugged stays listed (and fails) until then.
std::vector<Device*> g_listed;
std::string g_calls;
std::string g_callsCopy;
bool g_initialized = false;
bool g_timeStarted = false;
long long g_timeStart = 0;
FILE* g_log = nullptr;
FILE* g_pollLog = nullptr;
bool g_envLoaded = false;

using fake_commands::NowMicros;

void Call(const std::string& text) {
    g_calls += text;
    g_calls += '\n';
    if (g_log) {
        std::fprintf(g_log, "%lld %s\n", NowMicros(), text.c_str());
        std::fflush(g_log);
    }
}

void LogPoll() { fake_commands::LogPoll(g_pollLog); }

Device* Find(int dev) {
    if (dev < 0 || dev >= static_cast<int>(g_listed.size())) return nullptr;
    return g_listed[dev];
}

// What a fresh Pm_Initialize lists: the devices plugged in, in the order they arrived.
void ListPluggedDevices() {
    std::vector<std::unique_ptr<Device>> plugged;
    for (auto& d : g_devices) {
        if (d->plugged) plugged.push_back(std::move(d));
    }
    g_devices = std::move(plugged);
    g_listed.clear();
    for (auto& d : g_devices) g_listed.push_back(d.get());
}

// PortMidi's own rules for what a filter and the channel mask keep out of the queue.
bool Filtered(const Stream& stream, uint8_t status) {
    if (status >= 0xF0) return (1 << (status & 0x0F)) & stream.filters;
    if ((1 << (16 + (status >> 4))) & stream.filters) return true;
    return !((1 << (status & 0x0F)) & stream.channelMask);
}

// Moves what the driver holds into the stream's queue, as far as the queue has room.
void Pump(Device& d) {
    if (!d.stream) return;
    while (!d.backlog.empty() && static_cast<int32_t>(d.queue.size()) < d.stream->queueSize) {
        const PmEvent event = d.backlog.front();
        d.backlog.pop_front();
        const long long fed = d.fedAt.front();
        d.fedAt.pop_front();
        const uint8_t status = event.message & 0xFF;
        // SysEx words travel together: the first carries 0xF0, the last EOX (0xF7).
        const bool startsSysEx = status == 0xF0;
        const bool sysExWord = startsSysEx || (d.stream->inSysEx && status < 0x80);
        bool endsSysEx = false;
        for (int shift = 0; sysExWord && shift < 32; shift += 8) {
            endsSysEx = endsSysEx || ((event.message >> shift) & 0xFF) == 0xF7;
        }
        if (sysExWord) {
            d.stream->inSysEx = !endsSysEx;
        } else if (status >= 0x80 && status < 0xF8) {
            d.stream->inSysEx = false;  // any status but real time ends a SysEx early
        }
        if (sysExWord ? (d.stream->filters & PM_FILT_SYSEX) != 0 : Filtered(*d.stream, status)) {
            continue;
        }
        d.queue.push_back(event);
        if (g_log) {
            std::fprintf(g_log, "%lld readable %d %02X %lld\n", NowMicros(), d.stream->dev, status,
                         fed);
            std::fflush(g_log);
        }
    }
}

void Enqueue(int dev, PmMessage message) {
    Device* d = Find(dev);
    if (!d || !d->stream) return;  // nobody listens
    PmEvent event;
    event.message = message;
    event.timestamp =
        g_timeStarted ? static_cast<PmTimestamp>((NowMicros() - g_timeStart) / 1000) : 0;
    d->backlog.push_back(event);
    d->fedAt.push_back(NowMicros());
    Pump(*d);
}

// A device from "kind:name:interface", kind "in", "out" or "in-fail"; false for an empty entry.
bool ParseDevice(const std::string& entry, std::string& name, std::string& interf, int& flags) {
    std::istringstream parts(entry);
    std::string kind;
    std::getline(parts, kind, ':');
    std::getline(parts, name, ':');
    std::getline(parts, interf);
    flags = kind == "out" ? FAKE_PM_OUTPUT : FAKE_PM_INPUT;
    if (kind == "in-fail") flags |= FAKE_PM_OPEN_FAILS;
    return !kind.empty();
}

// Adds a device; `listed` puts it in the device list at once, as at start-up, rather than at
// the next Pm_Initialize, as for a device plugged in later.
int AddDevice(const char* name, const char* interf, int flags, bool listed = true) {
    auto d = std::make_unique<Device>();
    d->name = name;
    d->interf = interf;
    d->flags = flags;
    d->info.structVersion = 1;
    d->info.name = d->name.c_str();
    d->info.interf = d->interf.c_str();
    d->info.input = (flags & FAKE_PM_INPUT) ? 1 : 0;
    d->info.output = (flags & FAKE_PM_OUTPUT) ? 1 : 0;
    Device* added = d.get();
    g_devices.push_back(std::move(d));
    if (!listed) return -1;
    g_listed.push_back(added);
    return static_cast<int>(g_listed.size()) - 1;
}

// The device leaves: an open stream only fails from now on, and the next Pm_Initialize no longer
// lists it.
void Unplug(const std::string& name) {
    for (auto& d : g_devices) {
        if (d->name != name || !d->plugged) continue;
        d->plugged = false;
        d->failing = true;
        d->backlog.clear();
        d->fedAt.clear();
        d->queue.clear();
    }
}

void SendSysEx(int dev, const unsigned char* bytes, int length) {
    for (int i = 0; i < length; i += 4) {
        uint32_t word = 0;
        for (int k = 0; k < 4 && i + k < length; ++k) word |= uint32_t{bytes[i + k]} << (8 * k);
        Enqueue(dev, static_cast<PmMessage>(word));
    }
}

PmMessage NoteOn(const fake_commands::NoteRun& run, int i) {
    return Pm_Message(0x90, run.note, run.Velocity(i));
}

// The lock is held only while a note is fed.
void FeedPaced(int dev, const fake_commands::PacedRun& run) {
    fake_commands::Paced(run.count, run.intervalUs, [&](int i) {
        std::lock_guard<std::recursive_mutex> lock(g_mutex);
        Enqueue(dev, NoteOn(run.notes, i));
    });
}

void RunCommand(const std::string& line) {
    std::istringstream in(line);
    std::string verb, which;
    in >> verb >> which;
    // A device's number as PortMidi lists it now, or the name of an input.
    int dev = -1;
    if (!which.empty() && which.find_first_not_of("0123456789") == std::string::npos) {
        dev = std::atoi(which.c_str());
    } else {
        std::lock_guard<std::recursive_mutex> lock(g_mutex);
        for (size_t i = 0; i < g_listed.size() && dev < 0; ++i) {
            if (g_listed[i]->info.input && which == g_listed[i]->name) dev = static_cast<int>(i);
        }
    }
    if (verb == "paced") {
        FeedPaced(dev, fake_commands::ReadPacedRun(in));
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    if (verb == "short") {
        unsigned s = 0, a = 0, b = 0;
        in >> std::hex >> s >> a >> b;
        Enqueue(dev, Pm_Message(s, a, b));
    } else if (verb == "sysex") {
        std::vector<unsigned char> bytes;
        unsigned byte;
        while (in >> std::hex >> byte) bytes.push_back(static_cast<unsigned char>(byte));
        SendSysEx(dev, bytes.data(), static_cast<int>(bytes.size()));
    } else if (verb == "notes") {
        int count = 0;
        in >> count;
        const fake_commands::NoteRun run = fake_commands::ReadNoteRun(in);
        for (int i = 0; i < count; ++i) Enqueue(dev, NoteOn(run, i));
    } else if (verb == "fail") {
        if (Device* d = Find(dev)) d->failing = true;
    }
}

// Commands that name a device instead of numbering it.
bool RunPlugCommand(const std::string& line) {
    std::istringstream in(line);
    std::string verb, argument;
    in >> verb;
    std::getline(in >> std::ws, argument);
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    if (verb == "plug") {
        std::string name, interf;
        int flags = 0;
        if (ParseDevice(argument, name, interf, flags)) {
            AddDevice(name.c_str(), interf.c_str(), flags, false);
        }
        return true;
    }
    if (verb == "unplug") {
        Unplug(argument);
        return true;
    }
    return false;
}

void RunAnyCommand(const std::string& line) {
    if (!RunPlugCommand(line)) RunCommand(line);
}

// Devices and the command pipe or file from the environment, when preloaded into a program (or,
// on Windows, put beside it in place of PortMidi's DLL).
void LoadEnvironment() {
    if (g_envLoaded) return;
    g_envLoaded = true;
    if (const char* logPath = std::getenv("FAKE_PORTMIDI_LOG")) g_log = std::fopen(logPath, "a");
    if (const char* path = std::getenv("FAKE_PORTMIDI_POLL_LOG")) g_pollLog = std::fopen(path, "a");
    const char* deviceList = std::getenv("FAKE_PORTMIDI_DEVICES");
    if (deviceList) {
        std::istringstream all(deviceList);
        std::string entry;
        while (std::getline(all, entry, ';')) {
            std::string name, interf;
            int flags = 0;
            if (ParseDevice(entry, name, interf, flags)) {
                AddDevice(name.c_str(), interf.c_str(), flags);
            }
        }
    }
    if (const char* fifo = std::getenv("FAKE_PORTMIDI_FIFO")) {
        std::thread(fake_commands::ReadPipe, std::string(fifo), RunAnyCommand).detach();
    }
    if (const char* commands = std::getenv("FAKE_PORTMIDI_COMMANDS")) {
        std::thread(fake_commands::FollowFile, std::string(commands), RunAnyCommand).detach();
    }
}

// Pm_SetFilter and Pm_SetChannelMask: logged, then kept in the stream's `field`.
template <typename Field>
PmError SetStreamField(const char* call, PortMidiStream* stream, Field Stream::*field, Field value) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    auto* s = static_cast<Stream*>(stream);
    char text[64];
    std::snprintf(text, sizeof text, "%s %d 0x%X", call, s ? s->dev : -1,
                  static_cast<unsigned>(value));
    Call(text);
    if (!s) return pmBadPtr;
    s->*field = value;
    return pmNoError;
}

}  // namespace

extern "C" {

void fake_pm_reset(void) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    g_listed.clear();
    g_devices.clear();
    g_calls.clear();
    g_initialized = false;
    g_timeStarted = false;
}

int fake_pm_add_device(const char* name, const char* interf, int flags) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    return AddDevice(name, interf, flags);
}

void fake_pm_send_short(int dev, unsigned status, unsigned data1, unsigned data2) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Enqueue(dev, Pm_Message(status, data1, data2));
}

void fake_pm_send_sysex(int dev, const unsigned char* bytes, int length) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    SendSysEx(dev, bytes, length);
}

void fake_pm_fail(int dev) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    if (Device* d = Find(dev)) d->failing = true;
}

void fake_pm_plug(const char* name, const char* interf, int flags) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    AddDevice(name, interf, flags, false);
}

void fake_pm_unplug(const char* name) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Unplug(name);
}

int fake_pm_is_open(int dev) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Device* d = Find(dev);
    return d && d->stream ? 1 : 0;
}

int fake_pm_pending(int dev) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Device* d = Find(dev);
    return d ? static_cast<int>(d->backlog.size() + d->queue.size()) : 0;
}

long fake_pm_poll_count(int dev) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Device* d = Find(dev);
    return d ? d->polls : 0;
}

const char* fake_pm_calls(void) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    g_callsCopy = g_calls;
    return g_callsCopy.c_str();
}

// --- PortTime ---------------------------------------------------------------------------------

PtError Pt_Start(int resolution, PtCallback*, void*) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    LoadEnvironment();
    Call("Pt_Start " + std::to_string(resolution));
    g_timeStarted = true;
    g_timeStart = NowMicros();
    return ptNoError;
}

PtError Pt_Stop() {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Call("Pt_Stop");
    g_timeStarted = false;
    return ptNoError;
}

int Pt_Started() {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    return g_timeStarted ? 1 : 0;
}

PtTimestamp Pt_Time() {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    return g_timeStarted ? static_cast<PtTimestamp>((NowMicros() - g_timeStart) / 1000) : 0;
}

// --- PortMidi ---------------------------------------------------------------------------------

PmError Pm_Initialize(void) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    LoadEnvironment();
    Call("Pm_Initialize");
    g_initialized = true;
    ListPluggedDevices();
    return pmNoError;
}

PmError Pm_Terminate(void) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Call("Pm_Terminate");
    g_initialized = false;
    // Like PortMidi, termination closes whatever is still open.
    for (auto& d : g_devices) {
        delete d->stream;
        d->stream = nullptr;
    }
    return pmNoError;
}

int Pm_CountDevices(void) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    return static_cast<int>(g_listed.size());
}

const PmDeviceInfo* Pm_GetDeviceInfo(PmDeviceID id) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Device* d = Find(id);
    if (!d) return nullptr;
    d->info.opened = d->stream ? 1 : 0;
    return &d->info;
}

PmError Pm_OpenInput(PortMidiStream** stream, PmDeviceID id, void*, int32_t bufferSize,
                     PmTimeProcPtr, void*) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Call("Pm_OpenInput " + std::to_string(id) + " " + std::to_string(bufferSize));
    *stream = nullptr;
    Device* d = Find(id);
    if (!d || !(d->flags & FAKE_PM_INPUT) || d->stream) return pmInvalidDeviceId;
    if ((d->flags & FAKE_PM_OPEN_FAILS) || !d->plugged) return pmHostError;
    d->stream = new Stream{id, bufferSize > 0 ? bufferSize : 256};
    d->failing = false;
    d->backlog.clear();
    d->fedAt.clear();
    d->queue.clear();
    *stream = d->stream;
    return pmNoError;
}

PmError Pm_SetFilter(PortMidiStream* stream, int32_t filters) {
    return SetStreamField("Pm_SetFilter", stream, &Stream::filters, filters);
}

PmError Pm_SetChannelMask(PortMidiStream* stream, int mask) {
    return SetStreamField("Pm_SetChannelMask", stream, &Stream::channelMask, mask);
}

PmError Pm_Poll(PortMidiStream* stream) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    auto* s = static_cast<Stream*>(stream);
    Device* d = s ? Find(s->dev) : nullptr;
    if (!d || d->stream != s) return pmBadPtr;
    ++d->polls;
    LogPoll();
    if (d->failing) return pmHostError;
    Pump(*d);
    return d->queue.empty() ? pmNoData : pmGotData;
}

int Pm_Read(PortMidiStream* stream, PmEvent* buffer, int32_t length) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    auto* s = static_cast<Stream*>(stream);
    Device* d = s ? Find(s->dev) : nullptr;
    if (!d || d->stream != s) return pmBadPtr;
    // A read runs the same look at the system as a poll does; one that finds nothing is where a
    // reader that reads until empty ends its pass, so it counts as that reader's poll.
    if (d->failing) {
        ++d->polls;
        return pmHostError;
    }
    Pump(*d);
    if (d->queue.empty()) {
        ++d->polls;
        LogPoll();
    }
    int count = 0;
    while (count < length && !d->queue.empty()) {
        buffer[count++] = d->queue.front();
        d->queue.pop_front();
    }
    if (count > 0 && g_log) {
        std::fprintf(g_log, "%lld Pm_Read %d %d\n", NowMicros(), s->dev, count);
        std::fflush(g_log);
    }
    return count;
}

PmError Pm_Close(PortMidiStream* stream) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    auto* s = static_cast<Stream*>(stream);
    Device* d = s ? Find(s->dev) : nullptr;
    Call("Pm_Close " + std::to_string(s ? s->dev : -1));
    if (!d || d->stream != s) return pmBadPtr;
    d->stream = nullptr;
    d->backlog.clear();
    d->fedAt.clear();
    d->queue.clear();
    delete s;
    return pmNoError;
}

int Pm_HasHostError(PortMidiStream*) { return 0; }

const char* Pm_GetErrorText(PmError error) {
    return error == pmHostError ? "fake host error" : "fake error";
}

void Pm_GetHostErrorText(char* msg, unsigned int len) {
    if (len) std::snprintf(msg, len, "fake host error");
}

}  // extern "C"
