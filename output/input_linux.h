// The two ways keys and clicks leave Corvelle on Linux, behind SendInput: XTest into the X server
// (input_x11.cpp) and a virtual input device of the kernel's, uinput (input_uinput.cpp). Which one
// is chosen once, at start (input_linux.cpp); until then records go through XTest.
#pragma once

#include <string>

#include "output/win32_input.h"

// XTest on a connection of our own to the display named by DISPLAY, made at once; without one,
// `why` says why, on stderr too when `say`.
bool XTestOpen(std::string* why, bool say);
UINT XTestSend(const INPUT& record);
void XTestFlush();

// The virtual device "Corvelle", made through the uinput node at `path`. On failure `why` says
// what the system answered, with the errno in `error`.
bool UinputOpen(const char* path, std::string* why, int* error);
// Writes the record's events, each record followed by a SYN_REPORT; while `hold` they wait and
// leave together at UinputFlush.
UINT UinputSend(const INPUT& record, bool hold);
void UinputFlush();
// Destroys the device; the kernel forgets it, and everything it still held, with it.
void UinputClose();

// Chooses the way, once, at start. `asked` is "xtest" or "uinput" as the player asked for it, or
// empty: then an X11 session keeps XTest, and where XTest cannot be trusted to reach the game (a
// Wayland session, no X display, inside gamescope) uinput is used if its node can be opened. When
// uinput is wanted and cannot be had, XTest is used if there is an X display, and the reason goes
// to stderr as well. Says which way keys go in InputWayNotice.
void OpenInput(const std::string& asked);
// One line for the Input Log about which way keys go; empty before OpenInput.
const std::string& InputWayNotice();
// At the end, once nothing sends any more: the virtual device is destroyed.
void CloseInput();
