// One Corvelle per user and session: the mutex "Corvelle-<user name>" held by another Corvelle
// makes a second start show "Corvelle is already running." and end with status 0, without
// touching MIDI. The test holds the mutex itself, as a running Corvelle would: made with default
// security, as a Corvelle of the same elevation makes it, and made with security that lets no one
// else open it, as a Corvelle started as administrator makes it for one that is not (Wine runs
// everything as administrator, so that refusal is made explicitly: a DACL denying everyone).
#include <gtest/gtest.h>

#include <string>

#include "program_support.h"
// After windows.h, which it needs.
#include <sddl.h>

namespace win {
namespace {

std::wstring MutexName() {
    wchar_t user[256];
    DWORD size = 256;
    EXPECT_TRUE(GetUserNameW(user, &size));
    return std::wstring(L"Corvelle-") + user;
}

struct Found {
    DWORD pid;
    HWND box;
};

BOOL CALLBACK FindBox(HWND window, LPARAM data) {
    auto* found = reinterpret_cast<Found*>(data);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    if (pid == found->pid && IsWindowVisible(window) && wcscmp(name, L"#32770") == 0) {
        found->box = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK CollectText(HWND window, LPARAM data) {
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    *reinterpret_cast<std::wstring*>(data) += std::wstring(text) + L"|";
    return TRUE;
}

// Starts Corvelle while the mutex is held and says what it did: the text of its message box and
// how it ended once the box was closed, or what it showed instead.
std::string SecondStart(const wchar_t* sddl) {
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};
    if (sddl && !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                    sddl, SDDL_REVISION_1, &attributes.lpSecurityDescriptor, nullptr)) {
        return "no security descriptor";
    }
    HANDLE mutex = CreateMutexW(sddl ? &attributes : nullptr, FALSE, MutexName().c_str());
    if (attributes.lpSecurityDescriptor) LocalFree(attributes.lpSecurityDescriptor);
    if (!mutex) return "no mutex";

    std::string result;
    {
        Corvelle program;
        Found found{program.ProcessId(), nullptr};
        for (DWORD waited = 0; waited < kWaitMs && !found.box && program.Running(); waited += 50) {
            Sleep(50);
            EnumWindows(FindBox, reinterpret_cast<LPARAM>(&found));
        }
        if (!found.box) {
            result = program.Window() ? "its window opened" : "no box: " + program.WaitForExit(0);
        } else {
            std::wstring texts;
            EnumChildWindows(found.box, CollectText, reinterpret_cast<LPARAM>(&texts));
            const bool said = texts.find(L"Corvelle is already running.") != std::wstring::npos;
            PostMessageW(found.box, WM_COMMAND, IDOK, 0);
            result = (said ? "already running, " : "box: " + Narrow(texts) + ", ") +
                     program.WaitForExit();
            if (program.CountLog("Pm_Initialize")) {
                result += ", MIDI started";
            }
        }
    }
    CloseHandle(mutex);
    return result;
}

TEST(SecondStart, AnotherCorvellesMutexEndsIt) {
    const struct {
        const char* what;
        const wchar_t* sddl;
    } cases[] = {
        {"a Corvelle of the same elevation", nullptr},
        {"a Corvelle started as administrator", L"D:P(D;;GA;;;WD)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SecondStart(c.sddl), "already running, exit 0") << c.what;
    }
}

}  // namespace
}  // namespace win
