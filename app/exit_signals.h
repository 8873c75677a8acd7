#pragma once

// From now on SIGTERM, SIGINT and SIGHUP (a session ending, kill, Ctrl+C, a closed terminal)
// close the top window from the event loop, so the program ends as when its window is closed:
// held buttons released, the device closed, PortMidi shut down, exit status 0.
void CloseOnExitSignals();
