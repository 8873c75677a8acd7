/*
 * Holds the per-button tables and the default note bindings. The tables share one index, the
 * GameButton value: row 4 of each describes Orange, with virtual key 0xA0 and scan code 0x2A.
 * Reordering one table alone would pair a button with another's key.
 */
#include "core/buttons.h"

#include <cstring>
#include <iterator>

const char* const kButtonNames[kButtonCount] = {
    "Green", "Red", "Yellow", "Blue", "Orange", "StarPower", "StrumDown", "StrumUp", "Menu",
};

const uint8_t kButtonKeys[kButtonCount] = {
    0x56,  // V
    0x43,  // C
    0x58,  // X
    0x5A,  // Z
    0xA0,  // VK_LSHIFT
    0x04,  // VK_MBUTTON
    0x01,  // VK_LBUTTON
    0x02,  // VK_RBUTTON
    0x1B,  // VK_ESCAPE
};

const uint8_t kButtonScanCodes[kButtonCount] = {
    0x2F,  // V
    0x2E,  // C
    0x2D,  // X
    0x2C,  // Z
    0x2A,  // left Shift
    0x00,  // mouse
    0x00,  // mouse
    0x00,  // mouse
    0x01,  // Escape
};

static_assert(std::size(kButtonNames) == kButtonCount, "one name per button");
static_assert(std::size(kButtonKeys) == kButtonCount, "one key per button");
static_assert(std::size(kButtonScanCodes) == kButtonCount, "one scan code per button");

// Assignment through operator[] replaces an earlier binding of the same note, so 0x4D ends as
// Green whatever it held before.
void SetDefaultBindings(CodeMap& map) {
    map[0x35] = StarPower;
    map[0x36] = Menu;
    map[0x38] = StrumUp;
    map[0x3A] = StrumDown;
    map[0x4D] = Green;
    map[0x4F] = Red;
    map[0x51] = Yellow;
    map[0x53] = Blue;
    map[0x54] = Orange;
}

// Test for -1 before using the result as a GameButton or table index.
int FindButtonByName(const char* name) {
    for (int i = 0; i < kButtonCount; ++i) {
        if (std::strcmp(kButtonNames[i], name) == 0) return i;
    }
    return -1;
}
