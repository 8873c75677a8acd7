// Keyboard and mouse synthesis: each call builds exactly one input record and hands it to the
// platform's SendInput.
#pragma once

#include <cstdint>

#include "core/buttons.h"
#include "output/win32_input.h"

void PressButton(GameButton button);
void ReleaseButton(GameButton button);

// One relative motion of `dx` units to the right (negative: left); never vertical.
void SendMouseMotion(int32_t dx);

// Where records go. Tests swap in a recorder; nullptr restores the platform's SendInput.
using InputSink = UINT(WINAPI*)(UINT cInputs, LPINPUT pInputs, int cbSize);
InputSink SetInputSink(InputSink sink);
