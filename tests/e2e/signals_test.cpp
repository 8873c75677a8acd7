// SIGTERM, SIGINT and SIGHUP end Corvelle at any moment as its close box does: exit status 0, no
// process and no window left, and PortMidi, where it was started, shut down in order. These are
// the moments around the main loop: while the libraries start, while the start-up's error box
// shows, while a second start says it is already running, and while a box shows over the playing
// window. While it plays with no box: held_input_test.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>

#include "e2e_support.h"

namespace e2e {
namespace {

using Lines = std::vector<std::string>;

struct SignalCase {
    const char* name;
    int signal;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class Signal : public testing::TestWithParam<SignalCase> {};

TEST_P(Signal, WhileTheLibrariesStartEndsBeforeAnythingIsStarted) {
    Launch launch;
    launch.environment = {"LD_PRELOAD=" FAKE_ALSA_PRELOAD " " RAISE_AT_LOAD_PRELOAD,
                          "RAISE_AT_LOAD=" + std::to_string(GetParam().signal)};
    Corvelle program(launch);
    EXPECT_EQ(program.WaitForEnd(), "exit 0");
    EXPECT_EQ(program.Log(), Lines{});  // not even PortMidi's snd_seq_open
    EXPECT_EQ(OwnErrorLines(program.Stderr()), Lines{});
}

TEST_P(Signal, WhileTheStartUpErrorBoxShowsEndsTheBoxAndTheProgramInOrder) {
    Launch launch;
    launch.unwritableHome = true;  // the start-up save fails
    Corvelle program(launch);
    ASSERT_TRUE(WaitForWindow("Error", true, kWaitMs, program.Pid()));

    EXPECT_EQ(program.Stop(GetParam().signal), "exit 0");
    EXPECT_FALSE(WindowExists("Error", program.Pid()));
    EXPECT_FALSE(WindowExists("Corvelle", program.Pid()));
    EXPECT_EQ(program.Calls(), kKeytarSession);
    EXPECT_EQ(OwnErrorLines(program.Stderr()), Lines{});
}

TEST_P(Signal, WhileASecondStartSaysItIsAlreadyRunningEndsItAndLeavesTheFirstPlaying) {
    Corvelle first;
    ASSERT_TRUE(first.WaitUntilReady());
    Launch again;
    again.home = first.Home();
    Corvelle second(again);
    ASSERT_TRUE(WaitForWindow("Corvelle", true, kWaitMs, second.Pid()));

    EXPECT_EQ(second.Stop(GetParam().signal), "exit 0");
    EXPECT_EQ(second.Log(), Lines{});
    EXPECT_EQ(OwnErrorLines(second.Stderr()), Lines{});
    EXPECT_TRUE(first.Running());
    EXPECT_EQ(first.Close(), "exit 0");
}

// Where a player clicks in the window (500 x 310, placed by the toolkit), from its top left corner.
constexpr int kOutputTab[] = {112, 23};
constexpr int kAssignButton[] = {446, 64};

TEST_P(Signal, WhileABoxShowsOverThePlayingWindowEndsTheBoxAndTheProgramInOrder) {
    ResetInput();
    Corvelle program;
    ASSERT_TRUE(program.WaitUntilReady());
    // From now on no save can succeed: the home is gone.
    ASSERT_EQ(std::rename(program.Home().c_str(), (program.Home() + "-gone").c_str()), 0);
    // A binding assigned on the Output page is saved at once; its failure shows the box. The
    // clicks are repeated until it shows: the first may come before the window takes clicks.
    for (int attempt = 0; attempt < 10 && !WindowExists("Error", program.Pid()); ++attempt) {
        ASSERT_TRUE(ClickInWindow("Corvelle", program.Pid(), kOutputTab[0], kOutputTab[1]));
        ASSERT_TRUE(ClickInWindow("Corvelle", program.Pid(), kAssignButton[0], kAssignButton[1]));
        WaitForWindow("Error", true, 1000, program.Pid());
    }
    ASSERT_TRUE(WindowExists("Error", program.Pid()));

    EXPECT_EQ(program.Stop(GetParam().signal), "exit 0");
    EXPECT_EQ(program.Calls(), kKeytarSession);
    EXPECT_EQ(OwnErrorLines(program.Stderr()), Lines{});
}

INSTANTIATE_TEST_SUITE_P(Signals, Signal,
                         testing::Values(SignalCase{"Sigterm", SIGTERM},
                                         SignalCase{"Sigint", SIGINT},
                                         SignalCase{"Sighup", SIGHUP}),
                         [](const testing::TestParamInfo<SignalCase>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace e2e
