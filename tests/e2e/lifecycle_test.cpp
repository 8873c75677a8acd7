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

// The fake's calls without reads and readiness, which depend on timing.
std::vector<std::string> Calls(const std::vector<std::string>& log) {
    std::vector<std::string> calls;
    for (const std::string& line : log) {
        if (line.rfind("readable", 0) != 0 && line.rfind("Pm_Read", 0) != 0) {
            calls.push_back(line);
        }
    }
    return calls;
}

// The calls with every look for devices taken out: each restarts PortMidi and makes the calls of
// `look` after it. How many looks there were, which depends on timing, goes to `looks`.
std::vector<std::string> WithoutLooks(const std::vector<std::string>& calls,
                                      const std::vector<std::string>& look, int* looks) {
    std::vector<std::string> kept;
    *looks = 0;
    for (size_t i = 0; i < calls.size();) {
        if (calls[i] == "Pm_Terminate" && i + 1 < calls.size() && calls[i + 1] == "Pm_Initialize" &&
            std::equal(look.begin(), look.end(), calls.begin() + i + 2,
                       calls.begin() + std::min(calls.size(), i + 2 + look.size()))) {
            ++*looks;
            i += 2 + look.size();
        } else {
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
        ASSERT_TRUE(program.WaitForLog("Pm_SetFilter"));
        EXPECT_EQ(Play(program, {"short 1 90 36 64", "short 1 90 36 00"}),
                  (Events{"key press Escape", "key release Escape"}));
        program.Send("unplug Keytar");
        ASSERT_TRUE(program.WaitForLog("Pm_Close 1"));
    }
    // Notes on every device there is: none can reach the program, whether its device is
    // missing, not open or gone.
    const size_t readsBefore = program.CountLog("Pm_Read");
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
    EXPECT_EQ(program.CountLog("Pm_Read"), readsBefore);
    EXPECT_EQ(program.Close(), "exit 0");
    int looks = 0;
    EXPECT_EQ(WithoutLooks(Calls(program.Log()), c.look, &looks), c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, Devices,
    testing::Values(
        DeviceCase{"OutputsOnly",
                   "out:Synth:ALSA;out:Thru:ALSA",
                   false,
                   {"Pt_Start 1", "Pm_Initialize", "Pt_Stop", "Pm_Terminate"},
                   {}},
        DeviceCase{
            "None", "", false, {"Pt_Start 1", "Pm_Initialize", "Pt_Stop", "Pm_Terminate"}, {}},
        // Only the first input is opened, and tried again at every look; its failure is no
        // reason to stop.
        DeviceCase{"FirstInputFailsToOpen",
                   "in-fail:Broken:ALSA;in:Keytar:ALSA",
                   false,
                   {"Pt_Start 1", "Pm_Initialize", "Pm_OpenInput 0 50", "Pt_Stop", "Pm_Terminate"},
                   {"Pm_OpenInput 0 50"}},
        DeviceCase{"UnpluggedWhileOpen",
                   kSynthAndKeytar,
                   true,
                   {"Pt_Start 1", "Pm_Initialize", "Pm_OpenInput 1 50", "Pm_SetFilter 1 0x4100",
                    "Pm_Close 1", "Pt_Stop", "Pm_Terminate"},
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

    const std::vector<std::string> log = program.Log();
    const std::vector<std::string> calls = Calls(log);
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
              (std::vector<std::string>{"Pm_Close 1", "Pt_Stop", "Pm_Terminate"}));
    bool closed = false;
    for (const std::string& line : log) {
        if (line == "Pm_Close 1") closed = true;
        EXPECT_FALSE(closed && line.rfind("Pm_Read", 0) == 0) << "a read after the close";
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
        commands.push_back("short 1 90 36 64");
        commands.push_back("short 1 90 36 00");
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
