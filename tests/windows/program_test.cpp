// The shipped corvelle.exe as a player starts it from the unpacked zip, with the zip's own
// portmidi.dll: its window, its About picture from the executable's resources, the settings file
// in the profile folder, and the exit. (Its icons are checked by window_icons.sh: Wine answers
// WM_GETICON from another process with nothing.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>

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

// The screen's scale as Windows keeps it for the user (LogPixels, 96 at 100%), set for the programs
// started while this lives and put back as it was afterwards.
class ScreenScale {
public:
    explicit ScreenScale(DWORD dpi) {
        RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &m_key, nullptr);
        DWORD size = sizeof m_before;
        m_had = RegQueryValueExW(m_key, L"LogPixels", nullptr, nullptr,
                                 reinterpret_cast<BYTE*>(&m_before), &size) == ERROR_SUCCESS;
        RegSetValueExW(m_key, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi),
                       sizeof dpi);
    }
    ~ScreenScale() {
        if (m_had) {
            RegSetValueExW(m_key, L"LogPixels", 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&m_before), sizeof m_before);
        } else {
            RegDeleteValueW(m_key, L"LogPixels");
        }
        RegCloseKey(m_key);
    }

private:
    HKEY m_key = nullptr;
    DWORD m_before = 0;
    bool m_had = false;
};

bool HoldsTheButtonNames(HWND combo) {
    return SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                        reinterpret_cast<LPARAM>(L"StrumDown")) != CB_ERR;
}

// At 150% (144 DPI) the window keeps its size in device-independent pixels, drawn at that scale
// rather than stretched, and the Button choice is wide enough for every name it offers.
TEST(WindowsProgram, OnAScreenAtOneAndAHalfTimesTheWindowIsDrawnAtThatScale) {
    const ScreenScale scale(144);
    Launch launch;
    launch.fakeMidi = false;
    Corvelle program(launch);
    ASSERT_TRUE(program.WaitUntilReady()) << "no window titled Corvelle";
    RECT rect;
    ASSERT_TRUE(GetWindowRect(program.Window(), &rect));
    EXPECT_EQ(rect.right - rect.left, 750);
    EXPECT_EQ(rect.bottom - rect.top, 465);

    HWND choice = program.ControlOfClass(L"ComboBox", HoldsTheButtonNames);
    ASSERT_NE(choice, nullptr) << "no Button choice";
    HDC dc = GetDC(choice);
    SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(choice, WM_GETFONT, 0, 0)));
    LONG widest = 0;
    const LRESULT count = SendMessageW(choice, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        wchar_t name[64] = L"";
        SendMessageW(choice, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(name));
        SIZE size;
        GetTextExtentPoint32W(dc, name, static_cast<int>(wcslen(name)), &size);
        widest = std::max(widest, size.cx);
    }
    ReleaseDC(choice, dc);
    RECT box;
    GetClientRect(choice, &box);
    EXPECT_GT(widest, 0);
    EXPECT_GE(box.right - GetSystemMetrics(SM_CXVSCROLL), widest) << "the names are cut";
    EXPECT_EQ(program.Close(), "exit 0");
}

}  // namespace
}  // namespace win
