// The two threads a note passes through, the GUI thread (the process's first) and the thread that
// polls, run at nice -10: set by the program itself where it may, through RealtimeKit on the
// system bus where it may not, and left as they are, without a word, where neither works.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include "e2e_support.h"

namespace e2e {
namespace {

using Lines = std::vector<std::string>;

constexpr int kRaisedNice = -10;

// The nice value of a thread as /proc shows it (field 19 of its stat); 99 if it cannot be read.
int NiceOf(pid_t pid, const std::string& tid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/task/" + tid + "/stat");
    const size_t end = stat.rfind(')');
    if (end == std::string::npos) return 99;
    std::istringstream fields(stat.substr(end + 2));  // from field 3, the state
    std::string field;
    for (int i = 3; i < 19 && fields >> field;) ++i;
    int nice = 99;
    fields >> nice;
    return nice;
}

// The thread that polls, as the fake saw it at its first hundred polls.
std::string PollingThread(Corvelle& program) {
    for (int waited = 0; waited < kWaitMs && program.Running(); waited += 10) {
        const Lines polls = program.PollLog();
        if (!polls.empty()) return polls.front().substr(0, polls.front().find(' '));
        usleep(10000);
    }
    return "";
}

struct PriorityCase {
    const char* name;
    bool mayNotRaisePriority;
    bool withBus;
    bool raised;  // both threads at nice -10 in the end
    bool asked;   // RealtimeKit asked for both
};

void PrintTo(const PriorityCase& c, std::ostream* os) { *os << c.name; }

class Priority : public testing::TestWithParam<PriorityCase> {
protected:
    void SetUp() override { ResetInput(); }
};

TEST_P(Priority, BothThreadsRunAtNiceMinusTenWhereTheSystemAllowsAndPlayAnyway) {
    const PriorityCase& c = GetParam();
    const int normal = getpriority(PRIO_PROCESS, 0);
    std::unique_ptr<PrivateSystemBus> bus;
    if (c.withBus) bus = std::make_unique<PrivateSystemBus>();
    Launch launch;
    launch.mayNotRaisePriority = c.mayNotRaisePriority;
    launch.environment = {"DBUS_SYSTEM_BUS_ADDRESS=" +
                          (bus ? bus->Address() : std::string("unix:path=/nonexistent/bus"))};
    Corvelle program(launch);
    ASSERT_TRUE(program.WaitUntilReady());

    const std::string gui = std::to_string(program.Pid());
    const std::string polling = PollingThread(program);
    ASSERT_NE(polling, "");
    EXPECT_NE(polling, gui);
    EXPECT_EQ(Play(program, {"short 1 90 4D 64", "short 1 90 4D 00"}),
              (Lines{"key press v", "button press 1", "key release v", "button release 1"}));

    const int expected = c.raised ? kRaisedNice : normal;
    EXPECT_EQ(NiceOf(program.Pid(), gui), expected) << "the GUI thread";
    EXPECT_EQ(NiceOf(program.Pid(), polling), expected) << "the polling thread";
    if (bus) {
        Lines calls;
        if (c.asked) {
            const std::string call = "MakeThreadHighPriority " + gui + " ";
            for (const std::string& tid : {gui, polling}) {
                calls.push_back(call + tid + " " + std::to_string(kRaisedNice) + " ok");
            }
            std::sort(calls.begin(), calls.end());
        }
        EXPECT_EQ(bus->Calls(), calls);
    }

    EXPECT_EQ(program.Close(), "exit 0");
    EXPECT_EQ(OwnErrorLines(program.Stderr()), Lines{}) << program.Stderr();
}

INSTANTIATE_TEST_SUITE_P(
    Systems, Priority,
    testing::Values(
        // Root may raise its threads itself: RealtimeKit is not asked.
        PriorityCase{"Directly", false, true, true, false},
        // A user's program may not: RealtimeKit does it, for the threads it is asked for.
        PriorityCase{"ThroughRealtimeKit", true, true, true, true},
        // Neither: no system bus at all.
        PriorityCase{"NeitherWay", true, false, false, false}),
    [](const testing::TestParamInfo<PriorityCase>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
