// What the keytar's messages become, as the X server reports it. Each table runs against one
// program with the default bindings; after every row a marker bend is sent, and everything the
// server reports before the marker's motion must be exactly the row's events, so "nothing" is
// proven, not assumed.
#include <gtest/gtest.h>

#include <memory>

#include "e2e_support.h"

namespace e2e {
namespace {

using Events = std::vector<std::string>;

class Playing : public testing::Test {
protected:
    void SetUp() override {
        ResetInput();
        program_ = std::make_unique<Corvelle>();
        ASSERT_TRUE(program_->WaitUntilReady());
    }
    void TearDown() override {
        if (!HasFatalFailure()) {
            EXPECT_EQ(program_->Close(), "exit 0");
        }
        program_.reset();
    }

    Events Play(const std::vector<std::string>& commands) { return e2e::Play(*program_, commands); }

    std::unique_ptr<Corvelle> program_;
};

TEST_F(Playing, EveryDefaultBindingPressesAndReleasesItsButtonAndFretsStrum) {
    struct Row {
        const char* note;
        const char* velocity;  // of the press; any nonzero one presses
        Events press, release;
    };
    const Row rows[] = {
        {"35", "64", {"button press 2"}, {"button release 2"}},
        {"36", "01", {"key press Escape"}, {"key release Escape"}},
        {"38", "7F", {"button press 3"}, {"button release 3"}},
        {"3A", "40", {"button press 1"}, {"button release 1"}},
        {"4D", "64", {"key press v", "button press 1"}, {"key release v", "button release 1"}},
        {"4F", "01", {"key press c", "button press 1"}, {"key release c", "button release 1"}},
        {"51", "7F", {"key press x", "button press 1"}, {"key release x", "button release 1"}},
        {"53", "40", {"key press z", "button press 1"}, {"key release z", "button release 1"}},
        {"54",
         "64",
         {"key press Shift_L", "button press 1"},
         {"key release Shift_L", "button release 1"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("note ") + row.note);
        EXPECT_EQ(Play({std::string("short Keytar 90 ") + row.note + " " + row.velocity}), row.press);
        EXPECT_EQ(Play({std::string("short Keytar 90 ") + row.note + " 00"}), row.release);
    }
}

TEST_F(Playing, EverythingButNoteOnAndPitchBendOnTheFirstChannelDoesNothing) {
    struct Row {
        const char* what;
        std::vector<std::string> commands;
    };
    const Row rows[] = {
        {"unbound notes",
         {"short Keytar 90 00 64", "short Keytar 90 34 64", "short Keytar 90 37 64", "short Keytar 90 4E 64",
          "short Keytar 90 55 64", "short Keytar 90 7F 64", "short Keytar 90 37 00", "short Keytar 90 7F 00"}},
        {"note off", {"short Keytar 80 4D 40", "short Keytar 80 36 00", "short Keytar 80 35 7F"}},
        {"note on, other channels", {"short Keytar 91 4D 64", "short Keytar 9F 36 64", "short Keytar 91 4D 00"}},
        {"pitch bend, other channels", {"short Keytar E1 00 00", "short Keytar EF 7F 7F"}},
        {"control change", {"short Keytar B0 4D 64", "short Keytar B0 01 7F"}},
        {"program change", {"short Keytar C0 4D 00", "short Keytar C0 36 00"}},
        {"aftertouch", {"short Keytar A0 4D 64", "short Keytar D0 40 00"}},
        {"system messages", {"short Keytar F2 10 20", "short Keytar F6 00 00", "short Keytar F8 00 00"}},
        {"system exclusive",
         {"sysex Keytar F0 7D 4D 64 01 02 03 F7", "sysex Keytar F0 7D 36 64 F7", "sysex Keytar F0 F7"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Play(row.commands), Events{});
    }
}

TEST_F(Playing, PitchBendMovesThePointerRightByTheWhammyAmount) {
    struct Row {
        const char* lsb;  // ignored: only the coarse value counts
        const char* msb;
        const char* motion;
    };
    const Row rows[] = {
        {"00", "00", "motion 300 0"}, {"7F", "01", "motion 295 0"}, {"00", "10", "motion 225 0"},
        {"40", "20", "motion 150 0"}, {"7F", "3F", "motion 4 0"},   {"00", "40", "motion 0 0"},
        {"7F", "40", "motion 0 0"},   {"00", "41", "motion 4 0"},   {"00", "42", "motion 9 0"},
        {"7F", "60", "motion 150 0"}, {"00", "7F", "motion 295 0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("msb ") + row.msb);
        EXPECT_EQ(Play({std::string("short Keytar E0 ") + row.lsb + " " + row.msb}), Events{row.motion});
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
         {"short Keytar 90 4D 64", "short Keytar 90 4F 64", "short Keytar 90 4D 00", "short Keytar 90 4F 00"},
         {"key press v", "button press 1", "key press c", "button press 1", "key release v",
          "button release 1", "key release c", "button release 1"}},
        {"a press sent twice",
         {"short Keytar 90 4D 64", "short Keytar 90 4D 64", "short Keytar 90 4D 00"},
         {"key press v", "button press 1", "key press v", "button press 1", "key release v",
          "button release 1"}},
        {"a key press sent twice",
         {"short Keytar 90 36 64", "short Keytar 90 36 7F", "short Keytar 90 36 00"},
         {"key press Escape", "key press Escape", "key release Escape"}},
        {"a release sent twice",
         {"short Keytar 90 38 64", "short Keytar 90 38 00", "short Keytar 90 38 00"},
         {"button press 3", "button release 3", "button release 3"}},
        {"note off between does not release",
         {"short Keytar 90 35 64", "short Keytar 80 35 40", "short Keytar 90 35 00"},
         {"button press 2", "button release 2"}},
        {"a burst, in order",
         {"short Keytar 90 54 64", "short Keytar E0 00 20", "short Keytar 90 38 64", "short Keytar 90 36 64",
          "short Keytar 90 54 00", "short Keytar 90 38 00", "short Keytar 90 36 00"},
         {"key press Shift_L", "button press 1", "motion 150 0", "button press 3",
          "key press Escape", "key release Shift_L", "button release 1", "button release 3",
          "key release Escape"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Play(row.commands), row.events);
    }
}

}  // namespace
}  // namespace e2e
