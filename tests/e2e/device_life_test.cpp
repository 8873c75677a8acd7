// What the keytar can do to the program through the real PortMidi over ALSA: fill PortMidi's queue
// (many bends at once, a long SysEx, a burst), overflow the sequencer's own buffer, leave while a
// fret is held and come back under a new client number, or be taken by another program. Through
// all of it a fret played afterwards must be played, nothing may stay held, and PortMidi's one
// sequencer handle, which is not safe for two threads, must be read by one thread only.
#include <gtest/gtest.h>
#include <dirent.h>

#include <algorithm>
#include <sstream>

#include "e2e_support.h"

namespace e2e {
namespace {

using Events = std::vector<std::string>;

// Green: its key and the strum with it.
constexpr char kFret[] = "short Keytar 90 4D 64";
const Events kFretPressed = {"key press v", "button press 1"};
const Events kFretReleased = {"key release v", "button release 1"};

// The fret's press among what the X server reports (bends before it move the mouse).
bool FretPlayed(const Events& events) {
    const auto v = std::find(events.begin(), events.end(), "key press v");
    return v != events.end() && std::find(v, events.end(), "button press 1") != events.end();
}

std::string SysexOf(int length) {
    std::string command = "sysex Keytar F0";
    for (int i = 1; i < length - 1; ++i) command += " 11";
    return command + " F7";
}

int ThreadsOf(pid_t pid) {
    int count = 0;
    DIR* tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (!tasks) return -1;
    while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
    return count;
}

class DeviceLife : public testing::Test {
protected:
    void SetUp() override { ResetInput(); }
};

// --- A fret after a flood --------------------------------------------------------------------------

struct FloodCase {
    const char* name;
    std::string flood;
    // Lines of the fake's log that say the flood has reached PortMidi, awaited before the fret:
    // a fret sent with the flood would be lost with it, inside PortMidi or in the sequencer.
    std::string reached;
    size_t count;
};

void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

class Flood : public DeviceLife, public testing::WithParamInterface<FloodCase> {};

TEST_P(Flood, AFretAfterItIsPlayed) {
    Corvelle program;
    ASSERT_TRUE(program.WaitUntilReady());
    program.Send(GetParam().flood);
    ASSERT_TRUE(program.WaitForLog(GetParam().reached, GetParam().count));
    program.Send(kFret);
    const Events events = EventsUpTo("button press 1", 3000);
    EXPECT_TRUE(FretPlayed(events)) << testing::PrintToString(events);
    EXPECT_EQ(program.Close(), "exit 0");
}

INSTANTIATE_TEST_SUITE_P(
    Floods, Flood,
    testing::Values(
        // More bends than PortMidi's queue holds (50), arriving while nothing is read.
        FloodCase{"FiftyOneBends", "burst Keytar 51", "readable Keytar E0", 51},
        // 64 queue entries at four bytes each, in one SysEx event of the sequencer.
        FloodCase{"SysEx256", SysexOf(256), "readable Keytar F0", 1},
        // More than the sequencer's FIFO holds (200) as well: its next read says -ENOSPC and
        // loses what waited.
        FloodCase{"Burst2000", "burst Keytar 2000", "enospc ", 1},
        // The sequencer's FIFO overflowed.
        FloodCase{"Enospc", "enospc Keytar", "enospc ", 1}),
    [](const testing::TestParamInfo<FloodCase>& info) { return info.param.name; });

// What the sequencer could not keep is gone, Note Offs perhaps among it: a fret held through such
// a loss is let go, though PortMidi itself never tells of it.
TEST_F(DeviceLife, ALossInTheSequencerLetsGoOfAHeldFret) {
    for (const char* flood : {"enospc Keytar", "burst Keytar 2000"}) {
        SCOPED_TRACE(flood);
        Corvelle program;
        ASSERT_TRUE(program.WaitUntilReady());
        ASSERT_EQ(Play(program, {kFret}), kFretPressed);
        program.Send(flood);
        const Events events = EventsUpTo("button release 1", 2000);
        EXPECT_TRUE(!events.empty() && events.back() == "button release 1" &&
                    std::count(events.begin(), events.end(), "key release v") == 1)
            << testing::PrintToString(events);
        EXPECT_EQ(program.Close(), "exit 0");
    }
}

// --- Unplugged and back ----------------------------------------------------------------------------

// ALSA tells PortMidi nothing when a device leaves: its events just stop. The program must see
// the port gone and let go of what the keytar held.
TEST_F(DeviceLife, AnUnpluggedKeytarLetsGoOfAHeldFret) {
    Corvelle program;
    ASSERT_TRUE(program.WaitUntilReady());
    ASSERT_EQ(Play(program, {kFret}), kFretPressed);
    program.Send("unplug Keytar");
    EXPECT_EQ(EventsWithin(2000), kFretReleased);
    EXPECT_EQ(program.Close(), "exit 0");
}

// Plugged back, the keytar comes back under its old client number (its card takes the lowest
// free slot again), after a while or at once (a loose cable): what it held is let go, and it
// plays again without a touch of the window.
TEST_F(DeviceLife, AKeytarPluggedBackPlaysAgain) {
    for (const bool quick : {false, true}) {
        SCOPED_TRACE(quick ? "back at once" : "back after half a second");
        ResetInput();
        Corvelle program;
        ASSERT_TRUE(program.WaitUntilReady());
        ASSERT_EQ(Play(program, {kFret}), kFretPressed);
        program.Send("unplug Keytar");
        if (!quick) {
            EXPECT_EQ(EventsWithin(500), kFretReleased);
        }
        program.Send("plug in:Keytar");
        if (quick) {
            EXPECT_EQ(EventsWithin(1000), kFretReleased);
        }
        ASSERT_TRUE(program.WaitForLog("subscribe Keytar 24:0", 2, 3000)) << program.Report();
        EXPECT_EQ(Play(program, {kFret, "short Keytar 90 4D 00"}),
                  (Events{"key press v", "button press 1", "key release v", "button release 1"}))
            << program.Report();
        EXPECT_EQ(program.Close(), "exit 0");
    }
}

// --- Threads ------------------------------------------------------------------------------------

// PortMidi's handle is read by one thread at a time, and by one thread only while a stream is
// open: Pm_Poll and Pm_Read both read it.
TEST_F(DeviceLife, OneThreadReadsPortMidisHandle) {
    Corvelle program;
    ASSERT_TRUE(program.WaitUntilReady());
    EXPECT_EQ(Play(program, {kFret, "short Keytar 90 4D 00"}),
              (Events{"key press v", "button press 1", "key release v", "button release 1"}));
    program.Send("notes Keytar 40 35 64 00");
    program.Send("paced Keytar 200 2000 36 64 00");
    EventsWithin(1000);
    EXPECT_EQ(program.Close(), "exit 0");
    EXPECT_EQ(program.Violations(), 0u);
}

// An input another program holds: PortMidi's open fails. The program runs on with its window,
// and nothing is left of the failed open: no thread reads, none was started or raised for it.
TEST_F(DeviceLife, ADeviceThatFailsToOpenGetsNoThread) {
    PrivateSystemBus bus;
    struct Run {
        int threads = -1;
        Events raised;  // the threads RealtimeKit was asked to raise, other than the first
        size_t readable = 0;
        std::vector<std::string> polls;
    };
    auto run = [&](const std::string& devices) {
        Run result;
        Launch launch;
        launch.devices = devices;
        launch.mayNotRaisePriority = true;
        launch.environment = {"DBUS_SYSTEM_BUS_ADDRESS=" + bus.Address()};
        Corvelle program(launch);
        EXPECT_TRUE(WaitForWindow("Corvelle", true, kWaitMs, program.Pid()));
        if (!devices.empty()) {
            EXPECT_TRUE(program.WaitForLog("refused Other"));
        }
        program.Send("short Other 90 4D 64");
        EventsWithin(1500);
        EXPECT_TRUE(program.Running());
        result.threads = ThreadsOf(program.Pid());
        const std::string pid = std::to_string(program.Pid());
        for (const std::string& call : bus.Calls()) {
            std::istringstream fields(call);
            std::string verb, callPid, tid;
            fields >> verb >> callPid >> tid;
            if (callPid == pid && tid != pid) result.raised.push_back(call);
        }
        result.readable = program.CountLog("readable");
        result.polls = program.PollLog();
        EXPECT_EQ(program.Close(), "exit 0");
        return result;
    };
    const Run none = run("");
    const Run busy = run("in-busy:Other");
    EXPECT_EQ(busy.threads, none.threads);
    EXPECT_EQ(busy.raised, Events{});
    EXPECT_EQ(busy.readable, 0u);
    EXPECT_EQ(busy.polls, std::vector<std::string>{});
}

}  // namespace
}  // namespace e2e
