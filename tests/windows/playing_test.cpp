// What the keytar's messages become in Windows' input queue, as the witness's low-level hooks
// report it: the shipped exe and its portmidi.dll over the fake winmm.dll. Each table runs against one
// program with the default bindings; after every row a marker bend is sent, and everything
// reported before the marker's motion must be exactly the row's events, so "nothing" is proven,
// not assumed.
#include <gtest/gtest.h>

#include <memory>

#include "program_support.h"

namespace win {
namespace {

using Events = std::vector<std::string>;

// The virtual keys and the US layout's scan codes of the keyboard buttons.
constexpr char kV[] = "56 2F";
constexpr char kC[] = "43 2E";
constexpr char kX[] = "58 2D";
constexpr char kZ[] = "5A 2C";
constexpr char kLeftShift[] = "A0 2A";
constexpr char kEscape[] = "1B 01";

std::string KeyPress(const char* key) { return std::string("key press ") + key; }
std::string KeyRelease(const char* key) { return std::string("key release ") + key; }
std::string Motion(long dx) { return "motion " + std::to_string(AcceleratedMotion(dx)) + " 0"; }

class Playing : public testing::Test {
protected:
    void SetUp() override {
        RemoveSettings();
        program_ = std::make_unique<Corvelle>();
        ASSERT_TRUE(program_->WaitUntilReady());
        // Started after the program, so its window, standing for the game, is in front.
        witness_ = std::make_unique<Witness>();
        ASSERT_TRUE(witness_->Ready());
        RECT rect;
        GetWindowRect(program_->Window(), &rect);
        ParkPointer();
        POINT pointer;
        GetCursorPos(&pointer);
        ASSERT_FALSE(PtInRect(&rect, pointer)) << "clicks would land in Corvelle's window";
    }
    void TearDown() override {
        witness_.reset();
        if (!HasFatalFailure()) {
            EXPECT_EQ(program_->Close(), "exit 0");
        }
        program_.reset();
    }

    Events Play(const std::vector<std::string>& commands) {
        return win::Play(*program_, *witness_, commands);
    }

    std::unique_ptr<Corvelle> program_;
    std::unique_ptr<Witness> witness_;
};

TEST_F(Playing, EveryDefaultBindingPressesAndReleasesItsButtonAndFretsStrum) {
    struct Row {
        const char* note;
        const char* velocity;  // of the press; any nonzero one presses
        Events press, release;
    };
    const Row rows[] = {
        {"35", "64", {"button press middle"}, {"button release middle"}},
        {"36", "01", {KeyPress(kEscape)}, {KeyRelease(kEscape)}},
        {"38", "7F", {"button press right"}, {"button release right"}},
        {"3A", "40", {"button press left"}, {"button release left"}},
        {"4D", "64", {KeyPress(kV), "button press left"}, {KeyRelease(kV), "button release left"}},
        {"4F", "01", {KeyPress(kC), "button press left"}, {KeyRelease(kC), "button release left"}},
        {"51", "7F", {KeyPress(kX), "button press left"}, {KeyRelease(kX), "button release left"}},
        {"53", "40", {KeyPress(kZ), "button press left"}, {KeyRelease(kZ), "button release left"}},
        {"54",
         "64",
         {KeyPress(kLeftShift), "button press left"},
         {KeyRelease(kLeftShift), "button release left"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("note ") + row.note);
        EXPECT_EQ(Play({std::string("short 0 90 ") + row.note + " " + row.velocity}), row.press);
        EXPECT_EQ(Play({std::string("short 0 90 ") + row.note + " 00"}), row.release);
    }
}

TEST_F(Playing, EverythingButNoteOnAndPitchBendOnTheFirstChannelDoesNothing) {
    struct Row {
        const char* what;
        std::vector<std::string> commands;
    };
    const Row rows[] = {
        {"unbound notes",
         {"short 0 90 00 64", "short 0 90 34 64", "short 0 90 37 64", "short 0 90 4E 64",
          "short 0 90 7F 64", "short 0 90 37 00"}},
        {"note off", {"short 0 80 4D 40", "short 0 80 36 00", "short 0 80 35 7F"}},
        {"note on, other channels", {"short 0 91 4D 64", "short 0 9F 36 64", "short 0 91 4D 00"}},
        {"pitch bend, other channels", {"short 0 E1 00 00", "short 0 EF 7F 7F"}},
        {"control change, program change, aftertouch",
         {"short 0 B0 4D 64", "short 0 C0 36 00", "short 0 A0 4D 64", "short 0 D0 40 00"}},
        {"system messages", {"short 0 F2 10 20", "short 0 F6 00 00", "short 0 F8 00 00"}},
        {"system exclusive", {"sysex 0 F0 7D 4D 64 01 02 03 F7", "sysex 0 F0 7D 36 64 F7"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Play(row.commands), Events{});
    }
}

TEST_F(Playing, PitchBendMovesThePointerRightByTheWhammyAmount) {
    // The motions as sent; Windows and Wine accelerate them as any relative motion.
    struct Row {
        const char* lsb;  // ignored: only the coarse value counts
        const char* msb;
        long dx;
    };
    const Row rows[] = {
        {"00", "00", 300}, {"7F", "01", 295}, {"40", "20", 150}, {"7F", "3F", 4},
        {"00", "40", 0},   {"7F", "40", 0},   {"00", "42", 9},   {"00", "7F", 295},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("msb ") + row.msb);
        EXPECT_EQ(Play({std::string("short 0 E0 ") + row.lsb + " " + row.msb}),
                  Events{Motion(row.dx)});
    }
}

TEST_F(Playing, SequencesAreFollowedMessageByMessage) {
    struct Row {
        const char* what;
        std::vector<std::string> commands;
        Events events;
    };
    const Row rows[] = {
        // The strum follows each fret on its own: letting go of Green lets go of the left
        // button although Red is still held.
        {"two frets held",
         {"short 0 90 4D 64", "short 0 90 4F 64", "short 0 90 4D 00", "short 0 90 4F 00"},
         {KeyPress(kV), "button press left", KeyPress(kC), "button press left", KeyRelease(kV),
          "button release left", KeyRelease(kC), "button release left"}},
        {"a burst, in order",
         {"short 0 90 54 64", "short 0 E0 00 20", "short 0 90 38 64", "short 0 90 36 64",
          "short 0 90 54 00", "short 0 90 38 00", "short 0 90 36 00"},
         {KeyPress(kLeftShift), "button press left", Motion(150), "button press right",
          KeyPress(kEscape), KeyRelease(kLeftShift), "button release left",
          "button release right", KeyRelease(kEscape)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Play(row.commands), row.events);
    }
}

}  // namespace
}  // namespace win
