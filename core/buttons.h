// The nine logical controller buttons of the guitar game, the keys that stand for them, and the
// map from MIDI note number to button. Free of the toolkit so it builds anywhere, Windows included.
#pragma once

#include <cstdint>
#include <map>

enum GameButton : int32_t {
    Green = 0,
    Red = 1,
    Yellow = 2,
    Blue = 3,
    Orange = 4,
    StarPower = 5,
    StrumDown = 6,
    StrumUp = 7,
    Menu = 8,
};

constexpr int kButtonCount = 9;

// Indexed by GameButton. The only source of button names: the button choice, the binding list,
// the input log and the settings file all take them from here.
extern const char* const kButtonNames[kButtonCount];

// Indexed by GameButton: fixed Win32 virtual-key codes. 0x01, 0x02 and 0x04 are the left, right and
// middle mouse buttons; every other code is a keyboard key. The game must use its default layout.
extern const uint8_t kButtonKeys[kButtonCount];

// Indexed by GameButton: the set-1 scan code sent with each keyboard key, the one of the key's
// place on a US keyboard whatever layout is active (0 for the mouse buttons). Games that read scan
// codes bind places, not letters: on a German layout the key that types Z sits where Y is on a US
// keyboard, so the active layout's scan code for Z would press Y's place in the game.
extern const uint8_t kButtonScanCodes[kButtonCount];

inline bool IsFret(GameButton button) { return button < 5; }

// MIDI note number -> button, ascending by note.
using CodeMap = std::map<uint8_t, GameButton>;

// Writes the bindings laid out for the Yamaha SHS-10 keytar into `map`. Other notes stay bound
// as they were.
void SetDefaultBindings(CodeMap& map);

// The index of `name` among kButtonNames (exact, case-sensitive), or -1.
int FindButtonByName(const char* name);
