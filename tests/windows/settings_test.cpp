// The settings file of the shipped exe in the Windows user's profile folder: bindings edited on
// the Output page, saved and in force after a restart; a damaged file kept as Corvelle.xml.bak;
// a profile folder whose name is not ASCII.
#include <gtest/gtest.h>

#include "program_support.h"

namespace win {
namespace {

using Events = std::vector<std::string>;

constexpr int kGreen = 0;
constexpr int kRed = 1;
constexpr int kMenu = 8;

const Events kEscapeKey = {"key press 1B 01", "key release 1B 01"};
const Events kGreenFret = {"key press 56 2F", "button press left", "key release 56 2F",
                           "button release left"};
const Events kRedFret = {"key press 43 2E", "button press left", "key release 43 2E",
                         "button release left"};

Events PlayNote(Corvelle& program, Witness& witness, const std::string& note) {
    return Play(program, witness, {"short 0 90 " + note + " 64", "short 0 90 " + note + " 00"});
}

bool IsButtonChoice(HWND control) { return GetDlgCtrlID(control) != kMidiInputChoice; }

// Plays `note` on the keytar, picks `button` on the Output page and clicks Assign, as a player
// binds a note.
void Assign(Corvelle& program, const std::string& note, int button) {
    const size_t reads = program.CountLog("Pm_Read");
    program.Send("short 0 90 " + note + " 64");
    ASSERT_TRUE(program.WaitForLog("Pm_Read", reads + 1));
    HWND choice = program.ControlOfClass(L"ComboBox", IsButtonChoice);
    ASSERT_NE(choice, nullptr);
    SendMessageW(choice, CB_SETCURSEL, button, 0);
    HWND assign = program.Control(kAssignButton);
    ASSERT_NE(assign, nullptr);
    Click(assign);
    program.Send("short 0 90 " + note + " 00");
}

bool WaitForSettings(const Bindings& bindings) {
    const ULONGLONG deadline = GetTickCount64() + kWaitMs;
    while (Trimmed(ReadFileText(SettingsPath())) != SettingsDocument(bindings)) {
        if (GetTickCount64() >= deadline) return false;
        Sleep(10);
    }
    return true;
}

TEST(WindowsSettings, AssignedNotesAreSavedAndPlayAfterARestartAndResetBringsTheDefaultsBack) {
    RemoveSettings();
    const Bindings edited = {{"35", "StarPower"}, {"36", "Menu"},   {"38", "StrumUp"},
                             {"3a", "StrumDown"}, {"40", "Menu"},   {"4d", "Red"},
                             {"4f", "Red"},       {"51", "Yellow"}, {"53", "Blue"},
                             {"54", "Orange"}};
    {
        Corvelle program;
        ASSERT_TRUE(program.WaitUntilReady());
        ASSERT_TRUE(SelectPage(program, 1));
        Assign(program, "40", kMenu);
        Assign(program, "4D", kRed);
        EXPECT_TRUE(WaitForSettings(edited)) << ReadFileText(SettingsPath());
        EXPECT_EQ(program.Close(), "exit 0");
    }
    {
        Corvelle program;
        ASSERT_TRUE(program.WaitUntilReady());
        Witness witness;
        ASSERT_TRUE(witness.Ready());
        EXPECT_EQ(PlayNote(program, witness, "40"), kEscapeKey);
        EXPECT_EQ(PlayNote(program, witness, "4D"), kRedFret);
        EXPECT_EQ(Trimmed(ReadFileText(SettingsPath())), SettingsDocument(edited));

        // Reset to Default gives note 4D back to Green; the note of its own stays.
        HWND reset = program.Control(kResetButton);
        ASSERT_NE(reset, nullptr);
        Click(reset);
        Bindings afterReset = kDefaultBindings;
        afterReset.insert(afterReset.begin() + 4, {"40", "Menu"});
        EXPECT_TRUE(WaitForSettings(afterReset)) << ReadFileText(SettingsPath());
        EXPECT_EQ(PlayNote(program, witness, "4D"), kGreenFret);
        EXPECT_EQ(PlayNote(program, witness, "40"), kEscapeKey);
        EXPECT_EQ(program.Close(), "exit 0");
    }
    EXPECT_FALSE(FileExists(BackupPath()));
}

TEST(WindowsSettings, ADamagedFileIsKeptAsBakAndTheDefaultsTakeOver) {
    RemoveSettings();
    const std::string damaged = "<Corvelle><Buttons><Button Byte=\"40\" Button=\"Green\">";
    WriteFileText(SettingsPath(), damaged);
    Corvelle program;
    ASSERT_TRUE(program.WaitUntilReady());
    EXPECT_TRUE(WaitForSettings(kDefaultBindings)) << ReadFileText(SettingsPath());
    EXPECT_EQ(ReadFileText(BackupPath()), damaged);
    EXPECT_EQ(program.Close(), "exit 0");
}

// Run in a Wine prefix of its own whose user has a name beyond any ANSI code page.
TEST(NonAsciiProfile, TheSettingsFileIsReadAndWrittenThere) {
    const std::wstring profile = ProfileDir();
    ASSERT_NE(profile.find_first_of(L"\u0396\u674E"), std::wstring::npos)
        << Narrow(profile) << ": the prefix's user is not the one this test needs";
    RemoveSettings();
    const Bindings own = {{"40", "Green"}, {"41", "Menu"}};
    WriteFileText(SettingsPath(), SettingsDocument(own));

    Corvelle program;
    ASSERT_TRUE(program.WaitUntilReady());
    ASSERT_TRUE(SelectPage(program, 1));
    Assign(program, "42", kGreen);
    // Read at start-up (the defaults would have replaced them otherwise), then written back.
    EXPECT_TRUE(WaitForSettings({{"40", "Green"}, {"41", "Menu"}, {"42", "Green"}}))
        << ReadFileText(SettingsPath());
    EXPECT_FALSE(FileExists(BackupPath()));
    EXPECT_EQ(program.Close(), "exit 0");
}

}  // namespace
}  // namespace win
