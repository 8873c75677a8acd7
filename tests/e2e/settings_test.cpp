// Start-up as the user sees it: the settings file in HOME, the window, the arguments that mean
// nothing, and a home where nothing can be saved.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace e2e {
namespace {

using Events = std::vector<std::string>;
using Bindings = std::vector<std::pair<std::string, std::string>>;

const Bindings kDefaults = {
    {"35", "StarPower"}, {"36", "Menu"},   {"38", "StrumUp"}, {"3a", "StrumDown"}, {"4d", "Green"},
    {"4f", "Red"},       {"51", "Yellow"}, {"53", "Blue"},    {"54", "Orange"},
};

// Press and release of `note` on the keytar.
Events PlayNote(Corvelle& program, const std::string& note) {
    return Play(program, {"short 1 90 " + note + " 64", "short 1 90 " + note + " 00"});
}

const Events kGreen = {"key press v", "button press 1", "key release v", "button release 1"};
const Events kMenu = {"key press Escape", "key release Escape"};
const Events kNothing = {};

// --- First start, with and without arguments ---------------------------------------------------

struct StartCase {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class FirstStart : public testing::TestWithParam<StartCase> {
protected:
    void SetUp() override { ResetInput(); }
};

TEST_P(FirstStart, WritesTheDefaultsShowsTheWindowPlaysAndEndsWithExitZero) {
    Launch launch;
    launch.args = GetParam().args;
    Corvelle program(launch);
    ASSERT_TRUE(program.WaitUntilReady());

    EXPECT_EQ(Trimmed(ReadFile(program.SettingsPath())), SettingsDocument(kDefaults));
    EXPECT_FALSE(FileExists(program.BackupPath()));
    EXPECT_EQ(PlayNote(program, "36"), kMenu);
    EXPECT_EQ(PlayNote(program, "4D"), kGreen);

    EXPECT_EQ(program.Close(), "exit 0");
    // No usage text, version or complaint about the arguments.
    EXPECT_EQ(program.Stdout(), "");
}

INSTANTIATE_TEST_SUITE_P(Arguments, FirstStart,
                         testing::Values(StartCase{"None", {}},
                                         StartCase{"HelpAndAWord", {"--help", "foo"}},
                                         StartCase{"Version", {"--version", "-v"}},
                                         StartCase{"SettingsFileName", {"/nonexistent/Other.xml"}}),
                         [](const testing::TestParamInfo<StartCase>& info) {
                             return info.param.name;
                         });

// --- Settings files written by hand --------------------------------------------------------------

std::string Wrap(const std::string& buttons) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Corvelle>\n <Buttons>\n" + buttons +
           " </Buttons>\n</Corvelle>\n";
}

struct Probe {
    const char* note;
    Events events;
};

struct FileCase {
    const char* name;
    std::string file;
    bool backedUp;       // copied unchanged to Corvelle.xml.bak
    Bindings rewritten;  // what the program writes back at start-up
    std::vector<Probe> probes;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class HandWrittenSettings : public testing::TestWithParam<FileCase> {
protected:
    void SetUp() override { ResetInput(); }
};

TEST_P(HandWrittenSettings, LoadWhatIsUsableKeepTheOriginalAndWriteBackWhatLoaded) {
    const FileCase& c = GetParam();
    Launch launch;
    launch.withSettings = true;
    launch.settings = c.file;
    Corvelle program(launch);
    ASSERT_TRUE(program.WaitUntilReady());

    if (c.backedUp) {
        EXPECT_EQ(ReadFile(program.BackupPath()), c.file);
    } else {
        EXPECT_FALSE(FileExists(program.BackupPath()));
    }
    EXPECT_EQ(Trimmed(ReadFile(program.SettingsPath())), SettingsDocument(c.rewritten));
    for (const Probe& probe : c.probes) {
        SCOPED_TRACE(std::string("note ") + probe.note);
        EXPECT_EQ(PlayNote(program, probe.note), probe.events);
    }
    EXPECT_EQ(program.Close(), "exit 0");
}

INSTANTIATE_TEST_SUITE_P(
    Files, HandWrittenSettings,
    testing::Values(
        // Bindings of one's own replace the defaults rather than adding to them.
        FileCase{"OwnBindings",
                 Wrap("  <Button Byte=\"40\" Button=\"Green\"/>\n"
                      "  <Button Byte=\"41\" Button=\"Menu\"/>\n"),
                 false,
                 {{"40", "Green"}, {"41", "Menu"}},
                 {{"40", kGreen}, {"41", kMenu}, {"4D", kNothing}, {"36", kNothing}}},
        FileCase{"OneUnusableElement",
                 Wrap("  <Button Byte=\"40\" Button=\"Green\"/>\n"
                      "  <Button Byte=\"41\" Button=\"Purple\"/>\n"
                      "  <Button Byte=\"42\" Button=\"Menu\"/>\n"),
                 true,
                 {{"40", "Green"}, {"42", "Menu"}},
                 {{"40", kGreen}, {"41", kNothing}, {"42", kMenu}, {"4D", kNothing}}},
        FileCase{"NothingUsable",
                 Wrap("  <Button Byte=\"zz\" Button=\"Green\"/>\n"
                      "  <Button Byte=\"41\" Button=\"menu\"/>\n"),
                 true,
                 kDefaults,
                 {{"41", kNothing}, {"4D", kGreen}, {"36", kMenu}}},
        FileCase{"BrokenXml",
                 "<Corvelle><Buttons><Button Byte=\"40\" Button=\"Green\"></Buttons></Corvelle>\n",
                 true,
                 kDefaults,
                 {{"40", kNothing}, {"4D", kGreen}, {"36", kMenu}}},
        FileCase{"WrongRoot",
                 "<?xml version=\"1.0\"?>\n<Settings><Buttons><Button Byte=\"40\" "
                 "Button=\"Green\"/></Buttons></Settings>\n",
                 true,
                 kDefaults,
                 {{"40", kNothing}, {"4D", kGreen}, {"36", kMenu}}}),
    [](const testing::TestParamInfo<FileCase>& info) { return info.param.name; });

// --- A home where nothing can be saved -----------------------------------------------------------

TEST(UnwritableHome, SaysSoInAnErrorBoxAndPlaysOnceItIsDismissed) {
    ResetInput();
    Launch launch;
    launch.unwritableHome = true;
    Corvelle program(launch);

    // The start-up save fails; the box is titled with its caption.
    ASSERT_TRUE(WaitForWindow("Error", true));
    // Dismissed the way a window manager's close box would.
    ASSERT_EQ(RunTool({XCLOSE_BIN, "-t", "5", "Error"}), 0);
    ASSERT_TRUE(WaitForWindow("Error", false));
    ASSERT_TRUE(program.WaitUntilReady());

    EXPECT_EQ(PlayNote(program, "4D"), kGreen);
    EXPECT_EQ(PlayNote(program, "36"), kMenu);
    EXPECT_FALSE(WindowExists("Error"));  // playing saves nothing, so no second box
    EXPECT_FALSE(FileExists(program.Home()));
    EXPECT_EQ(program.Close(), "exit 0");
}

}  // namespace
}  // namespace e2e
