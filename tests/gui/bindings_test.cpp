#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "gui_support.h"
#include "settings/settings_file.h"

namespace {

using Rows = std::vector<std::string>;

const Rows kDefaultRows = {"35 StarPower", "36 Menu",   "38 StrumUp", "3A StrumDown", "4D Green",
                           "4F Red",       "51 Yellow", "53 Blue",    "54 Orange"};

class Bindings : public FrameTest {
protected:
    // Plays `note` and assigns it to `button` on the Output page.
    void Assign(unsigned note, GameButton button) {
        Send(0x90, note, 0x40);
        frame->m_buttonChoice->SetSelection(button);
        frame->Click(ID_ASSIGN_BUTTON);
    }
    void Select(std::initializer_list<long> rows) {
        for (long row = 0; row < frame->m_mappingList->GetItemCount(); ++row) {
            frame->m_mappingList->SetItemState(row, 0, wxLIST_STATE_SELECTED);
        }
        for (long row : rows) {
            frame->m_mappingList->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        }
    }
    std::string SavedFile() const { return ReadFile(home.SettingsPath()); }
    void Start() {
        Plug("in:Keytar");
        MakeFrame();
        frame->m_notebook->SetSelection(kOutputPage);
    }
};

TEST_F(Bindings, FirstStartShowsTheDefaultsAndWritesThem) {
    Start();
    EXPECT_EQ(frame->Rows(), kDefaultRows);
    ASSERT_EQ(frame->m_mappingList->GetColumnCount(), 2);
    wxListItem column;
    column.SetMask(wxLIST_MASK_TEXT);
    frame->m_mappingList->GetColumn(0, column);
    EXPECT_EQ(column.GetText(), "MIDI");
    frame->m_mappingList->GetColumn(1, column);
    EXPECT_EQ(column.GetText(), "Button");
    EXPECT_EQ(frame->m_buttonChoice->GetCount(), 9u);
    for (int i = 0; i < kButtonCount; ++i)
        EXPECT_EQ(frame->m_buttonChoice->GetString(i), kButtonNames[i]);
    EXPECT_EQ(frame->m_buttonChoice->GetSelection(), 0);
    EXPECT_NE(SavedFile().find("<Button Byte=\"3a\" Button=\"StrumDown\"/>"), std::string::npos);
    EXPECT_FALSE(FileExists(home.SettingsPath() + ".bak"));
    EXPECT_TRUE(boxes->messages.empty());
}

TEST_F(Bindings, AssignAndResetEditTheListAndTheFile) {
    Start();
    Assign(0x3C, Red);
    Rows withRed = kDefaultRows;
    withRed.insert(withRed.begin() + 4, "3C Red");
    EXPECT_EQ(frame->Rows(), withRed);
    EXPECT_NE(SavedFile().find("<Button Byte=\"3c\" Button=\"Red\"/>"), std::string::npos);

    Assign(0x3C, Blue);  // same note again: one row, the second button
    Assign(0x4D, Blue);  // a default note rebound; two notes on Blue now
    Rows edited = withRed;
    edited[4] = "3C Blue";
    edited[5] = "4D Blue";
    EXPECT_EQ(frame->Rows(), edited);

    frame->Click(ID_RESET_BUTTON);
    withRed[4] = "3C Blue";
    EXPECT_EQ(frame->Rows(), withRed);  // defaults restored, 3C kept
    EXPECT_NE(SavedFile().find("<Button Byte=\"4d\" Button=\"Green\"/>"), std::string::npos);
    EXPECT_NE(SavedFile().find("<Button Byte=\"3c\" Button=\"Blue\"/>"), std::string::npos);
}

TEST_F(Bindings, AssignBeforeAnyNoteBindsNoteZero) {
    Start();
    frame->m_buttonChoice->SetSelection(StrumUp);
    frame->Click(ID_ASSIGN_BUTTON);
    EXPECT_EQ(frame->Rows().front(), "0 StrumUp");
}

// The window shows what was played a little later, all at once; Assign right after a note, before
// the window has shown it, still binds that note.
TEST_F(Bindings, AssignRightAfterANoteBindsThatNote) {
    Start();
    fake_alsa_command("short Keytar 90 3C 40");
    // Read and handed over, but not shown: the loop does not run meanwhile.
    while (!ReaderCaughtUp()) wxMilliSleep(1);
    EXPECT_EQ(frame->m_midiCode->GetValue(), "0");
    frame->m_buttonChoice->SetSelection(Menu);
    frame->Click(ID_ASSIGN_BUTTON);
    const Rows rows = frame->Rows();
    EXPECT_NE(std::find(rows.begin(), rows.end(), "3C Menu"), rows.end());
}

TEST_F(Bindings, DeleteRemovesTheLowestSelectedRowOnly) {
    Start();
    Assign(0x05, Menu);
    EXPECT_EQ(frame->Rows().front(), "5 Menu");  // one digit below 0x10
    Select({0});
    frame->ListKeyDown(WXK_DELETE);
    EXPECT_EQ(frame->Rows(), kDefaultRows);
    EXPECT_EQ(SavedFile().find("Byte=\"5\""), std::string::npos);

    Select({6, 2, 4});
    frame->ListKeyDown(WXK_DELETE);
    Rows expected = kDefaultRows;
    expected.erase(expected.begin() + 2);
    EXPECT_EQ(frame->Rows(), expected);

    // Nothing selected: nothing removed, but the list is rebuilt and the file written.
    Select({});
    WriteFile(home.SettingsPath(), "");
    frame->ListKeyDown(WXK_DELETE);
    EXPECT_EQ(frame->Rows(), expected);
    EXPECT_NE(SavedFile().find("<Corvelle>"), std::string::npos);
}

TEST_F(Bindings, OtherKeysKeepTheirNormalEffectAndChangeNothing) {
    Start();
    Select({0});
    frame->m_mappingList->SetItemState(0, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
    WriteFile(home.SettingsPath(), "untouched");
    // A real key press through the X server, as the user makes it.
    const wxRect rect = frame->m_mappingList->GetScreenRect();
    wxUIActionSimulator sim;
    sim.MouseMove(rect.GetLeft() + rect.width / 2, rect.GetTop() + rect.height / 2);
    frame->m_mappingList->SetFocus();
    WaitFor([&] { return frame->m_mappingList->HasFocus(); }, 1.0);
    sim.Char(WXK_DOWN);
    ASSERT_TRUE(WaitFor([&] {
        return frame->m_mappingList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED) == 1;
    })) << "the arrow key did not move the selection";
    EXPECT_EQ(frame->Rows(), kDefaultRows);
    EXPECT_EQ(SavedFile(), "untouched");

    sim.Char(WXK_DELETE);
    ASSERT_TRUE(WaitFor([&] { return frame->Rows().size() == 8; })) << "the real Delete key";
    EXPECT_EQ(frame->Rows()[1], "38 StrumUp");
}

TEST_F(Bindings, DeletingEverythingBringsTheDefaultsBackAtTheNextStart) {
    Start();
    while (frame->m_mappingList->GetItemCount() > 0) {
        Select({0});
        frame->ListKeyDown(WXK_DELETE);
    }
    EXPECT_EQ(frame->m_mappingList->GetColumnCount(), 2);
    EXPECT_TRUE(frame->m_codeMap.empty());
    EXPECT_NE(SavedFile().find("<Buttons/>"), std::string::npos);
    CloseFrame();
    MakeFrame();
    EXPECT_EQ(frame->Rows(), kDefaultRows);
    EXPECT_FALSE(FileExists(home.SettingsPath() + ".bak"));
}

TEST_F(Bindings, BindingsSurviveARestartAndClosingWritesNothing) {
    Start();
    Assign(0x3C, StarPower);
    const std::string saved = SavedFile();
    CloseFrame();
    EXPECT_EQ(SavedFile(), saved);
    MakeFrame();
    EXPECT_EQ(frame->m_codeMap.at(0x3C), StarPower);
    EXPECT_EQ(frame->Rows().size(), 10u);
}

TEST_F(Bindings, UnusableFilesAreKeptAsBackupAndDefaultsTakeOver) {
    struct Case {
        const char* what;
        std::string file;
        Rows rows;
        bool backup;
    };
    const std::string good =
        "<?xml version=\"1.0\"?><Corvelle><Buttons>"
        "<Button Byte=\"3c\" Button=\"Red\"/></Buttons></Corvelle>";
    const std::vector<Case> cases = {
        {"broken XML", "<Corvelle><Buttons>", kDefaultRows, true},
        {"wrong root", "<?xml version=\"1.0\"?><Settings/>", kDefaultRows, true},
        {"one element skipped",
         "<?xml version=\"1.0\"?><Corvelle><Buttons><Button Byte=\"3c\" Button=\"Red\"/>"
         "<Button Byte=\"3d\" Button=\"red\"/></Buttons></Corvelle>",
         Rows{"3C Red"}, true},
        {"too large to be read",
         good.substr(0, good.size() - 21) + std::string(kMaxSettingsFileBytes, ' ') +
             "</Buttons></Corvelle>",
         kDefaultRows, true},
        {"loads completely", good, Rows{"3C Red"}, false},
    };
    for (const Case& c : cases) {
        std::remove((home.SettingsPath() + ".bak").c_str());
        WriteFile(home.SettingsPath(), c.file);
        MakeFrame();
        EXPECT_EQ(frame->Rows(), c.rows) << c.what;
        EXPECT_EQ(FileExists(home.SettingsPath() + ".bak"), c.backup) << c.what;
        if (c.backup) {
            EXPECT_EQ(ReadFile(home.SettingsPath() + ".bak"), c.file) << c.what;
        }
        EXPECT_NE(SavedFile(), c.backup ? c.file : "") << c.what;  // rewritten at start-up
        CloseFrame();
    }
    EXPECT_TRUE(boxes->messages.empty());
}

TEST_F(Bindings, UnwritableHomeShowsTheBoxAtEverySaveAndKeepsTheBindings) {
    home.MakeUnwritable();
    const std::string expected =
        "Unable to save to file '" + home.Path() + "/missing/home/Corvelle.xml'";
    Plug("in:Keytar");
    MakeFrame();
    ASSERT_EQ(boxes->messages, std::vector<std::string>{expected});
    EXPECT_EQ(boxes->captions, std::vector<std::string>{"Error"});
    EXPECT_EQ(frame->Rows(), kDefaultRows);

    frame->m_notebook->SetSelection(kOutputPage);
    Assign(0x3C, Red);
    EXPECT_EQ(boxes->messages.size(), 2u);
    EXPECT_EQ(frame->m_codeMap.at(0x3C), Red);
    frame->Click(ID_RESET_BUTTON);
    EXPECT_EQ(boxes->messages.size(), 3u);
    // The program still plays.
    recorder.Clear();
    Send(0x90, 0x3C, 0x40);
    EXPECT_EQ(Describe(recorder.Sent()), (std::vector<std::string>{"key 43 down", "mouse 0x2"}));
}

// The home the program is given, whatever bytes its name holds (UTF-8, or Latin-1 that is no
// UTF-8 at all): its file is read and rewritten, and a failed save names it in the box.
TEST_F(Bindings, AHomeOfAnyNameIsTheOneUsedAndTheBoxNamesIt) {
    const std::string own =
        "<?xml version=\"1.0\"?><Corvelle><Buttons><Button Byte=\"3c\" Button=\"Red\"/>"
        "</Buttons></Corvelle>";
    for (const std::string name : {"j\xc3\xbcrgen", "j\xfcrgen"}) {
        SCOPED_TRACE(name);
        const std::string folder = home.UseFolder(name);
        // Nothing is written anywhere before the path is known to be this one.
        ASSERT_EQ(std::string(SettingsFilePath().fn_str()), folder + "/Corvelle.xml");
        WriteFile(folder + "/Corvelle.xml", own);
        MakeFrame();
        EXPECT_EQ(frame->Rows(), Rows{"3C Red"});
        EXPECT_NE(ReadFile(folder + "/Corvelle.xml").find("<Button Byte=\"3c\" Button=\"Red\"/>"),
                  std::string::npos);
        EXPECT_NE(ReadFile(folder + "/Corvelle.xml"), own);  // rewritten at start-up
        CloseFrame();
    }
    EXPECT_TRUE(boxes->messages.empty());

    const std::string missing = home.UseFolder("j\xc3\xbcrgen") + "/missing";
    setenv("HOME", missing.c_str(), 1);
    MakeFrame();
    EXPECT_EQ(boxes->messages,
              std::vector<std::string>{"Unable to save to file '" + missing + "/Corvelle.xml'"});
    EXPECT_EQ(frame->Rows(), kDefaultRows);
}

// Something at the path that cannot be read as a file is never written: one box at start says why,
// the defaults play, and every change says it could not be saved.
TEST_F(Bindings, WhatCannotBeReadIsLeftAloneAndEveryChangeSaysItIsNotSaved) {
    const std::string path = home.SettingsPath();
    mkdir(path.c_str(), 0700);
    Start();
    EXPECT_EQ(boxes->messages,
              std::vector<std::string>{"Unable to read file '" + path +
                                       "': it is a folder.\n\nThe default bindings are used, and "
                                       "changes are not saved to it."});
    EXPECT_EQ(boxes->captions, std::vector<std::string>{"Error"});
    EXPECT_EQ(frame->Rows(), kDefaultRows);

    Assign(0x3C, Red);
    EXPECT_EQ(boxes->messages.back(), "Unable to save to file '" + path + "'");
    EXPECT_EQ(frame->m_codeMap.at(0x3C), Red);
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_TRUE(std::filesystem::is_empty(path));
    EXPECT_FALSE(FileExists(path + ".bak"));
}

// A damaged file whose copy cannot be made stays as it is; each change tries the copy again, and
// once it can be made the file is replaced.
TEST_F(Bindings, ADamagedFileIsReplacedOnlyOnceACompleteCopyExists) {
    const std::string path = home.SettingsPath();
    const std::string damaged = "<Corvelle><Buttons><Button Byte=\"3c\" Button=\"Red\"/>";
    WriteFile(path, damaged);
    mkdir((path + ".bak").c_str(), 0700);
    Start();
    ASSERT_EQ(boxes->messages.size(), 1u);
    EXPECT_EQ(boxes->messages[0].rfind(
                  "Unable to keep a copy of file '" + path + "' as '" + path + ".bak': ", 0),
              0u)
        << boxes->messages[0];
    EXPECT_EQ(frame->Rows(), kDefaultRows);

    Assign(0x3C, Red);
    EXPECT_EQ(boxes->messages, (std::vector<std::string>{boxes->messages[0],
                                                         "Unable to save to file '" + path + "'"}));
    EXPECT_EQ(SavedFile(), damaged);

    std::filesystem::remove(path + ".bak");
    Assign(0x3D, Blue);
    EXPECT_EQ(boxes->messages.size(), 2u);
    EXPECT_EQ(ReadFile(path + ".bak"), damaged);
    EXPECT_NE(SavedFile().find("<Button Byte=\"3d\" Button=\"Blue\"/>"), std::string::npos);
}

}  // namespace
