// The Sticky Keys shortcut switched off while Corvelle runs and put back at its end, on a
// made-up system whose settings the test holds: Wine keeps no Sticky Keys state (reading gives
// no flags, setting fails), so the calls are recorded, in order, with the state they leave.
#include "app/sticky_keys.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct System {
    DWORD flags = 0;
    bool reads = true;   // SPI_GETSTICKYKEYS succeeds
    bool writes = true;  // SPI_SETSTICKYKEYS succeeds
    std::vector<std::string> calls;
};
System g_system;

BOOL WINAPI Record(UINT action, UINT param, PVOID data, UINT winIni) {
    auto* keys = static_cast<STICKYKEYS*>(data);
    char line[64];
    if (param != sizeof(STICKYKEYS) || keys->cbSize != sizeof(STICKYKEYS)) {
        g_system.calls.push_back("wrong size");
        return FALSE;
    }
    if (action == SPI_GETSTICKYKEYS) {
        std::snprintf(line, sizeof line, "get%s", winIni ? " (winini)" : "");
        g_system.calls.push_back(line);
        if (g_system.reads) keys->dwFlags = g_system.flags;
        return g_system.reads;
    }
    std::snprintf(line, sizeof line, "set %#lx%s", keys->dwFlags,
                  winIni ? " saved to the profile" : "");
    g_system.calls.push_back(line);
    if (action == SPI_SETSTICKYKEYS && g_system.writes) g_system.flags = keys->dwFlags;
    return action == SPI_SETSTICKYKEYS && g_system.writes;
}

std::string Set(DWORD flags) {
    char line[32];
    std::snprintf(line, sizeof line, "set %#lx", flags);
    return line;
}

constexpr DWORD kAvailable = SKF_AVAILABLE | SKF_CONFIRMHOTKEY | SKF_HOTKEYSOUND | SKF_INDICATOR;

TEST(StickyKeys, ShortcutOffWhileCorvelleRunsOnlyWhenStickyKeysIsOff) {
    using Calls = std::vector<std::string>;
    const struct {
        const char* what;
        DWORD flags;
        bool reads, writes;
        Calls atStart, atEnd;
        DWORD whileRunning;
    } cases[] = {
        {"off, shortcut on",
         kAvailable | SKF_HOTKEYACTIVE, true, true,
         {"get", Set(kAvailable)},
         {"get", Set(kAvailable | SKF_HOTKEYACTIVE)},
         kAvailable},
        {"on", kAvailable | SKF_HOTKEYACTIVE | SKF_STICKYKEYSON, true, true, {"get"}, {},
         kAvailable | SKF_HOTKEYACTIVE | SKF_STICKYKEYSON},
        {"off, shortcut already off", kAvailable, true, true, {"get"}, {}, kAvailable},
        {"unreadable", kAvailable | SKF_HOTKEYACTIVE, false, true, {"get"}, {},
         kAvailable | SKF_HOTKEYACTIVE},
        {"not settable", kAvailable | SKF_HOTKEYACTIVE, true, false, {"get", Set(kAvailable)}, {},
         kAvailable | SKF_HOTKEYACTIVE},
    };
    const SystemParametersCall previous = SetSystemParametersCall(&Record);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_system = System();
        g_system.flags = c.flags;
        g_system.reads = c.reads;
        g_system.writes = c.writes;
        SwitchOffStickyKeysShortcut();
        EXPECT_EQ(g_system.calls, c.atStart);
        EXPECT_EQ(g_system.flags, c.whileRunning);
        g_system.calls.clear();
        // The end: the window closed, or the session ending; a second end changes nothing.
        RestoreStickyKeysShortcut();
        EXPECT_EQ(g_system.calls, c.atEnd);
        EXPECT_EQ(g_system.flags, c.flags) << "left otherwise than at start";
        g_system.calls.clear();
        RestoreStickyKeysShortcut();
        EXPECT_EQ(g_system.calls, Calls{});
    }
    SetSystemParametersCall(previous);
}

// Only the shortcut comes back at the end: Sticky Keys turned on by the player meanwhile stays on;
// settings unreadable at the end go back to what they were at start.
TEST(StickyKeys, TheEndPutsBackTheShortcutOnly) {
    const SystemParametersCall previous = SetSystemParametersCall(&Record);
    g_system = System();
    g_system.flags = kAvailable | SKF_HOTKEYACTIVE;
    SwitchOffStickyKeysShortcut();
    g_system.flags |= SKF_STICKYKEYSON;
    RestoreStickyKeysShortcut();
    EXPECT_EQ(g_system.flags, kAvailable | SKF_HOTKEYACTIVE | SKF_STICKYKEYSON);

    g_system = System();
    g_system.flags = kAvailable | SKF_HOTKEYACTIVE;
    SwitchOffStickyKeysShortcut();
    g_system.reads = false;
    g_system.calls.clear();
    RestoreStickyKeysShortcut();
    EXPECT_EQ(g_system.calls, (std::vector<std::string>{"get", Set(kAvailable | SKF_HOTKEYACTIVE)}));
    EXPECT_EQ(g_system.flags, kAvailable | SKF_HOTKEYACTIVE);
    SetSystemParametersCall(previous);
}

// What Wine answers for real: no Sticky Keys flags, so nothing is switched and nothing set.
TEST(StickyKeys, OnTheSystemNothingIsSetWithoutAShortcutToSwitchOff) {
    STICKYKEYS keys = {};
    keys.cbSize = sizeof keys;
    if (!SystemParametersInfoW(SPI_GETSTICKYKEYS, sizeof keys, &keys, 0) ||
        (keys.dwFlags & SKF_HOTKEYACTIVE)) {
        GTEST_SKIP() << "a system that keeps Sticky Keys settings (flags " << keys.dwFlags << ")";
    }
    SetSystemParametersCall(nullptr);
    SwitchOffStickyKeysShortcut();
    RestoreStickyKeysShortcut();
    STICKYKEYS after = {};
    after.cbSize = sizeof after;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETSTICKYKEYS, sizeof after, &after, 0));
    EXPECT_EQ(after.dwFlags, keys.dwFlags);
}

}  // namespace
