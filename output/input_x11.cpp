// XTest, one of the two ways out on Linux (input_linux.cpp chooses), and MapVirtualKeyA: each
// record becomes an XTest fake event on a connection of our own to the display named by DISPLAY.
// The toolkit may be running on Wayland, so its display is never borrowed. Records come from the
// reading thread, or from the window's while none runs.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "output/input_linux.h"

namespace {

Display* connection = nullptr;
// Why there is none, once it was tried.
std::string failure;
// Whether that is said on stderr here; the choice of way at start says it itself.
bool sayFailure = true;

// Said once when there is no X display to send input to, in words a player understands.
void SayNoInput(const std::string& why) {
    failure = why;
    if (!sayFailure) return;
    std::fprintf(stderr, "Corvelle: %s, so the keytar cannot press keys or click in games.\n",
                 why.c_str());
}

// The connection is tried once, at start (OpenInput) or on first use. Without one, records
// are dropped.
Display* OurDisplay() {
    static bool tried = false;
    if (tried) return connection;
    tried = true;
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        // A Wayland session without XWayland, or no graphical session at all.
        SayNoInput("no X display (DISPLAY is not set)");
        return nullptr;
    }
    Display* display = XOpenDisplay(name);
    int event_base, error_base, major, minor;
    if (!display) {
        SayNoInput(std::string("cannot open the X display \"") + name + "\"");
    } else if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
        XCloseDisplay(display);
        display = nullptr;
        SayNoInput(std::string("the X display \"") + name + "\" has no XTEST extension");
    }
    connection = display;
    return connection;
}

// The keysym of the key a virtual-key code stands for, or NoSymbol. Letters are the unshifted keys.
KeySym VirtualKeyToKeysym(UINT vk) {
    if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
    if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
    if (vk >= 0x60 && vk <= 0x69) return XK_KP_0 + (vk - 0x60);
    if (vk >= 0x70 && vk <= 0x7B) return XK_F1 + (vk - 0x70);
    static const struct {
        UINT vk;
        KeySym keysym;
    } kKeys[] = {
        {0x08, XK_BackSpace},   {0x09, XK_Tab},       {0x0D, XK_Return},
        {0x10, XK_Shift_L},     {0x11, XK_Control_L}, {0x12, XK_Alt_L},
        {0x13, XK_Pause},       {0x14, XK_Caps_Lock}, {0x1B, XK_Escape},
        {0x20, XK_space},       {0x21, XK_Prior},     {0x22, XK_Next},
        {0x23, XK_End},         {0x24, XK_Home},      {0x25, XK_Left},
        {0x26, XK_Up},          {0x27, XK_Right},     {0x28, XK_Down},
        {0x2D, XK_Insert},      {0x2E, XK_Delete},    {0xA0, XK_Shift_L},
        {0xA1, XK_Shift_R},     {0xA2, XK_Control_L}, {0xA3, XK_Control_R},
        {0xA4, XK_Alt_L},       {0xA5, XK_Alt_R},     {0xBA, XK_semicolon},
        {0xBB, XK_equal},       {0xBC, XK_comma},     {0xBD, XK_minus},
        {0xBE, XK_period},      {0xBF, XK_slash},     {0xC0, XK_grave},
        {0xDB, XK_bracketleft}, {0xDC, XK_backslash}, {0xDD, XK_bracketright},
        {0xDE, XK_apostrophe},
    };
    for (const auto& key : kKeys) {
        if (key.vk == vk) return key.keysym;
    }
    return NoSymbol;
}

KeyCode VirtualKeyToKeycode(Display* display, UINT vk) {
    const KeySym keysym = VirtualKeyToKeysym(vk);
    return keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
}

// Set-1 scan code of an evdev key code (X key code - 8). The main block up to F12 is the same
// number; of the keys that moved out of it, set 1 gives these the E0 prefix, which is left off here
// as MAPVK_VK_TO_VSC does.
UINT EvdevToScanCode(unsigned evdev) {
    if (evdev >= 1 && evdev <= 88) return evdev;
    static const struct {
        unsigned evdev;
        UINT scan;
    } kExtended[] = {
        {96, 0x1C},   // keypad Enter
        {97, 0x1D},   // right Control
        {98, 0x35},   // keypad /
        {100, 0x38},  // right Alt
        {102, 0x47},  // Home
        {103, 0x48},  // Up
        {104, 0x49},  // Page Up
        {105, 0x4B},  // Left
        {106, 0x4D},  // Right
        {107, 0x4F},  // End
        {108, 0x50},  // Down
        {109, 0x51},  // Page Down
        {110, 0x52},  // Insert
        {111, 0x53},  // Delete
    };
    for (const auto& key : kExtended) {
        if (key.evdev == evdev) return key.scan;
    }
    return 0;
}

bool SendKey(Display* display, const KEYBDINPUT& key) {
    if (key.dwFlags & (KEYEVENTF_UNICODE | KEYEVENTF_SCANCODE)) return false;
    const KeyCode keycode = VirtualKeyToKeycode(display, key.wVk);
    if (keycode == 0) return false;
    XTestFakeKeyEvent(display, keycode, (key.dwFlags & KEYEVENTF_KEYUP) ? False : True,
                      CurrentTime);
    return true;
}

bool SendMouse(Display* display, const MOUSEINPUT& mouse) {
    // Moves first, then buttons, as Windows does for a record that carries both.
    if ((mouse.dwFlags & MOUSEEVENTF_MOVE) && !(mouse.dwFlags & MOUSEEVENTF_ABSOLUTE)) {
        XTestFakeRelativeMotionEvent(display, mouse.dx, mouse.dy, CurrentTime);
    }
    static const struct {
        DWORD flag;
        unsigned button;
        Bool press;
    } kButtons[] = {
        {MOUSEEVENTF_LEFTDOWN, 1, True},   {MOUSEEVENTF_LEFTUP, 1, False},
        {MOUSEEVENTF_RIGHTDOWN, 3, True},  {MOUSEEVENTF_RIGHTUP, 3, False},
        {MOUSEEVENTF_MIDDLEDOWN, 2, True}, {MOUSEEVENTF_MIDDLEUP, 2, False},
    };
    for (const auto& b : kButtons) {
        if (mouse.dwFlags & b.flag) XTestFakeButtonEvent(display, b.button, b.press, CurrentTime);
    }
    return true;
}

}  // namespace

bool XTestOpen(std::string* why, bool say) {
    sayFailure = say;
    if (OurDisplay()) return true;
    *why = failure;
    return false;
}

UINT XTestSend(const INPUT& record) {
    Display* display = OurDisplay();
    if (!display) return 0;
    bool ok = false;
    if (record.type == INPUT_KEYBOARD) ok = SendKey(display, record.ki);
    if (record.type == INPUT_MOUSE) ok = SendMouse(display, record.mi);
    return ok ? 1 : 0;
}

void XTestFlush() {
    if (connection) XFlush(connection);
}

UINT WINAPI MapVirtualKeyA(UINT uCode, UINT uMapType) {
    if (uMapType != MAPVK_VK_TO_VSC) return 0;
    Display* display = OurDisplay();
    if (!display) return 0;
    const KeyCode keycode = VirtualKeyToKeycode(display, uCode);
    return keycode < 8 ? 0 : EvdevToScanCode(keycode - 8);
}
