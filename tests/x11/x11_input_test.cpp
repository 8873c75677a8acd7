// The X11 input layer as the X server sees it: every button and motion goes through the real
// PressButton / ReleaseButton / SendMouseMotion, and a second connection reads the raw events the
// server reports. After each expected event a marker key (F12, bound to no button) is sent through
// the same layer; it must be the very next thing the server reports, so nothing extra slipped in.

// GoogleTest before Xlib, whose macros (None, Bool, Status) would otherwise clash with it.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
// clang-format on
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "output/input.h"
#include "xwitness_lib.h"

namespace {

constexpr int kTimeoutMs = 2000;
constexpr WORD kMarkerKey = 0x7B;  // VK_F12

class X11Input : public testing::Test {
protected:
    static void SetUpTestSuite() { witness_ = xw_open(nullptr); }
    static void TearDownTestSuite() {
        xw_close(witness_);
        witness_ = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(witness_, nullptr) << "needs an X display (run under xvfb-run)";
        SkipToMarker();
    }

    // Lets go of whatever a failed test left held, so no key stays down for the next one.
    void TearDown() override {
        for (GameButton button : held_) ReleaseButton(button);
        held_.clear();
        if (witness_) SkipToMarker();
    }

    void Press(GameButton button) {
        held_.insert(button);
        PressButton(button);
    }
    void Release(GameButton button) {
        ReleaseButton(button);
        held_.erase(button);
    }

    // Press and release of the marker key, as one call of two records.
    static void SendMarker() {
        INPUT records[2] = {};
        for (INPUT& record : records) {
            record.type = INPUT_KEYBOARD;
            record.ki.wVk = kMarkerKey;
        }
        records[1].ki.dwFlags = KEYEVENTF_KEYUP;
        ASSERT_EQ(SendInput(2, records, sizeof(INPUT)), 2u);
    }

    // "key press v", "button release 2", "motion -4 0": keys by the keysym of the reported code.
    static std::string Describe(const XwEvent& ev) {
        char line[128];
        xw_describe(witness_, &ev, line, sizeof line);
        return line;
    }

    static void ExpectNext(const std::string& expected) {
        XwEvent ev;
        ASSERT_EQ(xw_next(witness_, &ev, kTimeoutMs, nullptr), 1)
            << "nothing reported within " << kTimeoutMs << " ms; expected " << expected;
        EXPECT_EQ(Describe(ev), expected);
    }

    static void ExpectMarkerNext() {
        SendMarker();
        ExpectNext("key press F12");
        ExpectNext("key release F12");
    }

    // Sends the marker and drops everything reported before it.
    static void SkipToMarker() {
        SendMarker();
        XwEvent ev;
        while (xw_next(witness_, &ev, kTimeoutMs, nullptr) == 1) {
            if (Describe(ev) == "key release F12") return;
        }
        FAIL() << "the marker key never arrived";
    }

    static XWitness* witness_;
    std::set<GameButton> held_;
};

XWitness* X11Input::witness_ = nullptr;

struct ButtonCase {
    GameButton button;
    const char* device;  // "key" or "button"
    const char* what;    // keysym name or X button number
};

const ButtonCase kButtonCases[] = {
    {Green, "key", "v"},        {Red, "key", "c"},          {Yellow, "key", "x"},
    {Blue, "key", "z"},         {Orange, "key", "Shift_L"}, {StarPower, "button", "2"},
    {StrumDown, "button", "1"}, {StrumUp, "button", "3"},   {Menu, "key", "Escape"},
};

class ButtonOutput : public X11Input, public testing::WithParamInterface<ButtonCase> {};

TEST_P(ButtonOutput, PressAndReleaseArriveOnceEach) {
    const ButtonCase& c = GetParam();
    const std::string device = c.device;
    Press(c.button);
    ExpectNext(device + " press " + c.what);
    ExpectMarkerNext();
    Release(c.button);
    ExpectNext(device + " release " + c.what);
    ExpectMarkerNext();
}

INSTANTIATE_TEST_SUITE_P(AllButtons, ButtonOutput, testing::ValuesIn(kButtonCases),
                         [](const testing::TestParamInfo<ButtonCase>& info) {
                             return std::string(kButtonNames[info.param.button]);
                         });

class MotionOutput : public X11Input, public testing::WithParamInterface<int32_t> {};

TEST_P(MotionOutput, ArrivesAsSentAndOnlyHorizontal) {
    const int32_t dx = GetParam();
    SendMouseMotion(dx);
    ExpectNext("motion " + std::to_string(dx) + " 0");
    ExpectMarkerNext();
}

INSTANTIATE_TEST_SUITE_P(Deltas, MotionOutput, testing::Values(150, 300, -4, 0),
                         [](const testing::TestParamInfo<int32_t>& info) {
                             const int32_t dx = info.param;
                             if (dx == 0) return std::string("Zero");
                             return (dx < 0 ? "Left" : "Right") + std::to_string(dx < 0 ? -dx : dx);
                         });

// What a drain sends under one batch reaches the server only when the batch ends, then all of
// it in the order sent; a nested batch ending lets nothing out early.
TEST_F(X11Input, BatchedRecordsArriveInOrderWhenTheOuterBatchEnds) {
    {
        InputBatch drain;
        {
            InputBatch nested;
            Press(Green);
            SendMouseMotion(-4);
        }
        Press(StrumDown);
        Release(StrumDown);
        Release(Green);
        XwEvent ev;
        EXPECT_EQ(xw_next(witness_, &ev, 300, nullptr), 0)
            << "arrived before the batch ended: " << Describe(ev);
    }
    ExpectNext("key press v");
    ExpectNext("motion -4 0");
    ExpectNext("button press 1");
    ExpectNext("button release 1");
    ExpectNext("key release v");
    ExpectMarkerNext();
}

// Within a batch, motions in a row leave as one motion of their sum, so that a game that drops a
// motion equal to the one before it loses none of a whammy; a key or button between them keeps its
// place.
TEST_F(X11Input, MotionsInARowLeaveAsOneOfTheirSum) {
    {
        InputBatch drain;
        for (int i = 0; i < 6; ++i) SendMouseMotion(150);
        Press(Green);
        SendMouseMotion(150);
        SendMouseMotion(-4);
        Release(Green);
        Press(StrumDown);
        Release(StrumDown);
        SendMouseMotion(7);
    }
    ExpectNext("motion 900 0");
    ExpectNext("key press v");
    ExpectNext("motion 146 0");
    ExpectNext("key release v");
    ExpectNext("button press 1");
    ExpectNext("button release 1");
    ExpectNext("motion 7 0");
    ExpectMarkerNext();
}

// Xvfb's default layout is US with evdev key codes; the answers are those of Windows' US layout.
TEST_F(X11Input, ScanCodesAreTheLayoutsOnes) {
    const struct {
        UINT vk;
        UINT map_type;
        UINT scan;
    } cases[] = {
        {'V', MAPVK_VK_TO_VSC, 0x2F},
        {'C', MAPVK_VK_TO_VSC, 0x2E},
        {'X', MAPVK_VK_TO_VSC, 0x2D},
        {'Z', MAPVK_VK_TO_VSC, 0x2C},
        {VK_LSHIFT, MAPVK_VK_TO_VSC, 0x2A},
        {VK_ESCAPE, MAPVK_VK_TO_VSC, 0x01},
        {0x20, MAPVK_VK_TO_VSC, 0x39},  // VK_SPACE
        {0x26, MAPVK_VK_TO_VSC, 0x48},  // VK_UP, an E0 key
        {0x07, MAPVK_VK_TO_VSC, 0},     // no key has this code
        {'V', 1, 0},                    // other map types are not served
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MapVirtualKeyA(c.vk, c.map_type), c.scan)
            << "vk 0x" << std::hex << c.vk << " map type " << c.map_type;
    }
}

// Run with DISPLAY unset or unreachable (its own CTest entries): every call returns, nothing is
// sent, and the layer says so in exactly one line however many calls it gets.
TEST(NoDisplay, CallsReturnAndOneLineIsWritten) {
    if (Display* display = XOpenDisplay(nullptr)) {
        XCloseDisplay(display);
        GTEST_SKIP() << "a display is reachable; this case runs without one";
    }
    std::fflush(stderr);
    FILE* captured = std::tmpfile();
    ASSERT_NE(captured, nullptr);
    const int saved_stderr = dup(2);
    dup2(fileno(captured), 2);

    for (int round = 0; round < 3; ++round) {
        for (int b = 0; b < kButtonCount; ++b) {
            PressButton(static_cast<GameButton>(b));
            ReleaseButton(static_cast<GameButton>(b));
        }
        SendMouseMotion(150);
        InputBatch batch;
        SendMouseMotion(0);
    }
    INPUT record = {};
    record.type = INPUT_KEYBOARD;
    record.ki.wVk = 'V';
    const UINT sent = SendInput(1, &record, sizeof record);
    const UINT scan = MapVirtualKeyA('V', MAPVK_VK_TO_VSC);

    std::fflush(stderr);
    dup2(saved_stderr, 2);
    close(saved_stderr);
    std::string text;
    std::rewind(captured);
    for (int ch; (ch = std::fgetc(captured)) != EOF;) text += static_cast<char>(ch);
    std::fclose(captured);

    EXPECT_EQ(sent, 0u);
    EXPECT_EQ(scan, 0u);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
}

}  // namespace
