// The stand-in for winmm.dll: see fake_winmm.h for what it serves, how it faults and how it is
// driven.
#define _WINMM_  // the functions are defined here, not imported
#include <windows.h>
// After windows.h, which it needs.
#include <dbt.h>
#include <mmsystem.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "fake_winmm.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif
#ifndef MM_MICROSOFT
#define MM_MICROSOFT 1
#endif

namespace {

// --- Basics -----------------------------------------------------------------------------------

CRITICAL_SECTION g_lock;  // recursive: a callback may call back in, as PortMidi's do

struct Lock {
    Lock() { EnterCriticalSection(&g_lock); }
    ~Lock() { LeaveCriticalSection(&g_lock); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
};

LARGE_INTEGER g_frequency;

long long NowMicros() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart / g_frequency.QuadPart * 1000000 +
           now.QuadPart % g_frequency.QuadPart * 1000000 / g_frequency.QuadPart;
}

std::wstring FromUtf8(const std::string& text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0);
    std::wstring wide(size, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string ToUtf8(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string text(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                        nullptr, nullptr);
    return text;
}

// In UTF-8, whatever the ANSI code page: read as Unicode, as the system keeps it.
std::string EnvText(const wchar_t* name) {
    wchar_t value[4096];
    const DWORD size = GetEnvironmentVariableW(name, value, 4096);
    return size > 0 && size < 4096 ? ToUtf8(std::wstring(value, size)) : std::string();
}

FILE* g_log = nullptr;
FILE* g_pollLog = nullptr;

void Log(const char* format, ...) {
    if (!g_log) return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(g_log, "%lld %s\n", NowMicros(), text);
    std::fflush(g_log);
}

// --- Devices and handles ----------------------------------------------------------------------

enum class Kind { In, Out, Busy };

struct Handle;

struct Device {
    Kind kind;
    std::wstring name;
    std::string logName;  // UTF-8
    // The device behind the listing: one plugged in is listed twice under Windows MIDI Services,
    // and what it sends reaches both listings. Another number once it is plugged in again.
    int physical;
    Handle* open = nullptr;
};

// An open input or output: what HMIDIIN, HMIDIOUT and HMIDISTRM point to.
struct Handle {
    Device* device;
    bool input;
    DWORD_PTR callback;
    DWORD_PTR instance;
    DWORD flags;
    bool started = false;
    bool gone = false;  // the device was unplugged
    long long startMicros = 0;
    std::deque<MIDIHDR*> buffers;  // added with midiInAddBuffer, not yet handed back
};

// Owned for the whole process: a handle may outlive its device's place in the list.
std::vector<Device*> g_inputs;   // plugged in, in WinMM's numbering
std::vector<Device*> g_outputs;  // likewise
std::vector<Handle*> g_handles;  // open

// FAKE_WINMM_MIDI_SERVICE: the inputs and outputs at the front of each list that are Windows
// MIDI Services' own; the old driver's follow.
bool g_service = false;
size_t g_serviceInputs = 0;
size_t g_serviceOutputs = 0;
int g_nextPhysical = 0;

// FAKE_WINMM_GONE_CALLS_MS: how long each call on an unplugged device's open handle hangs before
// it fails; 0 when such calls answer at once.
DWORD g_goneCallMs = 0;

// FAKE_WINMM_NOTICE_LEAD_MS: how long Windows' word that devices changed comes before the list
// changes; 0 when it comes after.
DWORD g_noticeLeadMs = 0;

bool ParseDevice(const std::string& entry, Kind& kind, std::string& name) {
    std::istringstream parts(entry);
    std::string kindText;
    if (!std::getline(parts, kindText, ':') || kindText.empty()) return false;
    std::getline(parts, name, ':');
    kind = kindText == "out" ? Kind::Out : kindText == "busy" ? Kind::Busy : Kind::In;
    return true;
}

std::vector<Device*>& ListOf(Kind kind) { return kind == Kind::Out ? g_outputs : g_inputs; }
size_t& ServiceCountOf(Kind kind) { return kind == Kind::Out ? g_serviceOutputs : g_serviceInputs; }

// Listed at the end; under Windows MIDI Services also at the end of the service's own ports.
void Plug(Kind kind, const std::string& name) {
    const int physical = g_nextPhysical++;
    std::vector<Device*>& list = ListOf(kind);
    if (g_service) {
        list.insert(list.begin() + static_cast<long>(ServiceCountOf(kind)++),
                    new Device{kind, FromUtf8(name), name, physical});
    }
    list.push_back(new Device{kind, FromUtf8(name), name, physical});
}

// One of Windows MIDI Services' own ports, listed by the service alone.
void PlugServicePort(Kind kind, const std::string& name) {
    std::vector<Device*>& list = ListOf(kind);
    list.insert(list.begin() + static_cast<long>(ServiceCountOf(kind)++),
                new Device{kind, FromUtf8(name), name, g_nextPhysical++});
}

// Where an unplugged device was listed, to plug it back in at the same places.
struct Place {
    Kind kind;
    size_t index;
    bool service;
};

Handle* FindHandle(void* handle, bool input) {
    auto* h = static_cast<Handle*>(handle);
    const bool known = std::find(g_handles.begin(), g_handles.end(), h) != g_handles.end();
    return known && h->input == input ? h : nullptr;
}

// A call on the open handle of an unplugged device, where those hang (FAKE_WINMM_GONE_CALLS_MS):
// it answers only after that long, and then fails with MMSYSERR_NODRIVER, as reported of Windows
// MIDI Services for a device that was disconnected. The lock is not held meanwhile: other calls,
// and the devices, go on. True when the call was such a one.
bool HangsGone(void* handle, bool input, const char* call) {
    std::string name;
    {
        Lock lock;
        Handle* h = FindHandle(handle, input);
        if (!h || !h->gone || g_goneCallMs == 0) return false;
        name = h->device->logName;
    }
    Log("%s %s hangs", call, name.c_str());
    Sleep(g_goneCallMs);
    Log("%s %s %u", call, name.c_str(), MMSYSERR_NODRIVER);
    return true;
}

// What the caller asked for at the open: a function, a window, a thread or an event.
void Notify(Handle& h, UINT message, DWORD_PTR param1, DWORD_PTR param2) {
    switch (h.flags & CALLBACK_TYPEMASK) {
        case CALLBACK_FUNCTION:
            if (h.callback) {
                reinterpret_cast<LPDRVCALLBACK>(h.callback)(reinterpret_cast<HDRVR>(&h), message,
                                                            h.instance, param1, param2);
            }
            break;
        case CALLBACK_WINDOW:
            PostMessageW(reinterpret_cast<HWND>(h.callback), message,
                         reinterpret_cast<WPARAM>(&h), static_cast<LPARAM>(param1));
            break;
        case CALLBACK_THREAD:
            PostThreadMessageW(static_cast<DWORD>(h.callback), message,
                               reinterpret_cast<WPARAM>(&h), static_cast<LPARAM>(param1));
            break;
        case CALLBACK_EVENT:
            SetEvent(reinterpret_cast<HANDLE>(h.callback));
            break;
        default:
            break;
    }
}

DWORD Millis(const Handle& h) { return static_cast<DWORD>((NowMicros() - h.startMicros) / 1000); }

// The open, started handles of input DEV's device, through any of its listings; none: a device
// talking to nobody.
std::vector<Handle*> Listening(int dev) {
    std::vector<Handle*> handles;
    if (dev < 0 || dev >= static_cast<int>(g_inputs.size())) return handles;
    for (Device* listing : g_inputs) {
        Handle* h = listing->open;
        if (listing->physical == g_inputs[dev]->physical && h && h->started && !h->gone) {
            handles.push_back(h);
        }
    }
    return handles;
}

const char* NameOf(int dev) {
    return dev >= 0 && dev < static_cast<int>(g_inputs.size()) ? g_inputs[dev]->logName.c_str()
                                                              : "?";
}

void DeliverShort(int dev, DWORD message) {
    const std::vector<Handle*> handles = Listening(dev);
    if (handles.empty()) Log("lost %s %02X", NameOf(dev), static_cast<unsigned>(message & 0xFF));
    for (Handle* h : handles) {
        Log("delivered %s %02X", NameOf(dev), static_cast<unsigned>(message & 0xFF));
        Notify(*h, MIM_DATA, message, Millis(*h));
    }
}

// System-exclusive bytes fill the queued buffers in turn; each full one, and the last, goes back
// to the caller with MIM_LONGDATA. With no buffer left the rest is lost.
void DeliverSysExTo(Handle* h, int dev, const std::vector<unsigned char>& bytes) {
    size_t sent = 0;
    while (sent < bytes.size() && !h->buffers.empty()) {
        MIDIHDR* header = h->buffers.front();
        h->buffers.pop_front();
        const size_t count = std::min<size_t>(header->dwBufferLength, bytes.size() - sent);
        std::memcpy(header->lpData, bytes.data() + sent, count);
        sent += count;
        header->dwBytesRecorded = static_cast<DWORD>(count);
        header->dwFlags = (header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
        Log("delivered %s F0", NameOf(dev));
        Notify(*h, MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(header), Millis(*h));
    }
    if (sent < bytes.size()) Log("lost %s F0", NameOf(dev));
}

void DeliverSysEx(int dev, const std::vector<unsigned char>& bytes) {
    const std::vector<Handle*> handles = Listening(dev);
    if (handles.empty()) Log("lost %s F0", NameOf(dev));
    for (Handle* h : handles) DeliverSysExTo(h, dev, bytes);
}

// --- Commands ---------------------------------------------------------------------------------

struct NoteRun {
    unsigned note = 0x4D;
    unsigned velocities[2] = {0x64, 0x64};
    DWORD Message(int i) const { return 0x90 | note << 8 | velocities[i % 2] << 16; }
};

NoteRun ReadNoteRun(std::istringstream& in) {
    NoteRun run;
    unsigned value;
    if (in >> std::hex >> value) run.note = value;
    if (in >> std::hex >> value) run.velocities[0] = run.velocities[1] = value;
    if (in >> std::hex >> value) run.velocities[1] = value;
    return run;
}

// One every `intervalUs` on the clock, so a late wake-up does not shift the rest; the lock is
// held only while a note is delivered.
void DeliverPaced(int dev, int count, long long intervalUs, const NoteRun& run) {
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                          TIMER_ALL_ACCESS);
    const long long start = NowMicros();
    for (int i = 0; i < count; ++i) {
        const long long wait = start + i * intervalUs - NowMicros();
        if (wait > 0) {
            LARGE_INTEGER due;
            due.QuadPart = -wait * 10;
            if (timer && SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
                WaitForSingleObject(timer, INFINITE);
            } else {
                Sleep(static_cast<DWORD>(wait / 1000));
            }
        }
        Lock lock;
        DeliverShort(dev, run.Message(i));
    }
    if (timer) CloseHandle(timer);
}

// Every listing of the device leaves the list now (the ones after it move down); its open handles
// hear nothing more. Returns where it was listed, first place first.
std::vector<Place> Unplug(const std::string& name) {
    std::vector<Place> places;
    for (Kind kind : {Kind::In, Kind::Out}) {
        std::vector<Device*>& list = ListOf(kind);
        size_t& serviceCount = ServiceCountOf(kind);
        size_t removed = 0;
        for (size_t i = 0; i < list.size();) {
            Device* device = list[i];
            if (device->logName != name) {
                ++i;
                continue;
            }
            if (Handle* h = device->open) h->gone = true;
            const bool service = i < serviceCount;
            if (service) --serviceCount;
            places.push_back({device->kind, i + removed++, service});
            list.erase(list.begin() + static_cast<long>(i));
        }
    }
    if (!places.empty()) Log("unplug %s", name.c_str());
    return places;
}

// The same device plugged back in where it was listed: the same name at the same places.
void PlugBack(const std::string& name, const std::vector<Place>& places) {
    const int physical = g_nextPhysical++;
    for (const Place& place : places) {
        const Kind listKind = place.kind == Kind::Out ? Kind::Out : Kind::In;
        std::vector<Device*>& list = ListOf(listKind);
        const size_t index = std::min(place.index, list.size());
        list.insert(list.begin() + static_cast<long>(index),
                    new Device{place.kind, FromUtf8(name), name, physical});
        if (place.service) ++ServiceCountOf(listKind);
    }
    Log("plug %s", name.c_str());
}

// What Windows broadcasts to every top-level window when a device comes or goes. Not waited
// for: the command thread goes on at once, as the devices themselves do.
void SayDevicesChanged() {
    Log("devices changed");
    SendNotifyMessageW(HWND_BROADCAST, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
}

// One change of the list (false: there was none), and the word of it: after it, or with
// FAKE_WINMM_NOTICE_LEAD_MS before it, as Windows may say it before WinMM lists a device. Either
// way one word per change.
template <typename Change>
void ChangeAndSay(Change change) {
    if (g_noticeLeadMs) {
        SayDevicesChanged();
        Sleep(g_noticeLeadMs);
    }
    bool changed;
    {
        Lock lock;
        changed = change();
    }
    if (changed && !g_noticeLeadMs) SayDevicesChanged();
}

void RunCommand(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "plug") {
        std::string argument;
        std::getline(in >> std::ws, argument);
        Kind kind;
        std::string name;
        if (!ParseDevice(argument, kind, name)) return;
        ChangeAndSay([&] {
            Plug(kind, name);
            Log("plug %s", name.c_str());
            return true;
        });
        return;
    }
    if (verb == "unplug" || verb == "bounce") {
        std::string argument;
        std::getline(in >> std::ws, argument);
        std::vector<Place> places;
        ChangeAndSay([&] {
            places = Unplug(argument);
            return !places.empty();
        });
        if (verb == "bounce" && !places.empty()) {
            // Back within a tenth of a second, as a loose USB plug does.
            Sleep(50);
            ChangeAndSay([&] {
                PlugBack(argument, places);
                return true;
            });
        }
        return;
    }
    int dev = -1;
    in >> dev;
    if (verb == "paced") {
        int count = 0;
        long long intervalUs = 0;
        in >> count >> intervalUs;
        DeliverPaced(dev, count, intervalUs, ReadNoteRun(in));
        return;
    }
    Lock lock;
    if (verb == "short") {
        unsigned s = 0, a = 0, b = 0;
        in >> std::hex >> s >> a >> b;
        DeliverShort(dev, s | a << 8 | b << 16);
    } else if (verb == "sysex") {
        std::vector<unsigned char> bytes;
        unsigned byte;
        while (in >> std::hex >> byte) bytes.push_back(static_cast<unsigned char>(byte));
        DeliverSysEx(dev, bytes);
    } else if (verb == "notes") {
        int count = 0;
        in >> count;
        const NoteRun run = ReadNoteRun(in);
        for (int i = 0; i < count; ++i) DeliverShort(dev, run.Message(i));
    } else if (verb == "burst") {
        int count = 0;
        in >> count;
        for (int i = 0; i < count; ++i) DeliverShort(dev, 0xB0 | 0x01 << 8 | (i & 0x7F) << 16);
    }
}

// Follows the command file as `tail -f` does, for as long as the process lives: the thread that
// delivers MIM_DATA and MIM_LONGDATA, as a driver's own thread does.
DWORD WINAPI FollowCommands(void* parameter) {
    const std::wstring path = *static_cast<std::wstring*>(parameter);
    delete static_cast<std::wstring*>(parameter);
    HANDLE file = INVALID_HANDLE_VALUE;
    std::string pending;
    char buffer[4096];
    for (;;) {
        if (file == INVALID_HANDLE_VALUE) {
            file = CreateFileW(path.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        }
        DWORD count = 0;
        if (file == INVALID_HANDLE_VALUE ||
            !ReadFile(file, buffer, sizeof buffer, &count, nullptr) || count == 0) {
            Sleep(1);
            continue;
        }
        pending.append(buffer, count);
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            RunCommand(line);
        }
    }
}

// --- Memory above 4 GB for portmidi.dll -------------------------------------------------------

constexpr uint64_t k4GB = 0x100000000ULL;
constexpr uint64_t kHighMagic = 0x48494748424C4F43ULL;
constexpr size_t kHighHeader = 16;  // the size, then the magic

using MallocFn = void* (*)(size_t);
using CallocFn = void* (*)(size_t, size_t);
using ReallocFn = void* (*)(void*, size_t);
using FreeFn = void (*)(void*);
MallocFn g_realMalloc = nullptr;
CallocFn g_realCalloc = nullptr;
ReallocFn g_realRealloc = nullptr;
FreeFn g_realFree = nullptr;
uint64_t g_nextRegion = 2;  // in 4 GB steps: the first block at 8 GB

// A block at the very start of a 4 GB-aligned region of its own: the low 32 bits of its address
// are the header's size, so a cut pointer lands in the never-mapped first 64 KB.
void* HighAlloc(size_t size) {
    Lock lock;
    for (; g_nextRegion < 0x7000; ++g_nextRegion) {
        void* at = reinterpret_cast<void*>(g_nextRegion * k4GB);
        auto* block = static_cast<uint64_t*>(
            VirtualAlloc(at, size + kHighHeader, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        if (!block) continue;
        ++g_nextRegion;
        block[0] = size;
        block[1] = kHighMagic;
        return reinterpret_cast<char*>(block) + kHighHeader;
    }
    return nullptr;
}

uint64_t* HighBlock(void* pointer) {
    const auto address = reinterpret_cast<uintptr_t>(pointer);
    if (address < k4GB || (address & 0xFFFFFFFF) != kHighHeader) return nullptr;
    auto* block = reinterpret_cast<uint64_t*>(address - kHighHeader);
    return block[1] == kHighMagic ? block : nullptr;
}

void* HighMalloc(size_t size) { return HighAlloc(size); }
void* HighCalloc(size_t count, size_t size) {
    return size && count > SIZE_MAX / size ? nullptr : HighAlloc(count * size);  // zeroed
}
void HighFree(void* pointer) {
    if (!pointer) return;
    if (uint64_t* block = HighBlock(pointer)) {
        VirtualFree(block, 0, MEM_RELEASE);
    } else {
        g_realFree(pointer);  // from before the switch
    }
}
void* HighRealloc(void* pointer, size_t size) {
    if (!pointer) return HighAlloc(size);
    uint64_t* block = HighBlock(pointer);
    if (!block) return g_realRealloc(pointer, size);
    void* moved = HighAlloc(size);
    if (!moved) return nullptr;
    std::memcpy(moved, pointer, std::min<size_t>(size, block[0]));
    HighFree(pointer);
    return moved;
}

// Points one import of `module` at `replacement`; returns what it pointed to, or null.
void* PatchImport(HMODULE module, const char* dll, const char* function, void* replacement) {
    auto* base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!imports.VirtualAddress) return nullptr;
    for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         entry->Name; ++entry) {
        if (_stricmp(reinterpret_cast<char*>(base + entry->Name), dll) != 0) continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(
            base + (entry->OriginalFirstThunk ? entry->OriginalFirstThunk : entry->FirstThunk));
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byName =
                reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
            void* original = reinterpret_cast<void*>(slots->u1.Function);
            DWORD protection = 0;
            VirtualProtect(&slots->u1.Function, sizeof(void*), PAGE_READWRITE, &protection);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof(void*), protection, &protection);
            return original;
        }
    }
    return nullptr;
}

void MovePortMidiAbove4GB() {
    HMODULE portmidi = GetModuleHandleW(L"portmidi.dll");
    if (!portmidi) return;
    HMODULE crt = GetModuleHandleW(L"msvcrt.dll");
    if (!crt) return;
    g_realMalloc = reinterpret_cast<MallocFn>(reinterpret_cast<void*>(GetProcAddress(crt, "malloc")));
    g_realCalloc = reinterpret_cast<CallocFn>(reinterpret_cast<void*>(GetProcAddress(crt, "calloc")));
    g_realRealloc = reinterpret_cast<ReallocFn>(reinterpret_cast<void*>(GetProcAddress(crt, "realloc")));
    g_realFree = reinterpret_cast<FreeFn>(reinterpret_cast<void*>(GetProcAddress(crt, "free")));
    int patched = 0;
    patched += PatchImport(portmidi, "msvcrt.dll", "malloc", reinterpret_cast<void*>(HighMalloc)) != nullptr;
    patched += PatchImport(portmidi, "msvcrt.dll", "calloc", reinterpret_cast<void*>(HighCalloc)) != nullptr;
    patched += PatchImport(portmidi, "msvcrt.dll", "realloc", reinterpret_cast<void*>(HighRealloc)) != nullptr;
    patched += PatchImport(portmidi, "msvcrt.dll", "free", reinterpret_cast<void*>(HighFree)) != nullptr;
    Log("high memory %d", patched);
}

// --- The program's reads, for the records -----------------------------------------------------

using PollFn = int (*)(void*);
using ReadFn = int (*)(void*, void*, int32_t);
PollFn g_realPoll = nullptr;
ReadFn g_realRead = nullptr;

// "TID PRIORITY CALLS SPAN_US": at a thread's first call (CALLS 1), then per 100 calls.
void LogPollCall() {
    constexpr int kPerLine = 100;
    thread_local long long first = 0;
    thread_local int calls = 0;
    thread_local bool seen = false;
    if (!g_pollLog) return;
    const long long now = NowMicros();
    if (calls == 0) first = now;
    ++calls;
    if (seen && calls < kPerLine) return;
    Lock lock;
    std::fprintf(g_pollLog, "%lu %d %d %lld\n", GetCurrentThreadId(),
                 GetThreadPriority(GetCurrentThread()), seen ? calls : 1, now - first);
    std::fflush(g_pollLog);
    if (seen) calls = 0;
    seen = true;
}

int WatchedPoll(void* stream) {
    const int result = g_realPoll(stream);
    LogPollCall();
    return result;
}

// "Pm_Read N" for a read that found N messages; "Pm_Read nothing" for a pass that found nothing
// at all (a read finding nothing right after one that found nothing): the reader woke, or looked,
// for no message.
int WatchedRead(void* stream, void* buffer, int32_t length) {
    thread_local int previous = -1;
    const int result = g_realRead(stream, buffer, length);
    LogPollCall();
    if (result > 0) Log("Pm_Read %d", result);
    if (result == 0 && previous == 0) Log("Pm_Read nothing");
    previous = result;
    return result;
}

void WatchTheProgramsReads() {
    HMODULE program = GetModuleHandleW(nullptr);
    g_realPoll = reinterpret_cast<PollFn>(
        PatchImport(program, "portmidi.dll", "Pm_Poll", reinterpret_cast<void*>(WatchedPoll)));
    g_realRead = reinterpret_cast<ReadFn>(
        PatchImport(program, "portmidi.dll", "Pm_Read", reinterpret_cast<void*>(WatchedRead)));
    // Put back what is not there to wrap.
    if (!g_realPoll) g_realPoll = [](void*) { return 0; };
    if (!g_realRead) g_realRead = [](void*, void*, int32_t) { return 0; };
}

// --- Start ------------------------------------------------------------------------------------

void Start() {
    InitializeCriticalSection(&g_lock);
    QueryPerformanceFrequency(&g_frequency);
    const std::string logPath = EnvText(L"FAKE_WINMM_LOG");
    if (!logPath.empty()) g_log = _wfopen(FromUtf8(logPath).c_str(), L"a");
    const std::string pollPath = EnvText(L"FAKE_WINMM_POLL_LOG");
    if (!pollPath.empty()) g_pollLog = _wfopen(FromUtf8(pollPath).c_str(), L"a");
    g_service = EnvText(L"FAKE_WINMM_MIDI_SERVICE") == "1";
    if (g_service) {
        for (const char* loopback : {"Default App Loopback (A)", "Default App Loopback (B)"}) {
            PlugServicePort(Kind::In, loopback);
            PlugServicePort(Kind::Out, loopback);
        }
    }
    g_goneCallMs =
        static_cast<DWORD>(std::strtoul(EnvText(L"FAKE_WINMM_GONE_CALLS_MS").c_str(), nullptr, 10));
    g_noticeLeadMs = static_cast<DWORD>(
        std::strtoul(EnvText(L"FAKE_WINMM_NOTICE_LEAD_MS").c_str(), nullptr, 10));
    std::istringstream devices(EnvText(L"FAKE_WINMM_DEVICES"));
    std::string entry;
    while (std::getline(devices, entry, ';')) {
        Kind kind;
        std::string name;
        if (ParseDevice(entry, kind, name)) Plug(kind, name);
    }
    if (EnvText(L"FAKE_WINMM_HIGH_MEMORY") == "1") MovePortMidiAbove4GB();
    WatchTheProgramsReads();
    const std::string commands = EnvText(L"FAKE_WINMM_COMMANDS");
    if (!commands.empty()) {
        auto* path = new std::wstring(FromUtf8(commands));
        if (HANDLE thread = CreateThread(nullptr, 0, FollowCommands, path, 0, nullptr)) {
            CloseHandle(thread);
        }
    }
}

// --- Timers -----------------------------------------------------------------------------------

struct Timer {
    UINT id;
    UINT delay;
    LPTIMECALLBACK callback;
    DWORD_PTR user;
    UINT flags;
    HANDLE stop;
    HANDLE thread = nullptr;
    DWORD threadId = 0;
};

std::vector<Timer*> g_timers;
UINT g_nextTimerId = 1;

DWORD WINAPI RunTimer(void* parameter) {
    auto* timer = static_cast<Timer*>(parameter);
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    for (;;) {
        if (WaitForSingleObject(timer->stop, timer->delay) != WAIT_TIMEOUT) return 0;
        const UINT kind = timer->flags & (TIME_CALLBACK_EVENT_SET | TIME_CALLBACK_EVENT_PULSE);
        if (kind == TIME_CALLBACK_EVENT_SET) {
            SetEvent(reinterpret_cast<HANDLE>(timer->callback));
        } else if (kind == TIME_CALLBACK_EVENT_PULSE) {
            PulseEvent(reinterpret_cast<HANDLE>(timer->callback));
        } else {
            timer->callback(timer->id, 0, timer->user, 0, 0);
        }
        if (!(timer->flags & TIME_PERIODIC)) return 0;
    }
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) Start();
    return TRUE;
}

extern "C" {

// --- Time -------------------------------------------------------------------------------------

// Milliseconds on the performance counter, at the 1 ms resolution PortTime asks for.
DWORD WINAPI timeGetTime(void) { return static_cast<DWORD>(NowMicros() / 1000); }

MMRESULT WINAPI timeGetDevCaps(LPTIMECAPS caps, UINT size) {
    if (!caps || size < sizeof(TIMECAPS)) return TIMERR_NOCANDO;
    caps->wPeriodMin = 1;
    caps->wPeriodMax = 1000000;
    return TIMERR_NOERROR;
}

MMRESULT WINAPI timeBeginPeriod(UINT period) {
    if (period == 0) return TIMERR_NOCANDO;
    Log("timeBeginPeriod %u", period);
    return TIMERR_NOERROR;
}

MMRESULT WINAPI timeEndPeriod(UINT period) {
    if (period == 0) return TIMERR_NOCANDO;
    Log("timeEndPeriod %u", period);
    return TIMERR_NOERROR;
}

MMRESULT WINAPI timeSetEvent(UINT delay, UINT, LPTIMECALLBACK callback, DWORD_PTR user,
                             UINT flags) {
    if (delay == 0 || !callback) return 0;
    Lock lock;
    auto* timer = new Timer{g_nextTimerId++, delay, callback, user, flags,
                            CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    timer->thread = CreateThread(nullptr, 0, RunTimer, timer, 0, &timer->threadId);
    g_timers.push_back(timer);
    Log("timeSetEvent %u", delay);
    return timer->id;
}

MMRESULT WINAPI timeKillEvent(UINT id) {
    Timer* timer = nullptr;
    {
        Lock lock;
        for (auto it = g_timers.begin(); it != g_timers.end(); ++it) {
            if ((*it)->id != id) continue;
            timer = *it;
            g_timers.erase(it);
            break;
        }
    }
    if (!timer) return MMSYSERR_INVALPARAM;
    Log("timeKillEvent %u", id);
    SetEvent(timer->stop);
    // Not from the timer's own callback, which would wait for itself.
    if (GetCurrentThreadId() != timer->threadId) WaitForSingleObject(timer->thread, INFINITE);
    CloseHandle(timer->thread);
    CloseHandle(timer->stop);
    delete timer;
    return TIMERR_NOERROR;
}

// --- Device lists -----------------------------------------------------------------------------

UINT WINAPI midiInGetNumDevs(void) {
    Lock lock;
    Log("midiInGetNumDevs %zu", g_inputs.size());
    return static_cast<UINT>(g_inputs.size());
}

UINT WINAPI midiOutGetNumDevs(void) {
    Lock lock;
    return static_cast<UINT>(g_outputs.size());
}

}  // extern "C"

namespace {

// The name as Wine's WinMM hands it to the "A" functions: in the ANSI code page, within the
// 32-byte field. A longer one fills all 32 bytes with no NUL after them: Wine's driver cuts a long
// name to the 32 characters of the Unicode field, NUL and all, and midiInGetDevCapsA converts that
// into the 32 bytes of its own, which again holds no NUL. The field after the name (dwSupport)
// stays zero, as drivers leave it.
void AnsiName(const std::wstring& name, char (&out)[MAXPNAMELEN]) {
    std::memset(out, 0, sizeof out);
    if (name.empty()) return;
    const int size = WideCharToMultiByte(CP_ACP, 0, name.data(), static_cast<int>(name.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string ansi(static_cast<size_t>(std::max(size, 0)), '\0');
    WideCharToMultiByte(CP_ACP, 0, name.data(), static_cast<int>(name.size()), ansi.data(), size,
                        nullptr, nullptr);
    std::memcpy(out, ansi.data(), std::min<size_t>(ansi.size(), MAXPNAMELEN));
}

// Wine's driver's Unicode name: its first 32 characters, with no NUL when there are more.
void WideName(const std::wstring& name, WCHAR (&out)[MAXPNAMELEN]) {
    std::memset(out, 0, sizeof out);
    std::memcpy(out, name.data(), std::min<size_t>(name.size(), MAXPNAMELEN) * sizeof(WCHAR));
}

template <typename Caps>
MMRESULT CopyCaps(const Caps& caps, void* to, UINT size) {
    if (!to) return MMSYSERR_INVALPARAM;
    std::memcpy(to, &caps, std::min<size_t>(size, sizeof caps));
    return MMSYSERR_NOERROR;
}

const std::wstring kMapper = L"Microsoft MIDI Mapper";

// The output list as midiOutGetDevCaps sees it: Windows answers for the mapper too.
const std::wstring* OutputName(UINT_PTR id) {
    if (id == static_cast<UINT>(MIDI_MAPPER) || id == static_cast<UINT_PTR>(-1)) return &kMapper;
    return id < g_outputs.size() ? &g_outputs[id]->name : nullptr;
}

}  // namespace

extern "C" {

// The input mapper has no capabilities: WinMM answers MMSYSERR_BADDEVICEID for it.
MMRESULT WINAPI midiInGetDevCapsA(UINT_PTR id, LPMIDIINCAPSA caps, UINT size) {
    Lock lock;
    if (id >= g_inputs.size()) return MMSYSERR_BADDEVICEID;
    MIDIINCAPSA result = {};
    result.wMid = MM_MICROSOFT;
    result.wPid = 1;
    result.vDriverVersion = 0x0100;
    AnsiName(g_inputs[id]->name, result.szPname);
    return CopyCaps(result, caps, size);
}

MMRESULT WINAPI midiInGetDevCapsW(UINT_PTR id, LPMIDIINCAPSW caps, UINT size) {
    Lock lock;
    if (id >= g_inputs.size()) return MMSYSERR_BADDEVICEID;
    MIDIINCAPSW result = {};
    result.wMid = MM_MICROSOFT;
    result.wPid = 1;
    result.vDriverVersion = 0x0100;
    WideName(g_inputs[id]->name, result.szPname);
    return CopyCaps(result, caps, size);
}

MMRESULT WINAPI midiOutGetDevCapsA(UINT_PTR id, LPMIDIOUTCAPSA caps, UINT size) {
    Lock lock;
    const std::wstring* name = OutputName(id);
    if (!name) return MMSYSERR_BADDEVICEID;
    MIDIOUTCAPSA result = {};
    result.wMid = MM_MICROSOFT;
    result.wPid = 1;
    result.vDriverVersion = 0x0100;
    result.wTechnology = name == &kMapper ? MOD_MAPPER : MOD_MIDIPORT;
    result.wChannelMask = 0xFFFF;
    AnsiName(*name, result.szPname);
    return CopyCaps(result, caps, size);
}

MMRESULT WINAPI midiOutGetDevCapsW(UINT_PTR id, LPMIDIOUTCAPSW caps, UINT size) {
    Lock lock;
    const std::wstring* name = OutputName(id);
    if (!name) return MMSYSERR_BADDEVICEID;
    MIDIOUTCAPSW result = {};
    result.wMid = MM_MICROSOFT;
    result.wPid = 1;
    result.vDriverVersion = 0x0100;
    result.wTechnology = name == &kMapper ? MOD_MAPPER : MOD_MIDIPORT;
    result.wChannelMask = 0xFFFF;
    WideName(*name, result.szPname);
    return CopyCaps(result, caps, size);
}

}  // extern "C"

namespace {

const char* ErrorText(MMRESULT error) {
    switch (error) {
        case MMSYSERR_NOERROR: return "The specified command was carried out.";
        case MMSYSERR_BADDEVICEID: return "The specified device ID is out of range.";
        case MMSYSERR_ALLOCATED: return "The specified resource is already allocated.";
        case MMSYSERR_INVALHANDLE: return "The specified device handle is invalid.";
        case MMSYSERR_NODRIVER: return "There is no driver installed on your system.";
        case MMSYSERR_INVALPARAM: return "An invalid parameter was passed to a system function.";
        case MMSYSERR_NOTSUPPORTED: return "The function is not supported.";
        case MIDIERR_UNPREPARED: return "The header was not prepared.";
        case MIDIERR_STILLPLAYING: return "Buffers are still in the queue.";
        default: return nullptr;
    }
}

MMRESULT CopyErrorText(MMRESULT error, char* text, UINT size) {
    const char* message = ErrorText(error);
    if (!message) return MMSYSERR_BADERRNUM;
    if (!text || size == 0) return MMSYSERR_INVALPARAM;
    std::snprintf(text, size, "%s", message);
    return MMSYSERR_NOERROR;
}

MMRESULT CopyErrorText(MMRESULT error, WCHAR* text, UINT size) {
    const char* message = ErrorText(error);
    if (!message) return MMSYSERR_BADERRNUM;
    if (!text || size == 0) return MMSYSERR_INVALPARAM;
    MultiByteToWideChar(CP_ACP, 0, message, -1, text, static_cast<int>(size));
    text[size - 1] = L'\0';
    return MMSYSERR_NOERROR;
}

}  // namespace

extern "C" {

MMRESULT WINAPI midiInGetErrorTextA(MMRESULT error, LPSTR text, UINT size) {
    return CopyErrorText(error, text, size);
}
MMRESULT WINAPI midiInGetErrorTextW(MMRESULT error, LPWSTR text, UINT size) {
    return CopyErrorText(error, text, size);
}
MMRESULT WINAPI midiOutGetErrorTextA(MMRESULT error, LPSTR text, UINT size) {
    return CopyErrorText(error, text, size);
}
MMRESULT WINAPI midiOutGetErrorTextW(MMRESULT error, LPWSTR text, UINT size) {
    return CopyErrorText(error, text, size);
}

// --- Input ------------------------------------------------------------------------------------

MMRESULT WINAPI midiInOpen(LPHMIDIIN result, UINT id, DWORD_PTR callback, DWORD_PTR instance,
                           DWORD flags) {
    Lock lock;
    if (!result) return MMSYSERR_INVALPARAM;
    *result = nullptr;
    if (id >= g_inputs.size()) return MMSYSERR_BADDEVICEID;
    Device* device = g_inputs[id];
    const MMRESULT status =
        device->kind == Kind::Busy || device->open ? MMSYSERR_ALLOCATED : MMSYSERR_NOERROR;
    Log("midiInOpen %s %u %llX", device->logName.c_str(), status,
        static_cast<unsigned long long>(instance));
    if (status != MMSYSERR_NOERROR) return status;
    auto* h = new Handle{device, true, callback, instance, flags, false, false, 0, {}};
    device->open = h;
    g_handles.push_back(h);
    *result = reinterpret_cast<HMIDIIN>(h);
    // From inside the open, on the caller's thread, as WinMM's drivers send it.
    Notify(*h, MIM_OPEN, 0, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiInPrepareHeader(HMIDIIN handle, LPMIDIHDR header, UINT size) {
    if (HangsGone(handle, true, "midiInPrepareHeader")) return MMSYSERR_NODRIVER;
    Lock lock;
    if (!FindHandle(handle, true)) return MMSYSERR_INVALHANDLE;
    if (!header || size < sizeof(MIDIHDR) || !header->lpData) return MMSYSERR_INVALPARAM;
    header->dwFlags |= MHDR_PREPARED;
    header->dwFlags &= ~MHDR_DONE;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiInUnprepareHeader(HMIDIIN handle, LPMIDIHDR header, UINT size) {
    if (HangsGone(handle, true, "midiInUnprepareHeader")) return MMSYSERR_NODRIVER;
    Lock lock;
    if (!FindHandle(handle, true)) return MMSYSERR_INVALHANDLE;
    if (!header || size < sizeof(MIDIHDR)) return MMSYSERR_INVALPARAM;
    if (header->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
    header->dwFlags &= ~MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiInAddBuffer(HMIDIIN handle, LPMIDIHDR header, UINT size) {
    if (HangsGone(handle, true, "midiInAddBuffer")) return MMSYSERR_NODRIVER;
    Lock lock;
    Handle* h = FindHandle(handle, true);
    if (!h) return MMSYSERR_INVALHANDLE;
    if (!header || size < sizeof(MIDIHDR) || !header->lpData) return MMSYSERR_INVALPARAM;
    if (!(header->dwFlags & MHDR_PREPARED)) return MIDIERR_UNPREPARED;
    if (header->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
    header->dwFlags = (header->dwFlags | MHDR_INQUEUE) & ~MHDR_DONE;
    header->dwBytesRecorded = 0;
    h->buffers.push_back(header);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiInStart(HMIDIIN handle) {
    if (HangsGone(handle, true, "midiInStart")) return MMSYSERR_NODRIVER;
    Lock lock;
    Handle* h = FindHandle(handle, true);
    if (!h) return MMSYSERR_INVALHANDLE;
    Log("midiInStart %s", h->device->logName.c_str());
    if (!h->started) h->startMicros = NowMicros();
    h->started = true;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiInStop(HMIDIIN handle) {
    if (HangsGone(handle, true, "midiInStop")) return MMSYSERR_NODRIVER;
    Lock lock;
    Handle* h = FindHandle(handle, true);
    if (!h) return MMSYSERR_INVALHANDLE;
    Log("midiInStop %s", h->device->logName.c_str());
    h->started = false;
    return MMSYSERR_NOERROR;
}

// Every queued buffer goes back to the caller, marked done with nothing recorded.
MMRESULT WINAPI midiInReset(HMIDIIN handle) {
    if (HangsGone(handle, true, "midiInReset")) return MMSYSERR_NODRIVER;
    Lock lock;
    Handle* h = FindHandle(handle, true);
    if (!h) return MMSYSERR_INVALHANDLE;
    Log("midiInReset %s", h->device->logName.c_str());
    h->started = false;
    while (!h->buffers.empty()) {
        MIDIHDR* header = h->buffers.front();
        h->buffers.pop_front();
        header->dwBytesRecorded = 0;
        header->dwFlags = (header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
        Notify(*h, MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(header), Millis(*h));
    }
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiInClose(HMIDIIN handle) {
    if (HangsGone(handle, true, "midiInClose")) return MMSYSERR_NODRIVER;
    Lock lock;
    Handle* h = FindHandle(handle, true);
    if (!h) return MMSYSERR_INVALHANDLE;
    const MMRESULT status = h->buffers.empty() ? MMSYSERR_NOERROR : MIDIERR_STILLPLAYING;
    Log("midiInClose %s %u", h->device->logName.c_str(), status);
    if (status != MMSYSERR_NOERROR) return status;
    Notify(*h, MIM_CLOSE, 0, 0);
    if (h->device->open == h) h->device->open = nullptr;
    g_handles.erase(std::find(g_handles.begin(), g_handles.end(), h));
    delete h;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiInGetID(HMIDIIN handle, LPUINT id) {
    if (HangsGone(handle, true, "midiInGetID")) return MMSYSERR_NODRIVER;
    Lock lock;
    Handle* h = FindHandle(handle, true);
    if (!h) return MMSYSERR_INVALHANDLE;
    if (!id) return MMSYSERR_INVALPARAM;
    const auto at = std::find(g_inputs.begin(), g_inputs.end(), h->device);
    if (at == g_inputs.end()) return MMSYSERR_NODRIVER;
    *id = static_cast<UINT>(at - g_inputs.begin());
    return MMSYSERR_NOERROR;
}

// --- Output (listed and opened by PortMidi; the program plays nothing out) --------------------

}  // extern "C"

namespace {

MMRESULT OpenOutput(HMIDIOUT* result, UINT id, DWORD_PTR callback, DWORD_PTR instance,
                    DWORD flags) {
    Lock lock;
    if (!result) return MMSYSERR_INVALPARAM;
    *result = nullptr;
    // The mapper plays through the first output.
    if (id == static_cast<UINT>(MIDI_MAPPER)) id = 0;
    if (id >= g_outputs.size()) return MMSYSERR_BADDEVICEID;
    Device* device = g_outputs[id];
    const MMRESULT status = device->open ? MMSYSERR_ALLOCATED : MMSYSERR_NOERROR;
    Log("midiOutOpen %s %u", device->logName.c_str(), status);
    if (status != MMSYSERR_NOERROR) return status;
    auto* h = new Handle{device, false, callback, instance, flags, false, false, 0, {}};
    h->started = true;
    device->open = h;
    g_handles.push_back(h);
    *result = reinterpret_cast<HMIDIOUT>(h);
    Notify(*h, MOM_OPEN, 0, 0);
    return MMSYSERR_NOERROR;
}

struct Done {
    Handle* handle;
    MIDIHDR* header;
};

// MOM_DONE comes from a thread of the driver's, not from inside the call that sent the data.
DWORD WINAPI SendDone(void* parameter) {
    auto* done = static_cast<Done*>(parameter);
    {
        Lock lock;
        if (std::find(g_handles.begin(), g_handles.end(), done->handle) != g_handles.end()) {
            done->header->dwFlags = (done->header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
            Notify(*done->handle, MOM_DONE, reinterpret_cast<DWORD_PTR>(done->header), 0);
        }
    }
    delete done;
    return 0;
}

MMRESULT QueueOutput(HMIDIOUT handle, LPMIDIHDR header, UINT size) {
    Lock lock;
    Handle* h = FindHandle(handle, false);
    if (!h) return MMSYSERR_INVALHANDLE;
    if (!header || size < sizeof(MIDIHDR)) return MMSYSERR_INVALPARAM;
    if (!(header->dwFlags & MHDR_PREPARED)) return MIDIERR_UNPREPARED;
    header->dwFlags = (header->dwFlags | MHDR_INQUEUE) & ~MHDR_DONE;
    if (!QueueUserWorkItem(SendDone, new Done{h, header}, WT_EXECUTEDEFAULT)) {
        return MMSYSERR_NOMEM;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT CloseOutput(void* handle) {
    Lock lock;
    Handle* h = FindHandle(handle, false);
    if (!h) return MMSYSERR_INVALHANDLE;
    Log("midiOutClose %s", h->device->logName.c_str());
    Notify(*h, MOM_CLOSE, 0, 0);
    if (h->device->open == h) h->device->open = nullptr;
    g_handles.erase(std::find(g_handles.begin(), g_handles.end(), h));
    delete h;
    return MMSYSERR_NOERROR;
}

}  // namespace

extern "C" {

MMRESULT WINAPI midiOutOpen(LPHMIDIOUT result, UINT id, DWORD_PTR callback, DWORD_PTR instance,
                            DWORD flags) {
    return OpenOutput(result, id, callback, instance, flags);
}

MMRESULT WINAPI midiOutClose(HMIDIOUT handle) { return CloseOutput(handle); }

MMRESULT WINAPI midiOutPrepareHeader(HMIDIOUT handle, LPMIDIHDR header, UINT size) {
    Lock lock;
    if (!FindHandle(handle, false)) return MMSYSERR_INVALHANDLE;
    if (!header || size < sizeof(MIDIHDR) || !header->lpData) return MMSYSERR_INVALPARAM;
    header->dwFlags = (header->dwFlags | MHDR_PREPARED) & ~MHDR_DONE;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiOutUnprepareHeader(HMIDIOUT handle, LPMIDIHDR header, UINT size) {
    Lock lock;
    if (!FindHandle(handle, false)) return MMSYSERR_INVALHANDLE;
    if (!header || size < sizeof(MIDIHDR)) return MMSYSERR_INVALPARAM;
    if (header->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
    header->dwFlags &= ~MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiOutShortMsg(HMIDIOUT handle, DWORD) {
    Lock lock;
    return FindHandle(handle, false) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

MMRESULT WINAPI midiOutLongMsg(HMIDIOUT handle, LPMIDIHDR header, UINT size) {
    return QueueOutput(handle, header, size);
}

MMRESULT WINAPI midiOutReset(HMIDIOUT handle) {
    Lock lock;
    return FindHandle(handle, false) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

MMRESULT WINAPI midiStreamOpen(LPHMIDISTRM result, LPUINT id, DWORD count, DWORD_PTR callback,
                               DWORD_PTR instance, DWORD flags) {
    if (!id || count != 1) return MMSYSERR_INVALPARAM;
    return OpenOutput(reinterpret_cast<HMIDIOUT*>(result), *id, callback, instance, flags);
}

MMRESULT WINAPI midiStreamClose(HMIDISTRM handle) { return CloseOutput(handle); }

MMRESULT WINAPI midiStreamOut(HMIDISTRM handle, LPMIDIHDR header, UINT size) {
    return QueueOutput(reinterpret_cast<HMIDIOUT>(handle), header, size);
}

MMRESULT WINAPI midiStreamProperty(HMIDISTRM handle, LPBYTE, DWORD) {
    Lock lock;
    return FindHandle(handle, false) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

MMRESULT WINAPI midiStreamRestart(HMIDISTRM handle) {
    Lock lock;
    return FindHandle(handle, false) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

MMRESULT WINAPI midiStreamStop(HMIDISTRM handle) {
    Lock lock;
    return FindHandle(handle, false) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

MMRESULT WINAPI midiStreamPause(HMIDISTRM handle) {
    Lock lock;
    return FindHandle(handle, false) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

MMRESULT WINAPI midiStreamPosition(HMIDISTRM handle, LPMMTIME time, UINT size) {
    Lock lock;
    Handle* h = FindHandle(handle, false);
    if (!h) return MMSYSERR_INVALHANDLE;
    if (!time || size < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
    time->wType = TIME_TICKS;
    time->u.ticks = Millis(*h);
    return MMSYSERR_NOERROR;
}

}  // extern "C"
