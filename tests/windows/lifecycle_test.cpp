// How the program ends on Windows: closed by the user, or with the user's Windows session (log
// off, shut down, restart), which Windows announces to every top-level window with
// WM_QUERYENDSESSION and then WM_ENDSESSION. Either way PortMidi must be shut down in order, the
// exit status must be 0 and the settings file must be left as it was.
#include <gtest/gtest.h>

#include "program_support.h"

namespace win {
namespace {

// The fake's calls from the stream's close on, without reads and readiness.
std::vector<std::string> ClosingCalls(const std::vector<std::string>& log) {
    std::vector<std::string> calls;
    bool closing = false;
    for (const std::string& line : log) {
        if (line.rfind("Pm_Close", 0) == 0) closing = true;
        if (closing && line.rfind("readable", 0) != 0 && line.rfind("Pm_Read", 0) != 0) {
            calls.push_back(line);
        }
    }
    return calls;
}

FILETIME LastWrite(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
}

struct EndCase {
    const char* name;
    // Ends the program, or says why it could not.
    std::string (*end)(Corvelle& program);
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

std::string CloseBox(Corvelle& program) { return program.Close(); }

// What Windows does at the end of a session: asks every top-level window whether the session may
// end, then tells it that it does. A program that is still there afterwards is killed.
std::string EndOfSession(Corvelle& program) {
    HWND window = program.Window();
    if (!window) return "no window";
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, kWaitMs,
                             &answer)) {
        return "no answer to WM_QUERYENDSESSION";
    }
    if (!answer) return "WM_QUERYENDSESSION refused";
    // The window may already be gone: the answer is the program's to give by closing.
    if (IsWindow(window)) {
        SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, 0, SMTO_ABORTIFHUNG, kWaitMs, &answer);
    }
    return program.WaitForExit();
}

class Ending : public testing::TestWithParam<EndCase> {};

TEST_P(Ending, ShutsPortMidiDownExitsWithZeroAndLeavesTheSettingsAlone) {
    RemoveSettings();
    Corvelle program;
    ASSERT_TRUE(program.WaitUntilReady());
    // The keytar is sending while the program ends.
    program.Send("paced 1 200 5000 4E");
    const std::string before = ReadFileText(SettingsPath());
    ASSERT_EQ(Trimmed(before), SettingsDocument(kDefaultBindings));
    const FILETIME written = LastWrite(SettingsPath());

    EXPECT_EQ(GetParam().end(program), "exit 0");

    EXPECT_EQ(ClosingCalls(program.Log()),
              (std::vector<std::string>{"Pm_Close 1", "Pt_Stop", "Pm_Terminate"}));
    EXPECT_EQ(ReadFileText(SettingsPath()), before);
    const FILETIME after = LastWrite(SettingsPath());
    EXPECT_EQ(CompareFileTime(&written, &after), 0) << "the settings file was written again";
    EXPECT_FALSE(FileExists(BackupPath()));
}

// Whatever the keytar holds when the program ends is let go, once each, in button order: Green,
// Orange, StarPower, then the strum both frets held.
TEST_P(Ending, LetsGoOfWhatTheKeytarHolds) {
    RemoveSettings();
    Corvelle program;
    ASSERT_TRUE(program.WaitUntilReady());
    Witness witness;
    ASSERT_TRUE(witness.Ready());
    ParkPointer();
    ASSERT_EQ(Play(program, witness, {"short 1 90 4D 64", "short 1 90 54 64", "short 1 90 35 64"}),
              (std::vector<std::string>{"key press 56 2F", "button press left", "key press A0 2A",
                                        "button press left", "button press middle"}));

    EXPECT_EQ(GetParam().end(program), "exit 0");
    EXPECT_EQ(witness.Within(1000),
              (std::vector<std::string>{"key release 56 2F", "key release A0 2A",
                                        "button release middle", "button release left"}));
}

INSTANTIATE_TEST_SUITE_P(Ways, Ending,
                         testing::Values(EndCase{"CloseBox", CloseBox},
                                         EndCase{"EndOfSession", EndOfSession}),
                         [](const testing::TestParamInfo<EndCase>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace win
