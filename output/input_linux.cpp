// SendInput on Linux: each record goes out the way chosen at start, XTest or uinput, at once unless
// input is held. Records come from the reading thread, or from the window's while none runs.
#include "output/input_linux.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum class Way { XTest, Uinput };

Way g_way = Way::XTest;
// Open holds (HoldInput without its ReleaseHeldInput yet); while any is open records wait.
int g_holds = 0;
std::string g_notice;

const char kDefaultUinputPath[] = "/dev/uinput";

// Where the kernel's uinput node is; another path only for tests.
std::string UinputPath() {
    const char* path = std::getenv("CORVELLE_UINPUT");
    return path && *path ? path : kDefaultUinputPath;
}

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Where XTest cannot be trusted to reach the game: a Wayland desktop hands XTest input to a
// remote-desktop prompt, or to no native Wayland window at all; gamescope hands it only to the
// game of its own XWayland display.
bool XTestUntrusted() {
    const char* session = std::getenv("XDG_SESSION_TYPE");
    return Set("WAYLAND_DISPLAY") || (session && std::strcmp(session, "wayland") == 0) ||
           !Set("DISPLAY") || Set("GAMESCOPE_WAYLAND_DISPLAY");
}

// Why uinput cannot be had and how to allow it, for a player.
std::string UinputRefusal(const std::string& path, const std::string& why, int error) {
    std::string text = path + " cannot be used (" + why + "). To allow uinput, ";
    if (error == ENOENT || error == ENODEV || error == ENXIO) {
        text +=
            "load the kernel's module (as root: modprobe uinput), or install Corvelle's "
            "package and start the computer again.";
    } else if (error == EACCES || error == EPERM) {
        text +=
            "install Corvelle's package, or add the udev rule in its README, then log out and "
            "in again.";
    } else {
        text += "see \"Keys on Wayland and the Steam Deck\" in Corvelle's README.";
    }
    return text;
}

}  // namespace

void OpenInput(const std::string& asked) {
    const bool wantUinput = asked == "uinput" || (asked.empty() && XTestUntrusted());
    std::string xWhy;
    if (!wantUinput) {
        // An X11 session, or XTest asked for: a display that fails is said as it always was.
        g_notice = XTestOpen(&xWhy, true) ? "Keys and clicks go to the X server (XTest)."
                                          : "Keys and clicks cannot be sent: " + xWhy + ".";
        return;
    }
    const std::string path = UinputPath();
    std::string why;
    int error = 0;
    if (UinputOpen(path.c_str(), &why, &error)) {
        g_way = Way::Uinput;
        g_notice = "Keys and clicks go through the virtual input device \"Corvelle\" (uinput).";
        return;
    }
    const std::string refusal = UinputRefusal(path, why, error);
    g_notice = XTestOpen(&xWhy, false)
                   ? "Keys and clicks go to the X server (XTest), which may not pass them on to "
                     "the game: " +
                         refusal
                   : "Keys and clicks cannot be sent: " + xWhy + ", and " + refusal;
    std::fprintf(stderr, "Corvelle: %s\n", g_notice.c_str());
}

const std::string& InputWayNotice() { return g_notice; }

void CloseInput() { UinputClose(); }

namespace {

// While input is held, relative motions that follow each other with nothing in between wait here
// and leave as one motion, their sum, before the next record that is not one, or when the hold
// ends. A whammy's bends repeat the same motion: a game through SDL takes a raw motion equal to
// the one before it within the same millisecond for a duplicate and drops it, and one motion of
// the sum loses nothing.
int64_t g_waitingDx = 0;
int64_t g_waitingDy = 0;
bool g_motionWaiting = false;

bool IsPlainMotion(const INPUT& record) {
    return record.type == INPUT_MOUSE && record.mi.dwFlags == MOUSEEVENTF_MOVE &&
           record.mi.mouseData == 0;
}

UINT SendOne(const INPUT& record) {
    if (g_way == Way::Uinput) return UinputSend(record, g_holds > 0);
    const UINT sent = XTestSend(record);
    if (g_holds == 0) XTestFlush();
    return sent;
}

void SendWaitingMotion() {
    if (!g_motionWaiting) return;
    INPUT motion = {};
    motion.type = INPUT_MOUSE;
    motion.mi.dwFlags = MOUSEEVENTF_MOVE;
    motion.mi.dx = static_cast<LONG>(g_waitingDx);
    motion.mi.dy = static_cast<LONG>(g_waitingDy);
    g_motionWaiting = false;
    g_waitingDx = g_waitingDy = 0;
    SendOne(motion);
}

bool FitsOneMotion(int64_t value) { return value >= INT32_MIN && value <= INT32_MAX; }

}  // namespace

UINT WINAPI SendInput(UINT cInputs, LPINPUT pInputs, int cbSize) {
    if (!pInputs || cbSize != static_cast<int>(sizeof(INPUT))) return 0;
    UINT sent = 0;
    for (UINT i = 0; i < cInputs; ++i) {
        const INPUT& record = pInputs[i];
        if (g_holds > 0 && IsPlainMotion(record)) {
            if (g_motionWaiting && !(FitsOneMotion(g_waitingDx + record.mi.dx) &&
                                     FitsOneMotion(g_waitingDy + record.mi.dy))) {
                SendWaitingMotion();
            }
            g_waitingDx += record.mi.dx;
            g_waitingDy += record.mi.dy;
            g_motionWaiting = true;
            ++sent;
            continue;
        }
        SendWaitingMotion();
        sent += SendOne(record);
    }
    return sent;
}

void HoldInput() { ++g_holds; }

void ReleaseHeldInput() {
    if (g_holds == 0) return;
    if (g_holds == 1) SendWaitingMotion();
    if (--g_holds > 0) return;
    if (g_way == Way::Uinput) {
        UinputFlush();
    } else {
        XTestFlush();
    }
}
