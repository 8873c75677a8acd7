// Nothing the keytar held stays down once Corvelle stops listening to it: when the program ends,
// however it is ended, and when its device fails or leaves. And a device that leaves, or is not
// there at the start, is taken up as soon as it is plugged in.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "e2e_support.h"

namespace e2e {
namespace {

using Events = std::vector<std::string>;

// Green with its strum, Orange (left Shift) with the strum again, and Star Power: what a player
// holds mid-song.
const std::vector<std::string> kHoldChord = {"short Keytar 90 4D 64", "short Keytar 90 54 64",
                                             "short Keytar 90 35 64"};
const Events kChordPressed = {"key press v", "button press 1", "key press Shift_L",
                              "button press 1", "button press 2"};
// Released once each, in button order: Green, Orange, StarPower, StrumDown.
const Events kChordReleased = {"key release v", "key release Shift_L", "button release 2",
                               "button release 1"};

struct EndCase {
    const char* name;
    int signal;  // 0: the window's close box
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class Ending : public testing::TestWithParam<EndCase> {
protected:
    void SetUp() override { ResetInput(); }
};

TEST_P(Ending, ReleasesWhatIsHeldShutsPortMidiDownAndExitsZero) {
    Corvelle program;
    ASSERT_TRUE(program.WaitUntilReady());
    struct stat before {};
    ASSERT_EQ(stat(program.SettingsPath().c_str(), &before), 0);
    const std::string settings = ReadFile(program.SettingsPath());
    ASSERT_EQ(Play(program, kHoldChord), kChordPressed);
    // Held and quiet for a while, as mid-song: nothing else is sent, nothing else happens.
    ASSERT_EQ(EventsWithin(500), Events{});

    const int signal = GetParam().signal;
    EXPECT_EQ(signal ? program.Stop(signal) : program.Close(), "exit 0");
    EXPECT_EQ(EventsWithin(1000), kChordReleased);

    EXPECT_EQ(program.Calls(), kKeytarSession);
    struct stat after {};
    ASSERT_EQ(stat(program.SettingsPath().c_str(), &after), 0);
    EXPECT_EQ(ReadFile(program.SettingsPath()), settings);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

INSTANTIATE_TEST_SUITE_P(Ways, Ending,
                         testing::Values(EndCase{"CloseBox", 0}, EndCase{"Sigterm", SIGTERM},
                                         EndCase{"Sigint", SIGINT}, EndCase{"Sighup", SIGHUP}),
                         [](const testing::TestParamInfo<EndCase>& info) {
                             return info.param.name;
                         });

class Devices : public testing::Test {
protected:
    void SetUp() override { ResetInput(); }
};

// Unplugged mid-chord: released at once, closed, and played again once it is back.
TEST_F(Devices, AnUnpluggedKeytarLetsGoAndPlaysAgainWhenPluggedBackIn) {
    Corvelle program;
    ASSERT_TRUE(program.WaitUntilReady());
    ASSERT_EQ(Play(program, kHoldChord), kChordPressed);

    program.Send("unplug Keytar");
    EXPECT_EQ(EventsWithin(3000), kChordReleased);
    EXPECT_TRUE(program.WaitForLog("unsubscribe Keytar"));
    // Looked for, not there: PortMidi restarted without it.
    EXPECT_TRUE(program.WaitForLog("open ", 2));

    program.Send("plug in:Keytar");
    ASSERT_TRUE(program.WaitForLog("subscribe Keytar", 2));
    EXPECT_EQ(Play(program, {"short Keytar 90 36 64", "short Keytar 90 36 00"}),
              (Events{"key press Escape", "key release Escape"}));
    EXPECT_EQ(program.Close(), "exit 0");
}

// A stream that fails while its device is still there (a driver hiccup): released, closed, and
// the same device opened again. Only the PortMidi fake can show it: over ALSA, PortMidi's input
// never reports an error (alsa_poll always answers pmNoError), but on Windows winmm's does.
TEST_F(Devices, AFailingStreamLetsGoAndIsOpenedAgain) {
    Launch launch;
    launch.fake = Fake::PortMidi;
    launch.devices = "out:Synth:ALSA;in:Keytar:ALSA";
    Corvelle program(launch);
    ASSERT_TRUE(program.WaitUntilReady());
    ASSERT_EQ(Play(program, {"short Keytar 90 3A 40"}), Events{"button press 1"});
    program.Send("fail Keytar");
    EXPECT_EQ(EventsWithin(1000), Events{"button release 1"});
    ASSERT_TRUE(program.WaitForLog("Pm_SetFilter 1", 2));
    EXPECT_EQ(Play(program, {"short Keytar 90 38 40"}), Events{"button press 3"});
    EXPECT_EQ(program.Close(), "exit 0");
    EXPECT_EQ(EventsWithin(500), Events{"button release 3"});
}

TEST_F(Devices, AKeytarPluggedInAfterTheStartIsOpenedAndPlays) {
    Launch launch;
    launch.devices = "out:Synth";
    Corvelle program(launch);
    ASSERT_TRUE(WaitForWindow("Corvelle", true));
    program.Send("plug in:Keytar");
    ASSERT_TRUE(program.WaitForLog("subscribe Keytar"));
    EXPECT_EQ(Play(program, {"short Keytar 90 53 40", "short Keytar 90 53 00"}),
              (Events{"key press z", "button press 1", "key release z", "button release 1"}));
    EXPECT_EQ(program.Close(), "exit 0");
}

// With the system's PortMidi and ALSA on a machine without a MIDI sequencer: looking for devices
// every few seconds does not repeat ALSA's complaint each time.
TEST_F(Devices, LookingWithoutASequencerSaysNothingNew) {
    Launch launch;
    launch.environment = {"LD_PRELOAD="};
    Corvelle program(launch);
    ASSERT_TRUE(WaitForWindow("Corvelle", true));
    EXPECT_EQ(EventsWithin(5000), Events{});  // two looks at least
    EXPECT_EQ(program.Close(), "exit 0");
    const std::string err = program.Stderr();
    size_t complaints = 0;
    for (size_t at = err.find("ALSA lib"); at != std::string::npos;
         at = err.find("ALSA lib", at + 1)) {
        ++complaints;
    }
    EXPECT_LE(complaints, 1u) << err;
}

}  // namespace
}  // namespace e2e
