// The buttons, the code map and the message texts as the Windows build computes them: the same
// sources as on Linux, but mingw-w64's compiler and the Windows C runtime's printf.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/buttons.h"
#include "core/interpret.h"

namespace {

struct ButtonCase {
    GameButton button;
    const char* name;
    uint8_t key;
    uint8_t scan;  // of the key's US place
    bool fret;
};

const ButtonCase kButtons[] = {
    {Green, "Green", 0x56, 0x2F, true},          {Red, "Red", 0x43, 0x2E, true},
    {Yellow, "Yellow", 0x58, 0x2D, true},        {Blue, "Blue", 0x5A, 0x2C, true},
    {Orange, "Orange", 0xA0, 0x2A, true},        {StarPower, "StarPower", 0x04, 0, false},
    {StrumDown, "StrumDown", 0x01, 0, false},    {StrumUp, "StrumUp", 0x02, 0, false},
    {Menu, "Menu", 0x1B, 0x01, false},
};

TEST(WindowsButtons, NamesKeysAndFrets) {
    for (const ButtonCase& c : kButtons) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(kButtonNames[c.button], c.name);
        EXPECT_EQ(kButtonKeys[c.button], c.key);
        EXPECT_EQ(kButtonScanCodes[c.button], c.scan);
        EXPECT_EQ(IsFret(c.button), c.fret);
        EXPECT_EQ(FindButtonByName(c.name), static_cast<int>(c.button));
    }
}

TEST(WindowsButtons, FindByNameIsExact) {
    for (const char* name : {"green", "GREEN", "Green ", " Green", "", "Star Power", "Strum"}) {
        EXPECT_EQ(FindButtonByName(name), -1) << '"' << name << '"';
    }
}

TEST(WindowsButtons, DefaultBindingsKeepOtherNotes) {
    CodeMap map;
    map[0x10] = Menu;  // a note the keytar layout does not use
    map[0x4D] = Blue;  // a note it rebinds
    SetDefaultBindings(map);
    const CodeMap expected = {
        {0x10, Menu},  {0x35, StarPower}, {0x36, Menu},   {0x38, StrumUp}, {0x3A, StrumDown},
        {0x4D, Green}, {0x4F, Red},       {0x51, Yellow}, {0x53, Blue},    {0x54, Orange},
    };
    EXPECT_EQ(map, expected);
}

TEST(WindowsInterpret, OnlyChannelOneNoteOnAndPitchBendAct) {
    const struct {
        uint8_t status;
        MessageMeaning meaning;
    } cases[] = {
        {0x90, MessageMeaning::NoteOn},  {0xE0, MessageMeaning::PitchBend},
        {0x80, MessageMeaning::Ignored}, {0x91, MessageMeaning::Ignored},
        {0x9F, MessageMeaning::Ignored}, {0xE1, MessageMeaning::Ignored},
        {0xB0, MessageMeaning::Ignored}, {0xF8, MessageMeaning::Ignored},
        {0x00, MessageMeaning::Ignored}, {0xFF, MessageMeaning::Ignored},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MeaningOf(c.status), c.meaning) << "status 0x" << std::hex << int{c.status};
    }
}

TEST(WindowsInterpret, CodeTextAndNoteOnLine) {
    const struct {
        uint8_t note, velocity;
        const char* text;
    } cases[] = {
        {0x4D, 64, "Pitch: 0x4D, 0xVelocity: 40"},
        {0x35, 127, "Pitch: 0x35, 0xVelocity: 7F"},
        {0x05, 0, "Pitch: 0x5, 0xVelocity: 0"},
        {0xFF, 0xAB, "Pitch: 0xFF, 0xVelocity: AB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CodeText(c.note, c.velocity), c.text);
        EXPECT_EQ(NoteOnLine(CodeText(c.note, c.velocity)),
                  std::string("Received Note On (") + c.text + ")\n");
    }
}

// Every bend here is exact in binary, so the expected text does not depend on rounding; the
// point is that %f prints six decimals, the sign and a leading zero as glibc does. mingw-w64's
// libstdc++ routes std::snprintf to mingw's own C99 printf, so the same format is also put
// through msvcrt's _snprintf, the runtime's printf that a build without mingw's would use.
TEST(WindowsInterpret, PitchBendValuesAndLines) {
    const struct {
        uint8_t lsb, msb;
        float bend;
        int32_t motion;
        const char* line;
    } cases[] = {
        {0x00, 96, 0.5f, 150, "Received Pitch Bend 96 0.500000 (0x0, 0x60)\n"},
        {0x00, 64, 0.0f, 0, "Received Pitch Bend 64 0.000000 (0x0, 0x40)\n"},
        {0x00, 0, -1.0f, 300, "Received Pitch Bend 0 -1.000000 (0x0, 0x0)\n"},
        {0x7F, 127, 0.984375f, 295, "Received Pitch Bend 127 0.984375 (0x7F, 0x7F)\n"},
        {0x01, 65, 0.015625f, 4, "Received Pitch Bend 65 0.015625 (0x1, 0x41)\n"},
        {0x00, 63, -0.015625f, 4, "Received Pitch Bend 63 -0.015625 (0x0, 0x3F)\n"},
        {0x2A, 32, -0.5f, 150, "Received Pitch Bend 32 -0.500000 (0x2A, 0x20)\n"},
        {0x00, 112, 0.75f, 225, "Received Pitch Bend 112 0.750000 (0x0, 0x70)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "msb " << int{c.msb});
        const float bend = BendOf(c.msb);
        EXPECT_EQ(bend, c.bend);
        EXPECT_EQ(WhammyMotion(bend), c.motion);
        EXPECT_EQ(PitchBendLine(c.lsb, c.msb, bend), c.line);
        char text[96] = {};
        _snprintf(text, sizeof text - 1, "Received Pitch Bend %d %f (0x%X, 0x%X)\n", int{c.msb},
                  static_cast<double>(bend), unsigned{c.lsb}, unsigned{c.msb});
        EXPECT_STREQ(text, c.line) << "msvcrt";
    }
}

}  // namespace
