// The real program, started as a user would start it, on Debian's real PortMidi over the preloaded
// fake ALSA sequencer (tests/fake_alsa), with the X server (Xvfb) as the witness of what it types
// and clicks.
//
// Every program gets a fresh temporary directory: its HOME, the named pipe that feeds the fake
// devices, the fake's log and the program's output. Everything started here dies with the
// test: a program still running when its object goes away is killed, and every child gets
// SIGKILL if the test process itself dies.
//
// Waits end as soon as what they wait for is seen; the limits are only there so a broken program
// fails the test instead of hanging it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/settings_text.h"  // Trimmed, SettingsDocument
#include "support/temp_home.h"      // ReadFile, WriteFile, FileExists

namespace e2e {

constexpr int kWaitMs = 10000;

// The devices most cases use: an output first, so the keytar is PortMidi's device 1. The fake
// gives them the clients of cards 1 and 2: Synth 20, Keytar 24.
constexpr char kSynthAndKeytar[] = "out:Synth;in:Keytar";

// What the fake's Calls() show of a run with those devices that opens the keytar and ends:
// PortMidi's handle opened, its port 1 subscribed to the keytar, unsubscribed and the handle
// closed.
inline const std::vector<std::string> kKeytarSession = {
    "plug Synth 20",
    "plug Keytar 24",
    "open PortMidi blocking",
    "subscribe Keytar 24:0 PortMidi:1",
    "unsubscribe Keytar 24:0 PortMidi:1 0",
    "close PortMidi"};

// Which fake the program runs on. The PortMidi fake (tests/fake_portmidi, in place of the real
// library) is kept for what the real library over ALSA cannot show: a stream that reports errors.
enum class Fake { Alsa, PortMidi };

// The nine bindings of a first start, as the settings file holds them.
inline const std::vector<std::pair<std::string, std::string>> kDefaultBindings = {
    {"35", "StarPower"}, {"36", "Menu"},   {"38", "StrumUp"}, {"3a", "StrumDown"}, {"4d", "Green"},
    {"4f", "Red"},       {"51", "Yellow"}, {"53", "Blue"},    {"54", "Orange"},
};

struct Launch {
    Fake fake = Fake::Alsa;
    // The fake's devices at start (FAKE_ALSA_DEVICES, or FAKE_PORTMIDI_DEVICES whose entries
    // are "kind:name:interface").
    std::string devices = kSynthAndKeytar;
    std::vector<std::string> args;
    // Written to $HOME/Corvelle.xml before the start when set.
    bool withSettings = false;
    std::string settings;
    // HOME is a directory that does not exist, so no save can succeed.
    bool unwritableHome = false;
    // "NAME=value" entries put in place over the program's environment, after the defaults set
    // here: "LD_PRELOAD=" starts it on the system's ALSA, "LC_ALL=C" in the C locale.
    std::vector<std::string> environment;
    // The name of the HOME folder in the program's temporary directory: any bytes but '/'.
    std::string homeName = "home";
    // Runs with the HOME folder's path before the program starts (after `settings` is written):
    // links, modes, other files.
    std::function<void(const std::string& home)> prepare;
    // An existing folder to use as HOME instead of a fresh one (another program's, to start a
    // second one with it); left as it is at the end.
    std::string home;
    // Runs the program as this user (with its own group only) instead of the test's, for files
    // the test's user owns and the program's may not read. The program's folder, its HOME folder
    // (not what `prepare` put in it), the pipe and a copy of the X display's authority file are
    // handed to that user. -1: the test's own user.
    int user = -1;
    // Started without the right to raise any thread's priority by itself, as a user's program
    // is: without CAP_SYS_NICE and with RLIMIT_NICE 0.
    bool mayNotRaisePriority = false;
};

class Corvelle {
public:
    explicit Corvelle(const Launch& launch = Launch());
    ~Corvelle();
    Corvelle(const Corvelle&) = delete;
    Corvelle& operator=(const Corvelle&) = delete;

    pid_t Pid() const { return m_pid; }
    const std::string& Home() const { return m_home; }
    std::string SettingsPath() const { return m_home + "/Corvelle.xml"; }
    std::string BackupPath() const { return m_home + "/Corvelle.xml.bak"; }

    // One command line to the fake devices: "short Keytar 90 4D 64", "unplug Keytar", ...
    void Send(const std::string& command);

    // The fake's log without the times, e.g. "subscribe Keytar 24:0 128:1", "readable Keytar 90
    // 1234" (see tests/fake_alsa/fake_alsa.h).
    std::vector<std::string> Log() const;
    // The log's lines about PortMidi's own handle and the devices, in order: devices plugged
    // and unplugged, the handle opened and closed, its subscriptions to devices made, undone and
    // refused, with PortMidi's client number written "PortMidi" ("subscribe Keytar 24:0
    // PortMidi:1"). Without "readable" lines, which depend on timing, and without the lines of a
    // handle that subscribes to the announce port 0:1 (one the program keeps of its own to
    // watch the devices).
    std::vector<std::string> Calls() const;
    // The fake's lines about the threads that poll (FAKE_ALSA_POLL_LOG): "TID PRIORITY POLLS
    // SPAN_US" per 100 polls.
    std::vector<std::string> PollLog() const;
    // The fake's count of thread faults: "VIOLATION" lines.
    size_t Violations() const { return CountLog("VIOLATION"); }
    // Lines of the log that start with `prefix`.
    size_t CountLog(const std::string& prefix) const;
    // Waits until the log has `count` lines that start with `prefix`; false at once when the
    // program has ended without them.
    bool WaitForLog(const std::string& prefix, size_t count = 1, int timeoutMs = kWaitMs);
    // Waits until an input is subscribed to and the window is on screen: from then on every
    // message sent is played.
    bool WaitUntilReady(int timeoutMs = kWaitMs);

    bool Running();
    // Closes the window the way a window manager's close box does (xclose) and waits for the
    // program to end. Says how it ended: "exit 0", "signal 11", "no window to close", ...
    std::string Close();
    // Sends `signal` and waits for the program to end; says how it ended, as Close does.
    std::string Stop(int signal);

    // What the program wrote to stdout and stderr, and the fake's log, for failure messages.
    std::string Stdout() const;
    std::string Stderr() const;
    std::string Report() const;
    // Waits for the program to end by itself. Says how it ended, as Close() does.
    std::string WaitForEnd(int timeoutMs = kWaitMs);

private:
    // Gives the program's folder, pipe and (when `home`) HOME folder to `user`; the environment
    // entries it then needs.
    std::vector<std::string> HandOver(int user, bool home);

    std::string m_dir;
    std::string m_home;
    std::string m_fifo;
    std::string m_log;
    std::string m_pollLog;
    Fake m_fake = Fake::Alsa;
    pid_t m_pid = -1;
    int m_fifoFd = -1;
    bool m_exited = false;
    int m_status = 0;
};

// What the X server reports, in the order it reports it: "key press v", "key release Shift_L",
// "button press 1", "motion 150 0".
std::vector<std::string> Play(Corvelle& program, const std::vector<std::string>& commands);

// The marker that ends what Play collects: a pitch bend the program turns into this motion.
constexpr char kMarkerCommand[] = "short Keytar E0 00 50";
constexpr char kMarkerEvent[] = "motion 75 0";

// Events up to and with the first described as `last`, or all reported within `timeoutMs`.
std::vector<std::string> EventsUpTo(const std::string& last, int timeoutMs = kWaitMs);

// Events reported within `ms` milliseconds, for showing that nothing at all comes.
std::vector<std::string> EventsWithin(int ms);

// Lets go of every key and button the program can hold, moves the pointer to the bottom right
// corner, away from any window (injected clicks land under it), and forgets every event
// reported so far.
void ResetInput();

// A viewable top-level window with exactly this title; with a process id, one of that process.
bool WindowExists(const std::string& title, pid_t pid = 0);
bool WaitForWindow(const std::string& title, bool present, int timeoutMs = kWaitMs, pid_t pid = 0);
// Clicks the left button at (x, y) of that window of that process, as a player would, and moves
// the pointer back to the bottom right corner; false when there is no such window.
bool ClickInWindow(const std::string& title, pid_t pid, int x, int y);

// The process's user plus system CPU time, in seconds.
double CpuSeconds(pid_t pid);

// The nice value of the process (its first thread), or of its thread `tid`; 99 if it cannot be
// read.
int NiceOf(pid_t pid, const std::string& tid = "");

// Runs a helper program to its end; its exit status, or -1 when it could not run or timed out.
int RunTool(const std::vector<std::string>& argv, int timeoutMs = kWaitMs);

// A helper program running beside the tests (a bus, a service), its standard output in a file,
// with this process's environment and `environment` ("NAME=value") over it. Ended by SIGTERM,
// or SIGKILL when it ignores that, when the object goes away, or when the test process dies.
class Helper {
public:
    Helper(const std::vector<std::string>& argv, const std::string& outPath,
           const std::vector<std::string>& environment = {});
    ~Helper();
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;
    // Its output so far.
    std::string Output() const;
    // Waits until its output holds `text`; false at the limit or when it has ended.
    bool WaitForOutput(const std::string& text, int timeoutMs = kWaitMs);

private:
    std::string m_out;
    pid_t m_pid = -1;
};

// A system bus of the test's own (dbus-daemon) with RealtimeKit's stand-in on it.
class PrivateSystemBus {
public:
    PrivateSystemBus();
    ~PrivateSystemBus();
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    const std::string& Address() const { return m_address; }

    // What RealtimeKit was asked: "MakeThreadHighPriority PID TID NICE RESULT", sorted.
    std::vector<std::string> Calls() const;

private:
    std::string m_dir;
    std::string m_address;
    std::unique_ptr<Helper> m_daemon;
    std::unique_ptr<Helper> m_standIn;
};

// The lines of a program's stderr that are not the platform's own notes about missing hardware.
// ALSA's library writes "ALSA lib <file>:<line>:(<function>) <what>" for a sequencer or sound
// device it cannot open; everything else, an empty line included, counts.
std::vector<std::string> OwnErrorLines(const std::string& stderrText);

}  // namespace e2e
