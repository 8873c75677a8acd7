// The thread a note passes through, the one that reads the keytar and sends its input, runs at
// nice -10: set by the program itself where it may, through RealtimeKit on the system bus where it
// may not, and left as it is, without a word, where neither works. The window's thread, which only
// shows what was played, is left as it is.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <memory>

#include "e2e_support.h"

namespace e2e {
namespace {

using Lines = std::vector<std::string>;

constexpr int kRaisedNice = -10;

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
    bool raised;  // the reading thread at nice -10 in the end
    bool asked;   // RealtimeKit asked for it
};

void PrintTo(const PriorityCase& c, std::ostream* os) { *os << c.name; }

class Priority : public testing::TestWithParam<PriorityCase> {
protected:
    void SetUp() override { ResetInput(); }
};

TEST_P(Priority, TheReadingThreadRunsAtNiceMinusTenWhereTheSystemAllowsAndPlaysAnyway) {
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
    EXPECT_EQ(Play(program, {"short Keytar 90 4D 64", "short Keytar 90 4D 00"}),
              (Lines{"key press v", "button press 1", "key release v", "button release 1"}));

    EXPECT_EQ(NiceOf(program.Pid(), gui), normal) << "the GUI thread";
    EXPECT_EQ(NiceOf(program.Pid(), polling), c.raised ? kRaisedNice : normal)
        << "the reading thread";
    if (bus) {
        Lines calls;
        if (c.asked) {
            calls.push_back("MakeThreadHighPriority " + gui + " " + polling + " " +
                            std::to_string(kRaisedNice) + " ok");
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
