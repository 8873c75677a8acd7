// The settings file of the shipped exe in the Windows user's profile folder: bindings edited on
// the Output page, saved and in force after a restart; a damaged file kept as Corvelle.xml.bak;
// a profile folder whose name is not ASCII; saves that replace the file whole, and what saves
// killed half-way left.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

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

// The file's identity as the file system knows it: volume and file index.
std::pair<DWORD, ULONGLONG> IdentityOf(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) return {0, 0};
    return {info.dwVolumeSerialNumber,
            (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::pair<DWORD, ULONGLONG> IdentityOf(const std::wstring& path) {
    const HANDLE file =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {0, 0};
    const auto identity = IdentityOf(file);
    CloseHandle(file);
    return identity;
}

// While the program saves change after change, a reader that keeps opening and reading the file
// (sharing it every way, as a careful reader does) always finds one document whole, never an
// empty or cut file; and each save puts a new file in place instead of writing over the old one.
TEST(WindowsSettings, EverySaveReplacesTheFileWholeWhileAReaderKeepsReadingIt) {
    RemoveSettings();
    constexpr int kSaves = 200;
    // Assign before any note binds note 0, here to Green and Red in turn.
    const std::string green = SettingsDocument({{"0", "Green"}, {"35", "StarPower"}});
    const std::string red = SettingsDocument({{"0", "Red"}, {"35", "StarPower"}});
    const std::string first = SettingsDocument({{"35", "StarPower"}});
    const auto whole = [&](const std::string& text) {
        const std::string trimmed = Trimmed(text);
        return trimmed == first || trimmed == green || trimmed == red;
    };
    WriteFileText(SettingsPath(), first);

    Corvelle program;
    ASSERT_TRUE(program.WaitUntilReady());
    ASSERT_TRUE(SelectPage(program, 1));
    HWND choice = program.ControlOfClass(L"ComboBox", IsButtonChoice);
    HWND assign = program.Control(kAssignButton);
    ASSERT_NE(choice, nullptr);
    ASSERT_NE(assign, nullptr);

    std::atomic<bool> stop{false};
    size_t reads = 0, empty = 0, cut = 0, missing = 0;
    std::string cutText;
    std::thread reader([&] {
        while (!stop) {
            const HANDLE file = CreateFileW(
                SettingsPath().c_str(), GENERIC_READ,
                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                nullptr);
            if (file == INVALID_HANDLE_VALUE) {
                ++missing;
                continue;
            }
            std::string text;
            char buffer[4096];
            DWORD got = 0;
            while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
                text.append(buffer, got);
            }
            CloseHandle(file);
            ++reads;
            if (text.empty()) {
                ++empty;
            } else if (!whole(text)) {
                ++cut;
                cutText = text;
            }
        }
    });

    size_t sameFile = 0;
    auto before = IdentityOf(SettingsPath());
    for (int save = 0; save < kSaves; ++save) {
        SendMessageW(choice, CB_SETCURSEL, save % 2 ? kRed : kGreen, 0);
        Click(assign);
        const auto after = IdentityOf(SettingsPath());
        if (after == before) ++sameFile;
        before = after;
    }
    stop = true;
    reader.join();
    std::printf("%d saves: %zu reads, %zu empty, %zu cut, %zu without a file; %zu saves kept the "
                "file's identity\n",
                kSaves, reads, empty, cut, missing, sameFile);
    EXPECT_EQ(empty, 0u);
    EXPECT_EQ(cut, 0u) << cutText;
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(sameFile, 0u);
    EXPECT_EQ(Trimmed(ReadFileText(SettingsPath())), kSaves % 2 ? green : red);
    EXPECT_EQ(program.Close(), "exit 0");
}

// Makes the file at `path` look last written an hour ago.
void AgeByAnHour(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER time;
    time.LowPart = now.dwLowDateTime;
    time.HighPart = now.dwHighDateTime;
    time.QuadPart -= 3600ull * 10000000ull;
    const FILETIME hourAgo{time.LowPart, time.HighPart};
    SetFileTime(file, nullptr, nullptr, &hourAgo);
    CloseHandle(file);
}

// The start-up removes what saves killed half-way left ("Corvelle.xml.XXXXXX.tmp", last written
// long ago), but never a temporary file that another Corvelle may be writing: one written a
// moment ago, or one a writer holds open.
TEST(WindowsSettings, TheStartRemovesOldLeftoversAndKeepsTemporariesBeingWritten) {
    RemoveSettings();
    const std::wstring base = SettingsPath();
    const std::wstring old = base + L".Old000.tmp";
    const std::wstring fresh = base + L".Fresh0.tmp";
    const std::wstring held = base + L".Held00.tmp";
    const std::wstring fixedName = base + L".tmp";  // no name a save gives
    for (const std::wstring& path : {old, fresh, held, fixedName}) {
        WriteFileText(path, "<Corv");
        if (path != fresh) AgeByAnHour(path);
    }
    // Held as a save holds the file it writes: open, not to be deleted by anyone else.
    const HANDLE writer = CreateFileW(held.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    {
        Corvelle program;
        ASSERT_TRUE(program.WaitUntilReady());
        EXPECT_TRUE(WaitForSettings(kDefaultBindings)) << ReadFileText(SettingsPath());
        EXPECT_FALSE(FileExists(old));
        EXPECT_TRUE(FileExists(fresh));
        EXPECT_TRUE(FileExists(held));
        EXPECT_TRUE(FileExists(fixedName));
        EXPECT_EQ(program.Close(), "exit 0");
    }
    CloseHandle(writer);
    for (const std::wstring& path : {fresh, held, fixedName}) DeleteFileW(path.c_str());
}

}  // namespace
}  // namespace win
