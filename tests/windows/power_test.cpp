// Power throttling and the system-wide timer resolution, through recorded system calls: Wine
// neither throttles nor keeps the setting (it refuses SetProcessInformation with
// ProcessPowerThrottling), and its timer resolution is always 1 ms, so what Windows would do with
// these calls rests on its documentation. The calls themselves, their order and their pairing
// are what is shown here.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include "midi/thread_priority.h"

namespace {

using Calls = std::vector<std::string>;
Calls g_calls;
bool g_timers = true;  // whether a high-resolution timer can be made

PowerCalls Recorder() {
    PowerCalls calls;
    calls.setPowerThrottling = [](unsigned long control, unsigned long state) {
        char line[64];
        std::snprintf(line, sizeof line, "throttling control %#lx state %#lx", control, state);
        g_calls.push_back(line);
        // Windows 10 refuses the timer flag it does not know.
        return control == PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION ? 0 : 1;
    };
    calls.beginPeriod = [](unsigned ms) {
        g_calls.push_back("timeBeginPeriod " + std::to_string(ms));
        return 0u;
    };
    calls.endPeriod = [](unsigned ms) {
        g_calls.push_back("timeEndPeriod " + std::to_string(ms));
        return 0u;
    };
    calls.createHighResolutionTimer = []() -> void* {
        g_calls.push_back(g_timers ? "timer" : "no timer");
        // An ordinary waitable timer stands for it, so that waiting and closing work.
        return g_timers ? CreateWaitableTimerW(nullptr, FALSE, nullptr) : nullptr;
    };
    return calls;
}

class Power : public testing::Test {
protected:
    void SetUp() override {
        g_calls.clear();
        g_timers = true;
        const PowerCalls recorder = Recorder();
        previous_ = SetPowerCalls(&recorder);
    }
    void TearDown() override { SetPowerCalls(&previous_); }
    static Calls Taken() {
        Calls calls;
        calls.swap(g_calls);
        return calls;
    }
    PowerCalls previous_{};
};

// Two calls, each with one flag and state 0, whatever the first one answered.
TEST_F(Power, OptsOutOfExecutionSpeedAndTimerThrottlingInSeparateCalls) {
    KeepTimerResolution();
    EXPECT_EQ(Taken(), (Calls{"throttling control 0x1 state 0", "throttling control 0x4 state 0"}));
}

// PortTime's 1 ms (held since Pt_Start) goes with the first polling thread that has a
// high-resolution timer; a thread without one holds 1 ms for as long as it lives.
TEST_F(Power, TheSystemWideResolutionIsHeldOnlyWhileAPollingThreadSleeps) {
    const struct {
        const char* what;
        std::vector<bool> timers;  // one polling thread after the other
        Calls calls;
    } cases[] = {
        {"timers", {true, true}, {"timer", "timeEndPeriod 1", "timer"}},
        {"no timer", {false, false},
         {"no timer", "timeBeginPeriod 1", "timeEndPeriod 1", "no timer", "timeBeginPeriod 1",
          "timeEndPeriod 1"}},
        {"a timer, then none", {true, false},
         {"timer", "timeEndPeriod 1", "no timer", "timeBeginPeriod 1", "timeEndPeriod 1"}},
    };
    for (const auto& c : cases) {
        const PowerCalls recorder = Recorder();
        SetPowerCalls(&recorder);  // PortTime's request held again
        g_calls.clear();
        for (bool timer : c.timers) {
            g_timers = timer;
            PollWait wait;
            wait.Wait(1);
        }
        EXPECT_EQ(Taken(), c.calls) << c.what;
    }
}

// Two threads at once, the second without a timer: it begins and ends its own period.
TEST_F(Power, ThreadsOverlapping) {
    auto first = std::make_unique<PollWait>();
    g_timers = false;
    auto second = std::make_unique<PollWait>();
    first.reset();
    second.reset();
    EXPECT_EQ(Taken(), (Calls{"timer", "timeEndPeriod 1", "no timer", "timeBeginPeriod 1",
                              "timeEndPeriod 1"}));
}

// What Wine itself answers, printed: it refuses the throttling class and makes the timer.
TEST(PowerOnTheSystem, WhatWineAnswers) {
    const PowerCalls system = SetPowerCalls(nullptr);
    ASSERT_NE(system.setPowerThrottling, nullptr) << "no SetProcessInformation";
    const int speed = system.setPowerThrottling(PROCESS_POWER_THROTTLING_EXECUTION_SPEED, 0);
    const int timer = system.setPowerThrottling(PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION, 0);
    std::cout << "SetProcessInformation(ProcessPowerThrottling): execution speed "
              << (speed ? "accepted" : "refused") << ", timer resolution "
              << (timer ? "accepted" : "refused") << "\n";
    void* timerHandle = system.createHighResolutionTimer();
    std::cout << "high-resolution waitable timer: " << (timerHandle ? "made" : "not made") << "\n";
    if (timerHandle) CloseHandle(timerHandle);
}

}  // namespace
