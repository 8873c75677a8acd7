#include <windows.h>
// After windows.h, which it needs.
#include <timeapi.h>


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

}  // namespace

void RaiseThreadPriority(ThreadRole) {
    // The reading thread sleeps until input comes and wakes for microseconds: it may preempt
    // anything of the process's class without taking much from it.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
}

void KeepExecutionSpeed() {
    // State 0: not throttled. Versions that do not know the class do not throttle either, so a
    // refusal does not matter.
    if (!g_calls.setPowerThrottling) return;
    g_calls.setPowerThrottling(PROCESS_POWER_THROTTLING_EXECUTION_SPEED, 0);
}

PowerCalls SetPowerCalls(const PowerCalls* calls) {
    const PowerCalls previous = g_calls;
    g_calls = calls ? *calls : kSystem;
    return previous;
}

PowerCalls CurrentPowerCalls() { return g_calls; }
