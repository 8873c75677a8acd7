// SendInput's records as the events of a virtual keyboard and mouse of the kernel's, made through
// uinput and named "Corvelle": the desktop, XWayland, gamescope and the game read it as a device
// that is really there, whatever the session. Keys are the places of a US keyboard, as the scan
// codes sent on Windows are. The device declares what Corvelle sends, and two axes it never sends
// that libinput needs to read it as wanted (below): the kernel drops every event of a code a
// device did not declare.
//
// Records come from the reading thread, once the device exists; it is made and destroyed on the
// window's thread while no reading thread runs.
#include <fcntl.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "output/input_linux.h"

namespace {

// Virtual-key codes and the keys at their places on a US keyboard.
constexpr struct {
    UINT vk;
    unsigned code;
} kKeys[] = {
    {'V', KEY_V},                // Green
    {'C', KEY_C},                // Red
    {'X', KEY_X},                // Yellow
    {'Z', KEY_Z},                // Blue
    {VK_LSHIFT, KEY_LEFTSHIFT},  // Orange
    {VK_ESCAPE, KEY_ESC},        // Menu
};

constexpr struct {
    DWORD flag;
    unsigned code;
    int value;
} kButtons[] = {
    {MOUSEEVENTF_LEFTDOWN, BTN_LEFT, 1},     {MOUSEEVENTF_LEFTUP, BTN_LEFT, 0},
    {MOUSEEVENTF_RIGHTDOWN, BTN_RIGHT, 1},   {MOUSEEVENTF_RIGHTUP, BTN_RIGHT, 0},
    {MOUSEEVENTF_MIDDLEDOWN, BTN_MIDDLE, 1}, {MOUSEEVENTF_MIDDLEUP, BTN_MIDDLE, 0},
};

libevdev_uinput* g_device = nullptr;
int g_fd = -1;

// Events waiting for the end of a hold: a whole release of everything held fits.
input_event g_waiting[64];
size_t g_count = 0;

void Add(input_event* events, size_t* count, unsigned type, unsigned code, int value) {
    input_event& event = events[(*count)++];
    std::memset(&event, 0, sizeof event);
    event.type = static_cast<uint16_t>(type);
    event.code = static_cast<uint16_t>(code);
    event.value = value;
}

void Write(const input_event* events, size_t count) {
    if (count == 0) return;
    // The kernel takes whole events, all of them in one call; what it refuses is lost, as a
    // refused SendInput record is.
    ssize_t written;
    do {
        written = write(g_fd, events, count * sizeof *events);
    } while (written < 0 && errno == EINTR);
}

// The record's events, without the SYN_REPORT; how many.
size_t EventsOf(const INPUT& record, input_event* events) {
    size_t count = 0;
    if (record.type == INPUT_KEYBOARD) {
        const KEYBDINPUT& key = record.ki;
        if (key.dwFlags & (KEYEVENTF_UNICODE | KEYEVENTF_SCANCODE)) return 0;
        for (const auto& k : kKeys) {
            if (k.vk == key.wVk) {
                Add(events, &count, EV_KEY, k.code, (key.dwFlags & KEYEVENTF_KEYUP) ? 0 : 1);
            }
        }
    } else if (record.type == INPUT_MOUSE) {
        const MOUSEINPUT& mouse = record.mi;
        // Moves first, then buttons, as Windows does for a record that carries both. Motion is
        // only ever horizontal; the kernel passes on no relative motion of 0: none is written.
        if ((mouse.dwFlags & MOUSEEVENTF_MOVE) && !(mouse.dwFlags & MOUSEEVENTF_ABSOLUTE) &&
            mouse.dx != 0) {
            Add(events, &count, EV_REL, REL_X, mouse.dx);
        }
        for (const auto& b : kButtons) {
            if (mouse.dwFlags & b.flag) Add(events, &count, EV_KEY, b.code, b.value);
        }
    }
    return count;
}

}  // namespace

bool UinputOpen(const char* path, std::string* why, int* error) {
    if (g_device) return true;
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        *why = std::strerror(errno);
        return false;
    }
    libevdev* description = libevdev_new();
    libevdev_set_name(description, "Corvelle");
    libevdev_set_id_bustype(description, BUS_VIRTUAL);
    libevdev_enable_event_type(description, EV_KEY);
    for (const auto& k : kKeys) libevdev_enable_event_code(description, EV_KEY, k.code, nullptr);
    for (const auto& b : kButtons) libevdev_enable_event_code(description, EV_KEY, b.code, nullptr);
    // REL_Y is declared beside REL_X though only REL_X is ever sent: libinput, which every
    // Wayland desktop, gamescope and the X server's libinput driver read devices through, refuses
    // a device that has one of a pair of axes without the other, and then nothing of it reaches
    // a game. With the pair and the buttons, udev's input_id files it as a mouse, and with its
    // keys (Escape among the first 31) as keys, which libinput takes for a keyboard.
    libevdev_enable_event_type(description, EV_REL);
    libevdev_enable_event_code(description, EV_REL, REL_X, nullptr);
    libevdev_enable_event_code(description, EV_REL, REL_Y, nullptr);
    // REL_WHEEL, never sent either: libinput scrolls with the middle button of a mouse that has
    // no wheel, holding back its press until the release and turning the motion while it is
    // down into scrolling. StarPower is the middle button, held while the whammy moves.
    libevdev_enable_event_code(description, EV_REL, REL_WHEEL, nullptr);
    const int result = libevdev_uinput_create_from_device(description, fd, &g_device);
    libevdev_free(description);
    if (result < 0) {
        g_device = nullptr;
        close(fd);
        *error = -result;
        *why = std::strerror(-result);
        return false;
    }
    g_fd = fd;
    return true;
}

UINT UinputSend(const INPUT& record, bool hold) {
    if (!g_device) return 0;
    input_event events[8];
    size_t count = EventsOf(record, events);
    if (count == 0) return 0;
    Add(events, &count, EV_SYN, SYN_REPORT, 0);
    if (!hold) {
        // One write per record: its events and the SYN_REPORT that ends them.
        Write(events, count);
        return 1;
    }
    if (g_count + count > std::size(g_waiting)) UinputFlush();
    std::memcpy(g_waiting + g_count, events, count * sizeof *events);
    g_count += count;
    return 1;
}

void UinputFlush() {
    if (g_device) Write(g_waiting, g_count);
    g_count = 0;
}

void UinputClose() {
    if (!g_device) return;
    UinputFlush();
    libevdev_uinput_destroy(g_device);
    g_device = nullptr;
    close(g_fd);
    g_fd = -1;
}
