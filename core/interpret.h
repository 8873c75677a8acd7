// What a MIDI message means to the game: which messages act, the texts that show them, and the
// input they turn into. Toolkit-free; the window decides where the texts go.
#pragma once

#include <cstdint>
#include <string>

#include "core/buttons.h"

class LiveBindings;

enum class MessageMeaning { Ignored, NoteOn, PitchBend };

// Only the exact status bytes 0x90 (Note On, channel 1) and 0xE0 (Pitch Bend, channel 1) act.
MessageMeaning MeaningOf(uint8_t status);

// "Pitch: 0x4D, 0xVelocity: 64": the text of the MIDI Code field and of the Note On log line.
std::string CodeText(uint8_t note, uint8_t velocity);

// "Received Note On (<code text>)\n"
std::string NoteOnLine(const std::string& codeText);

// What a bound Note On does to the game's buttons: its button is pressed (velocity above 0) or
// released (velocity 0), and a fret takes StrumDown the same way after it.
struct ButtonPlay {
    bool press;
    int count;  // 1, or 2 when StrumDown follows a fret
    GameButton buttons[2];
};
ButtonPlay PlayOf(GameButton button, uint8_t velocity);

// The log line of a play, naming the bound button only: " Press Green\n" or " Release Green\n".
std::string PlayLine(const ButtonPlay& play);

// The bend of a Pitch Bend's most significant byte: (msb - 64) / 64, from -1.0 to 0.984375.
float BendOf(uint8_t msb);

// The rightward whammy motion of a bend: |bend| * 300, truncated, 0 to 300.
int32_t WhammyMotion(float bend);

// "Received Pitch Bend 96 0.500000 (0x0, 0x60)\n"
std::string PitchBendLine(uint8_t lsb, uint8_t msb, float bend);

// What one short message does to the game, decided from the bindings in effect when it is read:
// the input to send, and what the window shows of it.
struct MessageEffect {
    MessageMeaning meaning = MessageMeaning::Ignored;
    uint8_t data1 = 0;   // the note, or the bend's least significant byte
    uint8_t data2 = 0;   // the velocity, or the bend's most significant byte
    bool bound = false;  // a Note On whose note is bound: `play` says what it does
    ButtonPlay play{};
    int32_t motion = 0;  // a Pitch Bend's rightward whammy motion
};
MessageEffect EffectOf(uint8_t status, uint8_t data1, uint8_t data2, const LiveBindings& bindings);

// The Input Log's lines of an effect: the Note On line and, for a bound note, its play; or the
// Pitch Bend line; nothing for a message that means nothing.
std::string LogLinesOf(const MessageEffect& effect);
