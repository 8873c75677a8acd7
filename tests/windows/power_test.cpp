// Power throttling and the system-wide timer resolution, through recorded system calls: Wine
// neither throttles nor keeps the setting (it refuses SetProcessInformation with
// ProcessPowerThrottling), and its timer resolution is always 1 ms, so what Windows would do with
// these calls rests on its documentation. The calls themselves, and that none is made where the
// reading thread can sleep until input comes, are what is shown here.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "midi/midi_wake.h"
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

// One call, for execution speed, state 0. The timer-resolution flag is not named: the program
// holds no resolution that Windows could let lapse.
TEST_F(Power, OptsOutOfExecutionSpeedThrottlingOnly) {
    KeepExecutionSpeed();
    EXPECT_EQ(Taken(), (Calls{"throttling control 0x1 state 0"}));
}

// A stream whose PortMidi sets the wake's event (as ours does once at the open) is slept on with
// no timer at all; one whose PortMidi never does is looked at every millisecond, with a
// high-resolution timer where there is one, and the system-wide 1 ms only where there is none,
// held for as long as the wake lives.
TEST_F(Power, TheSystemWideResolutionIsHeldOnlyWhereNothingElseCanWake) {
    const struct {
        const char* what;
        bool tells;
        bool timer;
        Calls calls;
    } cases[] = {
        {"told", true, true, {}},
        {"told, no timer", true, false, {}},
        {"not told", false, true, {"timer"}},
        {"not told, no timer", false, false,
         {"no timer", "timeBeginPeriod 1", "timeEndPeriod 1"}},
    };
    for (const auto& c : cases) {
        g_timers = c.timer;
        {
            MidiWake wake;
            if (c.tells) SetEvent(static_cast<HANDLE>(wake.DriverInfo()));
            wake.Opened();
            EXPECT_TRUE(wake.Wait(true, 1)) << c.what;
            EXPECT_TRUE(wake.Wait(true, 1)) << c.what;
            EXPECT_EQ(wake.Sleeps(), c.tells) << c.what;
        }
        EXPECT_EQ(Taken(), c.calls) << c.what;
    }
}

// Told, the wait ends when the event is set from another thread, as WinMM's driver thread sets
// it, and at once once stopped, however long it was to last.
TEST_F(Power, AToldWaitEndsOnInputOrStop) {
    MidiWake wake;
    const HANDLE input = static_cast<HANDLE>(wake.DriverInfo());
    SetEvent(input);
    wake.Opened();
    std::thread driver([input] {
        Sleep(50);
        SetEvent(input);
    });
    EXPECT_TRUE(wake.Wait(true, -1));
    driver.join();
    std::thread stopper([&wake] {
        Sleep(50);
        wake.Stop();
    });
    EXPECT_FALSE(wake.Wait(true, -1));
    stopper.join();
    EXPECT_FALSE(wake.Wait(false, -1)) << "stopped stays stopped";
    wake.Rearm();
    EXPECT_TRUE(wake.Wait(false, 1));
    EXPECT_EQ(Taken(), Calls{});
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
