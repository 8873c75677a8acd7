// The thread a note passes through on Windows: the reading thread runs time-critical and sleeps
// until our PortMidi's input callback sets its event, the window's thread runs at normal priority,
// and the program asks for no timer resolution. The fake winmm.dll calls PortMidi's callback from
// a thread of its own, as WinMM's driver thread does, and reports what the thread that calls
// Pm_Poll or Pm_Read sees of itself (FAKE_WINMM_POLL_LOG) and each pass of reads that found
// nothing ("Pm_Read nothing"). Whether the process opted out of power throttling cannot be seen
// under Wine, which neither throttles nor keeps the setting: power_test.cpp records those calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>

#include "program_support.h"

namespace win {
namespace {

struct PollLine {
    std::string tid;
    int priority = 0;
    int polls = 0;
    long long spanUs = 0;
};

std::vector<PollLine> PollLines(const Corvelle& program) {
    std::vector<PollLine> lines;
    for (const std::string& text : program.PollLog()) {
        std::istringstream in(text);
        PollLine line;
        if (in >> line.tid >> line.priority >> line.polls >> line.spanUs) lines.push_back(line);
    }
    return lines;
}

TEST(WindowsPriority, ATimeCriticalThreadSleepsUntilInputComesBesideANormalWindow) {
    Corvelle program;
    ASSERT_TRUE(program.WaitUntilReady());
    std::vector<PollLine> lines;
    for (DWORD waited = 0; waited < kWaitMs && lines.empty(); waited += 50) {
        Sleep(50);
        lines = PollLines(program);
    }
    ASSERT_FALSE(lines.empty()) << "nothing reads";
    const std::string reader = lines.front().tid;
    EXPECT_EQ(lines.front().priority, THREAD_PRIORITY_TIME_CRITICAL);
    // The window's thread only shows what was played.
    EXPECT_EQ(GetThreadPriority(program.MainThread()), THREAD_PRIORITY_NORMAL);

    // Idle, the reader does not wake: no pass that finds nothing, no more reads.
    Sleep(1000);
    EXPECT_EQ(program.CountLog("Pm_Read nothing"), 0u);
    EXPECT_EQ(PollLines(program).size(), 1u) << "reads while nothing is sent";

    // Then every message of a paced stream, a burst and a SysEx is read, on that thread alone.
    program.Send("paced 0 150 2000 4D");
    program.Send("notes 0 300");
    program.Send("sysex 0 F0 7E 7F 09 01 F7");
    program.Send("short 0 90 4E 64");
    const auto read = [&] {
        int total = 0;
        for (const std::string& line : program.Log()) {
            int count = 0;
            if (std::sscanf(line.c_str(), "Pm_Read %d", &count) == 1) total += count;
        }
        return total;
    };
    // The SysEx is filtered out but for its F0, which PortMidi's filter lets through.
    for (DWORD waited = 0; waited < kWaitMs && read() < 150 + 300 + 1; waited += 50) Sleep(50);
    EXPECT_GE(read(), 150 + 300 + 1) << "messages not read";
    std::set<std::string> threads;
    for (const PollLine& line : PollLines(program)) threads.insert(line.tid);
    EXPECT_EQ(threads, std::set<std::string>{reader}) << "one thread reads";

    // And sleeps again.
    const size_t nothing = program.CountLog("Pm_Read nothing");
    const size_t polls = PollLines(program).size();
    Sleep(1000);
    EXPECT_EQ(program.CountLog("Pm_Read nothing"), nothing) << "woke with nothing sent";
    EXPECT_EQ(PollLines(program).size(), polls);

    // No timer resolution asked for, at any time.
    EXPECT_EQ(program.CountLog("timeBeginPeriod"), 0u);
    EXPECT_EQ(program.Close(), "exit 0");
    EXPECT_EQ(program.CountLog("timeBeginPeriod"), 0u);
}

}  // namespace
}  // namespace win
