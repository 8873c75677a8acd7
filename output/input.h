// Keyboard and mouse synthesis: each call builds exactly one input record per button or motion
// and hands it to the platform's SendInput.
#pragma once

#include <cstdint>

#include "core/buttons.h"
#include "core/interpret.h"
#include "output/win32_input.h"

// A button counts as held from a press until its release: whatever record was sent last for it.
// A repeated press is still sent, and so is a release of a button that is not held.
void PressButton(GameButton button);
void ReleaseButton(GameButton button);

// Each button of the play pressed or released, in order.
void SendPlay(const ButtonPlay& play);

// Releases every button still held, in button order, so none stays down for the desktop or the
// game when input stops: at the end of the program, or when the device changes or goes away.
void ReleaseHeldButtons();
bool IsButtonHeld(GameButton button);

// One relative motion of `dx` units to the right (negative: left); never vertical.
void SendMouseMotion(int32_t dx);

// Where records go. Tests swap in a recorder; nullptr restores the platform's SendInput.
using InputSink = UINT(WINAPI*)(UINT cInputs, LPINPUT pInputs, int cbSize);
InputSink SetInputSink(InputSink sink);

// Records sent while one of these lives may wait until it ends and then reach the system
// together, in the order sent: one hand-over for a run of records instead of one each. Without
// one, each record goes out at once. They nest. Windows takes every record at once regardless.
class InputBatch {
public:
    InputBatch();
    ~InputBatch();
    InputBatch(const InputBatch&) = delete;
    InputBatch& operator=(const InputBatch&) = delete;
};
