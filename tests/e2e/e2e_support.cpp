#include "e2e_support.h"

#include <gtest/gtest.h>
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "xwitness_lib.h"

extern char** environ;

namespace e2e {
namespace {

int64_t NowMs() { return xw_now_usec() / 1000; }

void SleepMs(int ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// Starts `argv` with exactly `env`, stdin from /dev/null and the output into the two files. The
// child is killed when this process dies, so a crashed or killed test leaves nothing behind.
// `mayNotRaisePriority` takes CAP_SYS_NICE from it and sets its RLIMIT_NICE to 0.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& outPath, const std::string& errPath, int user = -1,
            bool mayNotRaisePriority = false) {
    // Everything the child touches is prepared before the fork.
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (mayNotRaisePriority) {
        // Out of the bounding set, the capability is not granted again by the exec, not even
        // to root.
        const rlimit none{0, 0};
        if (prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0) != 0 ||
            setrlimit(RLIMIT_NICE, &none) != 0) {
            _exit(126);
        }
    }
    if (user >= 0) {
        const passwd* account = getpwuid(static_cast<uid_t>(user));
        const gid_t group = account ? account->pw_gid : static_cast<gid_t>(user);
        if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(user) != 0) _exit(126);
    }
    execve(args[0], args.data(), envp.data());
    _exit(127);
}

// The environment of this process with `overrides` ("NAME=value") put in place.
std::vector<std::string> Environment(const std::vector<std::string>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& o : overrides) {
            const std::string name = o.substr(0, o.find('=') + 1);
            if (entry.compare(0, name.size(), name) == 0) replaced = true;
        }
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

// `entries` with each of `overrides` in place of an entry of the same name, or added.
std::vector<std::string> WithOverrides(std::vector<std::string> entries,
                                       const std::vector<std::string>& overrides) {
    for (const std::string& o : overrides) {
        const std::string name = o.substr(0, o.find('=') + 1);
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const std::string& e) {
                                         return e.compare(0, name.size(), name) == 0;
                                     }),
                      entries.end());
        entries.push_back(o);
    }
    return entries;
}

// Waits for the child to end; false (and nothing reaped) when it is still running at the limit.
bool WaitForExit(pid_t pid, int timeoutMs, int* status) {
    const int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        const pid_t done = waitpid(pid, status, WNOHANG);
        if (done == pid) return true;
        if (done < 0 && errno != EINTR) return false;
        if (NowMs() >= deadline) return false;
        SleepMs(5);
    }
}

std::string DescribeStatus(int status) {
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// --- X ----------------------------------------------------------------------------------------

// Windows may vanish while they are looked at; that is no error here.
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

XWitness* Witness() {
    static XWitness* witness = [] {
        XSetErrorHandler(IgnoreXErrors);
        return xw_open(nullptr);
    }();
    if (!witness) ADD_FAILURE() << "needs an X display with XInput 2 (run under xvfb-run)";
    return witness;
}

// A connection of the tests' own for looking at windows and for sending input.
Display* Control() {
    static Display* display = [] {
        XSetErrorHandler(IgnoreXErrors);
        return XOpenDisplay(nullptr);
    }();
    if (!display) ADD_FAILURE() << "cannot open the X display (run under xvfb-run)";
    return display;
}

std::string Describe(XWitness* w, const XwEvent& ev) {
    char line[128];
    xw_describe(w, &ev, line, sizeof line);
    return line;
}

// Events until one described as `marker` (not included), or until the limit; `found` tells which.
std::vector<std::string> EventsUntil(const std::string& marker, int timeoutMs, bool* found) {
    std::vector<std::string> events;
    *found = false;
    XWitness* w = Witness();
    if (!w) return events;
    const int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        const int64_t left = deadline - NowMs();
        if (left <= 0) return events;
        XwEvent ev;
        const int got = xw_next(w, &ev, static_cast<int>(left), nullptr);
        if (got < 0) continue;
        if (got == 0) return events;
        std::string text = Describe(w, ev);
        if (text == marker) {
            *found = true;
            return events;
        }
        events.push_back(std::move(text));
    }
}

// Looks among `parent`'s children and, for a window manager's frames, their children; the window
// found, or None.
Window FindUnder(Display* display, Window parent, const std::string& title, pid_t pid, int depth) {
    static const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    Window root, up, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) return None;
    Window found = None;
    for (unsigned int i = 0; i < count && found == None; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) ||
            attributes.map_state != IsViewable) {
            continue;
        }
        if ((xw_property_is(display, children[i], netWmName, title.c_str()) ||
             xw_property_is(display, children[i], XA_WM_NAME, title.c_str())) &&
            (pid == 0 || xw_window_of_process(display, children[i], pid))) {
            found = children[i];
        } else if (depth > 0) {
            found = FindUnder(display, children[i], title, pid, depth - 1);
        }
    }
    if (children) XFree(children);
    return found;
}

}  // namespace

// --- Corvelle ---------------------------------------------------------------------------------

Corvelle::Corvelle(const Launch& launch) {
    signal(SIGPIPE, SIG_IGN);  // a write to the pipe of a program that has ended just fails
    char pattern[] = "/tmp/corvelle-e2e-XXXXXX";
    if (!mkdtemp(pattern)) {
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        return;
    }
    m_dir = pattern;
    m_home = launch.unwritableHome ? m_dir + "/missing/" + launch.homeName
                                   : m_dir + "/" + launch.homeName;
    if (!launch.home.empty()) m_home = launch.home;
    if (!launch.unwritableHome) mkdir(m_home.c_str(), 0700);
    if (launch.withSettings) WriteFile(SettingsPath(), launch.settings);
    if (launch.prepare) launch.prepare(m_home);
    m_fifo = m_dir + "/midi.fifo";
    m_log = m_dir + "/fake.log";
    m_fake = launch.fake;
    m_pollLog = m_dir + "/polls.log";
    if (mkfifo(m_fifo.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo: " << std::strerror(errno);

    std::vector<std::string> handedOver;
    if (launch.user >= 0) handedOver = HandOver(launch.user, launch.home.empty());

    std::vector<std::string> argv{CORVELLE_BIN};
    argv.insert(argv.end(), launch.args.begin(), launch.args.end());
    std::vector<std::string> overrides = launch.environment;
    overrides.insert(overrides.end(), handedOver.begin(), handedOver.end());
    const bool alsa = launch.fake == Fake::Alsa;
    const std::string prefix = alsa ? "FAKE_ALSA_" : "FAKE_PORTMIDI_";
    std::vector<std::string> defaults = {"HOME=" + m_home, "GDK_BACKEND=x11", "NO_AT_BRIDGE=1"};
    if (launch.fake == Fake::Kernel) {
        defaults.push_back("LD_PRELOAD=");
    } else {
        defaults.insert(
            defaults.end(),
            {std::string("LD_PRELOAD=") + (alsa ? FAKE_ALSA_PRELOAD : FAKE_PORTMIDI_PRELOAD),
             prefix + "DEVICES=" + launch.devices, prefix + "FIFO=" + m_fifo,
             prefix + "LOG=" + m_log, prefix + "POLL_LOG=" + m_pollLog});
    }
    const std::vector<std::string> env = Environment(WithOverrides(defaults, overrides));
    m_pid = Spawn(argv, env, m_dir + "/stdout.txt", m_dir + "/stderr.txt", launch.user,
                  launch.mayNotRaisePriority);
    if (m_pid < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
}

std::vector<std::string> Corvelle::HandOver(int user, bool home) {
    const passwd* account = getpwuid(static_cast<uid_t>(user));
    const gid_t group = account ? account->pw_gid : static_cast<gid_t>(user);
    std::vector<std::string> paths = {m_dir, m_fifo};
    if (home) paths.push_back(m_home);
    for (const std::string& path : paths) {
        if (chown(path.c_str(), static_cast<uid_t>(user), group) != 0) {
            ADD_FAILURE() << "chown " << path << ": " << std::strerror(errno);
        }
    }
    // The X server lets in whoever has its cookie; the test's own file is private to the test.
    const char* authority = std::getenv("XAUTHORITY");
    if (!authority || !FileExists(authority)) return {};
    const std::string copy = m_dir + "/Xauthority";
    WriteFile(copy, ReadFile(authority));
    if (chown(copy.c_str(), static_cast<uid_t>(user), group) != 0) {
        ADD_FAILURE() << "chown " << copy << ": " << std::strerror(errno);
    }
    return {"XAUTHORITY=" + copy};
}

Corvelle::~Corvelle() {
    if (testing::Test::HasFailure()) std::cerr << Report();
    if (m_pid > 0 && !m_exited) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &m_status, 0);
    }
    if (m_fifoFd >= 0) close(m_fifoFd);
    if (!m_dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
}

void Corvelle::Send(const std::string& command) {
    // The fake opens its end of the pipe once it has started; until then there is no reader and
    // a non-blocking open fails.
    const int64_t deadline = NowMs() + kWaitMs;
    while (m_fifoFd < 0) {
        m_fifoFd = open(m_fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_fifoFd >= 0) {
            fcntl(m_fifoFd, F_SETFL, 0);
            break;
        }
        if (errno != ENXIO || NowMs() >= deadline || !Running()) {
            ADD_FAILURE() << "cannot open the command pipe of the fake devices: "
                          << std::strerror(errno);
            return;
        }
        SleepMs(5);
    }
    const std::string line = command + "\n";
    if (write(m_fifoFd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        ADD_FAILURE() << "cannot send \"" << command << "\": " << std::strerror(errno);
    }
}

std::vector<std::string> Corvelle::Log() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(m_log));
    std::string line;
    while (std::getline(in, line)) {
        const size_t space = line.find(' ');
        lines.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
    return lines;
}

std::vector<std::string> Corvelle::Calls() const {
    const std::vector<std::string> log = Log();
    auto startsWith = [](const std::string& line, const std::string& prefix) {
        return line.rfind(prefix, 0) == 0;
    };
    // The client a line is about: "open 128 ...", "close 128".
    auto clientOf = [](const std::string& line) {
        return line.substr(line.find(' ') + 1,
                           line.find(' ', line.find(' ') + 1) - line.find(' ') - 1);
    };
    // Each handle's life, from its open to its close; dropped when it is the program's own, which
    // only watches which ports there are: opened without blocking, or subscribed to 0:1. PortMidi
    // opens its handle blocking.
    std::vector<bool> dropped(log.size(), false);
    for (size_t i = 0; i < log.size(); ++i) {
        if (!startsWith(log[i], "open ")) continue;
        const std::string client = clientOf(log[i]);
        size_t end = i + 1;
        bool watches =
            log[i].size() > 12 && log[i].compare(log[i].size() - 12, 12, " nonblocking") == 0;
        for (; end < log.size(); ++end) {
            if (log[end] == "close " + client) break;
            if (startsWith(log[end], "subscribe Announce 0:1 " + client + ":")) watches = true;
        }
        if (!watches) continue;
        dropped[i] = true;
        if (end < log.size()) dropped[end] = true;
    }
    // PortMidi's client is named "PortMidi" rather than numbered: its number depends on the
    // handles opened before it.
    std::vector<std::string> calls;
    std::string portMidi;  // the client number of PortMidi's open handle
    auto named = [&](std::string line) {
        if (portMidi.empty()) return line;
        for (const std::string& number : {" " + portMidi + ":", " " + portMidi + " "}) {
            for (size_t at; (at = line.find(number)) != std::string::npos;) {
                line.replace(at + 1, portMidi.size(), "PortMidi");
            }
        }
        if (line == "close " + portMidi) line = "close PortMidi";
        return line;
    };
    for (size_t i = 0; i < log.size(); ++i) {
        const std::string& line = log[i];
        if (dropped[i] || line.find(" 0:1 ") != std::string::npos) continue;
        if (startsWith(line, "open ")) portMidi = clientOf(line);
        for (const char* kept :
             {"plug ", "unplug ", "open ", "close ", "subscribe ", "unsubscribe ", "refused "}) {
            if (startsWith(line, kept)) {
                calls.push_back(named(line));
                break;
            }
        }
        if (startsWith(line, "close ") && clientOf(line) == portMidi) portMidi.clear();
    }
    return calls;
}

std::vector<std::string> Corvelle::PollLog() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(m_pollLog));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

size_t Corvelle::CountLog(const std::string& prefix) const {
    size_t count = 0;
    for (const std::string& line : Log()) count += line.compare(0, prefix.size(), prefix) == 0;
    return count;
}

bool Corvelle::WaitForLog(const std::string& prefix, size_t count, int timeoutMs) {
    const int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        const bool running = Running();
        if (CountLog(prefix) >= count) return true;
        if (!running || NowMs() >= deadline) return false;
        SleepMs(5);
    }
}

bool Corvelle::WaitUntilReady(int timeoutMs) {
    const int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        const bool running = Running();
        size_t opened = 0;
        if (m_fake == Fake::PortMidi) {
            opened = CountLog("Pm_SetFilter");
        } else if (m_fake == Fake::Kernel) {
            // Clients below 128 are the kernel's, from 128 on programs'.
            for (const std::string& subscription : SequencerSubscriptions()) {
                const int sender = std::atoi(subscription.c_str());
                const int dest = std::atoi(subscription.c_str() + subscription.find('>') + 1);
                opened += sender > 0 && sender < 128 && dest >= 128;
            }
        } else {
            for (const std::string& line : Calls()) opened += line.rfind("subscribe ", 0) == 0;
        }
        // This program's own window: with another Corvelle on the display, that one's window
        // says nothing of whether this one has read its bindings yet.
        if (opened > 0 && WindowExists("Corvelle", m_pid)) return true;
        if (!running || NowMs() >= deadline) return false;
        SleepMs(10);
    }
}

bool Corvelle::Running() {
    if (m_pid <= 0 || m_exited) return false;
    if (waitpid(m_pid, &m_status, WNOHANG) == m_pid) m_exited = true;
    return !m_exited;
}

std::string Corvelle::Close() {
    if (!Running()) return m_pid > 0 ? "ended before the close: " + DescribeStatus(m_status) : "";
    // Only this program's window: another Corvelle may be on the display too.
    if (RunTool({XCLOSE_BIN, "-t", std::to_string(kWaitMs / 1000), "-p", std::to_string(m_pid),
                 "Corvelle"}) != 0) {
        return "no window to close";
    }
    if (!WaitForExit(m_pid, kWaitMs, &m_status)) return "still running after the close";
    m_exited = true;
    return DescribeStatus(m_status);
}

std::string Corvelle::Stop(int signal) {
    if (!Running()) return m_pid > 0 ? "ended before the signal: " + DescribeStatus(m_status) : "";
    kill(m_pid, signal);
    if (!WaitForExit(m_pid, kWaitMs, &m_status)) return "still running after the signal";
    m_exited = true;
    return DescribeStatus(m_status);
}

std::string Corvelle::Stdout() const { return ReadFile(m_dir + "/stdout.txt"); }

std::string Corvelle::Stderr() const { return ReadFile(m_dir + "/stderr.txt"); }

std::string Corvelle::WaitForEnd(int timeoutMs) {
    if (m_pid <= 0) return "";
    if (!m_exited) {
        if (!WaitForExit(m_pid, timeoutMs, &m_status)) return "still running";
        m_exited = true;
    }
    return DescribeStatus(m_status);
}

std::string Corvelle::Report() const {
    return "--- corvelle in " + m_dir + "\n--- stdout:\n" + Stdout() + "--- stderr:\n" + Stderr() +
           "--- fake's log:\n" + ReadFile(m_log) + "---\n";
}

// --- Input and windows ------------------------------------------------------------------------

std::vector<std::string> Play(Corvelle& program, const std::vector<std::string>& commands) {
    for (const std::string& command : commands) program.Send(command);
    // The marker in a read of its own: a bend read with the played ones would leave as one
    // motion with theirs.
    program.Send("settle");
    program.Send(kMarkerCommand);
    bool found = false;
    std::vector<std::string> events = EventsUntil(kMarkerEvent, kWaitMs, &found);
    if (!found) events.push_back("(no marker)");
    return events;
}

std::vector<std::string> EventsUpTo(const std::string& last, int timeoutMs) {
    bool found = false;
    std::vector<std::string> events = EventsUntil(last, timeoutMs, &found);
    if (found) events.push_back(last);
    return events;
}

std::vector<std::string> EventsWithin(int ms) {
    bool found = false;
    return EventsUntil("", ms, &found);
}

void ResetInput() {
    Display* display = Control();
    if (!display || !Witness()) return;
    Screen* screen = DefaultScreenOfDisplay(display);
    XWarpPointer(display, None, RootWindowOfScreen(screen), 0, 0, 0, 0, WidthOfScreen(screen) - 1,
                 HeightOfScreen(screen) - 1);
    for (KeySym key : {XK_v, XK_c, XK_x, XK_z, XK_Shift_L, XK_Escape}) {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), False, CurrentTime);
    }
    for (unsigned button = 1; button <= 3; ++button) {
        XTestFakeButtonEvent(display, button, False, CurrentTime);
    }
    // Everything up to this key's release has been reported once it arrives.
    const KeyCode marker = XKeysymToKeycode(display, XK_F12);
    XTestFakeKeyEvent(display, marker, True, CurrentTime);
    XTestFakeKeyEvent(display, marker, False, CurrentTime);
    XSync(display, False);
    bool found = false;
    EventsUntil("key release F12", kWaitMs, &found);
    if (!found) ADD_FAILURE() << "the X server reports no input";
}

bool WindowExists(const std::string& title, pid_t pid) {
    Display* display = Control();
    return display && FindUnder(display, DefaultRootWindow(display), title, pid, 1) != None;
}

bool ClickInWindow(const std::string& title, pid_t pid, int x, int y, unsigned button) {
    Display* display = Control();
    if (!display) return false;
    const Window root = DefaultRootWindow(display);
    const Window window = FindUnder(display, root, title, pid, 1);
    int rootX = 0, rootY = 0;
    Window child;
    if (window == None ||
        !XTranslateCoordinates(display, window, root, x, y, &rootX, &rootY, &child)) {
        return false;
    }
    XTestFakeMotionEvent(display, DefaultScreen(display), rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    // Back to the corner, away from any window.
    Screen* screen = DefaultScreenOfDisplay(display);
    XTestFakeMotionEvent(display, DefaultScreen(display), WidthOfScreen(screen) - 1,
                         HeightOfScreen(screen) - 1, CurrentTime);
    XSync(display, False);
    return true;
}

bool WaitForWindow(const std::string& title, bool present, int timeoutMs, pid_t pid) {
    const int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        if (WindowExists(title, pid) == present) return true;
        if (NowMs() >= deadline) return false;
        SleepMs(10);
    }
}

// The fields of /proc/PID/stat, or of one of its threads, from the third (the state) on; empty
// when it cannot be read. The name before them, in parentheses, may hold spaces.
static std::vector<std::string> StatFields(pid_t pid, const std::string& tid) {
    std::string path = "/proc/" + std::to_string(pid);
    if (!tid.empty()) path += "/task/" + tid;
    const std::string stat = ReadFile(path + "/stat");
    const size_t end = stat.rfind(')');
    std::vector<std::string> fields;
    if (end == std::string::npos) return fields;
    std::istringstream in(stat.substr(end + 2));
    for (std::string field; in >> field;) fields.push_back(field);
    return fields;
}

double CpuSeconds(pid_t pid) {
    // Fields 14 and 15: utime and stime.
    const std::vector<std::string> fields = StatFields(pid, "");
    if (fields.size() < 13) return -1;
    const unsigned long long ticks = std::stoull(fields[11]) + std::stoull(fields[12]);
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::vector<std::string> SequencerSubscriptions() {
    // "Client  16 : ..." opens a client, "  Port   0 : ..." a port of it, and a line
    // "    Connecting To: 129:0[r:0], 130:0" lists where that port's events go.
    std::vector<std::string> subscriptions;
    std::istringstream in(ReadFile("/proc/asound/seq/clients"));
    std::string line, client, port;
    const std::string connecting = "    Connecting To: ";
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string word, number;
        fields >> word >> number;
        if (word == "Client") {
            client = number;
        } else if (word == "Port") {
            port = number;
        } else if (line.rfind(connecting, 0) == 0) {
            std::istringstream to(line.substr(connecting.size()));
            for (std::string dest; std::getline(to, dest, ',');) {
                dest = Trimmed(dest.substr(0, dest.find('[')));
                subscriptions.push_back(client + ":" + port + ">" + dest);
            }
        }
    }
    return subscriptions;
}

int NiceOf(pid_t pid, const std::string& tid) {
    // Field 19.
    const std::vector<std::string> fields = StatFields(pid, tid);
    return fields.size() < 17 ? 99 : std::stoi(fields[16]);
}

int RunTool(const std::vector<std::string>& argv, int timeoutMs) {
    const pid_t pid = Spawn(argv, Environment({}), "/dev/null", "/dev/null", -1);
    if (pid < 0) return -1;
    int status = 0;
    if (!WaitForExit(pid, timeoutMs + 2000, &status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Helper::Helper(const std::vector<std::string>& argv, const std::string& outPath,
               const std::vector<std::string>& environment)
    : m_out(outPath) {
    m_pid = Spawn(argv, Environment(environment), outPath, "/dev/null");
    if (m_pid < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
}

Helper::~Helper() {
    if (m_pid <= 0) return;
    int status = 0;
    kill(m_pid, SIGTERM);
    if (!WaitForExit(m_pid, kWaitMs, &status)) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
    }
}

std::string Helper::Output() const { return ReadFile(m_out); }

bool Helper::WaitForOutput(const std::string& text, int timeoutMs) {
    const int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        int status = 0;
        const bool ended = waitpid(m_pid, &status, WNOHANG) == m_pid;
        if (Output().find(text) != std::string::npos) return true;
        if (ended) {
            m_pid = -1;
            return false;
        }
        if (NowMs() >= deadline) return false;
        SleepMs(5);
    }
}

// --- A private system bus ------------------------------------------------------------------------

PrivateSystemBus::PrivateSystemBus() {
    using Lines = std::vector<std::string>;
    char pattern[] = "/tmp/corvelle-bus-XXXXXX";
    if (!mkdtemp(pattern)) {
        ADD_FAILURE() << "mkdtemp failed";
        return;
    }
    m_dir = pattern;
    const std::string config = m_dir + "/bus.conf";
    WriteFile(config,
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
              "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>system</type><listen>unix:path=" +
                  m_dir +
                  "/bus</listen><auth>EXTERNAL</auth>"
                  "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                  "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy>"
                  "</busconfig>\n");
    m_daemon = std::make_unique<Helper>(
        Lines{"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--print-address"},
        m_dir + "/address.txt");
    if (!m_daemon->WaitForOutput("\n")) {
        ADD_FAILURE() << "dbus-daemon did not start";
        return;
    }
    m_address = Trimmed(m_daemon->Output());
    m_standIn = std::make_unique<Helper>(Lines{REALTIMEKIT_STANDIN}, m_dir + "/calls.txt",
                                         Lines{"DBUS_SYSTEM_BUS_ADDRESS=" + m_address});
    if (!m_standIn->WaitForOutput("ready\n")) ADD_FAILURE() << "no RealtimeKit stand-in";
}

PrivateSystemBus::~PrivateSystemBus() {
    m_standIn.reset();
    m_daemon.reset();
    std::error_code ignored;
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ignored);
}

std::vector<std::string> PrivateSystemBus::Calls() const {
    std::vector<std::string> calls;
    std::istringstream in(m_standIn ? m_standIn->Output() : "");
    std::string line;
    while (std::getline(in, line)) {
        if (line != "ready") calls.push_back(line);
    }
    std::sort(calls.begin(), calls.end());
    return calls;
}

// --- Output -------------------------------------------------------------------------------------

std::vector<std::string> OwnErrorLines(const std::string& stderrText) {
    std::vector<std::string> lines;
    std::istringstream in(stderrText);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("ALSA lib ", 0) != 0) lines.push_back(line);
    }
    return lines;
}

}  // namespace e2e
