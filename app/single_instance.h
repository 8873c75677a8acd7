// One Corvelle per session: a second one would read the same keytar (the ALSA sequencer lets
// several programs read one port) and send every key twice, and save over the first one's
// bindings.
#pragma once

// Claims the session for this process for the rest of its life; false when another Corvelle of
// the same session holds it. Where the claim cannot be made at all, Corvelle just runs: true.
bool ClaimTheSession();

// Tells the user, in a message box, that Corvelle is already running.
void ShowAlreadyRunning();
