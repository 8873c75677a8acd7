// The program's life around its MIDI device: odd device lists, a device that breaks, and the
// close, which must shut PortMidi down in order and leave the settings file alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "e2e_support.h"

namespace e2e {
namespace {

using Events = std::vector<std::string>;

// The calls with every look for devices after the first taken out: a look that restarts PortMidi
// (its handle closed and opened again) and makes the calls of `look` after it, or one that only
// makes those calls again. How many looks there were, which depends on timing, goes to `looks`.
std::vector<std::string> WithoutLooks(const std::vector<std::string>& calls,
                                      const std::vector<std::string>& look, int* looks) {
    std::vector<std::string> kept;
    *looks = 0;
    const auto lookAt = [&](size_t i) {
        return i + look.size() <= calls.size() &&
               std::equal(look.begin(), look.end(), calls.begin() + i);
    };
    bool looked = false;  // the first look's calls are kept, the later ones counted
    for (size_t i = 0; i < calls.size();) {
        if (calls[i] == "close PortMidi" && i + 1 < calls.size() &&
            calls[i + 1] == "open PortMidi blocking" && lookAt(i + 2)) {
            ++*looks;
            i += 2 + look.size();
        } else if (!look.empty() && looked && lookAt(i)) {
            ++*looks;
            i += look.size();
        } else {
            looked = looked || (!look.empty() && lookAt(i));
            kept.push_back(calls[i++]);
        }
    }
    return kept;
}

// --- Devices -------------------------------------------------------------------------------------

struct DeviceCase {
    const char* name;
    std::string devices;
    bool unplugWhileOpen;  // the keytar works, then it is unplugged
    std::vector<std::string> calls;
    std::vector<std::string> look;  // the calls each look for devices makes after the restart
};

void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }

class Devices : public testing::TestWithParam<DeviceCase> {
protected:
    void SetUp() override { ResetInput(); }
};

TEST_P(Devices, TheProgramStaysUpIdleAndQuietAndClosesCleanly) {
    const DeviceCase& c = GetParam();
    Launch launch;
    launch.devices = c.devices;
    Corvelle program(launch);
    ASSERT_TRUE(WaitForWindow("Corvelle", true));

    if (c.unplugWhileOpen) {
        ASSERT_TRUE(program.WaitUntilReady());
        EXPECT_EQ(Play(program, {"short Keytar 90 36 64", "short Keytar 90 36 00"}),
                  (Events{"key press Escape", "key release Escape"}));
        program.Send("unplug Keytar");
        // ALSA tells PortMidi nothing: the program sees the keytar's port gone and closes it.
        ASSERT_TRUE(program.WaitForLog("unsubscribe Keytar"));
    }
    // Notes on every device there is: none can reach the program, whether its device is
    // missing, not open or gone.
    const size_t readsBefore = program.CountLog("readable");
    for (const char* dev : {"0", "1", "2"}) {
        program.Send(std::string("short ") + dev + " 90 36 64");
        program.Send(std::string("short ") + dev + " 90 4D 64");
    }

    // No busy loop: over two seconds, far less CPU than a spinning thread would use.
    const double cpuBefore = CpuSeconds(program.Pid());
    const auto wallBefore = std::chrono::steady_clock::now();
    EXPECT_EQ(EventsWithin(2000), Events{});
    const double cpu = CpuSeconds(program.Pid()) - cpuBefore;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    EXPECT_LT(cpu / wall, 0.10) << cpu << " s of CPU in " << wall << " s";

    EXPECT_TRUE(program.Running());
    EXPECT_EQ(program.CountLog("readable"), readsBefore);
    EXPECT_EQ(program.Close(), "exit 0");
    int looks = 0;
    EXPECT_EQ(WithoutLooks(program.Calls(), c.look, &looks), c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, Devices,
    testing::Values(
        DeviceCase{"OutputsOnly",
                   "out:Synth;out:Thru",
                   false,
                   {"plug Synth 20", "plug Thru 24", "open PortMidi blocking", "close PortMidi"},
                   {}},
        DeviceCase{"None", "", false, {"open PortMidi blocking", "close PortMidi"}, {}},
        // Only the first input is opened (its port taken by another program: the subscription
        // is refused), and tried again at every look; its failure is no reason to stop.
        DeviceCase{"FirstInputFailsToOpen",
                   "in-busy:Broken;in:Keytar",
                   false,
                   {"plug Broken 20", "plug Keytar 24", "open PortMidi blocking",
                    "refused Broken 20:0 PortMidi:0 -16", "close PortMidi"},
                   {"refused Broken 20:0 PortMidi:0 -16"}},
        // PortMidi's close of a stream whose device is gone: the kernel answers -EINVAL.
        DeviceCase{"UnpluggedWhileOpen",
                   kSynthAndKeytar,
                   true,
                   {"plug Synth 20", "plug Keytar 24", "open PortMidi blocking",
                    "subscribe Keytar 24:0 PortMidi:1", "unplug Keytar 24",
                    "unsubscribe Keytar 24:0 PortMidi:1 -22", "close PortMidi"},
                   {}}),
    [](const testing::TestParamInfo<DeviceCase>& info) { return info.param.name; });

// --- Closing the window --------------------------------------------------------------------------

struct CloseCase {
    const char* name;
    std::vector<std::string> before;  // sent right before the close, without waiting
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class Closing : public testing::TestWithParam<CloseCase> {
protected:
    void SetUp() override { ResetInput(); }
};

TEST_P(Closing, EndsWithExitZeroShutsPortMidiDownInOrderAndLeavesTheSettingsAlone) {
    Corvelle program;
    ASSERT_TRUE(program.WaitUntilReady());
    const std::string settings = ReadFile(program.SettingsPath());
    struct stat before {};
    ASSERT_EQ(stat(program.SettingsPath().c_str(), &before), 0);

    for (const std::string& command : GetParam().before) program.Send(command);
    EXPECT_EQ(program.Close(), "exit 0");

    EXPECT_EQ(program.Calls(), kKeytarSession);
    bool closed = false;
    for (const std::string& line : program.Log()) {
        if (line.rfind("unsubscribe Keytar", 0) == 0) closed = true;
        EXPECT_FALSE(closed && line.rfind("readable", 0) == 0) << "a read after the close";
    }

    struct stat after {};
    ASSERT_EQ(stat(program.SettingsPath().c_str(), &after), 0);
    EXPECT_EQ(ReadFile(program.SettingsPath()), settings);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

std::vector<std::string> MenuPresses(int count) {
    std::vector<std::string> commands;
    for (int i = 0; i < count; ++i) {
        commands.push_back("short Keytar 90 36 64");
        commands.push_back("short Keytar 90 36 00");
    }
    return commands;
}

INSTANTIATE_TEST_SUITE_P(Moments, Closing,
                         testing::Values(CloseCase{"WhenIdle", {}},
                                         CloseCase{"WhileNotesArrive", MenuPresses(200)}),
                         [](const testing::TestParamInfo<CloseCase>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace e2e
