#pragma once

#include <wx/app.h>

// The application object of Corvelle and of its GUI tests. Events posted to the window (MIDI
// input from the polling thread) are handled as soon as the event loop is free, ahead of the
// toolkit's redraws and idle work; wxGTK on its own handles them last, from a low-priority idle
// callback, so a note arriving while the log is being redrawn would wait for every frame queued
// before it.
class PromptEventsApp : public wxApp {
public:
    // Called from any thread whenever an event is posted.
    void WakeUpIdle() override;
};
