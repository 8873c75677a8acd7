#include <windows.h>
// After windows.h, which it needs.
#include <timeapi.h>

#include <atomic>

#include "midi/thread_priority.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

int SystemSetPowerThrottling(unsigned long controlMask, unsigned long stateMask) {
    // Looked up rather than linked, so that Windows versions (and Wine) without it still start.
    using SetInformation = BOOL(WINAPI*)(HANDLE, PROCESS_INFORMATION_CLASS, LPVOID, DWORD);
    static const SetInformation set = [] {
        HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        return kernel ? reinterpret_cast<SetInformation>(reinterpret_cast<void*>(
                            GetProcAddress(kernel, "SetProcessInformation")))
                      : nullptr;
    }();
    if (!set) return 0;
    PROCESS_POWER_THROTTLING_STATE state{};
    state.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
    state.ControlMask = controlMask;
    state.StateMask = stateMask;
    return set(GetCurrentProcess(), ProcessPowerThrottling, &state, sizeof state);
}

unsigned SystemBeginPeriod(unsigned ms) { return timeBeginPeriod(ms); }
unsigned SystemEndPeriod(unsigned ms) { return timeEndPeriod(ms); }

void* SystemCreateHighResolutionTimer() {
    return CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                  TIMER_ALL_ACCESS);
}

const PowerCalls kSystem = {SystemSetPowerThrottling, SystemBeginPeriod, SystemEndPeriod,
                            SystemCreateHighResolutionTimer};
PowerCalls g_calls = kSystem;

// PortTime's own request of a 1 ms resolution, made at Pt_Start for the program's life, until a
// polling thread with a high-resolution timer lets go of it. Its timeEndPeriod at Pt_Stop then
// finds nothing to end, which timeEndPeriod refuses (TIMERR_NOCANDO) without harm.
std::atomic<bool> g_portTimeHeld{true};

}  // namespace

void RaiseThreadPriority(ThreadRole) {
    // The reading thread sleeps between passes and wakes for microseconds: it may preempt
    // anything of the process's class without taking much from it.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
}

void KeepTimerResolution() {
    // Each flag in a call of its own (state 0: not throttled): Windows 10 knows the first and
    // refuses a call naming the second whole; Windows 11 knows both. Versions that know neither
    // do not throttle either, so a refusal does not matter.
    if (!g_calls.setPowerThrottling) return;
    g_calls.setPowerThrottling(PROCESS_POWER_THROTTLING_EXECUTION_SPEED, 0);
    g_calls.setPowerThrottling(PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION, 0);
}

PollWait::PollWait() : m_timer(g_calls.createHighResolutionTimer()) {
    if (m_timer) {
        // The timer keeps its own 1 ms: the system-wide resolution, which costs the whole
        // machine power, is not needed for it.
        if (g_portTimeHeld.exchange(false)) g_calls.endPeriod(1);
    } else {
        // Sleep(1) sleeps a whole tick without it.
        g_calls.beginPeriod(1);
    }
}

PollWait::~PollWait() {
    if (m_timer) {
        CloseHandle(m_timer);
    } else {
        g_calls.endPeriod(1);
    }
}

void PollWait::Wait(unsigned long ms) {
    // Relative due time in 100 ns units, negative.
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(ms) * 10000;
    if (m_timer && SetWaitableTimer(m_timer, &due, 0, nullptr, nullptr, FALSE) &&
        WaitForSingleObject(m_timer, INFINITE) == WAIT_OBJECT_0) {
        return;
    }
    Sleep(ms);
}

PowerCalls SetPowerCalls(const PowerCalls* calls) {
    const PowerCalls previous = g_calls;
    g_calls = calls ? *calls : kSystem;
    g_portTimeHeld = true;
    return previous;
}
