#pragma once

// SIGTERM, SIGINT and SIGHUP (a session ending, kill, Ctrl+C, a closed terminal) end Corvelle as
// its close box does, at any moment: held buttons released, the device closed, PortMidi shut down,
// exit status 0.
//
// They are held back from the program's first instruction, before any library starts, until
// ListenForExitSignals lets them in; one that came meanwhile arrives then. From that call on a
// signal ends any box being shown, and no box opens any more; during the start-up the program asks
// ExitRequested and ends before its window shows; once the main loop runs, the top window is
// closed.
void ListenForExitSignals();

// True once an exit signal has arrived.
bool ExitRequested();
