// The threads a note passes through on Windows: the thread that polls runs time-critical and
// waits about a millisecond between polls, the window's thread at normal priority. The fake
// winmm.dll reports what the thread that calls Pm_Poll or Pm_Read sees of itself
// (FAKE_WINMM_POLL_LOG). Whether the process opted out of power throttling cannot be seen under
// Wine, which neither throttles nor keeps the setting: power_test.cpp records those calls instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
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

TEST(WindowsPriority, PollsFromATimeCriticalThreadAboutEveryMillisecondBesideAnAboveNormalWindow) {
    Corvelle program;
    ASSERT_TRUE(program.WaitUntilReady());
    // Ten lines of 100 polls each.
    std::vector<PollLine> lines;
    for (DWORD waited = 0; waited < kWaitMs && lines.size() < 10; waited += 50) {
        Sleep(50);
        lines = PollLines(program);
    }
    ASSERT_GE(lines.size(), 10u);

    std::set<std::string> threads;
    std::vector<double> intervalsUs;
    for (const PollLine& line : lines) {
        threads.insert(line.tid);
        EXPECT_EQ(line.priority, THREAD_PRIORITY_TIME_CRITICAL) << "thread " << line.tid;
        intervalsUs.push_back(static_cast<double>(line.spanUs) / (line.polls - 1));
    }
    EXPECT_EQ(threads.size(), 1u) << "one thread polls";
    // The window's thread only shows what was played.
    EXPECT_EQ(GetThreadPriority(program.MainThread()), THREAD_PRIORITY_NORMAL);

    // Printed, not judged closely: the machine's load decides the exact figure. A throttled
    // timer would wait a whole tick of 15.6 ms between polls.
    std::sort(intervalsUs.begin(), intervalsUs.end());
    const double median = intervalsUs[intervalsUs.size() / 2];
    std::cout << "interval between polls, per 100 polls: median " << median << " us, "
              << intervalsUs.front() << "-" << intervalsUs.back() << " us\n";
    EXPECT_LT(median, 8000.0) << "polls a tick apart";

    EXPECT_EQ(program.Close(), "exit 0");
}

}  // namespace
}  // namespace win
