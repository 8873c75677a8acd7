#include <windows.h>

#include "midi/thread_priority.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

void RaiseThreadPriority(ThreadRole role) {
    // The polling thread sleeps between polls and wakes for microseconds: it may preempt
    // anything of the process's class without taking much from it.
    SetThreadPriority(GetCurrentThread(), role == ThreadRole::Polling
                                              ? THREAD_PRIORITY_TIME_CRITICAL
                                              : THREAD_PRIORITY_ABOVE_NORMAL);
}

void KeepTimerResolution() {
    // Windows 11 lets a process's timer resolution request lapse while none of its windows is
    // visible, unless the process opts out; SetProcessInformation is looked up rather than
    // linked, so that Windows versions (and Wine) without it still start. Versions that do not
    // know the class refuse it, and do not throttle either: the answer does not matter.
    using SetInformation = BOOL(WINAPI*)(HANDLE, PROCESS_INFORMATION_CLASS, LPVOID, DWORD);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto set = kernel ? reinterpret_cast<SetInformation>(reinterpret_cast<void*>(
                            GetProcAddress(kernel, "SetProcessInformation")))
                      : nullptr;
    if (!set) return;
    PROCESS_POWER_THROTTLING_STATE state{};
    state.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
    state.ControlMask = PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION;
    state.StateMask = 0;  // not throttled
    set(GetCurrentProcess(), ProcessPowerThrottling, &state, sizeof state);
}

PollWait::PollWait()
    : m_timer(CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                     TIMER_ALL_ACCESS)) {}

PollWait::~PollWait() {
    if (m_timer) CloseHandle(m_timer);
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
