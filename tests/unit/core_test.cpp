/*
 * Checks the step from a MIDI message to game input: which button a note is bound to, what a
 * status byte means, the log texts, and the key and mouse events a button sends. The expected
 * values are written out in full, so a change to a name, key code, text format or rounding shows
 * up here. Bindings turns a map into rows of text for comparison, and the recorder collects what
 * SendPlay emits.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/buttons.h"
#include "core/interpret.h"
#include "support/input_recorder.h"

namespace {

// Rows follow the map's own order, so comparing them checks the order of the notes as well. Notes
// are printed in hexadecimal without padding.
std::vector<std::string> Bindings(const CodeMap& map) {
    std::vector<std::string> rows;
    char text[32];
    for (const auto& [note, button] : map) {
        std::snprintf(text, sizeof text, "%X %s", unsigned{note}, kButtonNames[button]);
        rows.push_back(text);
    }
    return rows;
}

const std::vector<std::string> kDefaultRows = {
    "35 StarPower", "36 Menu",   "38 StrumUp", "3A StrumDown", "4D Green",
    "4F Red",       "51 Yellow", "53 Blue",    "54 Orange",
};

TEST(Buttons, NamesAndKeysStandForTheNineButtons) {
    const std::vector<std::string> names(kButtonNames, kButtonNames + kButtonCount);
    EXPECT_EQ(names, (std::vector<std::string>{"Green", "Red", "Yellow", "Blue", "Orange",
                                               "StarPower", "StrumDown", "StrumUp", "Menu"}));
    const std::vector<int> keys(kButtonKeys, kButtonKeys + kButtonCount);
    EXPECT_EQ(keys, (std::vector<int>{0x56, 0x43, 0x58, 0x5A, 0xA0, 0x04, 0x01, 0x02, 0x1B}));
    // Ties the order of the names to the enum values: looking up a name must give back its index,
    // and the first five, Green to Orange, are the frets.
    for (int i = 0; i < kButtonCount; ++i) {
        EXPECT_EQ(FindButtonByName(kButtonNames[i]), i) << kButtonNames[i];
        EXPECT_EQ(IsFret(static_cast<GameButton>(i)), i < 5) << kButtonNames[i];
    }
    // Lookup is exact. Another case, an added space or an empty name gives -1.
    EXPECT_EQ(FindButtonByName("green"), -1);
    EXPECT_EQ(FindButtonByName("Star Power"), -1);
    EXPECT_EQ(FindButtonByName(""), -1);
}

TEST(Buttons, DefaultBindingsKeepOtherNotesAndRestoreDefaultOnes) {
    CodeMap empty;
    SetDefaultBindings(empty);
    EXPECT_EQ(Bindings(empty), kDefaultRows);

    CodeMap edited = {{0x3C, Red}, {0x4D, Blue}};
    SetDefaultBindings(edited);
    std::vector<std::string> expected = kDefaultRows;
    // Index 4 is the place of 3C in ascending order, after 35, 36, 38 and 3A and before 4D.
    expected.insert(expected.begin() + 4, "3C Red");
    EXPECT_EQ(Bindings(edited), expected);  // 4D is Green again, 3C stays

    CodeMap twoNotesOneButton = {{0x10, Blue}, {0x11, Blue}};
    EXPECT_EQ(Bindings(twoNotesOneButton), (std::vector<std::string>{"10 Blue", "11 Blue"}));
}

TEST(Interpret, OnlyNoteOnAndPitchBendOnChannelOneAct) {
    for (int status = 0; status < 256; ++status) {
        // The low half of a status byte is the channel, so 0x91 is ignored although it is a Note
        // On. Note Off, 0x80, is ignored as well; releases come as a Note On with velocity 0.
        const MessageMeaning expected = status == 0x90   ? MessageMeaning::NoteOn
                                        : status == 0xE0 ? MessageMeaning::PitchBend
                                                         : MessageMeaning::Ignored;
        EXPECT_EQ(MeaningOf(static_cast<uint8_t>(status)), expected) << std::hex << status;
    }
}

TEST(Interpret, TextsUseTheLogFormats) {
    // Both numbers are hexadecimal without padding, and the 0x stands before the word Velocity,
    // not before its value.
    EXPECT_EQ(CodeText(0x4D, 0x64), "Pitch: 0x4D, 0xVelocity: 64");
    EXPECT_EQ(CodeText(0x05, 0x00), "Pitch: 0x5, 0xVelocity: 0");
    EXPECT_EQ(NoteOnLine(CodeText(0x3C, 0x40)), "Received Note On (Pitch: 0x3C, 0xVelocity: 40)\n");
    // The bend comes from the high byte alone: (96 - 64) / 64 is 0.5. The line shows that byte in
    // decimal first, then the low and high bytes in hexadecimal.
    EXPECT_EQ(PitchBendLine(0x00, 0x60, BendOf(0x60)),
              "Received Pitch Bend 96 0.500000 (0x0, 0x60)\n");
    EXPECT_EQ(PitchBendLine(0x7F, 0x40, BendOf(0x40)),
              "Received Pitch Bend 64 0.000000 (0x7F, 0x40)\n");
}

TEST(Interpret, PitchBendTable) {
    struct Case {
        int msb;
        const char* bend;
        int motion;
    };
    // The motion is the size of the bend times 300, rounded down and without sign: 63 and 65 are
    // both 1/64 away from the centre, 4.6875, and give 4. Only msb 0 reaches the full 300, while
    // 127 stops at 295.
    const Case cases[] = {
        {0, "-1.000000", 300},  {1, "-0.984375", 295}, {16, "-0.750000", 225},
        {32, "-0.500000", 150}, {63, "-0.015625", 4},  {64, "0.000000", 0},
        {65, "0.015625", 4},    {66, "0.031250", 9},   {96, "0.500000", 150},
        {127, "0.984375", 295},
    };
    for (const Case& c : cases) {
        const float bend = BendOf(static_cast<uint8_t>(c.msb));
        char text[32];
        std::snprintf(text, sizeof text, "%f", static_cast<double>(bend));
        EXPECT_STREQ(text, c.bend) << "msb " << c.msb;
        EXPECT_EQ(WhammyMotion(bend), c.motion) << "msb " << c.msb;
    }
    // Every msb: the motion is floor(|msb - 64| * 75 / 16).
    for (int msb = 0; msb < 128; ++msb) {
        // Integer division rounds down here because the product is never negative: msb 66 gives 2
        // * 75 / 16 = 9.
        EXPECT_EQ(WhammyMotion(BendOf(static_cast<uint8_t>(msb))), std::abs(msb - 64) * 75 / 16)
            << "msb " << msb;
    }
}

TEST(Interpret, FretsTakeTheStrumWithThemOtherButtonsDoNot) {
    InputRecorder recorder;
    struct Case {
        GameButton button;
        uint8_t velocity;
        const char* line;
        std::vector<std::string> sent;
    };
    // A fret sends its key first and then a mouse event, and on a press that is the same one
    // StrumDown sends. Velocity 0 means release, while 1 is already a press.
    const std::vector<Case> cases = {
        {Green, 0x64, " Press Green\n", {"key 56 down", "mouse 0x2"}},
        {Green, 0x00, " Release Green\n", {"key 56 up", "mouse 0x4"}},
        {Orange, 0x01, " Press Orange\n", {"key A0 down", "mouse 0x2"}},
        {StarPower, 0x40, " Press StarPower\n", {"mouse 0x20"}},
        {StrumDown, 0x40, " Press StrumDown\n", {"mouse 0x2"}},
        {StrumUp, 0x00, " Release StrumUp\n", {"mouse 0x10"}},
        {Menu, 0x7F, " Press Menu\n", {"key 1B down"}},
    };
    for (const Case& c : cases) {
        // Without this, Sent would still hold the events of the cases before.
        recorder.Clear();
        const ButtonPlay play = PlayOf(c.button, c.velocity);
        SendPlay(play);
        EXPECT_EQ(PlayLine(play), c.line);
        EXPECT_EQ(Describe(recorder.Sent()), c.sent) << c.line;
    }
}

}  // namespace
