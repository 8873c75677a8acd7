// The shipped corvelle.exe, unpacked from the zip, started as a user starts it, under Wine, with
// the zip's own portmidi.dll. For MIDI it gets either Wine's winmm.dll (no devices under Wine) or
// the fake one (tests/fake_winmm), put beside a copy of the same exe and loaded in place of
// Wine's, fed with scripted devices and messages through a file it follows: the real PortMidi
// code reads them. A separate witness program with low-level keyboard and mouse hooks reports
// what reaches Windows' input queue.
//
// Waits end as soon as what they wait for is seen; the limits are only there so a broken program
// fails the test instead of hanging it.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/settings_text.h"  // Trimmed, SettingsDocument

namespace win {

// Wine starts a program in about a second; the limits leave room for a loaded machine.
constexpr DWORD kWaitMs = 20000;

// Text conversions between UTF-8 and Windows' UTF-16.
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);

std::string ReadFileText(const std::wstring& path);
void WriteFileText(const std::wstring& path, const std::string& text);
bool FileExists(const std::wstring& path);

// A new empty folder for one test's files, and its removal with the files in it.
std::wstring NewFolder();
void RemoveFolder(const std::wstring& folder);
// The user's profile folder as the system hands it to every program (USERPROFILE).
std::wstring ProfileDir();
std::wstring SettingsPath();  // Corvelle.xml in the profile folder
std::wstring BackupPath();    // Corvelle.xml.bak beside it
// Deletes the settings file and its backup.
void RemoveSettings();

using Bindings = std::vector<std::pair<std::string, std::string>>;
// The bindings of a first start, as the settings file holds them.
extern const Bindings kDefaultBindings;

// The devices most cases use: an output and the keytar, WinMM's input 0 (PortMidi's device 1,
// after the MIDI Mapper, which Windows lists as an output).
constexpr char kSynthAndKeytar[] = "out:Synth;in:Keytar";

struct Launch {
    // With the fake winmm.dll and these devices (FAKE_WINMM_DEVICES); without, the zip's folder
    // as it is.
    bool fakeMidi = true;
    std::string devices = kSynthAndKeytar;
    // portmidi.dll's memory above 4 GB, as Windows x64 places a program's heap
    // (FAKE_WINMM_HIGH_MEMORY).
    bool highMemory = false;
    // A folder that holds an installed corvelle.exe, started there (with the fake winmm.dll put
    // beside it for the run); without, a copy of the zip's exe and portmidi.dll.
    std::wstring installed;
    // Added to the program's environment (HOME, for one).
    std::map<std::wstring, std::wstring> environment;
    // After the program's name on its command line.
    std::wstring arguments;
};

class Corvelle {
public:
    explicit Corvelle(const Launch& launch = Launch());
    ~Corvelle();
    Corvelle(const Corvelle&) = delete;
    Corvelle& operator=(const Corvelle&) = delete;

    // One command line to the fake devices: "short 0 90 4D 64", ...
    void Send(const std::string& command);
    // The fake's log without the times: "midiInOpen Keytar 0 5A3F10", "midiInClose Keytar 0", ...
    std::vector<std::string> Log() const;
    // The fake's lines about the threads that read: "TID PRIORITY CALLS SPAN_US" per 100 calls
    // of Pm_Poll or Pm_Read.
    std::vector<std::string> PollLog() const;
    size_t CountLog(const std::string& prefix) const;
    bool WaitForLog(const std::string& prefix, size_t count = 1, DWORD timeoutMs = kWaitMs);

    // Waits until the window is on screen and, with the fake, an input is open and started
    // (midiInStart): from then on every message sent to it is played.
    bool WaitUntilReady(DWORD timeoutMs = kWaitMs);
    bool Running();
    // The program's visible top-level window titled "Corvelle", or nullptr.
    HWND Window() const;
    // The control of the window with this id (the event table's ids), or nullptr.
    HWND Control(int id) const;
    // The first control of this window class ("SysTabControl32", "ComboBox", ...) for which
    // `accept` is true, or nullptr.
    HWND ControlOfClass(const wchar_t* className, bool (*accept)(HWND) = nullptr) const;

    // Closes the window as its close box does and waits for the program to end. Says how it
    // ended: "exit 0", "exit 3", "no window to close", "still running after the close".
    std::string Close();
    // Waits for the program to end by itself; "exit N" or "still running".
    std::string WaitForExit(DWORD timeoutMs = kWaitMs);
    DWORD ProcessId() const { return m_process.dwProcessId; }
    HANDLE Process() const { return m_process.hProcess; }
    // The process's first thread, which runs the window.
    HANDLE MainThread() const { return m_process.hThread; }

private:
    std::wstring m_dir;
    std::wstring m_commands;
    std::wstring m_log;
    std::wstring m_pollLog;
    std::wstring m_added;  // put into an installed program's folder for the run
    bool m_fake;
    PROCESS_INFORMATION m_process{};
};

// The zip's corvelle.exe run to its end with `arguments` (no MIDI of the fake's), its standard
// output and error read through pipes: how it ended ("exit N", "still running"), and what it
// wrote.
struct RunOutput {
    std::string end;
    std::string out;
    std::string err;
};
RunOutput RunToItsEnd(const std::wstring& arguments, DWORD timeoutMs = kWaitMs);

// The window ids of the notebook (a tab control) and of the controls the tests use.
constexpr int kNotebook = 1000;
constexpr int kMidiInputChoice = 1001;
constexpr int kAssignButton = 1002;
constexpr int kResetButton = 1004;

// Clicks a button of the window, as its parent learns of a click. (BM_CLICK would fake the
// mouse's press and release on it, and Wine's release of the mouse capture then injects a motion
// that the witness would report.)
void Click(HWND button);

// Picks the page `index` of the window's notebook as a click on its tab does.
bool SelectPage(Corvelle& program, int index);
// The tab control's texts, read across the process boundary.
std::vector<std::string> PageNames(Corvelle& program);
// The entries of the MIDI Input choice (a native combo box), as its CB_GETLBTEXT gives them.
std::vector<std::string> InputChoices(Corvelle& program);
// The threads of the program's process at THREAD_PRIORITY_TIME_CRITICAL, as the system sees them.
size_t TimeCriticalThreads(Corvelle& program);

// The witness: a separate program whose low-level hooks report every key, button and motion that
// reaches the input queue, and whose window stands for the game in the foreground.
class Witness {
public:
    Witness();
    ~Witness();
    Witness(const Witness&) = delete;
    Witness& operator=(const Witness&) = delete;

    bool Ready() const { return m_ready; }
    // Injected events reported, without the "injected" mark, up to and without the first one
    // equal to `marker`; everything after the marker stays for the next call. Without the marker
    // within the limit, what came, followed by "(no marker)".
    std::vector<std::string> Until(const std::string& marker, DWORD timeoutMs = kWaitMs);
    // Injected events reported within `ms` milliseconds.
    std::vector<std::string> Within(DWORD ms);
    // Forgets what was reported so far.
    void Clear();

private:
    void Read();
    HANDLE m_toWitness = nullptr;
    HANDLE m_fromWitness = nullptr;
    PROCESS_INFORMATION m_process{};
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_lines;
    bool m_ready = false;
};

// The horizontal distance the system moves the pointer for a relative motion of `dx`, with the
// mouse acceleration set now (SPI_GETMOUSE), as Windows and Wine apply it.
long AcceleratedMotion(long dx);

// What the keytar's messages become, as the witness reports it: the commands, then a marker
// bend on WinMM's input `dev`, and everything reported before the marker's motion.
std::vector<std::string> Play(Corvelle& program, Witness& witness,
                              const std::vector<std::string>& commands, int dev = 0);

// Puts the pointer over the witness's window, well away from Corvelle's window, with room to its
// right for the whammy's motions.
void ParkPointer();

}  // namespace win
