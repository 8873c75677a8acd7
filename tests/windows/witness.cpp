// The witness of what reaches Windows' input queue: low-level keyboard and mouse hooks, which see
// every key, button and motion the system takes in, from a device or from SendInput, before any
// window does. One line per event on stdout, flushed at once:
//   key press|release VK SCAN [extended] [injected]      (hexadecimal, e.g. "key press 56 2F")
//   button press|release left|right|middle [injected]
//   motion DX DY [injected]       (how far the pointer moves, after the system's acceleration)
// "ready" comes first, once both hooks are in place. Its window stands for the game: it covers the
// lower part of the screen and takes the foreground, so injected keys and clicks land in it and
// not in the program under test. Runs until its standard input closes or it is killed.
#include <windows.h>

#include <cstdio>

namespace {

DWORD g_mainThread = 0;

const char* Injected(bool injected) { return injected ? " injected" : ""; }

LRESULT CALLBACK OnKey(int code, WPARAM message, LPARAM data) {
    if (code == HC_ACTION) {
        const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
        const bool up = message == WM_KEYUP || message == WM_SYSKEYUP;
        std::printf("key %s %02lX %02lX%s%s\n", up ? "release" : "press", key->vkCode,
                    key->scanCode, (key->flags & LLKHF_EXTENDED) ? " extended" : "",
                    Injected(key->flags & LLKHF_INJECTED));
        std::fflush(stdout);
    }
    return CallNextHookEx(nullptr, code, message, data);
}

LRESULT CALLBACK OnMouse(int code, WPARAM message, LPARAM data) {
    if (code == HC_ACTION) {
        const auto* mouse = reinterpret_cast<const MSLLHOOKSTRUCT*>(data);
        const char* injected = Injected(mouse->flags & LLMHF_INJECTED);
        const char* button = nullptr;
        bool press = false;
        switch (message) {
            case WM_LBUTTONDOWN: press = true; [[fallthrough]];
            case WM_LBUTTONUP: button = "left"; break;
            case WM_RBUTTONDOWN: press = true; [[fallthrough]];
            case WM_RBUTTONUP: button = "right"; break;
            case WM_MBUTTONDOWN: press = true; [[fallthrough]];
            case WM_MBUTTONUP: button = "middle"; break;
            default: break;
        }
        if (button) {
            std::printf("button %s %s%s\n", press ? "press" : "release", button, injected);
        } else if (message == WM_MOUSEMOVE) {
            // The hook runs before the pointer moves: the distance is from where it is now to
            // where the event puts it.
            POINT now;
            GetCursorPos(&now);
            std::printf("motion %ld %ld%s\n", mouse->pt.x - now.x, mouse->pt.y - now.y, injected);
        } else {
            std::printf("mouse message %04X%s\n", static_cast<unsigned>(message), injected);
        }
        std::fflush(stdout);
    }
    return CallNextHookEx(nullptr, code, message, data);
}

// Ends the message loop when the test closes our standard input.
DWORD WINAPI WatchInput(void*) {
    char buffer[64];
    DWORD count = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &count, nullptr) &&
           count > 0) {
    }
    PostThreadMessageA(g_mainThread, WM_QUIT, 0, 0);
    return 0;
}

}  // namespace

int main() {
    g_mainThread = GetCurrentThreadId();
    HINSTANCE self = GetModuleHandleA(nullptr);
    HHOOK keyboard = SetWindowsHookExA(WH_KEYBOARD_LL, OnKey, self, 0);
    HHOOK mouse = SetWindowsHookExA(WH_MOUSE_LL, OnMouse, self, 0);
    if (!keyboard || !mouse) {
        std::fprintf(stderr, "witness: no hook (error %lu)\n", GetLastError());
        return 1;
    }
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = self;
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
    windowClass.lpszClassName = "CorvelleWitness";
    RegisterClassA(&windowClass);
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    HWND game = CreateWindowExA(0, windowClass.lpszClassName, "Game", WS_POPUP | WS_VISIBLE, 0,
                                height * 6 / 10, width, height - height * 6 / 10, nullptr, nullptr,
                                self, nullptr);
    SetForegroundWindow(game);
    SetFocus(game);

    // The thread's message queue exists before anyone may post WM_QUIT to it.
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
    CloseHandle(CreateThread(nullptr, 0, WatchInput, nullptr, 0, nullptr));
    std::printf("ready\n");
    std::fflush(stdout);
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    DestroyWindow(game);
    UnhookWindowsHookEx(keyboard);
    UnhookWindowsHookEx(mouse);
    return 0;
}
