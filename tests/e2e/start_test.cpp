// Starting as a user does: one Corvelle per session, and a start and close that leave nothing on
// stderr but the platform's notes about missing hardware.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "e2e_support.h"

namespace e2e {
namespace {

using Lines = std::vector<std::string>;

struct QuietCase {
    const char* name;
    std::vector<std::string> environment;
};

void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.name; }

class QuietStart : public testing::TestWithParam<QuietCase> {};

TEST_P(QuietStart, StartAndCloseWriteNothingOfTheirOwnOnStderr) {
    Launch launch;
    launch.environment = GetParam().environment;
    Corvelle program(launch);
    ASSERT_TRUE(WaitForWindow("Corvelle", true));
    EXPECT_EQ(program.Close(), "exit 0");
    EXPECT_EQ(OwnErrorLines(program.Stderr()), Lines{}) << program.Stderr();
    EXPECT_EQ(program.Stdout(), "");
}

INSTANTIATE_TEST_SUITE_P(
    MidiSystems, QuietStart,
    testing::Values(QuietCase{"FakeKeytar", {}},
                    // The system's PortMidi on a machine without a sound card: ALSA says so.
                    QuietCase{"SystemPortMidi", {"LD_PRELOAD="}}),
    [](const testing::TestParamInfo<QuietCase>& info) { return info.param.name; });

// --- One Corvelle per session
// ----------------------------------------------------------------------

const Lines kGreen = {"key press v", "button press 1", "key release v", "button release 1"};

Lines PlayGreen(Corvelle& program) {
    return Play(program, {"short Keytar 90 4D 64", "short Keytar 90 4D 00"});
}

struct FileState {
    std::string text;
    struct stat st {};
};

FileState StateOf(const std::string& path) {
    FileState state{ReadFile(path)};
    stat(path.c_str(), &state.st);
    return state;
}

void ExpectUnchanged(const FileState& before, const std::string& path) {
    const FileState after = StateOf(path);
    EXPECT_EQ(after.text, before.text);
    EXPECT_EQ(after.st.st_ino, before.st.st_ino);
    EXPECT_EQ(after.st.st_mtim.tv_sec, before.st.st_mtim.tv_sec);
    EXPECT_EQ(after.st.st_mtim.tv_nsec, before.st.st_mtim.tv_nsec);
}

TEST(OneCorvelle, ASecondStartSaysSoAndEndsWithoutMidiOrASave) {
    ResetInput();
    Corvelle first;
    ASSERT_TRUE(first.WaitUntilReady());
    const FileState settings = StateOf(first.SettingsPath());

    Launch again;
    again.home = first.Home();
    Corvelle second(again);
    // The box is the second program's one window, titled with the program's name; it is
    // dismissed the way a window manager's close box would.
    EXPECT_EQ(RunTool({XCLOSE_BIN, "-t", "10", "-p", std::to_string(second.Pid()), "Corvelle"}), 0);
    EXPECT_EQ(second.WaitForEnd(), "exit 0");
    EXPECT_EQ(second.Log(), Lines{});  // not even PortMidi's snd_seq_open
    EXPECT_EQ(OwnErrorLines(second.Stderr()), Lines{});
    ExpectUnchanged(settings, first.SettingsPath());

    // The first plays on and ends as ever; then the home is free for the next start.
    EXPECT_EQ(PlayGreen(first), kGreen);
    EXPECT_EQ(first.Close(), "exit 0");
    ExpectUnchanged(settings, first.SettingsPath());
    Corvelle third(again);
    ASSERT_TRUE(third.WaitUntilReady());
    EXPECT_EQ(PlayGreen(third), kGreen);
    EXPECT_EQ(third.Close(), "exit 0");
}

// Another spelling of the first one's home or display, made from its own.
struct SpellingCase {
    const char* name;
    std::string (*home)(const std::string& home);
    std::string (*display)(const std::string& display);
};

void PrintTo(const SpellingCase& c, std::ostream* os) { *os << c.name; }

class Spellings : public testing::TestWithParam<SpellingCase> {};

std::string AsWritten(const std::string& text) { return text; }

TEST_P(Spellings, ASecondStartUnderAnotherSpellingOfTheSessionSaysSoAndEnds) {
    Corvelle first;
    ASSERT_TRUE(first.WaitUntilReady());
    const char* display = std::getenv("DISPLAY");
    ASSERT_NE(display, nullptr);

    Launch again;
    again.home = GetParam().home(first.Home());
    again.environment = {"DISPLAY=" + GetParam().display(display)};
    Corvelle second(again);
    EXPECT_EQ(RunTool({XCLOSE_BIN, "-t", "10", "-p", std::to_string(second.Pid()), "Corvelle"}), 0);
    EXPECT_EQ(second.WaitForEnd(), "exit 0");
    EXPECT_EQ(second.Log(), Lines{});
    EXPECT_EQ(first.Close(), "exit 0");
}

INSTANTIATE_TEST_SUITE_P(
    OneCorvelle, Spellings,
    testing::Values(
        SpellingCase{"HomeWithATrailingSlash", [](const std::string& home) { return home + "/"; },
                     AsWritten},
        SpellingCase{"HomeThroughADot",
                     [](const std::string& home) {
                         const size_t slash = home.rfind('/');
                         return home.substr(0, slash) + "/." + home.substr(slash);
                     },
                     AsWritten},
        // With a screen number when the tests' display has none, and the other way round.
        SpellingCase{"DisplayWithOrWithoutItsScreen", AsWritten,
                     [](const std::string& display) {
                         const size_t dot = display.find('.', display.rfind(':'));
                         return dot == std::string::npos ? display + ".0" : display.substr(0, dot);
                     }}),
    [](const testing::TestParamInfo<SpellingCase>& info) { return info.param.name; });

TEST(OneCorvelle, CorvellesWithHomesOfTheirOwnRunSideBySide) {
    ResetInput();
    Corvelle first;
    Corvelle second;
    ASSERT_TRUE(first.WaitUntilReady());
    ASSERT_TRUE(second.WaitUntilReady());
    EXPECT_EQ(PlayGreen(second), kGreen);
    EXPECT_EQ(PlayGreen(first), kGreen);
    EXPECT_EQ(second.Close(), "exit 0");
    EXPECT_EQ(first.Close(), "exit 0");
}

}  // namespace
}  // namespace e2e
