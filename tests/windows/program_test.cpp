// The shipped corvelle.exe as a player starts it from the unpacked zip, with the zip's own
// portmidi.dll: its window, its About picture from the executable's resources, the settings file
// in the profile folder, and the exit. (Its icons are checked by window_icons.sh: Wine answers
// WM_GETICON from another process with nothing.)
#include <gtest/gtest.h>

#include "program_support.h"

namespace win {
namespace {

bool IsBitmapStatic(HWND control) {
    return (GetWindowLongW(control, GWL_STYLE) & SS_TYPEMASK) == SS_BITMAP;
}

TEST(WindowsProgram, StartsWithItsWindowAndAboutPictureWritesTheDefaultsAndExitsOnClose) {
    RemoveSettings();
    // Where the toolkit alone would put the file when HOME is set, as MSYS2 and Git for Windows
    // set it: the profile folder must win.
    const std::wstring home = NewFolder();
    Launch launch;
    launch.fakeMidi = false;
    launch.environment[L"HOME"] = home;
    Corvelle program(launch);
    ASSERT_TRUE(program.WaitUntilReady()) << "no window titled Corvelle";
    HWND window = program.Window();

    RECT rect;
    ASSERT_TRUE(GetWindowRect(window, &rect));
    EXPECT_EQ(rect.right - rect.left, 500);
    EXPECT_EQ(rect.bottom - rect.top, 310);
    // A fixed size: no frame to drag and no maximize box.
    const LONG style = GetWindowLongW(window, GWL_STYLE);
    EXPECT_FALSE(style & WS_THICKFRAME);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);

    EXPECT_EQ(PageNames(program),
              (std::vector<std::string>{"Input", "Output", "Help", "About", "License"}));
    HWND tabs = program.Control(kNotebook);
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(SendMessageW(tabs, TCM_GETCURSEL, 0, 0), 0) << "does not open on the Input page";

    // The About picture, bitmap 102, shown at its size.
    ASSERT_TRUE(SelectPage(program, 3));
    HWND picture = program.ControlOfClass(L"Static", IsBitmapStatic);
    ASSERT_NE(picture, nullptr) << "no picture control";
    EXPECT_NE(SendMessageW(picture, STM_GETIMAGE, IMAGE_BITMAP, 0), 0) << "no bitmap in it";
    RECT pictureRect;
    GetClientRect(picture, &pictureRect);
    EXPECT_EQ(pictureRect.right, 334);
    EXPECT_EQ(pictureRect.bottom, 233);

    EXPECT_EQ(Trimmed(ReadFileText(SettingsPath())), SettingsDocument(kDefaultBindings));
    EXPECT_FALSE(FileExists(BackupPath()));
    EXPECT_FALSE(FileExists(home + L"\\Corvelle.xml"));

    EXPECT_EQ(program.Close(), "exit 0");
    RemoveFolder(home);
}

}  // namespace
}  // namespace win
