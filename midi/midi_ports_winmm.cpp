// WinMM's MIDI inputs, numbered as PortMidi numbers them (its inputs are WinMM's, in order), and
// Windows' word that its devices changed.
#include <windows.h>
// after windows.h, whose types they use
#include <dbt.h>
#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>

#include "midi/midi_ports.h"

namespace {

// Inputs that are no device of their own but a loopback: what a program plays into an output of
// that name comes out of it. They are opened only when the player picks one. Matched anywhere in
// the name, ignoring case, as WinMM programs see them:
const char* const kLoopbackNames[] = {
    // Windows MIDI Services (Windows 11): its loopback pairs, "Default App Loopback (A)" and
    // "(B)" made by the MIDI Settings app at first run, other pairs the player made, and the
    // "Diagnostics Loopback A" and "B" of its tools.
    "loopback",
    // loopMIDI and the teVirtualMIDI driver under it: "loopMIDI Port", "loopMIDI Port 1", ...
    // unless the player renamed them.
    "loopmidi",
    // LoopBe1: "LoopBe Internal MIDI".
    "loopbe",
    // MIDI Yoke: "In From MIDI Yoke:  1", ...
    "midi yoke",
    // Maple Virtual MIDI Cable: "Maple Midi In: Port 1", ...
    "maple midi",
};

bool IsLoopback(const std::string& name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::any_of(
        std::begin(kLoopbackNames), std::end(kLoopbackNames),
        [&](const char* pattern) { return lower.find(pattern) != std::string::npos; });
}

// How many times Windows said its devices changed.
std::atomic<unsigned long> g_changes{0};

// WinMM numbers its inputs anew at every change and tells nothing else of them: a keytar unplugged
// and plugged back in at once comes back under the same name at the same place, behind a handle
// that no longer hears anything. An input listed as it was before (the same name at the same place
// among inputs of that name) is the same appearance only while the system said nothing, or while
// what it said shows in the list (another device came or went): when it said devices changed and
// the list is just as it was, any input may have been gone and back, and every one counts as a
// new appearance. (Windows says so for any device, a memory stick too, and may say so before
// WinMM lists a device plugged in: the input playing is then opened again for nothing.)
struct Appearances {
    std::mutex lock;  // the window's thread and the reading thread both list
    unsigned long changesSeen = 0;
    std::vector<std::string> names;              // as last listed
    std::map<std::string, unsigned long> since;  // "name#place": the change it appeared after
};
Appearances g_appearances;

// The watch: a hidden top-level window of the thread that asked (device-change broadcasts reach
// top-level windows only, not message-only ones), which hands each notification on to that
// thread's event loop.
constexpr wchar_t kWatchClass[] = L"CorvelleMidiInputWatch";
constexpr UINT kChangedMessage = WM_APP + 1;
constexpr UINT kEndMessage = WM_APP + 2;
// Windows may say devices changed before WinMM lists a device plugged in (or has let go of one
// unplugged), and say nothing more once it has: the inputs are looked at once more this long
// after the last word of a burst. Nothing looks on a clock while Windows says nothing.
constexpr UINT_PTR kSecondLookTimer = 1;
constexpr UINT kSecondLookMs = 1500;
HWND g_watch = nullptr;
std::function<void()> g_changed;
bool g_changedPosted = false;

LRESULT CALLBACK WatchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DEVICECHANGE) {
        // A device came or went: Windows broadcasts it to every top-level window. (The arrivals
        // and removals it broadcasts too are of volumes and serial ports only.)
        if (wParam == DBT_DEVNODES_CHANGED) {
            ++g_changes;
            // The broadcast is answered at once; the caller looks from the event loop, once for
            // a burst (a device plugged in changes several nodes at once): a look lists the
            // inputs as they are after every change said before it.
            if (!g_changedPosted) g_changedPosted = PostMessageW(window, kChangedMessage, 0, 0);
            // Each word puts the second look off again, to after the burst.
            SetTimer(window, kSecondLookTimer, kSecondLookMs, nullptr);
        }
        return TRUE;
    }
    if (message == WM_TIMER && wParam == kSecondLookTimer) {
        KillTimer(window, kSecondLookTimer);
        if (g_changed) g_changed();
        return 0;
    }
    if (message == kChangedMessage) {
        g_changedPosted = false;
        if (g_changed) g_changed();
        return 0;
    }
    // Not closed by whoever closes the program's windows (taskkill, the system): it ends with
    // the watch, when the program's own window has closed.
    if (message == WM_CLOSE) return 0;
    if (message == kEndMessage) {
        DestroyWindow(window);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

std::vector<MidiPort> ListMidiInputs(bool* known) {
    if (known) *known = true;
    std::lock_guard<std::mutex> hold(g_appearances.lock);
    // Read before the list: a change said while it is read is looked at by the next one.
    const unsigned long changes = g_changes.load();
    std::vector<std::string> names;
    const UINT count = midiInGetNumDevs();
    for (UINT number = 0; number < count; ++number) {
        MIDIINCAPSA caps;
        if (midiInGetDevCapsA(number, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
        // A name that fills the field has no NUL after it (Wine gives a long one so): whatever
        // follows it in memory is not the name's.
        names.emplace_back(caps.szPname, strnlen(caps.szPname, sizeof caps.szPname));
    }
    const bool allAnew = changes != g_appearances.changesSeen && names == g_appearances.names;
    std::map<std::string, unsigned long> since;
    std::map<std::string, int> seen;
    std::vector<MidiPort> ports;
    for (const std::string& name : names) {
        // WinMM gives an unplugged device's place to the next one: its name and how many of that
        // name come before it is all that tells one device from another.
        const std::string place = name + "#" + std::to_string(seen[name]++);
        const auto before = g_appearances.since.find(place);
        since[place] = allAnew || before == g_appearances.since.end() ? changes : before->second;
        ports.push_back({name, place + "@" + std::to_string(since[place]), !IsLoopback(name)});
    }
    g_appearances.changesSeen = changes;
    g_appearances.names = std::move(names);
    g_appearances.since = std::move(since);
    return ports;
}

bool WatchMidiInputs(std::function<void()> changed) {
    CloseMidiInputList();
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WatchProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWatchClass;
    // Registered once for the process; a second registration fails harmlessly.
    RegisterClassExW(&windowClass);
    // Never shown: WS_POPUP without WS_VISIBLE, and a tool window, so no taskbar button either.
    g_watch = CreateWindowExW(WS_EX_TOOLWINDOW, kWatchClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                              nullptr, instance, nullptr);
    if (!g_watch) return false;
    g_changed = std::move(changed);
    return true;
}

void CloseMidiInputList() {
    if (g_watch) {
        // Only its own thread may destroy it; from any other, it is asked to.
        if (GetWindowThreadProcessId(g_watch, nullptr) == GetCurrentThreadId()) {
            DestroyWindow(g_watch);
        } else {
            PostMessageW(g_watch, kEndMessage, 0, 0);
        }
        g_watch = nullptr;
    }
    g_changed = nullptr;
    g_changedPosted = false;
}

const char* MidiPortInterface() { return "MMSystem"; }

bool TakeMidiInputLoss() { return false; }

int MidiReadDescriptor() { return -1; }

// WinMM is always there, with or without inputs.
bool MidiServiceMissing() { return false; }
