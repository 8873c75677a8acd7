// The exact Win32 INPUT records the buttons and the whammy hand to SendInput: one record per call,
// built from zeros, with only the fields a game reads set.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "core/buttons.h"
#include "core/interpret.h"
#include "output/input.h"

// Readable failures: gtest prints records through this (found by argument-dependent lookup).
void PrintTo(const INPUT& r, std::ostream* os) {
    if (r.type == INPUT_KEYBOARD) {
        *os << "{KEYBOARD wVk=0x" << std::hex << r.ki.wVk << " wScan=0x" << r.ki.wScan
            << " dwFlags=0x" << r.ki.dwFlags << " time=" << std::dec << r.ki.time
            << " extra=" << r.ki.dwExtraInfo << "}";
    } else {
        *os << "{type=" << r.type << " dx=" << r.mi.dx << " dy=" << r.mi.dy
            << " mouseData=" << r.mi.mouseData << " dwFlags=0x" << std::hex << r.mi.dwFlags
            << std::dec << " time=" << r.mi.time << " extra=" << r.mi.dwExtraInfo << "}";
    }
}

namespace {

// Byte equality: any stray field, flag or uncleared padding in a record shows as a difference.
bool SameBytes(const INPUT& a, const INPUT& b) { return std::memcmp(&a, &b, sizeof(INPUT)) == 0; }

struct Call {
    UINT count;
    int size;
    INPUT record;
};

std::vector<Call> g_calls;

UINT WINAPI Record(UINT count, LPINPUT inputs, int size) {
    Call call{count, size, {}};
    std::memcpy(&call.record, inputs, sizeof(INPUT));
    g_calls.push_back(call);
    return count;
}

INPUT Zeroed() {
    INPUT r;
    std::memset(&r, 0, sizeof r);
    return r;
}

INPUT Key(WORD vk, WORD scan, DWORD flags) {
    INPUT r = Zeroed();
    r.type = INPUT_KEYBOARD;
    r.ki.wVk = vk;
    r.ki.wScan = scan;
    r.ki.dwFlags = flags;
    return r;
}

INPUT Mouse(DWORD flags, LONG dx = 0) {
    INPUT r = Zeroed();
    r.type = INPUT_MOUSE;
    r.mi.dx = dx;
    r.mi.dwFlags = flags;
    return r;
}

// Press and release record of every button; each key carries the scan code of its US place,
// whatever layout is active.
struct ButtonRecords {
    GameButton button;
    INPUT press, release;
};

const ButtonRecords kRecords[] = {
    {Green, Key(0x56, 0x2F, 0), Key(0x56, 0x2F, KEYEVENTF_KEYUP)},
    {Red, Key(0x43, 0x2E, 0), Key(0x43, 0x2E, KEYEVENTF_KEYUP)},
    {Yellow, Key(0x58, 0x2D, 0), Key(0x58, 0x2D, KEYEVENTF_KEYUP)},
    {Blue, Key(0x5A, 0x2C, 0), Key(0x5A, 0x2C, KEYEVENTF_KEYUP)},
    {Orange, Key(VK_LSHIFT, 0x2A, 0), Key(VK_LSHIFT, 0x2A, KEYEVENTF_KEYUP)},
    {StarPower, Mouse(MOUSEEVENTF_MIDDLEDOWN), Mouse(MOUSEEVENTF_MIDDLEUP)},
    {StrumDown, Mouse(MOUSEEVENTF_LEFTDOWN), Mouse(MOUSEEVENTF_LEFTUP)},
    {StrumUp, Mouse(MOUSEEVENTF_RIGHTDOWN), Mouse(MOUSEEVENTF_RIGHTUP)},
    {Menu, Key(VK_ESCAPE, 0x01, 0), Key(VK_ESCAPE, 0x01, KEYEVENTF_KEYUP)},
};

class WindowsRecords : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls.clear();
        previous_ = SetInputSink(&Record);
    }
    void TearDown() override { SetInputSink(previous_); }

    // The calls made so far, each checked to hand over exactly one whole record.
    std::vector<INPUT> Records() {
        std::vector<INPUT> records;
        for (const Call& call : g_calls) {
            EXPECT_EQ(call.count, 1u);
            EXPECT_EQ(call.size, static_cast<int>(sizeof(INPUT)));
            records.push_back(call.record);
        }
        g_calls.clear();
        return records;
    }

    void ExpectRecords(const std::vector<INPUT>& expected) {
        const std::vector<INPUT> actual = Records();
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t i = 0; i < actual.size(); ++i) {
            EXPECT_PRED2(SameBytes, actual[i], expected[i]) << "record " << i;
        }
    }

    InputSink previous_ = nullptr;
};

TEST_F(WindowsRecords, PressAndReleaseSendOneRecordEach) {
    for (const ButtonRecords& c : kRecords) {
        SCOPED_TRACE(kButtonNames[c.button]);
        PressButton(c.button);
        ExpectRecords({c.press});
        ReleaseButton(c.button);
        ExpectRecords({c.release});
    }
}

TEST_F(WindowsRecords, MotionIsRelativeAndHorizontal) {
    for (int32_t dx : {0, 1, -1, 150, 300, -300, std::numeric_limits<int32_t>::max(),
                       std::numeric_limits<int32_t>::min()}) {
        SCOPED_TRACE(::testing::Message() << "dx " << dx);
        SendMouseMotion(dx);
        ExpectRecords({Mouse(MOUSEEVENTF_MOVE, dx)});
    }
}

// A fret takes StrumDown with it, after the fret itself; other buttons go alone.
TEST_F(WindowsRecords, PlaysStrumFrets) {
    const INPUT& strumDown = kRecords[StrumDown].press;
    const INPUT& strumUp = kRecords[StrumDown].release;
    for (const ButtonRecords& c : kRecords) {
        const std::string name = kButtonNames[c.button];
        SCOPED_TRACE(name);
        const ButtonPlay press = PlayOf(c.button, 100);
        SendPlay(press);
        EXPECT_EQ(PlayLine(press), " Press " + name + "\n");
        if (IsFret(c.button)) {
            ExpectRecords({c.press, strumDown});
        } else {
            ExpectRecords({c.press});
        }
        const ButtonPlay release = PlayOf(c.button, 0);
        SendPlay(release);
        EXPECT_EQ(PlayLine(release), " Release " + name + "\n");
        if (IsFret(c.button)) {
            ExpectRecords({c.release, strumUp});
        } else {
            ExpectRecords({c.release});
        }
    }
}

TEST_F(WindowsRecords, SinkSwapReturnsThePreviousOne) {
    EXPECT_EQ(SetInputSink(nullptr), &Record);
    // nullptr put the system's SendInput back; putting the recorder in again hands it out.
    const InputSink system = SetInputSink(&Record);
    EXPECT_EQ(system, &SendInput);
    PressButton(Green);
    ExpectRecords({kRecords[Green].press});
    SetInputSink(system);
}

}  // namespace
