// How the program ends on Windows: closed by the user, or with the user's Windows session (log
// off, shut down, restart), which Windows announces to every top-level window with
// WM_QUERYENDSESSION and then WM_ENDSESSION. Either way PortMidi must be shut down in order, the
// exit status must be 0 and the settings file must be left as it was.
#include <gtest/gtest.h>

#include "program_support.h"

namespace win {
namespace {

// WinMM's calls from the input's stop on (PortMidi's Pm_Close), without the messages delivered
// or lost and the program's reads.
std::vector<std::string> ClosingCalls(const std::vector<std::string>& log) {
    std::vector<std::string> calls;
    bool closing = false;
    for (const std::string& line : log) {
        if (line.rfind("midiInStop", 0) == 0) closing = true;
        if (closing && line.rfind("delivered", 0) != 0 && line.rfind("lost", 0) != 0 &&
            line.rfind("Pm_Read", 0) != 0) {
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

// A motion the test itself injects after the end: whatever the program sent before it reaches
// the witness before it.
std::string MarkTheEnd() {
    INPUT motion = {};
    motion.type = INPUT_MOUSE;
    motion.mi.dx = 3;
    motion.mi.dwFlags = MOUSEEVENTF_MOVE;
    SendInput(1, &motion, sizeof motion);
    return "motion " + std::to_string(AcceleratedMotion(3)) + " 0";
}

struct EndCase {
    const char* name;
    // Ends the program and returns as soon as the program may no longer do anything: "" then,
    // or why not.
    std::string (*end)(Corvelle& program);
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

std::string CloseBox(Corvelle& program) {
    const std::string status = program.Close();
    return status == "exit 0" ? "" : status;
}

// What Windows does at the end of a session: asks every top-level window whether the session may
// end, then tells it that it does. Windows may end the process as soon as WM_ENDSESSION returns,
// so that is where this returns. The answer to WM_QUERYENDSESSION ends nothing: another program
// may still cancel the end of the session.
std::string EndOfSession(Corvelle& program) {
    HWND window = program.Window();
    if (!window) return "no window";
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, kWaitMs,
                             &answer)) {
        return "no answer to WM_QUERYENDSESSION";
    }
    if (!answer) return "WM_QUERYENDSESSION refused";
    if (!IsWindow(window)) return "the window went away at WM_QUERYENDSESSION";
    // Returns when the handler does, or when the program ended inside it.
    SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, 0, SMTO_ABORTIFHUNG, kWaitMs, &answer);
    return "";
}

class Ending : public testing::TestWithParam<EndCase> {};

TEST_P(Ending, ShutsPortMidiDownExitsWithZeroAndLeavesTheSettingsAlone) {
    RemoveSettings();
    Corvelle program;
    ASSERT_TRUE(program.WaitUntilReady());
    // The keytar is sending while the program ends.
    program.Send("paced 0 200 5000 4E");
    const std::string before = ReadFileText(SettingsPath());
    ASSERT_EQ(Trimmed(before), SettingsDocument(kDefaultBindings));
    const FILETIME written = LastWrite(SettingsPath());

    ASSERT_EQ(GetParam().end(program), "");
    // At once: nothing the program does after this point counts. The input stopped, reset (its
    // buffers handed back) and closed by Pm_Close; no timer resolution was ever asked for.
    EXPECT_EQ(ClosingCalls(program.Log()),
              (std::vector<std::string>{"midiInStop Keytar", "midiInReset Keytar",
                                        "midiInClose Keytar 0"}));
    EXPECT_EQ(program.WaitForExit(), "exit 0");
    EXPECT_EQ(ReadFileText(SettingsPath()), before);
    const FILETIME after = LastWrite(SettingsPath());
    EXPECT_EQ(CompareFileTime(&written, &after), 0) << "the settings file was written again";
    EXPECT_FALSE(FileExists(BackupPath()));
}

// Whatever the keytar holds when the program ends is let go, once each, in button order: Green,
// Orange, StarPower, then the strum both frets held; all of it before the end is over.
TEST_P(Ending, LetsGoOfWhatTheKeytarHolds) {
    RemoveSettings();
    Corvelle program;
    ASSERT_TRUE(program.WaitUntilReady());
    Witness witness;
    ASSERT_TRUE(witness.Ready());
    ParkPointer();
    ASSERT_EQ(Play(program, witness, {"short 0 90 4D 64", "short 0 90 54 64", "short 0 90 35 64"}),
              (std::vector<std::string>{"key press 56 2F", "button press left", "key press A0 2A",
                                        "button press left", "button press middle"}));

    ASSERT_EQ(GetParam().end(program), "");
    EXPECT_EQ(witness.Until(MarkTheEnd()),
              (std::vector<std::string>{"key release 56 2F", "key release A0 2A",
                                        "button release middle", "button release left"}));
    EXPECT_EQ(program.WaitForExit(), "exit 0");
    EXPECT_EQ(witness.Within(1000), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Ways, Ending,
                         testing::Values(EndCase{"CloseBox", CloseBox},
                                         EndCase{"EndOfSession", EndOfSession}),
                         [](const testing::TestParamInfo<EndCase>& info) {
                             return info.param.name;
                         });

// A session end that another program cancels (WM_ENDSESSION saying no) ends nothing: the keytar
// plays on, and the close box ends the program as always.
TEST(CancelledEndOfSession, LeavesCorvellePlaying) {
    RemoveSettings();
    Corvelle program;
    ASSERT_TRUE(program.WaitUntilReady());
    Witness witness;
    ASSERT_TRUE(witness.Ready());
    ParkPointer();
    HWND window = program.Window();
    DWORD_PTR answer = 0;
    ASSERT_TRUE(
        SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, kWaitMs, &answer));
    EXPECT_TRUE(answer);
    ASSERT_TRUE(
        SendMessageTimeoutW(window, WM_ENDSESSION, FALSE, 0, SMTO_ABORTIFHUNG, kWaitMs, &answer));

    EXPECT_EQ(Play(program, witness, {"short 0 90 4F 64", "short 0 90 4F 00"}),
              (std::vector<std::string>{"key press 43 2E", "button press left", "key release 43 2E",
                                        "button release left"}));
    EXPECT_EQ(program.Close(), "exit 0");
}

}  // namespace
}  // namespace win
