#include "output/input.h"

#include <bitset>
#include <cstring>

namespace {

InputSink g_sink = &SendInput;
// Only the GUI thread sends input, so this needs no lock.
std::bitset<kButtonCount> g_held;

void Send(INPUT& record) { g_sink(1, &record, static_cast<int>(sizeof(INPUT))); }

// Mouse-button flag for a mouse key code, or 0 for a keyboard key.
DWORD MouseButtonFlag(uint8_t code, bool press) {
    switch (code) {
        case 0x01:
            return press ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
        case 0x02:
            return press ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP;
        case 0x04:
            return press ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP;
        default:
            return 0;
    }
}

void SendButton(GameButton button, bool press) {
    const uint8_t code = kButtonKeys[button];
    INPUT record;
    std::memset(&record, 0, sizeof record);
    if (const DWORD flag = MouseButtonFlag(code, press)) {
        record.type = INPUT_MOUSE;
        record.mi.dwFlags = flag;
    } else {
        record.type = INPUT_KEYBOARD;
        record.ki.wVk = code;
        // Games that read scan codes bind the US places of the keys: the scan code is that place's,
        // not the active layout's (MapVirtualKey would give Y's place for Z on a German layout).
        record.ki.wScan = kButtonScanCodes[button];
        record.ki.dwFlags = press ? 0 : KEYEVENTF_KEYUP;
    }
    Send(record);
    g_held[button] = press;
}

}  // namespace

void PressButton(GameButton button) { SendButton(button, true); }

void ReleaseButton(GameButton button) { SendButton(button, false); }

void SendPlay(const ButtonPlay& play) {
    for (int i = 0; i < play.count; ++i) SendButton(play.buttons[i], play.press);
}

void ReleaseHeldButtons() {
    if (g_held.none()) return;
    InputBatch batch;
    for (int button = 0; button < kButtonCount; ++button) {
        if (g_held[button]) ReleaseButton(static_cast<GameButton>(button));
    }
}

bool IsButtonHeld(GameButton button) { return g_held[button]; }

void SendMouseMotion(int32_t dx) {
    INPUT record;
    std::memset(&record, 0, sizeof record);
    record.type = INPUT_MOUSE;
    record.mi.dx = dx;
    record.mi.dwFlags = MOUSEEVENTF_MOVE;
    Send(record);
}

InputSink SetInputSink(InputSink sink) {
    InputSink previous = g_sink;
    g_sink = sink ? sink : &SendInput;
    return previous;
}

#ifdef _WIN32
InputBatch::InputBatch() {}
InputBatch::~InputBatch() {}
#else
InputBatch::InputBatch() { HoldInput(); }
InputBatch::~InputBatch() { ReleaseHeldInput(); }
#endif
