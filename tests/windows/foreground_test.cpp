// The warning for a foreground window that drops Corvelle's input, decided on answers the test
// gives in place of the system's. Under Wine every process runs as administrator, so a window
// that refuses injected input cannot be made; the last case asks the system itself.
#include "output/foreground.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

constexpr DWORD kOurs = 100;
constexpr DWORD kMedium = SECURITY_MANDATORY_MEDIUM_RID;
constexpr DWORD kHigh = SECURITY_MANDATORY_HIGH_RID;

HWND Window(int n) { return reinterpret_cast<HWND>(static_cast<INT_PTR>(n)); }

// A made-up desktop: which window is in front, whose it is, and what each process's token says.
struct Process {
    DWORD error;  // of the token query
    DWORD level;
};
struct Desktop {
    HWND front = nullptr;
    std::map<HWND, DWORD> owners;
    std::map<DWORD, Process> processes;
    int tokenQueries = 0;
};
Desktop g_desktop;

const ForegroundQueries kMadeUp = {
    [] { return g_desktop.front; },
    [](HWND window) { return g_desktop.owners.count(window) ? g_desktop.owners[window] : 0ul; },
    [] { return kOurs; },
    [](DWORD process, DWORD* level) {
        ++g_desktop.tokenQueries;
        const Process& p = g_desktop.processes.at(process);
        if (p.error == ERROR_SUCCESS) *level = p.level;
        return p.error;
    },
    [](DWORD process) { return process == 7 ? std::wstring(L"game.exe") : std::wstring(); },
};

class Foreground : public testing::Test {
protected:
    void SetUp() override {
        g_desktop = Desktop();
        // Ours (window 1), a game of the same level (2), an elevated game whose token is closed
        // to us (3, process 7, named), one readable at a higher level (4), one whose process is
        // gone or cannot be opened (5), and one at a lower level (6).
        g_desktop.owners = {{Window(1), kOurs}, {Window(2), 2}, {Window(3), 7},
                            {Window(4), 4},     {Window(5), 5}, {Window(6), 6}};
        g_desktop.processes = {{kOurs, {ERROR_SUCCESS, kMedium}},
                               {2, {ERROR_SUCCESS, kMedium}},
                               {7, {ERROR_ACCESS_DENIED, 0}},
                               {4, {ERROR_SUCCESS, kHigh}},
                               {5, {ERROR_INVALID_PARAMETER, 0}},
                               {6, {ERROR_SUCCESS, SECURITY_MANDATORY_LOW_RID}}};
        previous_ = SetForegroundQueries(&kMadeUp);
    }
    void TearDown() override { SetForegroundQueries(&previous_); }

    // The warning for each window brought to the front in turn (0: none in front), "" for none.
    static std::vector<std::string> Warnings(const std::vector<int>& fronts) {
        std::vector<std::string> warnings;
        for (int n : fronts) {
            g_desktop.front = n ? Window(n) : nullptr;
            const std::string warning = ForegroundInputWarning();
            warnings.push_back(warning.empty() ? "" : warning.find("game.exe") != std::string::npos
                                                          ? "warned game.exe"
                                                          : "warned");
        }
        return warnings;
    }

    ForegroundQueries previous_{};
};

TEST_F(Foreground, WarnsOnceEachTimeAWindowThatDropsOurInputComesToTheFront) {
    const struct {
        const char* what;
        std::vector<int> fronts;
        std::vector<std::string> warnings;
    } cases[] = {
        {"a game of our level", {2}, {""}},
        {"an elevated game, its token closed to us", {3}, {"warned game.exe"}},
        {"a game of a higher level", {4}, {"warned"}},
        {"a process that cannot be opened", {5}, {""}},
        {"a game of a lower level", {6}, {""}},
        {"our own window", {1}, {""}},
        {"no window in front", {0}, {""}},
        {"the same window again and again", {3, 3, 3}, {"warned game.exe", "", ""}},
        {"back and forth", {3, 2, 3, 1, 3}, {"warned game.exe", "", "warned game.exe", "", "warned game.exe"}},
        {"through no window", {4, 0, 4}, {"warned", "", "warned"}},
    };
    for (const auto& c : cases) {
        SetForegroundQueries(&kMadeUp);  // forgets the window of the case before
        EXPECT_EQ(Warnings(c.fronts), c.warnings) << c.what;
    }
}

TEST_F(Foreground, TheWarningSaysWhatToDo) {
    g_desktop.front = Window(3);
    const std::string warning = ForegroundInputWarning();
    EXPECT_NE(warning.find("(game.exe)"), std::string::npos) << warning;
    EXPECT_NE(warning.find("administrator"), std::string::npos) << warning;
    EXPECT_EQ(warning.find('\n'), std::string::npos) << "one line: " << warning;
}

// Corvelle running as administrator itself reaches every window of a user: a closed token means
// a process of the system's, not a game it cannot reach.
TEST_F(Foreground, AnElevatedCorvelleIsNotWarned) {
    g_desktop.processes[kOurs] = {ERROR_SUCCESS, kHigh};
    EXPECT_EQ(Warnings({3, 4, 2}), (std::vector<std::string>{"", "", ""}));
}

// Without our own level there is nothing to compare with: nothing is said.
TEST_F(Foreground, NothingIsSaidWhenOurOwnTokenCannotBeRead) {
    g_desktop.processes[kOurs] = {ERROR_ACCESS_DENIED, 0};
    EXPECT_EQ(Warnings({3, 4}), (std::vector<std::string>{"", ""}));
}

// The same window asks the system nothing more: the cost is one comparison per note.
TEST_F(Foreground, OnlyAChangeOfWindowAsksForTokens) {
    Warnings({3});
    const int asked = g_desktop.tokenQueries;
    EXPECT_GT(asked, 0);
    Warnings({3, 3, 3, 3});
    EXPECT_EQ(g_desktop.tokenQueries, asked);
}

// The system's own answers: this process's token is readable and has a level, its file name is
// known, and its own window in front is never warned about.
TEST(ForegroundOnTheSystem, OurOwnWindowInFrontIsNotWarned) {
    const ForegroundQueries system = SetForegroundQueries(nullptr);
    DWORD level = 0;
    EXPECT_EQ(system.processIntegrity(GetCurrentProcessId(), &level),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_GE(level, static_cast<DWORD>(SECURITY_MANDATORY_LOW_RID));
    EXPECT_EQ(system.processName(GetCurrentProcessId()), L"corvelle_windows_core_test.exe");
    HWND ours = CreateWindowExW(0, L"STATIC", L"front", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50,
                                nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(ours, nullptr);
    SetForegroundWindow(ours);
    EXPECT_EQ(system.windowProcess(ours), GetCurrentProcessId());
    EXPECT_EQ(ForegroundInputWarning(), "");
    DestroyWindow(ours);
}

}  // namespace
