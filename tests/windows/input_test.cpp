// The buttons and the whammy through the real SendInput: the system's asynchronous key state and
// its cursor are the witnesses, as a game polling them would see it.
//
// Under Wine 8 on Xvfb no window is needed for this: SendInput updates the key state and the
// cursor at once, with or without a foreground window. Relative motion is subject to the mouse
// acceleration setting as on Windows (Wine's default thresholds 6 and 10, acceleration 1 double
// any step above 6 units), so the motion test turns acceleration off for its run.
#include "output/input.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

#include "core/buttons.h"

namespace {

bool IsDown(int vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; }

TEST(WindowsInput, UsLayoutScanCodes) {
    const struct {
        UINT vk, scan;
    } cases[] = {
        {0x56, 0x2F}, {0x43, 0x2E},      {0x58, 0x2D},
        {0x5A, 0x2C}, {VK_LSHIFT, 0x2A}, {VK_ESCAPE, 0x01},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MapVirtualKeyA(c.vk, MAPVK_VK_TO_VSC), c.scan) << "vk 0x" << std::hex << c.vk;
    }
}

TEST(WindowsInput, PressAndReleaseReachTheKeyState) {
    const struct {
        GameButton button;
        int vk;
    } cases[] = {
        {Green, 'V'},
        {Red, 'C'},
        {Yellow, 'X'},
        {Blue, 'Z'},
        {Orange, VK_LSHIFT},
        {StarPower, VK_MBUTTON},
        {StrumDown, VK_LBUTTON},
        {StrumUp, VK_RBUTTON},
        {Menu, VK_ESCAPE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kButtonNames[c.button]);
        ASSERT_FALSE(IsDown(c.vk)) << "already down before the press";
        PressButton(c.button);
        EXPECT_TRUE(IsDown(c.vk)) << "not down after PressButton";
        ReleaseButton(c.button);
        EXPECT_FALSE(IsDown(c.vk)) << "still down after ReleaseButton";
    }
}

// Each motion starts from the middle of the screen, far enough from every edge that clipping
// cannot hide a step.
class WindowsMotion : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(SystemParametersInfoA(SPI_GETMOUSE, 0, saved_, 0));
        int off[3] = {0, 0, 0};
        ASSERT_TRUE(SystemParametersInfoA(SPI_SETMOUSE, 0, off, 0));
    }
    static void TearDownTestSuite() { SystemParametersInfoA(SPI_SETMOUSE, 0, saved_, 0); }

    static int saved_[3];
};

int WindowsMotion::saved_[3];

TEST_F(WindowsMotion, MovesTheCursorRightByDx) {
    const int32_t largest = 300;
    const POINT middle = {GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2};
    ASSERT_GT(middle.x, largest) << "screen too narrow for the motions";
    for (int32_t dx : {1, 5, 7, 150, largest, 0, -1, -40, -largest}) {
        SCOPED_TRACE(::testing::Message() << "dx " << dx);
        ASSERT_TRUE(SetCursorPos(middle.x, middle.y));
        POINT before, after;
        ASSERT_TRUE(GetCursorPos(&before));
        ASSERT_EQ(before.x, middle.x);
        SendMouseMotion(dx);
        ASSERT_TRUE(GetCursorPos(&after));
        EXPECT_EQ(after.x - before.x, dx);
        EXPECT_EQ(after.y, before.y);
    }
}

}  // namespace
