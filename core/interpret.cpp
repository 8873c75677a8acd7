/*
 * Turns a short message into a MessageEffect, then into log text. EffectOf classifies the status
 * and looks the note up once; LogLinesOf works from the stored effect alone, so a binding changed
 * in between cannot make the log differ from the play.
 */
#include "core/interpret.h"

#include <cmath>
#include <cstdio>

#include "core/live_bindings.h"

MessageMeaning MeaningOf(uint8_t status) {
    switch (status) {
        case 0x90:
            return MessageMeaning::NoteOn;
        case 0xE0:
            return MessageMeaning::PitchBend;
        default:
            return MessageMeaning::Ignored;
    }
}

std::string CodeText(uint8_t note, uint8_t velocity) {
    char text[48];
    std::snprintf(text, sizeof text, "Pitch: 0x%X, 0xVelocity: %X", unsigned{note},
                  unsigned{velocity});
    return text;
}

std::string NoteOnLine(const std::string& codeText) {
    return "Received Note On (" + codeText + ")\n";
}

ButtonPlay PlayOf(GameButton button, uint8_t velocity) {
    // The second slot is filled with StrumDown for every button, but only counts when count is 2;
    // StarPower, for example, leaves it at 1.
    ButtonPlay play{velocity != 0, 1, {button, StrumDown}};
    if (IsFret(button)) play.count = 2;
    return play;
}

std::string PlayLine(const ButtonPlay& play) {
    return std::string(play.press ? " Press " : " Release ") + kButtonNames[play.buttons[0]] + "\n";
}

float BendOf(uint8_t msb) {
    // The factors multiply to 1/64: msb 96 gives 32 / 64 = 0.5, and 64 is the centre, 0.
    return static_cast<float>((static_cast<int>(msb) - 64) * 0.0078125 * 2);
}

// fabs drops the direction, so bending either way moves right: 0.984375 gives 295.3125, cut to
// 295, and -1.0 gives 300.
int32_t WhammyMotion(float bend) { return static_cast<int32_t>(std::fabs(bend) * 300.0); }

std::string PitchBendLine(uint8_t lsb, uint8_t msb, float bend) {
    char text[96];
    std::snprintf(text, sizeof text, "Received Pitch Bend %d %f (0x%X, 0x%X)\n", int{msb},
                  static_cast<double>(bend), unsigned{lsb}, unsigned{msb});
    return text;
}

MessageEffect EffectOf(uint8_t status, uint8_t data1, uint8_t data2, const LiveBindings& bindings) {
    MessageEffect effect;
    effect.meaning = MeaningOf(status);
    effect.data1 = data1;
    effect.data2 = data2;
    if (effect.meaning == MessageMeaning::NoteOn) {
        const int button = bindings.Find(data1);
        // An unbound note yields -1, which must not be cast to GameButton; bound stays false, yet
        // the note is still logged.
        if (button >= 0) {
            effect.bound = true;
            effect.play = PlayOf(static_cast<GameButton>(button), data2);
        }
    } else if (effect.meaning == MessageMeaning::PitchBend) {
        effect.motion = WhammyMotion(BendOf(data2));
    }
    return effect;
}

std::string LogLinesOf(const MessageEffect& effect) {
    switch (effect.meaning) {
        case MessageMeaning::NoteOn: {
            std::string lines = NoteOnLine(CodeText(effect.data1, effect.data2));
            if (effect.bound) lines += PlayLine(effect.play);
            return lines;
        }
        case MessageMeaning::PitchBend:
            return PitchBendLine(effect.data1, effect.data2, BendOf(effect.data2));
        case MessageMeaning::Ignored:
            break;
    }
    return {};
}
