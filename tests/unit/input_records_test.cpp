/*
 * Checks the INPUT records that the button, motion and play calls send, using an InputRecorder
 * that collects each record with the count and size it was sent with. A test clears the recorder,
 * makes its calls and then compares what was collected. The InputRecords tests look mainly at
 * single records field by field, while the HeldButtons tests compare the short texts that Describe
 * makes of them. Which buttons are held is state outside the recorder that lasts from one case or
 * test to the next, so the HeldButtons tests let go of everything before they start.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "output/input.h"
#include "support/input_recorder.h"

namespace {

// Zeroes the whole record, union included, so a caller sets just the fields its case is about and
// the others are expected to be 0.
INPUT Expected(DWORD type) {
    INPUT record;
    std::memset(&record, 0, sizeof record);
    record.type = type;
    return record;
}

// Both ASSERT and EXPECT report under the name in `what`. The ASSERT returns from this helper
// alone, so the caller's loop goes on to its next case, and it keeps Sent()[0] from being read
// when nothing was sent.
void ExpectOneRecord(const InputRecorder& recorder, const INPUT& expected, const char* what) {
    ASSERT_EQ(recorder.Sent().size(), 1u) << what;
    const SentInput sent = recorder.Sent()[0];
    EXPECT_EQ(sent.count, 1u) << what;
    // SendInput fails when the size it is given is not that of INPUT, so the size counts as much
    // as the record.
    EXPECT_EQ(sent.size, static_cast<int>(sizeof(INPUT))) << what;
    const INPUT& got = sent.record;
    EXPECT_EQ(got.type, expected.type) << what;
    // ki and mi share one union, and the type says which of them holds the data, so just that one
    // is compared.
    if (expected.type == INPUT_KEYBOARD) {
        EXPECT_EQ(got.ki.wVk, expected.ki.wVk) << what;
        EXPECT_EQ(got.ki.wScan, expected.ki.wScan) << what;
        EXPECT_EQ(got.ki.dwFlags, expected.ki.dwFlags) << what;
        EXPECT_EQ(got.ki.time, 0u) << what;
        EXPECT_EQ(got.ki.dwExtraInfo, 0u) << what;
    } else {
        EXPECT_EQ(got.mi.dx, expected.mi.dx) << what;
        // Compared with a plain 0 rather than with `expected`: no mouse record here may move the
        // pointer vertically.
        EXPECT_EQ(got.mi.dy, 0) << what;
        EXPECT_EQ(got.mi.mouseData, 0u) << what;
        EXPECT_EQ(got.mi.dwFlags, expected.mi.dwFlags) << what;
        EXPECT_EQ(got.mi.time, 0u) << what;
        EXPECT_EQ(got.mi.dwExtraInfo, 0u) << what;
    }
}

TEST(InputRecords, EveryButtonPressAndReleaseIsOneRecord) {
    struct Case {
        GameButton button;
        bool keyboard;
        WORD scan;  // the US place of the key, whatever the layout
        // A key press has no flag of its own: 0 means down and KEYEVENTF_KEYUP means up. Mouse
        // buttons have a separate flag for each direction.
        DWORD down;
        DWORD up;
    };
    const Case cases[] = {
        {Green, true, 0x2F, 0, KEYEVENTF_KEYUP},
        {Red, true, 0x2E, 0, KEYEVENTF_KEYUP},
        {Yellow, true, 0x2D, 0, KEYEVENTF_KEYUP},
        {Blue, true, 0x2C, 0, KEYEVENTF_KEYUP},
        {Orange, true, 0x2A, 0, KEYEVENTF_KEYUP},
        {StarPower, false, 0, MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_MIDDLEUP},
        {StrumDown, false, 0, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP},
        {StrumUp, false, 0, MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP},
        {Menu, true, 0x01, 0, KEYEVENTF_KEYUP},
    };
    InputRecorder recorder;
    for (const Case& c : cases) {
        const char* name = kButtonNames[c.button];
        INPUT expected = Expected(c.keyboard ? INPUT_KEYBOARD : INPUT_MOUSE);
        // Set for keys alone, because wVk and wScan lie over mi.dx in the union and would make a
        // mouse case expect a movement.
        if (c.keyboard) {
            expected.ki.wVk = kButtonKeys[c.button];
            expected.ki.wScan = c.scan;
        }
        for (bool press : {true, false}) {
            // Without this the release would be the second record and fail the count of one.
            recorder.Clear();
            if (press) {
                PressButton(c.button);
            } else {
                ReleaseButton(c.button);  // also without an earlier press
            }
            if (c.keyboard) {
                expected.ki.dwFlags = press ? c.down : c.up;
            } else {
                expected.mi.dwFlags = press ? c.down : c.up;
            }
            ExpectOneRecord(recorder, expected, name);
        }
    }
}

TEST(InputRecords, MotionIsRelativeHorizontalAndSentEvenWhenZero) {
    InputRecorder recorder;
    // Zero must still produce a record, and -4 shows that the sign survives, as a move to the
    // left.
    for (int32_t dx : {0, 150, 300, -4}) {
        recorder.Clear();
        SendMouseMotion(dx);
        INPUT expected = Expected(INPUT_MOUSE);
        expected.mi.dx = dx;
        // MOUSEEVENTF_MOVE without MOUSEEVENTF_ABSOLUTE makes dx a distance from the present
        // position.
        expected.mi.dwFlags = MOUSEEVENTF_MOVE;
        ExpectOneRecord(recorder, expected, "motion");
    }
}

TEST(InputRecords, FretAndStrumAreTwoSeparateCallsInOrder) {
    InputRecorder recorder;
    PressButton(Green);
    PressButton(StrumDown);
    EXPECT_EQ(Describe(recorder.Sent()), (std::vector<std::string>{"key 56 down", "mouse 0x2"}));
    // The texts give the order; the counts show that each record went out in a call of its own,
    // not both in one call.
    for (const SentInput& s : recorder.Sent()) EXPECT_EQ(s.count, 1u);
}

// Held is what the last record sent for a button says, whoever sent it; at the end every held
// button is released once, in button order, and nothing else is sent.
TEST(HeldButtons, TheLastRecordOfEachButtonDecidesWhatIsReleasedAtTheEnd) {
    using Sent = std::vector<std::string>;
    InputRecorder recorder;
    struct Case {
        const char* what;
        std::function<void()> play;
        Sent released;
    };
    const std::vector<Case> cases = {
        {"nothing pressed", [] {}, {}},
        {"a fret with its strum",
         [] { SendPlay(PlayOf(Orange, 0x40)); },
         {"key A0 up", "mouse 0x4"}},
        // The strum goes with the first fret let go, although the second is still down.
        {"two frets, one let go",
         [] {
             // Velocity 0x64 presses and 0x00 lets go. Letting Green go also ends the strum, so
             // only Red's key, 43, is left for the end.
             SendPlay(PlayOf(Green, 0x64));
             SendPlay(PlayOf(Red, 0x64));
             SendPlay(PlayOf(Green, 0x00));
         },
         {"key 43 up"}},
        {"pressed twice, released once; a release of what is not held",
         [] {
             // Menu is pressed before StarPower, yet StarPower's mouse 0x40 is released first:
             // button order decides, not the order of pressing. The second press of Menu adds no
             // second release.
             PressButton(Menu);
             PressButton(StarPower);
             PressButton(Menu);
             ReleaseButton(StrumUp);
         },
         {"mouse 0x40", "key 1B up"}},
    };
    for (const Case& c : cases) {
        ReleaseHeldButtons();  // whatever the case before left
        recorder.Clear();
        c.play();
        // Drops the records of the play itself, so that only those of the final release are
        // compared.
        recorder.Clear();
        ReleaseHeldButtons();
        EXPECT_EQ(Describe(recorder.Sent()), c.released) << c.what;
        for (int button = 0; button < kButtonCount; ++button) {
            EXPECT_FALSE(IsButtonHeld(static_cast<GameButton>(button))) << c.what;
        }
        // The first release must also have forgotten the buttons, or this second one would send
        // them again.
        recorder.Clear();
        ReleaseHeldButtons();
        EXPECT_EQ(Describe(recorder.Sent()), Sent{}) << c.what << ", released again";
    }
}

// Pressing what is held sends the press again, and releasing what is not held sends the release.
TEST(HeldButtons, RecordsAreSentWhetherOrNotTheButtonIsHeld) {
    InputRecorder recorder;
    ReleaseHeldButtons();
    recorder.Clear();
    PressButton(Blue);
    PressButton(Blue);
    ReleaseButton(Blue);
    ReleaseButton(Blue);
    EXPECT_EQ(Describe(recorder.Sent()),
              (std::vector<std::string>{"key 5A down", "key 5A down", "key 5A up", "key 5A up"}));
}

}  // namespace
